// "Velmoradin/Entity": projectiles. An entity with a body is launched from a position or
// a weapon's muzzle with a heading, speed, collision filter and generation, and handed to
// the board's replication in full; deactivated, it stops, hides and collides with nothing
// until its next launch.
#include <cmath>
#include <memory>

#include "boards/BoardRuntime.hpp"
#include "modules/EntityExports.hpp"
#include "modules/FixtureDescription.hpp"

namespace Module::EntityExports {

void setShapeFilters(Game::Entity& entity, b2Filter filter) {
    for (const auto& entry : entity.shapes) {
        if (B2_IS_NON_NULL(entry.shapeId) && b2Shape_IsValid(entry.shapeId)) b2Shape_SetFilter(entry.shapeId, filter);
    }
}

namespace {

// Heading, speed and place are checked once resolved, before anything changes: a value
// that is not finite never reaches the entity or the physics world.
constexpr const char* ActivationNotFinite = "Projectile position, direction and speed must be finite";

struct ActivationOptions {
    std::uint32_t id = 0;
    Point position;
    float direction = NAN;
    float speed = NAN;
    std::uint32_t weaponId = 0;
    bool inheritWeaponDirection = false;
    float muzzleOffset = NAN;
    std::uint32_t activationId = 0;
    b2Filter filter = b2DefaultFilter();
};

struct Activation {
    Point position;
    Point weaponPosition;
    float direction = 0.0f;
};

struct Snapshot {
    Point position;
    float direction = 0.0f;
    Point linearVelocity;
    Point bodyPosition;
    float bodyDirection = 0.0f;
    float angularVelocity = 0.0f;
    bool bodyEnabled = false;
    bool renderEnabled = false;
    std::uint32_t replicationGeneration = 0;
    std::uint64_t physicsStep = 0;
    double physicsTime = 0.0;
};

// Keys are read in a fixed order without a presence test: a missing key converts from
// undefined, and options that are not an object throw on the first read.
ActivationOptions readActivation(std::uint32_t id, const qjs::Value& options) {
    ActivationOptions read;
    read.id = id;
    read.position = options.get("position").as<Point>();
    read.direction = narrowed(options.get("direction").as<double>());
    read.speed = narrowed(options.get("speed").as<double>());
    read.weaponId = static_cast<std::uint32_t>(options.get("weaponId").as<std::int32_t>());
    read.inheritWeaponDirection = options.get("inheritWeaponDirection").truthy();
    read.muzzleOffset = narrowed(options.get("muzzleOffset").as<double>());
    read.activationId = static_cast<std::uint32_t>(options.get("activationId").as<std::int32_t>());
    read.filter = withReservedBit(parseFixtureFilterFromJS(options.get("collision"), b2DefaultFilter()));
    return read;
}

AsyncResult activate(Velmoradin::Simulation& simulation, Velmoradin::BoardRuntime* board, const ActivationOptions& o,
                     Activation& out) {
    Game::Entity* entity = nullptr;
    if (auto failure = requireActiveBody(simulation, o.id, entity)) return *failure;
    Point position = o.position;
    Angle angle(static_cast<double>(o.direction) / DegreesPerRadian);
    Point weaponPosition = o.position;
    if (Game::Entity* weapon = simulation.getEntity(o.weaponId)) {
        if (o.inheritWeaponDirection) angle = weapon->getDirection();
        weaponPosition = weapon->getPosition();
        const float a = static_cast<float>(angle.radians);
        const Point offset(std::sin(a) * o.muzzleOffset, -std::cos(a) * o.muzzleOffset);
        position = weaponPosition + offset;
    }
    if (!finitePoint(position) || !std::isfinite(angle.radians) || !std::isfinite(o.speed)) {
        return AsyncResult::failure(ActivationNotFinite);
    }
    entity->setTransform(position, angle);
    entity->replicationGeneration = o.activationId;
    entity->travelAngle = angle;
    entity->travelSpeed = o.speed;
    entity->refreshWaypointTravelActive();
    entity->logic.enabled = true;
    entity->logic.dirty = true;
    entity->visible = true;
    setShapeFilters(*entity, o.filter);
    b2Body_Enable(entity->body);
    if (board) {
        board->network.setEntityReplicated(o.id, true);
        board->network.publishEntityFullState(simulation, o.id);
    }
    out = {position, weaponPosition, narrowed(angle.radians * DegreesPerRadian)};
    return AsyncResult::success();
}

AsyncResult deactivate(Velmoradin::Simulation& simulation, Velmoradin::BoardRuntime* board, std::uint32_t id) {
    Game::Entity* entity = nullptr;
    if (auto failure = requireActiveBody(simulation, id, entity)) return *failure;
    entity->replicationGeneration = 0;
    entity->travelSpeed = 0.0f;
    entity->clearWaypoints();
    entity->refreshWaypointTravelActive();
    entity->logic.enabled = false;
    entity->logic.dirty = true;
    b2Body_SetLinearVelocity(entity->body, {0.0f, 0.0f});
    b2Body_SetAngularVelocity(entity->body, 0.0f);
    b2Body_Disable(entity->body);
    entity->visible = false;
    setShapeFilters(*entity, {0, std::uint64_t{1} << 63, 0});
    if (board) board->network.publishEntityFullState(simulation, id);
    return AsyncResult::success();
}

void fillSnapshot(const Velmoradin::Simulation& simulation, Game::Entity& entity, Snapshot& s) {
    s.position = entity.getPosition();
    s.direction = narrowed(entity.getDirection().radians * DegreesPerRadian);
    s.replicationGeneration = entity.replicationGeneration;
    s.renderEnabled = entity.visible;
    s.physicsStep = simulation.physicsStep;
    s.physicsTime = simulation.physicsTime;
    if (!entity.hasValidBody()) return;
    const b2Vec2 velocity = b2Body_GetLinearVelocity(entity.body);
    const b2Vec2 position = b2Body_GetPosition(entity.body);
    const b2Rot rotation = b2Body_GetRotation(entity.body);
    s.linearVelocity = Point(velocity.x, velocity.y);
    s.bodyPosition = Point(position.x, position.y);
    s.bodyDirection = b2Atan2(rotation.s, rotation.c);
    s.angularVelocity = b2Body_GetAngularVelocity(entity.body);
    s.bodyEnabled = b2Body_IsEnabled(entity.body);
}

qjs::Value snapshotObject(qjs::Context& context, const Snapshot& s) {
    qjs::Value object = context.newObject();
    object.set("position", pointValue(context, s.position));
    object.set("direction", numberValue(context, s.direction));
    object.set("linearVelocity", pointValue(context, s.linearVelocity));
    object.set("bodyPosition", pointValue(context, s.bodyPosition));
    object.set("bodyDirection", numberValue(context, s.bodyDirection));
    object.set("angularVelocity", numberValue(context, s.angularVelocity));
    object.set("bodyEnabled", s.bodyEnabled);
    object.set("renderEnabled", s.renderEnabled);
    object.set("replicationGeneration", s.replicationGeneration);
    object.set("physicsStep", numberValue(context, static_cast<double>(s.physicsStep)));
    object.set("physicsTime", numberValue(context, s.physicsTime));
    return object;
}

}  // namespace

void addProjectileExports(qjs::Module& module, Services services, Velmoradin::BoardRuntime* board) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("activateProjectile", [&scripting, &simulation, board](std::uint32_t id, qjs::Value options) {
        const ActivationOptions read = readActivation(id, options);
        return readInto<Activation>(
            scripting, [&simulation, board, read](Activation& out) { return activate(simulation, board, read, out); },
            [](qjs::Context& context, const Activation& a) {
                qjs::Value object = context.newObject();
                object.set("position", pointValue(context, a.position));
                object.set("weaponPosition", pointValue(context, a.weaponPosition));
                object.set("direction", numberValue(context, a.direction));
                return object;
            });
    });
    module.function("deactivateProjectile", [&scripting, &simulation, board](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, board, id] { return deactivate(simulation, board, id); });
    });
    module.function("getReplicationGeneration", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] {
            const Game::Entity* entity = activeEntity(simulation, id);
            if (!entity) return AsyncResult::failure(EntityNotActive);
            return AsyncResult::success(entity->replicationGeneration);
        });
    });
    module.function("getProjectileSnapshot", [&scripting, &simulation](std::uint32_t id) {
        return readInto<Snapshot>(
            scripting,
            [&simulation, id](Snapshot& s) {
                Game::Entity* entity = activeEntity(simulation, id);
                if (!entity) return AsyncResult::failure(EntityNotActive);
                fillSnapshot(simulation, *entity, s);
                return AsyncResult::success();
            },
            snapshotObject);
    });
}

}  // namespace Module::EntityExports
