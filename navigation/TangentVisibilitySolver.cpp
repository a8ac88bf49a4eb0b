/*
 * Finds a way from one point to another around circles, capsules and polygons grown by a
 * clearance. It places both ends outside the obstacles that hold them, tries the straight line
 * and, if that is blocked, gathers the blocking obstacles with their neighbours, filters candidate
 * points around them, links those that see each other and runs A* over the links. Each step leaves
 * its findings in the fields of one run object for the next, so the order is fixed, and a step
 * that settles the outcome stops the chain. A local lattice steps in when a limit is hit or the
 * graph gives no path, and also supplies extra points when the start lies in a clearance band. A
 * path found by the graph is smoothed and cut to the permitted detour.
 */
#include "navigation/TangentVisibilitySolver.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

#include "navigation/LocalLattice.hpp"
#include "navigation/ProxyIndex.hpp"
#include "navigation/SolverCandidates.hpp"
#include "navigation/SolverGeometry.hpp"

namespace Velmoradin::Navigation {
namespace {

namespace Stage {
constexpr const char* DirectSweep = "directSweep";
constexpr const char* Cluster = "cluster";
constexpr const char* CandidateFilter = "candidateFilter";
constexpr const char* VisibilityGraph = "visibilityGraph";
constexpr const char* Astar = "astar";
constexpr const char* LocalLattice = "localLattice";
constexpr const char* Smoothing = "smoothing";
}  // namespace Stage

namespace Outcome {
constexpr const char* Clear = "clear";
constexpr const char* Blocked = "blocked";
constexpr const char* Ok = "ok";
constexpr const char* LimitExceeded = "limit_exceeded";
constexpr const char* Solved = "solved";
constexpr const char* Partial = "partial";
constexpr const char* Failed = "failed";
constexpr const char* Lattice = "lattice";
}  // namespace Outcome

constexpr int MaxPushOutIterations = 12;
constexpr float MovedSquared = 0.0001f;
constexpr float SameDistance = 0.05f;
// Has to change together with SameDistance: PointBuckets looks one bucket to each side, which
// covers no more than one SameDistance.
constexpr float SamePointSquared = 0.0025f;  // SameDistance squared
constexpr float StartProxyShare = 0.2f;
constexpr float MinStartProxyDistance = 0.05f;
// Obstacles join a cluster even when their bounding circles miss each other by up to this gap.
constexpr float ClusterSlack = 0.25f;
constexpr float DeviationWeight = 0.08f;

// Saturates instead of wrapping, so a huge size can't turn into a negative count in the
// diagnostics.
std::int32_t count(std::size_t n) {
    return n > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(n);
}

bool isFinite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Kept candidates by buckets of the size of the distance that makes two of them one, so
// that a new candidate is compared only with those in the nine buckets around it.
class PointBuckets {
public:
    void add(const Point& p) { buckets[key(column(p.x), column(p.y))].push_back(p); }

    // A bucket is as wide as SameDistance, so two points closer than that are at most one column
    // and one row apart, and the nine buckets hold every possible match. The distance test is
    // still needed, as points in neighbouring buckets can be almost two widths apart on each axis.
    bool near(const Point& p) const {
        const std::int64_t x = column(p.x);
        const std::int64_t y = column(p.y);
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            for (std::int64_t dx = -1; dx <= 1; ++dx) {
                const auto found = buckets.find(key(x + dx, y + dy));
                if (found == buckets.end()) continue;
                for (const Point& other : found->second) {
                    if (distanceSquared(p, other) < SamePointSquared) return true;
                }
            }
        }
        return false;
    }

private:
    // Far-out coordinates share the outermost buckets; they are still compared exactly.
    static std::int64_t column(float coordinate) {
        // The clamp comes before the cast because converting a float beyond the integer's range is
        // undefined. It also keeps columns within 32 bits, which key relies on. NaN would pass
        // through the clamp, so callers check isFinite first.
        return static_cast<std::int64_t>(std::clamp(std::floor(coordinate / SameDistance), -1e9f, 1e9f));
    }
    static std::uint64_t key(std::int64_t x, std::int64_t y) {
        // The column fills the upper half and the row the lower. The row is cut to 32 unsigned
        // bits so that a negative one doesn't spread its sign over the column: column 1, row -1
        // gives 0x00000001FFFFFFFF.
        return (static_cast<std::uint64_t>(x) << 32) ^ static_cast<std::uint32_t>(y);
    }

    std::unordered_map<std::uint64_t, std::vector<Point>> buckets;
};

// One direction of a link; `to` indexes `nodes`. buildGraph stores each link twice, once at either
// end, with the same cost.
struct Edge {
    std::int32_t to = 0;
    float cost = 0.0f;
};

// The state of a single solve. It keeps references to the query and the obstacles, so both must
// outlive it, and it is good for one run only, since run moves the result out.
class SolveRun {
public:
    SolveRun(const NavigationQuery& query, const std::vector<NavigationObstacle>& obstacles)
        : query(query), obstacles(obstacles), clearance(clearanceOf(query)) {}

    NavigationDiagnostics run() {
        initialise();
        // Each step returns true to go on and false once status and reason are set.
        // Short-circuiting keeps a later step from overwriting a finished result or reading fields
        // not yet filled.
        if (placeStart() && placeTarget() && sweepDirect() && gatherCluster() && filterCandidates() && buildGraph()) {
            search();
        }
        return std::move(result);
    }

private:
    // Callers fill in the counts at once through the returned reference; none holds it past the
    // next addition, which could move the records.
    NavigationStage& addStage(const char* name, const char* status) {
        NavigationStage& stage = result.stages.emplace_back();
        stage.name = name;
        stage.status = status;
        return stage;
    }

    void finish(NavigationStatus status, NavigationReason reason) {
        result.status = status;
        result.reason = reason;
    }

    // Compares ids, not positions in `proxies`, so every proxy that carries the start obstacle's
    // id is skipped.
    bool ignored(const ShapeProxy& proxy) const { return startProxy && proxy.id == *startProxy; }

    bool insideAnyProxy(const Point& p, bool skipStartProxy) const {
        for (const ShapeProxy& proxy : proxies) {
            if (skipStartProxy && ignored(proxy)) continue;
            if (pointInsideProxy(p, proxy)) return true;
        }
        return false;
    }

    // Waypoints leave out the place where the agent already stands. A start that was pushed out is
    // a new place, so it has to be the first waypoint; call this before the rest of the path is
    // appended.
    void addMovedStart() {
        if (startMoved) result.waypoints.push_back(start);
    }

    void initialise() {
        result.directSegment = {query.from, query.to};
        result.obstaclesConsidered = static_cast<std::uint32_t>(obstacles.size());
        proxies = makeProxies(obstacles, clearance);
        if (!query.includeDebugGeometry) return;
        result.inflatedObstacles.reserve(proxies.size());
        for (const ShapeProxy& proxy : proxies) {
            // obstacleIndex leads back to the obstacle the proxy was made from; the bounds are
            // read there because the proxy carries none.
            const NavigationObstacle& source = obstacles[proxy.obstacleIndex];
            NavigationDebugObstacle& debug = result.inflatedObstacles.emplace_back();
            debug.id = proxy.id;
            debug.shape = proxy.shape;
            debug.bounds = source.bounds;
            debug.inflation = clearance;
            debug.centre = proxy.centre;
            debug.radius = proxy.radius;
            if (proxy.shape == ObstacleShape::Capsule) {
                debug.segmentStart = proxy.segmentStart;
                debug.segmentEnd = proxy.segmentEnd;
            }
            if (proxy.shape == ObstacleShape::Polygon) debug.vertices = proxy.vertices;
        }
    }

    // Moves `point` out of the `containing` proxies, a few rounds at most (pushing out of
    // one may push into another); false, with the outcome recorded, when it is still
    // inside a proxy afterwards.
    template <typename Away>
    bool pushOut(Point& point, const std::vector<std::size_t>& containing, const Away& away, bool skipStartProxy,
                 NavigationReason stillInside) {
        // Ends early after a round that moves nothing. The point is updated in place, so each
        // proxy in the list is tested against the position the previous one left.
        for (int iteration = 0; iteration < MaxPushOutIterations; ++iteration) {
            bool moved = false;
            for (const std::size_t index : containing) {
                const ShapeProxy& proxy = proxies[index];
                if (!pointInsideProxy(point, proxy)) continue;
                point = pushOutOfProxy(point, proxy, away(proxy));
                moved = true;
            }
            if (!moved) break;
        }
        // Tests all proxies, not just `containing`: the push may have ended inside one that didn't
        // hold the point at first.
        if (!insideAnyProxy(point, skipStartProxy)) return true;
        addStage(Stage::DirectSweep, Outcome::Blocked).blockerCount = count(containing.size());
        finish(NavigationStatus::Failed, stillInside);
        return false;
    }

    // The obstacle the agent stands at the centre of (usually its own body) is ignored.
    bool placeStart() {
        // Among the proxies that hold the start, the one with the nearest centre is the candidate
        // to be ignored.
        const ShapeProxy* nearest = nullptr;
        float nearestDistance = std::numeric_limits<float>::infinity();
        for (const ShapeProxy& proxy : proxies) {
            if (!pointInsideProxy(query.from, proxy)) continue;
            const float d = distance(query.from, proxy.centre);
            if (d < nearestDistance) {
                nearestDistance = d;
                nearest = &proxy;
            }
        }
        // The permitted offset grows with the obstacle but has a floor: a radius of 2 allows 0.4
        // from the centre, while a radius of 0.1 would give 0.02 and gets 0.05 instead. A start
        // further out keeps the obstacle as a real one.
        if (nearest && nearestDistance <= std::max(StartProxyShare * nearest->radius, MinStartProxyDistance)) {
            startProxy = nearest->id;
        }

        start = query.from;
        std::vector<std::size_t> physicalBlockers;
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            if (ignored(proxies[i]) || !pointInsideProxy(start, proxies[i])) continue;
            // Only obstacles that hold the start physically push it out. One that holds it merely
            // by its clearance leaves it where it is, and the later visibility tests let the path
            // lead out of that band.
            if (pointInsidePhysicalProxy(start, proxies[i], clearance)) {
                physicalBlockers.push_back(i);
            } else {
                clearanceStartProxies.push_back(i);
            }
        }
        // Decided at the position given in the query, before any push, and not worked out again
        // afterwards.
        startInClearance = !clearanceStartProxies.empty();
        const auto towardTarget = [&](const ShapeProxy& proxy) { return query.to - proxy.centre; };
        // Once a push is needed, the start must end outside every proxy except the ignored one,
        // clearance included, or the run fails as StartBlocked.
        if (!physicalBlockers.empty() &&
            !pushOut(start, physicalBlockers, towardTarget, true, NavigationReason::StartBlocked)) {
            return false;
        }
        startMoved = distanceSquared(start, query.from) > MovedSquared;
        return true;
    }

    // Runs after placeStart because the fallback direction is taken from the placed start. The
    // start's own obstacle isn't skipped here: a target inside it is pushed out like from any
    // other.
    bool placeTarget() {
        target = query.to;
        std::vector<std::size_t> targetBlockers;
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            if (pointInsideProxy(target, proxies[i])) targetBlockers.push_back(i);
        }
        const auto awayFromStart = [&](const ShapeProxy&) { return target - start; };
        if (!targetBlockers.empty() &&
            !pushOut(target, targetBlockers, awayFromStart, false, NavigationReason::TargetBlocked)) {
            return false;
        }
        targetMoved = distanceSquared(target, query.to) > MovedSquared;
        return true;
    }

    // Returns true when the line is blocked and the search must go on, false when the straight
    // line already is the answer.
    bool sweepDirect() {
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            const ShapeProxy& proxy = proxies[i];
            if (ignored(proxy) || !segmentBlockedByProxy(start, target, proxy)) continue;
            // A start in a clearance band would otherwise be blocked by the very band it stands
            // in; a line that leads out of it doesn't count as blocked.
            if (startInClearance && segmentLeavesClearanceProxy(start, target, proxy, clearance)) continue;
            blockers.push_back(i);
        }
        if (!blockers.empty()) {
            addStage(Stage::DirectSweep, Outcome::Blocked).blockerCount = count(blockers.size());
            return true;
        }
        addStage(Stage::DirectSweep, Outcome::Clear).blockerCount = 0;
        addMovedStart();
        result.waypoints.push_back(target);
        // The line is clear, but it ends beside the requested point, so the result is only
        // Partial.
        if (targetMoved) {
            finish(NavigationStatus::Partial, NavigationReason::TargetBlocked);
        } else {
            finish(NavigationStatus::Direct, NavigationReason::None);
        }
        return false;
    }

    // Floods outwards from the blockers: each obstacle taken from the queue draws in those near
    // it, so a chain of close obstacles joins as a whole even if the straight line crosses only
    // one of them.
    bool gatherCluster() {
        std::vector<bool> member(proxies.size(), false);
        std::deque<std::size_t> queue(blockers.begin(), blockers.end());
        for (const std::size_t index : blockers) member[index] = true;
        while (!queue.empty()) {
            const ShapeProxy& joined = proxies[queue.front()];
            queue.pop_front();
            for (std::size_t k = 0; k < proxies.size(); ++k) {
                if (member[k] || ignored(proxies[k])) continue;
                // Compared by bounding circles, whatever the shape: radii of 1 and 2 join while
                // their centres are at most 3.25 apart. A long wall therefore reaches as far
                // sideways as along its length.
                const float reach = joined.radius + proxies[k].radius + ClusterSlack;
                if (distanceSquared(joined.centre, proxies[k].centre) <= reach * reach) {
                    member[k] = true;
                    queue.push_back(k);
                }
            }
        }
        // Collected in a second pass so that the cluster is in ascending index order and doesn't
        // depend on the order of the flood.
        for (std::size_t k = 0; k < proxies.size(); ++k) {
            if (member[k]) cluster.push_back(k);
        }
        addStage(Stage::Cluster, Outcome::Ok).clusterCount = count(cluster.size());
        if (cluster.empty()) {
            finish(NavigationStatus::Failed, NavigationReason::DirectBlocked);
            return false;
        }
        // The limit applies to the cluster, not to all obstacles in the query. Unlike the later
        // limits it ends the run without trying the lattice.
        if (cluster.size() > query.maxObstacleCount) {
            finish(NavigationStatus::LimitExceeded, NavigationReason::MaxObstaclesExceeded);
            return false;
        }
        return true;
    }

    bool nearKept(const Point& p) const { return keptCells.near(p); }

    // The only place that adds to `kept`, so that the list and its buckets stay in step; a point
    // added to one alone would let duplicates through.
    void keep(const Point& p) {
        kept.push_back(p);
        keptCells.add(p);
    }

    // The callback answers true to ask for another candidate, also after rejecting one, and false
    // to stop the generator at the limit.
    bool filterCandidates() {
        const ProxyIndex index(proxies);
        bool limitReached = false;
        generateRawCandidates(start, target, proxies, blockers, cluster, query.maxCandidates, [&](const Point& candidate) {
            // The finite test must come first: comparisons with NaN are false, so such a point
            // would pass the distance tests and reach the bucket arithmetic. Points within 0.05 of
            // either end are dropped because those ends are nodes of their own.
            if (!isFinite(candidate) || distanceSquared(candidate, start) < SamePointSquared ||
                distanceSquared(candidate, target) < SamePointSquared || nearKept(candidate) ||
                index.insideAny(candidate, startProxy)) {
                return true;
            }
            keep(candidate);
            // The limit shows only on the first point too many: with a maximum of 100, the 101st
            // is still kept and then stops the generation, so the stage reports 101.
            limitReached = kept.size() > query.maxCandidates;
            return !limitReached;
        });
        if (limitReached) {
            // Not added to the result yet: fallBack records it only if the lattice finds a path.
            NavigationStage limited;
            limited.name = Stage::CandidateFilter;
            limited.status = Outcome::LimitExceeded;
            limited.nodeCount = count(kept.size());
            if (fallBack(std::move(limited), NavigationReason::MaxCandidatesExceeded)) {
                // buildGraph normally sets this number, but it doesn't run after this return.
                result.candidatesGenerated = static_cast<std::uint32_t>(kept.size());
            }
            return false;
        }
        if (startInClearance && kept.size() < query.maxCandidates) addLatticeSeeds();
        return true;
    }

    // From inside a clearance band the lattice knows a way out; its points join the graph.
    void addLatticeSeeds() {
        const auto lattice = solveLocalLattice(query, target, proxies, clearance, startProxy, startInClearance);
        if (!lattice || lattice->empty()) return;
        // Remembered before the filter below, which may drop the point as a near duplicate. That
        // does no harm, since pairVisible accepts any node within 0.05 of it, and the kept point
        // or target that caused the drop is that close.
        seedEntry = lattice->front();
        for (const Point& p : *lattice) {
            if (kept.size() >= query.maxCandidates) break;
            if (distanceSquared(p, target) < SamePointSquared || !isFinite(p) || nearKept(p)) continue;
            keep(p);
        }
    }

    // Needs i < j, as buildGraph calls it: the start is node 0 and is recognised only as the first
    // of the pair.
    bool pairVisible(std::size_t i, std::size_t j) const {
        if (i == 0 && startInClearance) {
            // With a lattice entry known, the start is linked to that place alone, so every graph
            // path leaves the clearance band by the lattice's way out.
            if (seedEntry && !(distanceSquared(nodes[j], *seedEntry) < SamePointSquared)) return false;
            return segmentVisibleFromClearanceStart(start, nodes[j], proxies, clearance, startProxy);
        }
        return segmentVisible(nodes[i], nodes[j], proxies, startProxy);
    }

    bool buildGraph() {
        result.candidatesGenerated = static_cast<std::uint32_t>(kept.size());
        if (query.includeDebugGeometry) result.candidatePoints = kept;
        nodes.reserve(kept.size() + 2);
        // The order is fixed: node 0 is the start, node 1 the target and candidates follow from 2.
        // pairVisible, the adjacency check below and search all use these numbers.
        nodes.push_back(start);
        nodes.push_back(target);
        nodes.insert(nodes.end(), kept.begin(), kept.end());
        const std::size_t n = nodes.size();
        result.graphNodes = static_cast<std::uint32_t>(n);
        adjacency.assign(n, {});
        std::vector<float> deviation(n);
        // How far each node lies from the straight line between the ends; the edge cost uses it to
        // favour paths that stay near that line.
        for (std::size_t i = 0; i < n; ++i) deviation[i] = pointSegmentDistance(nodes[i], start, target);
        // Deviation is measured in clearances, but never in units smaller than 1, so a tiny or
        // zero clearance neither inflates the penalty nor divides by zero.
        const float weightScale = std::max(clearance, 1.0f);
        for (std::size_t i = 0; i + 1 < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                // Counts pairs tested, not links found, and so grows with the square of the nodes:
                // 100 candidates make 102 nodes and 5151 pairs.
                if (++result.visibilityEdgesTested > query.maxEdges) {
                    NavigationStage limited;
                    limited.name = Stage::VisibilityGraph;
                    limited.status = Outcome::LimitExceeded;
                    limited.nodeCount = count(n);
                    limited.edgeCount = count(result.graphEdges);
                    fallBack(std::move(limited), NavigationReason::MaxEdgesExceeded);
                    return false;
                }
                if (!pairVisible(i, j)) {
                    if (query.includeDebugGeometry && query.includeRejectedEdges) result.rejectedEdges.push_back({nodes[i], nodes[j]});
                    continue;
                }
                // Length raised by the mean deviation of both ends. With a scale of 1, a link of
                // length 10 between deviations 2 and 4 costs 10 * (1 + 0.08 * 3) = 12.4. The cost
                // is never below the length, which lets search use the straight distance as its
                // estimate.
                const float cost =
                    distance(nodes[i], nodes[j]) * (1.0f + DeviationWeight * ((deviation[i] + deviation[j]) / 2.0f) / weightScale);
                adjacency[i].push_back({static_cast<std::int32_t>(j), cost});
                adjacency[j].push_back({static_cast<std::int32_t>(i), cost});
                ++result.graphEdges;
                if (query.includeDebugGeometry) result.chosenEdges.push_back({nodes[i], nodes[j]});
            }
        }
        NavigationStage& graph = addStage(Stage::VisibilityGraph, Outcome::Ok);
        graph.nodeCount = count(n);
        graph.edgeCount = count(result.graphEdges);
        // If the start or the target has no link, no search could join them, so the lattice is
        // tried at once.
        if (result.graphEdges > 0 && !adjacency[0].empty() && !adjacency[1].empty()) return true;
        if (const auto lattice = runLattice()) {
            useLatticePath(*lattice);
        } else {
            addStage(Stage::Astar, Outcome::Failed).visitedNodes = 0;
            finish(NavigationStatus::Failed, NavigationReason::NoVisibleEdges);
        }
        return false;
    }

    std::optional<std::vector<Point>> runLattice() const {
        return solveLocalLattice(query, target, proxies, clearance, startProxy, startInClearance);
    }

    // The lattice leads to the target as placed: one moved out of an obstacle is reached
    // only in part, as by the graph search.
    void useLatticePath(std::vector<Point> path) {
        // The lattice path is taken as it comes; smoothing and the detour limit in finishFoundPath
        // apply to graph paths only.
        addStage(Stage::LocalLattice, Outcome::Solved).nodeCount = count(path.size());
        result.waypoints = std::move(path);
        if (targetMoved) {
            finish(NavigationStatus::Partial, NavigationReason::TargetBlocked);
        } else {
            finish(NavigationStatus::Solved, NavigationReason::None);
        }
    }

    // A limit ended the graph search: the lattice may still find a way.
    bool fallBack(NavigationStage limited, NavigationReason reason) {
        // The lattice runs before anything is recorded. On success the limited stage goes in ahead
        // of the lattice stage, so the list reads in order; on failure only status and reason are
        // set. The return value tells whether a path was found.
        const auto lattice = runLattice();
        if (!lattice) {
            finish(NavigationStatus::LimitExceeded, reason);
            return false;
        }
        result.stages.push_back(std::move(limited));
        useLatticePath(*lattice);
        return true;
    }

    // A* from node 0 to node 1, ordered by cost so far plus straight distance to the target.
    // `best` is the closed node nearest to the target, kept for a partial answer.
    void search() {
        const std::size_t n = nodes.size();
        std::vector<float> g(n, std::numeric_limits<float>::infinity());
        std::vector<std::int32_t> parent(n, -1);
        std::vector<bool> closed(n, false);
        std::int32_t visited = 0;
        std::size_t best = 0;
        float bestDistance = distance(start, target);
        OpenHeap open;
        g[0] = 0.0f;
        open.push({0, bestDistance});
        // Stops when the target is closed, not when it is first reached: a cheaper way to it may
        // still be waiting in the heap.
        while (!open.empty() && !closed[1]) {
            const std::int32_t u = open.top().index;
            open.pop();
            // An improved node is pushed again rather than updated, so it can be in the heap
            // several times; entries left over after it was closed are dropped here.
            if (closed[u]) continue;
            closed[u] = true;
            ++visited;
            const float d = distance(nodes[u], target);
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<std::size_t>(u);
            }
            for (const Edge& edge : adjacency[u]) {
                // A closed node never needs reopening: no edge costs less than its length, so the
                // straight-distance estimate can't drop by more than an edge costs.
                if (closed[edge.to]) continue;
                const float cost = g[u] + edge.cost;
                if (cost < g[edge.to]) {
                    g[edge.to] = cost;
                    parent[edge.to] = u;
                    open.push({edge.to, cost + distance(nodes[edge.to], target)});
                }
            }
        }
        if (closed[1]) {
            addStage(Stage::Astar, Outcome::Solved).visitedNodes = visited;
            finishFoundPath(chainTo(1, parent));
            return;
        }
        // The target can't be reached over the graph. A full path from the lattice is preferred to
        // a partial one from the search.
        if (const auto lattice = runLattice()) {
            addStage(Stage::Astar, Outcome::Lattice).visitedNodes = visited;
            useLatticePath(*lattice);
            return;
        }
        if (best == 0) {
            const float direct = distance(start, target);
            float nearest = direct;
            for (std::size_t k = 2; k < n; ++k) {
                if (!std::isfinite(g[k])) continue;
                const float d = distance(nodes[k], target);
                if (d < nearest) {
                    nearest = d;
                    best = k;
                }
            }
        }
        // Still 0 means that no reached node is nearer to the target than the start, so a partial
        // path would gain nothing.
        if (best == 0) {
            addStage(Stage::Astar, Outcome::Failed).visitedNodes = visited;
            finish(NavigationStatus::Failed, NavigationReason::AstarNoPath);
            return;
        }
        addStage(Stage::Astar, Outcome::Partial).visitedNodes = visited;
        finish(NavigationStatus::Partial, NavigationReason::AstarNoPath);
        addMovedStart();
        const std::vector<Point> reached = chainTo(best, parent);
        if (reached.size() > 1) {
            // Skips the first point, the start itself, which addMovedStart has already added if it
            // was moved.
            result.waypoints.insert(result.waypoints.end(), reached.begin() + 1, reached.end());
        } else {
            result.waypoints.push_back(nodes[best]);
        }
    }

    // Node points from node 0 to `last` along the parents.
    std::vector<Point> chainTo(std::size_t last, const std::vector<std::int32_t>& parent) const {
        std::vector<Point> path;
        // Parents end with -1 at node 0. The size check bounds the walk should the links ever form
        // a loop. With parent[1] = 4 and parent[4] = 0 this collects 1, 4, 0, which the reversal
        // turns into 0, 4, 1.
        for (std::int32_t at = static_cast<std::int32_t>(last); at >= 0 && path.size() <= nodes.size(); at = parent[at]) {
            path.push_back(nodes[at]);
        }
        std::reverse(path.begin(), path.end());
        return path;
    }

    void finishFoundPath(std::vector<Point> path) {
        // Smoothing comes before the length is measured, so the detour limit judges the shortened
        // path.
        const std::uint32_t removed =
            smoothPathInPlace(path, proxies, clearance, startProxy, startInClearance, query.smoothingPasses);
        addStage(Stage::Smoothing, Outcome::Ok).removedWaypoints = count(removed);
        float length = 0.0f;
        for (std::size_t i = 1; i < path.size(); ++i) length += distance(path[i - 1], path[i]);
        // The allowance is added to the straight distance between the query's own points, not the
        // moved ones, and a negative allowance counts as zero. A distance of 10 and a detour of 5
        // permit 15.
        const float limit = std::max(query.maxDetourDistance, 0.0f) + distance(query.from, query.to);
        addMovedStart();
        if (!(limit < length)) {
            result.waypoints.insert(result.waypoints.end(), path.begin() + 1, path.end());
            if (targetMoved) {
                finish(NavigationStatus::Partial, NavigationReason::TargetBlocked);
            } else {
                finish(NavigationStatus::Solved, NavigationReason::None);
            }
            return;
        }
        finish(NavigationStatus::Partial, NavigationReason::MaxDetourExceeded);
        // Taken after addMovedStart, so the check at the end sees only points of the path itself.
        const std::size_t before = result.waypoints.size();
        float walked = 0.0f;
        for (std::size_t i = 1; i < path.size(); ++i) {
            const float segment = distance(path[i - 1], path[i]);
            if (walked + segment <= limit) {
                result.waypoints.push_back(path[i]);
                walked += segment;
                continue;
            }
            // The segment that crosses the limit is cut at the remaining length. With a limit of
            // 15 and three segments of 6, two are kept whole and the third ends at 3/6, halfway
            // along.
            const float remaining = limit - walked;
            // Leaves out a cut point that would practically coincide with the one before it, and
            // avoids dividing by a segment of almost no length.
            if (remaining > Tolerance::Distance && segment > Tolerance::Distance) {
                result.waypoints.push_back(path[i - 1] + (path[i] - path[i - 1]) * (remaining / segment));
            }
            break;
        }
        // If not even a cut point fitted, the first point after the start is given whole, so that
        // a Partial result still holds a step to take.
        if (result.waypoints.size() == before && path.size() > 1) result.waypoints.push_back(path[1]);
    }

    const NavigationQuery& query;
    const std::vector<NavigationObstacle>& obstacles;
    const float clearance;
    NavigationDiagnostics result;
    std::vector<ShapeProxy> proxies;
    // Empty unless the start lies close to an obstacle's centre; that obstacle is then left out of
    // the visibility tests.
    IgnoredId startProxy;
    Point start;
    Point target;
    bool startMoved = false;
    bool targetMoved = false;
    bool startInClearance = false;
    std::vector<std::size_t> clearanceStartProxies;
    // Positions in `proxies`, as in `cluster`; they stay valid because `proxies` isn't changed
    // after initialise.
    std::vector<std::size_t> blockers;
    std::vector<std::size_t> cluster;
    std::vector<Point> kept;
    PointBuckets keptCells;
    // First point of the lattice's way out, set only when the start is in a clearance band and the
    // lattice found a path.
    std::optional<Point> seedEntry;
    std::vector<Point> nodes;
    std::vector<std::vector<Edge>> adjacency;
};

}  // namespace

NavigationDiagnostics TangentVisibilitySolver::solve(const NavigationQuery& query,
                                                     const std::vector<NavigationObstacle>& obstacles) {
    // Every call gets a fresh run object, so nothing carries over from one solve to the next.
    return SolveRun(query, obstacles).run();
}

}  // namespace Velmoradin::Navigation
