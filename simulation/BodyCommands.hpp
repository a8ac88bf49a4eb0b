#pragma once
// Body commands on the entities of a simulation, reached by entity id: forces, velocities,
// body flags, fixtures, filters and reads of the body. Scripts, plug-ins, benchmarks and
// tests call these alike; the texts they fail with are what scripts see.
//
// Threads: the simulation's rule (Simulation.hpp): the caller holds its world lock,
// exclusively for a command that changes the world.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/Point.hpp"
#include "physics/Physics.hpp"
#include "simulation/FixtureDescription.hpp"

namespace Game {
class Entity;
}

namespace Velmoradin {

inline constexpr const char* EntityNotActive = "Entity is not active";
inline constexpr const char* EntityHasNoBody = "Entity has no body";
// Commands that act on an entry whatever its state refuse ids the pool does not hold.
inline constexpr const char* EntityIdOutsidePool = "Entity id is outside the entity pool (1 to 10000)";
inline constexpr const char* ForceNotFinite = "Force must be finite";
inline constexpr const char* VelocityNotFinite = "Velocity must be finite";
inline constexpr const char* RaycastNotFinite = "Raycast points must be finite";
inline constexpr const char* FixtureNotCreated = "Failed to create fixture";
inline constexpr const char* FixturesNotReplaced = "Failed to replace fixtures";

// A point never carries NaN (a NaN coordinate made it (0, 0) when it was read), so this
// refuses infinities only.
inline bool finitePoint(const Point& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

// Narrowed to float, an overflow giving an infinity (a plain cast would be undefined).
inline float narrowed(double value) {
    if (value > FLT_MAX) return INFINITY;
    if (value < -FLT_MAX) return -INFINITY;
    return static_cast<float>(value);
}

// Largest |coordinate| a body can stand at.
inline constexpr float MaxBodyCoordinate = Physics::kMaxCoordinate;

// False for an entity without a body.
bool bodyIsAwake(const Game::Entity& entity);

struct BodyState {
    bool hasBody = false;
    float angle = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    bool awake = false;
    float angularVelocity = 0.0f;
    bool fixedRotation = false;
    bool bullet = false;
    std::int32_t jointCount = 0;
    std::int32_t fixtureCount = 0;
};

// The box around every shape of a body (its position alone when it has none).
struct BodyBox {
    bool hasBody = false;
    bool hasFixtures = false;
    AABB box;
};

struct RaycastHit {
    bool hit = false;
    float fraction = 1.0f;
    Point point;  // the end of the ray when nothing was hit
    Point normal;
};

class Simulation;

// The pool entry of an id whatever its state; throws std::out_of_range (EntityIdOutsidePool)
// beyond the pool.
Game::Entity& entityEntry(Simulation& simulation, std::uint32_t id);
// The active entity with a valid body; throws SimulationError (EntityNotActive or
// EntityHasNoBody) otherwise.
Game::Entity& activeBody(Simulation& simulation, std::uint32_t id);

// These act on the body of the pool entry whatever its state and do nothing when it has
// none; numbers that are not finite throw SimulationError before they reach the world.
void applyForce(Simulation& simulation, std::uint32_t id, const Point& force, const Point& at);
void applyForceToCenter(Simulation& simulation, std::uint32_t id, const Point& force);
void setLinearVelocity(Simulation& simulation, std::uint32_t id, const Point& velocity);
Point linearVelocity(Simulation& simulation, std::uint32_t id);
BodyState bodyState(Simulation& simulation, std::uint32_t id);
BodyBox bodyBox(Simulation& simulation, std::uint32_t id);
// False when the entity is not active or has no body.
bool setBodyBullet(Simulation& simulation, std::uint32_t id, bool bullet);

// These need an active entity with a body (`activeBody`).
void setBodyEnabled(Simulation& simulation, std::uint32_t id, bool enabled);
// Throws SimulationError naming what the fixture lacked when it makes no shape.
void createFixture(Simulation& simulation, std::uint32_t id, const FixtureDescription& fixture);
// Keeps the fixtures the entity had when one of the new ones fails.
void replaceFixtures(Simulation& simulation, std::uint32_t id, const std::vector<FixtureDescription>& fixtures);
void setCollisionFilter(Simulation& simulation, std::uint32_t id, CollisionFilter filter);

// Any active entity; nothing happens to one that is not.
void destroyFixtures(Simulation& simulation, std::uint32_t id);
// The nearest of the active entity's own shapes along the ray (EntityNotActive otherwise);
// a ray shorter than 1e-3 hits nothing.
RaycastHit raycast(Simulation& simulation, std::uint32_t id, const Point& start, const Point& end);

}  // namespace Velmoradin
