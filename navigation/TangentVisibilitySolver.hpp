#pragma once
// The path solver: moves a start or target that lies inside an obstacle out of it, tries
// the straight way, and otherwise builds a visibility graph over points around the
// cluster of blocking obstacles and searches it with A*, falling back to the local
// lattice when a limit is reached or the graph has no way through. Every step it took is
// recorded in the diagnostics.
//
// Threads: no state; `solve` reads only its arguments and may run on any thread.
#include "navigation/NavigationRecords.hpp"

namespace Velmoradin::Navigation {

class TangentVisibilitySolver final : public INavigationSolver {
public:
    NavigationDiagnostics solve(const NavigationQuery& query, const std::vector<NavigationObstacle>& obstacles) override;
};

}  // namespace Velmoradin::Navigation
