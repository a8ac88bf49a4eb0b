// Projectiles: launching and stopping the entity, and reading its state.
#include <cmath>

#include "simulation/BodyCommands.hpp"
#include "simulation/Projectile.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {
namespace {

using namespace Physics;

constexpr double DegreesPerRadian = 57.29577951308232;

}  // namespace

// An unlaunched projectile has generation 0: launchProjectile stores the activation id there and
// stopProjectile puts 0 back, so a launch with activation id 0 still counts as unlaunched. The
// body is checked first because Box2D may only be asked about a valid one.
bool isUnlaunchedProjectile(const Game::Entity& entity) {
    return entity.hasValidBody() && b2Body_IsBullet(entity.body) && entity.replicationGeneration == 0;
}

ProjectileLaunched launchProjectile(Simulation& simulation, const ProjectileLaunch& o) {
    Game::Entity& entity = activeBody(simulation, o.id);
    Point position = o.position;
    // The launch direction is in degrees: 90 becomes about 1.5708 radians.
    Angle angle(static_cast<double>(o.direction) / DegreesPerRadian);
    Point weaponPosition = o.position;
    // With a weapon, its position replaces the one in the launch; without one, the muzzle offset
    // goes unused.
    if (Game::Entity* weapon = simulation.getEntity(o.weaponId)) {
        if (o.inheritWeaponDirection) angle = weapon->getDirection();
        weaponPosition = weapon->getPosition();
        const float a = static_cast<float>(angle.radians);
        // Angle 0 points towards negative y: an offset of 10 gives (0, -10), and at 90 degrees
        // (10, 0).
        const Point offset(std::sin(a) * o.muzzleOffset, -std::cos(a) * o.muzzleOffset);
        position = weaponPosition + offset;
    }
    // Tested after the weapon has had its say and before the first write to the entity, so a
    // refused launch changes none of the fields below.
    if (!finitePoint(position) || !std::isfinite(angle.radians) || !std::isfinite(o.speed)) {
        throw SimulationError(ProjectileNotFinite);
    }
    entity.setTransform(position, angle);
    entity.replicationGeneration = o.activationId;
    entity.travelAngle = angle;
    entity.travelSpeed = o.speed;
    entity.refreshWaypointTravelActive();
    entity.logic.enabled = true;
    entity.logic.dirty = true;
    entity.visible = true;
    // Set before the body is enabled, so a stopped projectile does not re-enter the world with the
    // filter stopProjectile left on it.
    setShapeFilters(entity, o.filter);
    b2Body_Enable(entity.body);
    return {position, weaponPosition, narrowed(angle.radians * DegreesPerRadian)};
}

void stopProjectile(Simulation& simulation, std::uint32_t id) {
    Game::Entity& entity = activeBody(simulation, id);
    entity.replicationGeneration = 0;
    entity.travelSpeed = 0.0f;
    entity.clearWaypoints();
    entity.refreshWaypointTravelActive();
    entity.logic.enabled = false;
    entity.logic.dirty = true;
    b2Body_SetLinearVelocity(entity.body, {0.0f, 0.0f});
    b2Body_SetAngularVelocity(entity.body, 0.0f);
    b2Body_Disable(entity.body);
    entity.visible = false;
    // Category 0 matches no mask, and group 0 leaves the decision to those bits, so the shapes
    // collide with nothing until the next launch.
    setShapeFilters(entity, {0, std::uint64_t{1} << 63, 0});
}

ProjectileSnapshot projectileSnapshot(Simulation& simulation, std::uint32_t id) {
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) throw SimulationError(EntityNotActive);
    ProjectileSnapshot s;
    s.position = entity->getPosition();
    s.direction = narrowed(entity->getDirection().radians * DegreesPerRadian);
    s.replicationGeneration = entity->replicationGeneration;
    s.renderEnabled = entity->visible;
    s.physicsStep = simulation.physicsStep;
    s.physicsTime = simulation.physicsTime;
    // Without a body the remaining fields keep their defaults.
    if (!entity->hasValidBody()) return s;
    const b2Vec2 velocity = b2Body_GetLinearVelocity(entity->body);
    const b2Vec2 position = b2Body_GetPosition(entity->body);
    const b2Rot rotation = b2Body_GetRotation(entity->body);
    s.linearVelocity = Point(velocity.x, velocity.y);
    s.bodyPosition = Point(position.x, position.y);
    // In radians from -pi to pi, unlike `direction`, which is in degrees: a body turned by 270
    // degrees reads about -1.5708.
    s.bodyDirection = b2Atan2(rotation.s, rotation.c);
    s.angularVelocity = b2Body_GetAngularVelocity(entity->body);
    s.bodyEnabled = b2Body_IsEnabled(entity->body);
    return s;
}

}  // namespace Velmoradin
