/*
 * Turns a query into a list of waypoints in four steps: plan a grid, build a `Lattice` over it,
 * search its cells, then thin and smooth the chain that was found. Obstacle work is done up front
 * in the `Lattice` constructor, so the search reads only a blocked flag per cell and a short list
 * of proxies per step. `searchCells` deals in cell indices, which `pointOf` turns back into
 * positions. If planning or the search fails, the caller gets an empty optional. The `Lattice`
 * refers to the caller's proxies without copying them, so they must outlive it unchanged.
 */
#include "navigation/LocalLattice.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velmoradin::Navigation {
namespace {

// Bounds on the detour distance, which becomes the space left around the query's two ends before
// the clearance is added.
constexpr float MinMargin = 8.0f;
constexpr float MaxMargin = 96.0f;
constexpr float CellPerClearance = 0.45f;
constexpr float MinCellSize = 1.0f;
constexpr float MaxStartCellSize = 3.5f;
// Growth stops once this size is reached, but the check comes before the multiplication, so the
// last size tried can lie a little above it.
constexpr float GiveUpCellSize = 8.0f;
constexpr float CellGrowth = 1.35f;
// 0.05 squared, compared with squared distances.
constexpr float SamePointSquared = 0.0025f;
constexpr std::uint32_t ExtraSmoothingPasses = 4;
// Every step that leaves a cell stays within this many cell sizes of the cell's grid
// point: a diagonal step (1.42) plus the half-cell diagonal by which `from` or `to`
// stands off the grid point of its own cell (0.71).
constexpr float StepReachInCells = 2.2f;

// No offset moves more than one cell per axis. `StepReachInCells` depends on that, so longer steps
// would need a larger value there.
constexpr std::array<std::array<std::int32_t, 2>, 8> NeighbourOffsets{
    {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};

// Counts grid points, not gaps, hence the added 1: extent 10 at cell size 3 gives 4 gaps and 5
// points, the last at 12, so the far edge is covered. Stays a double because a huge extent would
// not fit an integer.
double cellCount(double extent, float cellSize) { return std::ceil(extent / cellSize) + 1.0; }

// Index of the nearest grid point on one axis. Clamping happens while the value is still a double,
// since converting one outside the integer's range is undefined.
std::int32_t cellOf(float coordinate, float origin, float cellSize, std::int32_t count) {
    const double at = std::round((static_cast<double>(coordinate) - origin) / cellSize);
    if (!(at > 0.0)) return 0;  // also a position that is not a number
    return at >= count - 1 ? count - 1 : static_cast<std::int32_t>(at);
}

// Cells whose grid point lies within [low, high] on one axis, clamped to the grid.
struct CellRange {
    std::int32_t first = 0;
    // Below `first`, so a default range is empty and loops over it do not run.
    std::int32_t last = -1;
};
// With origin 0 and cell size 2, the span 2.5 to 7.9 gives ceil(1.25) = 2 and floor(3.95) = 3, so
// cells 2 and 3. A span that falls between two grid points, misses the grid or is not a number
// gives the empty range.
CellRange cellsBetween(float low, float high, float origin, float cellSize, std::int32_t count) {
    const double first = std::ceil((static_cast<double>(low) - origin) / cellSize);
    const double last = std::floor((static_cast<double>(high) - origin) / cellSize);
    if (!(first <= last) || last < 0.0 || first > count - 1) return {};
    return {first < 0.0 ? 0 : static_cast<std::int32_t>(first),
            last > count - 1 ? count - 1 : static_cast<std::int32_t>(last)};
}

// The grid, its blocked cells, and per cell the proxies a step leaving it could meet
// (compressed rows: `nearFirst[cell]` .. `nearFirst[cell + 1]` index `near`).
class Lattice {
public:
    Lattice(const LatticeGrid& grid, const Point& from, const Point& to, const std::vector<ShapeProxy>& proxies,
            const IgnoredId& startProxy)
        : grid(grid), proxies(proxies), startProxy(startProxy), from(from), to(to) {
        cells = grid.cols * grid.rows;
        startCell = cellOf(from.x, grid.origin.x, grid.cellSize, grid.cols) +
                    cellOf(from.y, grid.origin.y, grid.cellSize, grid.rows) * grid.cols;
        targetCell = cellOf(to.x, grid.origin.x, grid.cellSize, grid.cols) +
                     cellOf(to.y, grid.origin.y, grid.cellSize, grid.rows) * grid.cols;
        // Needs `cells`, `startCell` and `targetCell` set, as it sizes its flags by the first and
        // leaves the other two cells open.
        markBlockedCells();
        indexNearProxies();
    }

    // The start and target cells stand for the exact `from` and `to`, so the path needs no extra
    // joining pieces at its ends. When both fall in one cell, `from` wins.
    Point pointOf(std::int32_t cell) const {
        if (cell == startCell) return from;
        if (cell == targetCell) return to;
        return grid.origin + Point(static_cast<float>(cell % grid.cols) * grid.cellSize,
                                   static_cast<float>(cell / grid.cols) * grid.cellSize);
    }

    // `a` must be the point of `cell`, because only that cell's near list is tested. A blocking
    // proxy is forgiven only on steps out of a start within clearance, and only if the step leaves
    // that proxy as `segmentLeavesClearanceProxy` judges it.
    bool stepVisible(std::int32_t cell, const Point& a, const Point& b, bool fromClearanceStart, float clearance) const {
        for (std::int32_t k = nearFirst[cell]; k < nearFirst[cell + 1]; ++k) {
            const ShapeProxy& proxy = proxies[near[k]];
            if (!segmentBlockedByProxy(a, b, proxy)) continue;
            if (!fromClearanceStart || !segmentLeavesClearanceProxy(a, b, proxy, clearance)) return false;
        }
        return true;
    }

    const LatticeGrid grid;
    const std::vector<ShapeProxy>& proxies;
    const IgnoredId startProxy;
    const Point from;
    const Point to;
    std::int32_t cells = 0;
    std::int32_t startCell = 0;
    std::int32_t targetCell = 0;
    std::vector<bool> blocked;

private:
    bool ignored(const ShapeProxy& proxy) const { return startProxy && proxy.id == *startProxy; }

    template <typename Visit>
    void forCellsAround(const Point& centre, float reach, Visit&& visit) const {
        const CellRange xs = cellsBetween(centre.x - reach, centre.x + reach, grid.origin.x, grid.cellSize, grid.cols);
        const CellRange ys = cellsBetween(centre.y - reach, centre.y + reach, grid.origin.y, grid.cellSize, grid.rows);
        for (std::int32_t y = ys.first; y <= ys.last; ++y) {
            for (std::int32_t x = xs.first; x <= xs.last; ++x) visit(x + y * grid.cols);
        }
    }

    // A point outside a proxy's bounding circle is outside the proxy, so each proxy only
    // looks at the cells under its circle.
    void markBlockedCells() {
        blocked.assign(static_cast<std::size_t>(cells), false);
        for (const ShapeProxy& proxy : proxies) {
            if (ignored(proxy)) continue;
            forCellsAround(proxy.centre, proxy.radius, [&](std::int32_t cell) {
                // The target must stay open, since the search never enters a blocked cell. Steps
                // into it are still tested by `stepVisible`.
                if (cell == startCell || cell == targetCell || blocked[cell]) return;
                if (pointInsideProxy(pointOf(cell), proxy)) blocked[cell] = true;
            });
        }
    }

    void indexNearProxies() {
        const float stepReach = StepReachInCells * grid.cellSize;
        nearFirst.assign(static_cast<std::size_t>(cells) + 1, 0);
        // Run twice, first to count and then to fill. Both passes must visit the same pairs, or
        // the fill would write outside a cell's share of `near`.
        const auto eachNear = [&](auto&& visit) {
            for (std::size_t i = 0; i < proxies.size(); ++i) {
                if (ignored(proxies[i])) continue;
                const float reach = proxies[i].radius + stepReach;
                forCellsAround(proxies[i].centre, reach, [&](std::int32_t cell) { visit(cell, static_cast<std::int32_t>(i)); });
            }
        };
        // Counts go one place to the right so that the running sum turns them into start offsets:
        // counts 2, 0, 1 become 0, 2, 2, 3.
        eachNear([&](std::int32_t cell, std::int32_t) { ++nearFirst[cell + 1]; });
        for (std::int32_t cell = 0; cell < cells; ++cell) nearFirst[cell + 1] += nearFirst[cell];
        near.resize(static_cast<std::size_t>(nearFirst[cells]));
        // A write position per cell, kept apart so that `nearFirst` survives the fill.
        std::vector<std::int32_t> fill(nearFirst.begin(), nearFirst.end() - 1);
        eachNear([&](std::int32_t cell, std::int32_t proxy) { near[fill[cell]++] = proxy; });
    }

    std::vector<std::int32_t> nearFirst;
    std::vector<std::int32_t> near;
};

// A* with straight-line distance as the estimate. Step costs are straight-line distances between
// the same points, so the estimate never exceeds the real cost and a closed cell never needs
// reopening.
std::optional<std::vector<std::int32_t>> searchCells(const Lattice& lattice, bool startInClearance, float clearance) {
    const std::int32_t cols = lattice.grid.cols;
    const std::int32_t rows = lattice.grid.rows;
    std::vector<float> g(static_cast<std::size_t>(lattice.cells), std::numeric_limits<float>::infinity());
    std::vector<std::int32_t> parent(static_cast<std::size_t>(lattice.cells), -1);
    std::vector<bool> closed(static_cast<std::size_t>(lattice.cells), false);
    OpenHeap open;
    g[lattice.startCell] = 0.0f;
    open.push({lattice.startCell, distance(lattice.from, lattice.to)});
    while (!open.empty()) {
        const OpenEntry entry = open.top();
        open.pop();
        const std::int32_t current = entry.index;
        // A cell is pushed again whenever a cheaper way to it turns up; the older entries surface
        // here later and are dropped.
        if (closed[current]) continue;
        closed[current] = true;
        // Stopping when the target is popped, not when it is first reached, makes its cost final.
        if (current == lattice.targetCell) break;
        const Point here = lattice.pointOf(current);
        const bool fromClearanceStart = current == lattice.startCell && startInClearance;
        const std::int32_t x = current % cols;
        const std::int32_t y = current / cols;
        for (const auto& offset : NeighbourOffsets) {
            const std::int32_t nx = x + offset[0];
            const std::int32_t ny = y + offset[1];
            if (nx < 0 || ny < 0 || nx >= cols || ny >= rows) continue;
            const std::int32_t next = nx + ny * cols;
            if (lattice.blocked[next] || closed[next]) continue;
            const Point there = lattice.pointOf(next);
            // The whole segment is tested, so a diagonal cannot cut through an obstacle between
            // two open cells.
            if (!lattice.stepVisible(current, here, there, fromClearanceStart, clearance)) continue;
            const float cost = g[current] + distance(here, there);
            if (cost < g[next]) {
                g[next] = cost;
                parent[next] = current;
                open.push({next, cost + distance(there, lattice.to)});
            }
        }
    }
    // The start never gets a parent, so this also returns nothing when start and target share a
    // cell.
    if (parent[lattice.targetCell] < 0) return std::nullopt;
    std::vector<std::int32_t> chain{lattice.targetCell};
    while (chain.back() != lattice.startCell) {
        const std::int32_t previous = parent[chain.back()];
        // A chain without repeats cannot be longer than the number of cells, so the length test
        // bounds the walk.
        if (previous < 0 || chain.size() > static_cast<std::size_t>(lattice.cells)) return std::nullopt;
        chain.push_back(previous);
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

}  // namespace

std::optional<LatticeGrid> planLattice(const NavigationQuery& query, float clearance) {
    // `std::clamp` would pass a NaN through, so that case takes the smallest margin.
    const float detour = std::isnan(query.maxDetourDistance) ? MinMargin
                                                             : std::clamp(query.maxDetourDistance, MinMargin, MaxMargin);
    const float margin = detour + clearance;
    const Point low = Point::min(query.from, query.to) - Point(margin, margin);
    const Point high = Point::max(query.from, query.to) + Point(margin, margin);
    const double width = static_cast<double>(high.x) - low.x;
    const double height = static_cast<double>(high.y) - low.y;
    float cellSize = std::clamp(CellPerClearance * clearance, MinCellSize, MaxStartCellSize);
    double cols = cellCount(width, cellSize);
    double rows = cellCount(height, cellSize);
    // For (0, 0) to (100, 0), detour 64 and clearance 0.6, the box is 229.2 by 129.2. Size 1 needs
    // 231 × 131 = 30261 cells; three growths to about 2.46 bring it to 95 × 54 = 5130, which fits.
    while (cols * rows > MaxLatticeCells && cellSize < GiveUpCellSize) {
        cellSize *= CellGrowth;
        cols = cellCount(width, cellSize);
        rows = cellCount(height, cellSize);
    }
    // Written as a negation so that a NaN product is refused too. Passing it also keeps both
    // counts small enough for the integer conversions below.
    if (!(cols * rows <= MaxLatticeCells) || cols < 2 || rows < 2) return std::nullopt;
    return LatticeGrid{low, cellSize, static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)};
}

AABB latticeReach(const LatticeGrid& grid) {
    return AABB(grid.origin, grid.origin + Point(static_cast<float>(grid.cols - 1) * grid.cellSize,
                                                 static_cast<float>(grid.rows - 1) * grid.cellSize));
}

std::optional<std::vector<Point>> solveLocalLattice(const NavigationQuery& query, const Point& to,
                                                    const std::vector<ShapeProxy>& proxies, float clearance,
                                                    const IgnoredId& startProxy, bool startInClearance) {
    const std::optional<LatticeGrid> grid = planLattice(query, clearance);
    if (!grid) return std::nullopt;
    const Lattice lattice(*grid, query.from, to, proxies, startProxy);
    const std::optional<std::vector<std::int32_t>> chain = searchCells(lattice, startInClearance, clearance);
    if (!chain) return std::nullopt;

    std::vector<Point> path{query.from};
    // Starts at 1 because the chain's first cell is the start, whose point is already in the path.
    for (std::size_t i = 1; i < chain->size(); ++i) {
        const Point point = lattice.pointOf((*chain)[i]);
        if (distanceSquared(point, path.back()) < SamePointSquared) continue;
        path.push_back(point);
    }
    // The path ends exactly at `to`, also when the last cell point taken stood next to it.
    if (path.size() > 1 && distanceSquared(path.back(), to) <= SamePointSquared) {
        path.back() = to;
    } else {
        // A path still holding only `from` comes here too, so `from` is not overwritten and the
        // smoother gets at least two points.
        path.push_back(to);
    }
    // Saturates instead of wrapping: 2 becomes 6, while 4294967295 stays as it is rather than
    // turning into 3.
    const std::uint32_t passes = query.smoothingPasses > UINT32_MAX - ExtraSmoothingPasses
                                     ? UINT32_MAX
                                     : query.smoothingPasses + ExtraSmoothingPasses;
    smoothPathInPlace(path, proxies, clearance, startProxy, startInClearance, passes);
    // `from` had to lead the path during smoothing, but the result begins with the point after it.
    path.erase(path.begin());
    return path;
}

}  // namespace Velmoradin::Navigation
