/*
 * Each overload runs the simulation's boardless one first, so the full state then published
 * through the board's replication already reflects the launch or stop.
 */
#include "boards/BoardProjectiles.hpp"

#include "boards/BoardRuntime.hpp"
#include "network/BoardReplication.hpp"

namespace Velmoradin {

ProjectileLaunched launchProjectile(Simulation& simulation, BoardRuntime* board, const ProjectileLaunch& launch) {
    const ProjectileLaunched launched = launchProjectile(simulation, launch);
    if (board) {
        // The id is marked replicated before its state is published; a stop publishes without
        // marking it again.
        board->getNetwork().replication().setEntityReplicated(launch.id, true);
        board->getNetwork().replication().publishEntityFullState(simulation, launch.id);
    }
    return launched;
}

void stopProjectile(Simulation& simulation, BoardRuntime* board, std::uint32_t id) {
    stopProjectile(simulation, id);
    if (board) board->getNetwork().replication().publishEntityFullState(simulation, id);
}

}  // namespace Velmoradin
