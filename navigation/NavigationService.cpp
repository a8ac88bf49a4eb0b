/*
 * Carries one path query from the capping of its limits to the timing of its answer. The capped
 * copy drives both the obstacle collection and the solver; an overfull collection is answered here
 * without running the solver. Without a valid physics world the query ends early, with only the
 * fields copied from the query filled in.
 */
#include "navigation/NavigationService.hpp"

#include <algorithm>
#include <chrono>

#include "navigation/TangentVisibilitySolver.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin::Navigation {
namespace {

constexpr const char* ClusterStage = "cluster";
constexpr const char* LimitExceededStatus = "limit_exceeded";

}  // namespace

NavigationQuery boundedQuery(const NavigationQuery& query) {
    NavigationQuery bounded = query;
    // The caps only lower a limit: a request below its cap keeps its value, zero included.
    bounded.maxObstacleCount = std::min(query.maxObstacleCount, MaxObstacleCountCap);
    bounded.maxCandidates = std::min(query.maxCandidates, MaxCandidatesCap);
    bounded.maxEdges = std::min(query.maxEdges, MaxEdgesCap);
    return bounded;
}

NavigationService::NavigationService(Simulation& simulation)
    : simulation(simulation), solver(std::make_unique<TangentVisibilitySolver>()) {}

NavigationDiagnostics NavigationService::diagnoseWaypoints(const NavigationQuery& request) {
    const auto started = std::chrono::steady_clock::now();
    const NavigationQuery query = boundedQuery(request);
    NavigationDiagnostics result;
    result.from = query.from;
    result.to = query.to;
    result.agentRadius = query.agentRadius;
    result.formationRadius = query.formationRadius;
    result.clearance = clearanceOf(query);
    result.directSegment = {query.from, query.to};
    if (B2_IS_NULL(simulation.world) || !Physics::b2World_IsValid(simulation.world)) return result;

    ObstacleCollection collection = provider.collect(simulation, query);
    // The solver is not run here: a path planned around a list that was cut short could lead
    // through an obstacle missing from it.
    if (collection.limitExceeded) {
        result.obstaclesConsidered = static_cast<std::uint32_t>(collection.obstacles.size());
        NavigationStage& stage = result.stages.emplace_back();
        stage.name = ClusterStage;
        stage.status = LimitExceededStatus;
        stage.clusterCount = static_cast<std::int32_t>(collection.obstacles.size());
        result.status = NavigationStatus::LimitExceeded;
        result.reason = NavigationReason::MaxObstaclesExceeded;
    } else {
        // The solver's record replaces the whole result, so the fields set before the collection
        // are gone and must be written again below.
        result = solver->solve(query, collection.obstacles);
        result.obstaclesConsidered = static_cast<std::uint32_t>(collection.obstacles.size());
        result.from = query.from;
        result.to = query.to;
        result.agentRadius = query.agentRadius;
        result.formationRadius = query.formationRadius;
        result.clearance = clearanceOf(query);
        if (result.directSegment.empty()) result.directSegment = {query.from, query.to};
    }
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    // Whole microseconds, rounded down and held to 32 bits: 2500 ns give 2, and anything under
    // 1000 ns gives 0.
    result.elapsedMicros = nanos >= 1000 ? static_cast<std::uint32_t>(std::min<std::int64_t>(nanos / 1000, UINT32_MAX)) : 0;
    return result;
}

std::vector<Point> NavigationService::generateWaypoints(const NavigationQuery& query) {
    return std::move(diagnoseWaypoints(query).waypoints);
}

}  // namespace Velmoradin::Navigation
