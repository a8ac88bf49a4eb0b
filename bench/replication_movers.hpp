#pragma once
// The movers of the replication benchmarks: entity `i` of a 40-wide grid, 3 units apart,
// with a dynamic body and a uid of its own, set moving at `speed` in a direction of its
// own and turning at 1 radian a second (or at rest for speed 0).
#include <cmath>

#include "simulation/Simulation.hpp"

namespace ReplicationBench {

inline Game::Entity& spawnMover(Velmoradin::Simulation& sim, int i, float speed) {
    Game::Entity& e = *sim.getEntity(sim.spawn());
    b2BodyDef def = b2DefaultBodyDef();
    def.type = b2_dynamicBody;
    def.position = {static_cast<float>(i % 40) * 3.0f, static_cast<float>(i / 40) * 3.0f};
    def.linearVelocity = {std::cos(static_cast<float>(i)) * speed, std::sin(static_cast<float>(i)) * speed};
    def.angularVelocity = speed > 0.0f ? 1.0f : 0.0f;
    e.createBody(sim.world, def);
    e.setPosition({def.position.x, def.position.y});
    e.identity = {.uid = 1'000'000u + static_cast<std::uint64_t>(i), .handle = Game::LazyString("mover"),
                  .enabled = true, .dirty = true};
    return e;
}

// Sets the velocities `spawnMover` gives, for every active entity in order.
inline void setMotion(Velmoradin::Simulation& sim, float speed) {
    int i = 0;
    for (Game::Entity* e : sim.activeEntities()) {
        b2Body_SetLinearVelocity(e->body, {std::cos(static_cast<float>(i)) * speed, std::sin(static_cast<float>(i)) * speed});
        b2Body_SetAngularVelocity(e->body, speed > 0.0f ? 1.0f : 0.0f);
        ++i;
    }
}

}  // namespace ReplicationBench
