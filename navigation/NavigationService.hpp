#pragma once
// Answers path queries for one board: collects the obstacles of the board's physics world
// around the query and hands them to the solver, timing the whole.
//
// Threads: the service has no lock and keeps nothing between queries. It reads the
// simulation's entity registry and physics world directly, so it runs under the
// simulation's rule (Simulation.hpp), holding its world lock: the navigation module's
// queries are tasks of the board's engine thread, which holds it.
#include <memory>
#include <vector>

#include "navigation/NavigationRecords.hpp"
#include "navigation/ObstacleProviderBox2D.hpp"

namespace Velmoradin {
class Simulation;
}

namespace Velmoradin::Navigation {

// The query as the service runs it: the limits a caller may lift without bound are held
// to the caps of NavigationRecords.hpp.
NavigationQuery boundedQuery(const NavigationQuery& query);

class NavigationService {
public:
    // The simulation must outlive the service.
    explicit NavigationService(Simulation& simulation);

    NavigationDiagnostics diagnoseWaypoints(const NavigationQuery& query);
    // Only the waypoints of `diagnoseWaypoints`; empty when no path was found.
    std::vector<Point> generateWaypoints(const NavigationQuery& query);

private:
    Simulation& simulation;
    ObstacleProviderBox2D provider;
    std::unique_ptr<INavigationSolver> solver;
};

}  // namespace Velmoradin::Navigation
