#pragma once
// A board's projectiles: the simulation's launch and stop, then the projectile handed to the
// board's replication in full, so that peers see the new generation at once.
//
// Threads: the board's engine thread, between steps (the simulation's own).
#include <cstdint>

#include "simulation/Projectile.hpp"

namespace Velmoradin {

class BoardRuntime;
class Simulation;

// `board` is null for a simulation without one (a bare harness): nothing is replicated then.
ProjectileLaunched launchProjectile(Simulation& simulation, BoardRuntime* board, const ProjectileLaunch& launch);
void stopProjectile(Simulation& simulation, BoardRuntime* board, std::uint32_t id);

}  // namespace Velmoradin
