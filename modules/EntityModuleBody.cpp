// "Velmoradin/Entity": an entity's physics body, its fixtures, ray casts against its own
// shapes, and the entities it touched. Each export reads its arguments and queues one
// body command of the simulation.
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "modules/EntityExports.hpp"
#include "modules/FixtureDescription.hpp"
#include "modules/SpawnDescription.hpp"

namespace Module::EntityExports {
namespace {

using Velmoradin::BodyBox;
using Velmoradin::BodyState;
using Velmoradin::RaycastHit;

constexpr const char* FixturesNotArray = "Fixtures must be an array";
// The limit is spelled out in this text, while replaceFixtures compares against MaxSpawnFixtures,
// so a change of that constant has to be repeated here.
constexpr const char* TooManyFixtures = "Fixture array is too long: at most 1024 fixtures";

// Writes every key even when hasBody is false, so the object has the same shape either way and a
// script has to look at hasBody before it uses the rest. The angle is passed on unscaled, whereas
// getDirection multiplies by DegreesPerRadian.
qjs::Value bodyStateValue(qjs::Context& context, const BodyState& state) {
    qjs::Value object = context.newObject();
    object.set("hasBody", state.hasBody);
    object.set("angle", numberValue(context, state.angle));
    object.set("x", numberValue(context, state.x));
    object.set("y", numberValue(context, state.y));
    object.set("awake", state.awake);
    object.set("angularVelocity", numberValue(context, state.angularVelocity));
    object.set("fixedRotation", state.fixedRotation);
    object.set("bullet", state.bullet);
    object.set("jointCount", state.jointCount);
    object.set("fixtureCount", state.fixtureCount);
    return object;
}

// Two flags, because a body can exist without fixtures. The box is copied whatever they say, so a
// script should check both before it relies on the numbers.
qjs::Value bodyBoxValue(qjs::Context& context, const BodyBox& result) {
    qjs::Value object = context.newObject();
    object.set("hasBody", result.hasBody);
    object.set("hasFixtures", result.hasFixtures);
    object.set("min", pointValue(context, result.box.min));
    object.set("max", pointValue(context, result.box.max));
    object.set("centre", pointValue(context, result.box.centre));
    // Same values under the second spelling, but a separate object: a script that changes center.x
    // leaves centre.x as it was.
    object.set("center", pointValue(context, result.box.centre));
    object.set("size", pointValue(context, result.box.size));
    return object;
}

}  // namespace

void addBodyExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("addForce", [&scripting, &simulation](std::uint32_t id, Point force, Point at) {
        return scripting.enqueueAsyncTask([&simulation, id, force, at] {
            Velmoradin::applyForce(simulation, id, force, at);
            return AsyncResult::success();
        });
    });
    module.function("addForceToCenter", [&scripting, &simulation](std::uint32_t id, Point force) {
        return scripting.enqueueAsyncTask([&simulation, id, force] {
            Velmoradin::applyForceToCenter(simulation, id, force);
            return AsyncResult::success();
        });
    });
    module.function("setLinearVelocity", [&scripting, &simulation](std::uint32_t id, Point velocity) {
        return scripting.enqueueAsyncTask([&simulation, id, velocity] {
            Velmoradin::setLinearVelocity(simulation, id, velocity);
            return AsyncResult::success();
        });
    });
    module.function("getLinearVelocity", [&scripting, &simulation](std::uint32_t id) {
        // Reading takes two steps. The first lambda runs as the simulation task and fills a plain
        // Point without touching a JS value; the second gets a context and turns that Point into
        // the script's object. getBodyState, getBodyAabb and getContacts follow the same split.
        return readInto<Point>(
            scripting,
            [&simulation, id](Point& velocity) {
                velocity = Velmoradin::linearVelocity(simulation, id);
                return AsyncResult::success();
            },
            [](qjs::Context& context, const Point& velocity) { return pointValue(context, velocity); });
    });
    module.function("setBodyBullet", [&scripting, &simulation](std::uint32_t id, bool bullet) {
        return scripting.enqueueAsyncTask([&simulation, id, bullet] {
            // The simulation's answer travels back to the script here, while setBodyEnabled
            // reports success without a value.
            return AsyncResult::success(Velmoradin::setBodyBullet(simulation, id, bullet));
        });
    });
    module.function("setBodyEnabled", [&scripting, &simulation](std::uint32_t id, bool enabled) {
        return scripting.enqueueAsyncTask([&simulation, id, enabled] {
            Velmoradin::setBodyEnabled(simulation, id, enabled);
            return AsyncResult::success();
        });
    });
    module.function("setHitOptions", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        // Every call sets the flag: a call without the key clears it.
        const bool disableBody = hasOption(options, "disableBody") && options.get("disableBody").truthy();
        // Only the finished bool is captured, so the options object is not needed once the export
        // returns.
        return scripting.enqueueAsyncTask([&simulation, id, disableBody] {
            Velmoradin::setDisableBodyOnHit(simulation, id, disableBody);
            return AsyncResult::success();
        });
    });
    module.function("getBodyState", [&scripting, &simulation](std::uint32_t id) {
        return readInto<BodyState>(
            scripting,
            [&simulation, id](BodyState& state) {
                state = Velmoradin::bodyState(simulation, id);
                return AsyncResult::success();
            },
            bodyStateValue);
    });
    module.function("getBodyAabb", [&scripting, &simulation](std::uint32_t id) {
        return readInto<BodyBox>(
            scripting,
            [&simulation, id](BodyBox& result) {
                result = Velmoradin::bodyBox(simulation, id);
                return AsyncResult::success();
            },
            bodyBoxValue);
    });
}

void addRaycastExport(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("raycast", [&scripting, &simulation](std::uint32_t id, Point start, Point end) {
        // The two lambdas below run at different times, after this function has returned, so the
        // hit lives in shared storage that both keep alive: the first writes it, the second reads
        // it.
        auto result = std::make_shared<RaycastHit>();
        return scripting.enqueueAsyncTask(
            [&simulation, id, start, end, result] {
                *result = Velmoradin::raycast(simulation, id, start, end);
                return AsyncResult::success();
            },
            [result](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Context& context = s.getContext();
                qjs::Value object = context.newObject();
                // A miss still yields all four keys, so hit has to be checked before fraction,
                // point and normal mean anything.
                object.set("hit", result->hit);
                object.set("fraction", numberValue(context, result->fraction));
                object.set("point", pointValue(context, result->point));
                object.set("normal", pointValue(context, result->normal));
                return object;
            });
    });
}

void addFixtureExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("createFixture", [&scripting, &simulation](std::uint32_t id, qjs::Value description) {
        // Parsed before queueing: if the description makes the parser throw, no task exists and
        // the entity's fixtures stay as they are. The shared pointer lets copies of the task share
        // one description.
        auto fixture = std::make_shared<const Velmoradin::FixtureDescription>(parseFixtureFromJS(description));
        return scripting.enqueueAsyncTask([&simulation, id, fixture] {
            Velmoradin::createFixture(simulation, id, *fixture);
            return AsyncResult::success();
        });
    });
    module.function("destroyFixtures", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] {
            Velmoradin::destroyFixtures(simulation, id);
            return AsyncResult::success();
        });
    });
    // Swaps the whole set of fixtures in a single task. An array of three descriptions gives a
    // vector of three, and an empty array reaches the simulation as an empty list. An argument
    // that is no array skips the parsing and fails inside the task.
    module.function("replaceFixtures", [&scripting, &simulation](std::uint32_t id, qjs::Value list) {
        auto fixtures = std::make_shared<std::vector<Velmoradin::FixtureDescription>>();
        const bool isArray = list.isArray();
        if (isArray) {
            const std::int32_t length = list.get("length").as<std::int32_t>();
            // Tested before the loop, so an array over the limit is refused without parsing an
            // element. A length equal to MaxSpawnFixtures still passes.
            if (length > MaxSpawnFixtures) return rejected(scripting, TooManyFixtures);
            // Keeps the array's order, so element i becomes description i. An element whose
            // parsing throws leaves the function before anything is queued, and no partial list is
            // applied.
            for (std::int32_t i = 0; i < length; ++i) fixtures->push_back(parseFixtureFromJS(list.get(static_cast<std::uint32_t>(i))));
        }
        return scripting.enqueueAsyncTask([&simulation, id, fixtures, isArray] {
            // Has to return before replaceFixtures: the vector is empty in this case and would be
            // taken for a request to replace the fixtures with none.
            if (!isArray) return AsyncResult::failure(FixturesNotArray);
            Velmoradin::replaceFixtures(simulation, id, *fixtures);
            return AsyncResult::success();
        });
    });
    module.function("setCollisionFilter", [&scripting, &simulation](std::uint32_t id, qjs::Value value) {
        // Parsing starts from the default filter and not from the entity's current one, so a call
        // does not build on what an earlier call set. The reserved bit is applied last, on top of
        // whatever the script sent.
        const Velmoradin::CollisionFilter filter =
            Velmoradin::withReservedBit(parseFixtureFilterFromJS(value, Velmoradin::defaultCollisionFilter()));
        return scripting.enqueueAsyncTask([&simulation, id, filter] {
            Velmoradin::setCollisionFilter(simulation, id, filter);
            return AsyncResult::success();
        });
    });
}

void addContactsExport(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("getContacts", [&scripting, &simulation](std::uint32_t id) {
        return readInto<std::vector<std::uint32_t>>(
            scripting,
            [&simulation, id](std::vector<std::uint32_t>& ids) {
                // This reference is used only inside the task. The ids are copied out, so the
                // conversion to a JS array works on a snapshot and never looks at the entity
                // again.
                const Game::Entity& entity = entityState(simulation, id);
                entity.contacts.list(ids);
                return AsyncResult::success();
            },
            [](qjs::Context& context, const std::vector<std::uint32_t>& ids) { return context.newValue(ids); });
    });
}

}  // namespace Module::EntityExports
