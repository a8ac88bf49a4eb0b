#pragma once
// Turns the physics world of one board into the obstacle list of one query: every solid
// shape of the board's active entities whose box touches the query's neighbourhood, in
// world coordinates, less the entities the query ignores (and what is welded to them).
//
// Threads: no state. `collect` reads the simulation's entity registry and its physics
// world without locking: the caller holds the simulation's world lock (Simulation.hpp),
// so neither changes meanwhile.
#include <vector>

#include "navigation/NavigationRecords.hpp"

namespace Velmoradin {
class Simulation;
}

namespace Velmoradin::Navigation {

struct ObstacleCollection {
    std::vector<NavigationObstacle> obstacles;
    bool limitExceeded = false;
};

// The box spanned by two points, grown by `grow` on every side.
AABB boundsFromSegment(const Point& a, const Point& b, float grow);

// The neighbourhood whose obstacles a query collects: the box spanned by start and target,
// widened by the clearance and the detour allowance, and further to cover every point
// the lattice fallback may step through plus the clearance around it.
AABB collectionBox(const NavigationQuery& query);

class ObstacleProviderBox2D {
public:
    ObstacleCollection collect(const Simulation& simulation, const NavigationQuery& query) const;
};

}  // namespace Velmoradin::Navigation
