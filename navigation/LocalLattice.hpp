#pragma once
// The solver's fallback search: a uniform grid over the neighbourhood of the query,
// searched with A* over eight neighbours, every step checked for visibility.
//
// The grid's plan is also what obstacle collection widens its box to, so that every
// obstacle a lattice step could come near is among the obstacles the solver was given.
//
// Threads: none; stateless functions over their arguments.
#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

#include "navigation/NavigationRecords.hpp"
#include "navigation/SolverGeometry.hpp"

namespace Velmoradin::Navigation {

inline constexpr std::int64_t MaxLatticeCells = 6400;

struct LatticeGrid {
    Point origin;  // lower corner of the grid box; cell (x, y) lies at origin + (x, y) × cellSize
    float cellSize = 1.0f;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
};

// The grid the lattice would lay for this query, or nothing when it cannot be made
// small enough (or narrower than 2 cells), in which case the lattice finds nothing.
std::optional<LatticeGrid> planLattice(const NavigationQuery& query, float clearance);
// The box spanned by every grid point of the plan.
AABB latticeReach(const LatticeGrid& grid);

// The path from the first point after the query's `from` to `to`, or nothing. `to` is the
// query's target as the solver placed it (moved out of any obstacle it stood in); the
// grid is the one `planLattice` lays for the query.
std::optional<std::vector<Point>> solveLocalLattice(const NavigationQuery& query, const Point& to,
                                                    const std::vector<ShapeProxy>& proxies, float clearance,
                                                    const IgnoredId& startProxy, bool startInClearance);

// Open set of both A* searches: smallest f first; stale entries are skipped when popped.
struct OpenEntry {
    std::int32_t index = 0;
    float f = 0.0f;
};
struct LargerCost {
    bool operator()(const OpenEntry& a, const OpenEntry& b) const { return a.f > b.f; }
};
using OpenHeap = std::priority_queue<OpenEntry, std::vector<OpenEntry>, LargerCost>;

}  // namespace Velmoradin::Navigation
