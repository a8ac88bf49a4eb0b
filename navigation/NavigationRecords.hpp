#pragma once
// The request and answer of one navigation query, and the obstacle records the solver
// works on. Plain values: a query is copied into its task, the diagnostics are moved out
// of the service to whoever asked.
//
// Threads: none of their own; a record belongs to whichever thread holds it.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Point.hpp"

namespace Velmoradin::Navigation {

// Highest limits one query may use, whatever a caller asks for: a script can lift every
// limit to 4294967295, and the query runs inside one engine tick of its board, so these
// keep the worst query within some tens of milliseconds.
inline constexpr std::uint32_t MaxObstacleCountCap = 256;
inline constexpr std::uint32_t MaxCandidatesCap = 1024;
inline constexpr std::uint32_t MaxEdgesCap = 16384;

struct NavigationQuery {
    Point from;
    Point to;
    float agentRadius = 0.55f;
    float formationRadius = 0.0f;
    float safetyMargin = 0.05f;
    float maxDetourDistance = 64.0f;
    std::uint32_t maxObstacleCount = 64;
    std::uint32_t maxCandidates = 128;
    std::uint32_t maxEdges = 512;
    std::uint32_t smoothingPasses = 2;
    bool includeDebugGeometry = false;
    bool includeRejectedEdges = false;
    std::vector<std::uint32_t> ignoreEntityIds;
    bool ignoreWeldedAttachedEntities = true;
};

// The distance every part of the subsystem keeps from obstacles; never negative, and 0
// for a sum that is not a number.
inline float clearanceOf(const NavigationQuery& query) {
    const float sum = query.agentRadius + query.formationRadius + query.safetyMargin;
    return sum > 0.0f ? sum : 0.0f;
}

enum class ObstacleShape : std::uint8_t { Circle = 0, Capsule = 1, Polygon = 2 };

struct NavigationObstacle {
    std::uint64_t id = 0;
    ObstacleShape shape = ObstacleShape::Circle;
    AABB bounds;
    float inflation = 0.0f;
    Point centre;
    float radius = 0.0f;
    Point segmentStart;
    Point segmentEnd;
    float capsuleRadius = 0.0f;
    std::vector<Point> vertices;
};

struct NavigationDebugObstacle {
    std::uint64_t id = 0;
    ObstacleShape shape = ObstacleShape::Circle;
    AABB bounds;
    float inflation = 0.0f;
    Point centre;
    float radius = 0.0f;
    Point segmentStart;
    Point segmentEnd;
    std::vector<Point> vertices;
};

struct NavigationDebugEdge {
    Point start;
    Point end;
};

// Counters that do not apply to a stage hold -1.
struct NavigationStage {
    std::string name;
    std::string status;
    std::int32_t blockerCount = -1;
    std::int32_t clusterCount = -1;
    std::int32_t nodeCount = -1;
    std::int32_t edgeCount = -1;
    std::int32_t visitedNodes = -1;
    std::int32_t removedWaypoints = -1;
};

enum class NavigationStatus : std::uint8_t { Direct = 0, Solved = 1, Partial = 2, Failed = 3, LimitExceeded = 4 };

enum class NavigationReason : std::uint8_t {
    None = 0,
    StartBlocked = 1,
    TargetBlocked = 2,
    DirectBlocked = 3,
    NoVisibleEdges = 4,
    AstarNoPath = 5,
    MaxObstaclesExceeded = 6,
    MaxCandidatesExceeded = 7,
    MaxEdgesExceeded = 8,
    MaxDetourExceeded = 9,
};

inline constexpr std::array<const char*, 5> StatusTexts{"direct", "solved", "partial", "failed", "limit_exceeded"};
inline constexpr std::array<const char*, 10> ReasonTexts{
    "none",           "start_blocked",          "target_blocked",          "direct_blocked",     "no_visible_edges",
    "astar_no_path",  "max_obstacles_exceeded", "max_candidates_exceeded", "max_edges_exceeded", "max_detour_exceeded"};

inline const char* statusText(NavigationStatus status) { return StatusTexts[static_cast<std::size_t>(status)]; }
inline const char* reasonText(NavigationReason reason) { return ReasonTexts[static_cast<std::size_t>(reason)]; }

struct NavigationDiagnostics {
    NavigationStatus status = NavigationStatus::Failed;
    NavigationReason reason = NavigationReason::DirectBlocked;
    std::vector<Point> waypoints;
    Point from;
    Point to;
    float agentRadius = 0.0f;
    float formationRadius = 0.0f;
    float clearance = 0.0f;
    std::uint32_t elapsedMicros = 0;
    std::uint32_t obstaclesConsidered = 0;
    std::uint32_t candidatesGenerated = 0;
    std::uint32_t visibilityEdgesTested = 0;
    std::uint32_t graphNodes = 0;
    std::uint32_t graphEdges = 0;
    std::vector<NavigationStage> stages;
    std::vector<Point> directSegment;
    std::vector<NavigationDebugObstacle> inflatedObstacles;
    std::vector<Point> candidatePoints;
    std::vector<NavigationDebugEdge> chosenEdges;
    std::vector<NavigationDebugEdge> rejectedEdges;
};

class INavigationSolver {
public:
    virtual ~INavigationSolver() = default;
    virtual NavigationDiagnostics solve(const NavigationQuery& query,
                                        const std::vector<NavigationObstacle>& obstacles) = 0;
};

}  // namespace Velmoradin::Navigation
