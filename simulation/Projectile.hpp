#pragma once
// Projectiles: an entity with a body launched from a position or a weapon's muzzle with a
// heading, speed, collision filter and generation; stopped, it hides and collides with
// nothing until its next launch. Angles in degrees, as scripts give them. A board hands
// both to its replication (boards/BoardProjectiles.hpp).
//
// Threads: the simulation's rule (Simulation.hpp).
#include <cmath>
#include <cstdint>

#include "core/Point.hpp"
#include "simulation/FixtureDescription.hpp"

namespace Game {
class Entity;
}

namespace Velmoradin {

// Heading, speed and place are checked once resolved, before anything changes: a value
// that is not finite never reaches the entity or the physics world.
inline constexpr const char* ProjectileNotFinite = "Projectile position, direction and speed must be finite";

// A projectile (a bullet body) not launched since it was made or stopped; it stays hidden.
bool isUnlaunchedProjectile(const Game::Entity& entity);

struct ProjectileLaunch {
    std::uint32_t id = 0;
    Point position;
    float direction = NAN;
    float speed = NAN;
    // An active weapon places the projectile at its muzzle: `muzzleOffset` ahead of it along
    // the heading, which is the weapon's own with `inheritWeaponDirection`.
    std::uint32_t weaponId = 0;
    bool inheritWeaponDirection = false;
    float muzzleOffset = NAN;
    std::uint32_t activationId = 0;  // the replication generation
    CollisionFilter filter = defaultCollisionFilter();
};

struct ProjectileLaunched {
    Point position;
    Point weaponPosition;
    float direction = 0.0f;
};

struct ProjectileSnapshot {
    Point position;
    float direction = 0.0f;
    Point linearVelocity;
    Point bodyPosition;
    float bodyDirection = 0.0f;  // radians, as the body holds it
    float angularVelocity = 0.0f;
    bool bodyEnabled = false;
    bool renderEnabled = false;
    std::uint32_t replicationGeneration = 0;
    std::uint64_t physicsStep = 0;
    double physicsTime = 0.0;
};

class Simulation;

// Both need an active entity with a body. A launch whose resolved place, heading or speed
// is not finite throws SimulationError (ProjectileNotFinite) and changes nothing.
ProjectileLaunched launchProjectile(Simulation& simulation, const ProjectileLaunch& launch);
void stopProjectile(Simulation& simulation, std::uint32_t id);
// Throws SimulationError (EntityNotActive) for an entity that is not active.
ProjectileSnapshot projectileSnapshot(Simulation& simulation, std::uint32_t id);

}  // namespace Velmoradin
