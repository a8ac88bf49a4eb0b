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

// Gives the script an int32 when the double holds a whole number in range, otherwise a float64.
// 7.0 becomes the integer 7; 2.5 is cut to 2 by the cast, compares unequal and stays 2.5;
// 3000000000 fails the range test and stays a double. Negative zero compares equal to 0 and comes
// out as plain 0.
qjs::Value numberValue(qjs::Context& context, double value) {
    // The range tests must stay ahead of the cast, because converting a double that int32 cannot
    // hold is undefined behaviour in C++. NaN fails the first comparison and so goes on as a
    // float64.
    if (value >= -2147483648.0 && value <= 2147483647.0 && value == static_cast<double>(static_cast<std::int32_t>(value)))
        return qjs::Value(context.ctx, JS_NewInt32(context.ctx, static_cast<std::int32_t>(value)));
    return qjs::Value(context.ctx, JS_NewFloat64(context.ctx, value));
}

// Builds a new object on each call, so a script that changes x or y changes its own copy and not
// the entity.
qjs::Value pointValue(qjs::Context& context, const Point& point) {
    qjs::Value object = context.newObject();
    object.set("x", numberValue(context, point.x));
    object.set("y", numberValue(context, point.y));
    return object;
}

// A double holds whole numbers exactly up to 2^53, so uids up to that bound reach the script
// unchanged.
qjs::Value uidValue(qjs::Context& context, std::uint64_t uid) { return numberValue(context, static_cast<double>(uid)); }

void addTransformExports(qjs::Module& module, Services services) {
    // These must stay references. The lambdas below outlive this function and capture them by
    // reference, which binds to the engine's own objects; a local copy would be gone by the time a
    // script calls an export.
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("setTravelVector", [&scripting, &simulation](std::uint32_t id, Point vector) {
        return scripting.enqueueAsyncTask([&simulation, id, vector] {
            Velmoradin::setTravelVector(simulation, id, vector);
            return AsyncResult::success();
        });
    });
    module.function("setTravelAngle", [&scripting, &simulation](std::uint32_t id, std::int32_t degrees) {
        // Converted before the task is queued, so 180 degrees goes in as about 3.14159 radians.
        // getDirection multiplies by the same constant on the way out.
        const Angle angle(static_cast<double>(degrees) / DegreesPerRadian);
        return scripting.enqueueAsyncTask([&simulation, id, angle] {
            Velmoradin::setTravelAngle(simulation, id, angle);
            return AsyncResult::success();
        });
    });
    module.function("setTravelSpeed", [&scripting, &simulation](std::uint32_t id, float speed) {
        return scripting.enqueueAsyncTask([&simulation, id, speed] {
            Velmoradin::setTravelSpeed(simulation, id, speed);
            return AsyncResult::success();
        });
    });
    module.function("getTravelSpeed", [services](std::uint32_t id) {
        // The float is widened to double on its way into numberValue: 3.0f arrives as the integer
        // 3, while 0.1f arrives as 0.10000000149011612.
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
            // Narrowing comes before numberValue, so the test for a whole number sees the narrowed
            // degrees and not the raw product.
            return numberValue(context, narrowed(angle.radians * DegreesPerRadian));
        });
    });
    module.function("setTransform", [&scripting, &simulation](std::uint32_t id, Point position, float degrees) {
        return scripting.enqueueAsyncTask([&simulation, id, position, degrees] {
            // Unlike the travel setters, this hands the simulation's return value back to the
            // script, and it passes the degrees on without converting them.
            return AsyncResult::success(Velmoradin::setTransform(simulation, id, position, degrees));
        });
    });
}

void addLocomotionExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("setLocomotion", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        // The options object is read during the script's own call. The queued task captures this
        // plain struct by value, so it touches no JS value.
        Velmoradin::LocomotionSettings read;
        readFlag(options, "enabled", read.enabled);
        readOption(options, "maxSpeed", read.maxSpeed);
        readOption(options, "adjust", read.adjust);
        readOption(options, "turn", read.turn);
        readOption(options, "arriveDistance", read.arriveDistance);
        readOption(options, "shortAdjustDistance", read.shortAdjustDistance);
        readFlag(options, "faceTravelDirection", read.faceTravelDirection);
        readFlag(options, "directWaypointThrust", read.directWaypointThrust);
        readFlag(options, "directTravel", read.directTravel);
        return scripting.enqueueAsyncTask([&simulation, id, read] {
            Velmoradin::setLocomotion(simulation, id, read);
            return AsyncResult::success();
        });
    });
    module.function("getLocomotion", [services](std::uint32_t id) {
        // Writes the same nine keys that setLocomotion reads. A key added on one side needs its
        // twin on the other, or a script that reads the settings, changes one and writes them back
        // would lose it.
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

// The sequence of calls below decides the order in which the exports are registered, so a new
// group or a moved call shifts every export after it.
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
    // The renderable groups need the compositor, the host and the board on top of the two services
    // the other groups work with.
    const RenderableServices renderables{scripting, simulation, compositor, host, board};
    addRenderableSlotExports(module, renderables);
    addRenderableAnimationExports(module, renderables);
    addRenderablePropertyExports(module, renderables);
    addCallbackExports(module, services);
}

}  // namespace Module
