// "Velmoradin/Entity": a board's scripts drive single entities of its simulation.
//
// This file registers the 85 exports in their fixed order and holds the transform, travel
// and locomotion exports; the other areas live beside it (EntityModule*.cpp).
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>

#include "modules/EntityExports.hpp"
#include "modules/Modules.hpp"

namespace Module {
namespace EntityExports {

Game::Entity& poolEntry(Velmoradin::Simulation& simulation, std::uint32_t id) {
    return Velmoradin::entityEntry(simulation, id);
}

Game::Entity& writableEntry(Velmoradin::Simulation& simulation, std::uint32_t id) {
    Game::Entity& entity = poolEntry(simulation, id);
    if (!entity.active) entity.writtenWhileIdle = true;
    return entity;
}

qjs::Value numberValue(qjs::Context& context, double value) {
    if (value >= -2147483648.0 && value <= 2147483647.0 && value == static_cast<double>(static_cast<std::int32_t>(value)))
        return qjs::Value(context.ctx, JS_NewInt32(context.ctx, static_cast<std::int32_t>(value)));
    return qjs::Value(context.ctx, JS_NewFloat64(context.ctx, value));
}

qjs::Value pointValue(qjs::Context& context, const Point& point) {
    qjs::Value object = context.newObject();
    object.set("x", numberValue(context, point.x));
    object.set("y", numberValue(context, point.y));
    return object;
}

qjs::Value uidValue(qjs::Context& context, std::uint64_t uid) { return numberValue(context, static_cast<double>(uid)); }

namespace {

constexpr const char* TransformNotFinite = "Transform must be finite";
constexpr const char* TravelSpeedNotFinite = "Travel speed must be finite";

// Locomotion options as read on the script thread: a presence flag and a value per key.
struct LocomotionOptions {
    std::uint32_t id = 0;
    std::optional<bool> enabled;
    std::optional<float> maxSpeed, adjust, turn, arriveDistance, shortAdjustDistance;
    std::optional<bool> faceTravelDirection, directWaypointThrust, directTravel;
};

// Negative values and NaN become 0; there is no upper bound.
float nonNegative(float value) { return value > 0.0f ? value : 0.0f; }

}  // namespace

void addTransformExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("setTravelVector", [&scripting, &simulation](std::uint32_t id, Point vector) {
        return scripting.enqueueAsyncTask([&simulation, id, vector] {
            Game::Entity& entity = writableEntry(simulation, id);
            if (vector.x == 0.0f && vector.y == 0.0f) {
                entity.travelSpeed = 0.0f;
            } else {
                entity.travelAngle = Point().bearingTo(vector);
            }
            entity.refreshWaypointTravelActive();
            return AsyncResult::success();
        });
    });
    module.function("setTravelAngle", [&scripting, &simulation](std::uint32_t id, std::int32_t degrees) {
        const Angle angle(static_cast<double>(degrees) / DegreesPerRadian);
        return scripting.enqueueAsyncTask([&simulation, id, angle] {
            writableEntry(simulation, id).travelAngle = angle;
            return AsyncResult::success();
        });
    });
    module.function("setTravelSpeed", [&scripting, &simulation](std::uint32_t id, float speed) {
        return scripting.enqueueAsyncTask([&simulation, id, speed] {
            if (!std::isfinite(speed)) return AsyncResult::failure(TravelSpeedNotFinite);
            Game::Entity& entity = writableEntry(simulation, id);
            entity.travelSpeed = speed;
            entity.refreshWaypointTravelActive();
            return AsyncResult::success();
        });
    });
    module.function("getTravelSpeed", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::travelSpeed,
                          [](qjs::Context& context, float speed) { return numberValue(context, speed); });
    });
    module.function("getLocomotionThrust", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::locomotionThrust, pointValue);
    });
    module.function("getPosition", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::position, pointValue);
    });
    module.function("getDirection", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::direction, [](qjs::Context& context, const Angle& angle) {
            return numberValue(context, narrowed(angle.radians * DegreesPerRadian));
        });
    });
    module.function("setTransform", [&scripting, &simulation](std::uint32_t id, Point position, float degrees) {
        return scripting.enqueueAsyncTask([&simulation, id, position, degrees] {
            // Checked before activity: a pose that is not finite is refused whatever the id.
            if (!finitePoint(position) || !std::isfinite(degrees)) return AsyncResult::failure(TransformNotFinite);
            Game::Entity* entity = activeEntity(simulation, id);
            if (entity == nullptr) return AsyncResult::success(false);
            entity->setTransform(position, Angle(static_cast<double>(degrees) / DegreesPerRadian));
            return AsyncResult::success(true);
        });
    });
}

void addLocomotionExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("setLocomotion", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        LocomotionOptions read;
        read.id = id;
        readFlag(options, "enabled", read.enabled);
        readOption(options, "maxSpeed", read.maxSpeed);
        readOption(options, "adjust", read.adjust);
        readOption(options, "turn", read.turn);
        readOption(options, "arriveDistance", read.arriveDistance);
        readOption(options, "shortAdjustDistance", read.shortAdjustDistance);
        readFlag(options, "faceTravelDirection", read.faceTravelDirection);
        readFlag(options, "directWaypointThrust", read.directWaypointThrust);
        readFlag(options, "directTravel", read.directTravel);
        return scripting.enqueueAsyncTask([&simulation, read] {
            Game::Entity& entity = writableEntry(simulation, read.id);
            auto& locomotion = entity.locomotion;
            locomotion.enabled = read.enabled.value_or(true);
            const auto store = [](const std::optional<float>& value, float& field) {
                if (value) field = nonNegative(*value);
            };
            store(read.maxSpeed, locomotion.maxSpeed);
            store(read.adjust, locomotion.adjust);
            store(read.turn, locomotion.turn);
            store(read.arriveDistance, locomotion.arriveDistance);
            store(read.shortAdjustDistance, locomotion.shortAdjustDistance);
            if (read.faceTravelDirection) locomotion.faceTravelDirection = *read.faceTravelDirection;
            if (read.directWaypointThrust) locomotion.directWaypointThrust = *read.directWaypointThrust;
            if (read.directTravel) locomotion.directTravel = *read.directTravel;
            locomotion.dirty = true;
            entity.refreshWaypointTravelActive();
            return AsyncResult::success();
        });
    });
    module.function("getLocomotion", [services](std::uint32_t id) {
        return readMember(services, id, &Game::Entity::locomotion,
                          [](qjs::Context& context, const Game::Entity::LocomotionComponent& l) {
                              qjs::Value object = context.newObject();
                              object.set("enabled", l.enabled);
                              object.set("maxSpeed", numberValue(context, l.maxSpeed));
                              object.set("adjust", numberValue(context, l.adjust));
                              object.set("turn", numberValue(context, l.turn));
                              object.set("arriveDistance", numberValue(context, l.arriveDistance));
                              object.set("shortAdjustDistance", numberValue(context, l.shortAdjustDistance));
                              object.set("faceTravelDirection", l.faceTravelDirection);
                              object.set("directWaypointThrust", l.directWaypointThrust);
                              object.set("directTravel", l.directTravel);
                              return object;
                          });
    });
}

}  // namespace EntityExports

void Entity(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, Velmoradin::Compositor& compositor,
            Velmoradin::BoardHost& host, Velmoradin::BoardRuntime* board) {
    using namespace EntityExports;
    qjs::Module& module = scripting.getContext().addModule("Velmoradin/Entity");
    const Services services{scripting, simulation};
    addInterfaceAttachmentExports(module, services, board);
    addTransformExports(module, services);
    addProjectileExports(module, services, board);
    addIdentityExports(module, services);
    addLocomotionExports(module, services);
    addWaypointExports(module, services);
    addDataExports(module, services);
    addBodyExports(module, services);
    addRaycastExport(module, services);
    addFixtureExports(module, services);
    addContactsExport(module, services);
    const RenderableServices renderables{scripting, simulation, compositor, host, board};
    addRenderableSlotExports(module, renderables);
    addRenderableAnimationExports(module, renderables);
    addRenderablePropertyExports(module, renderables);
    addCallbackExports(module, services);
}

}  // namespace Module
