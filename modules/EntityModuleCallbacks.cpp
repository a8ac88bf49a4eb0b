// "Velmoradin/Entity": script callbacks of entities and the scheduling of update callbacks.
//
// A registration installs a handler in one of the entity's slots. The handler runs on the
// engine thread inside the fixed steps, never waits for the script: it copies what the
// script will receive and queues a labelled script-thread task that calls the function,
// held by a CallbackRef. The update kinds share an interval cell with their tasks: the
// script's last answer, which the engine reads as the wait until the next call. An update
// handler keeps at most one call queued: an update that falls due while the last one has
// not run yet is folded into it, so callbacks that cost more than a step slow their own
// rate down instead of growing the script queue without bound.
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "modules/EntityExports.hpp"
#include "scripting/CallbackRef.hpp"

namespace Module::EntityExports {
namespace {

using Orvek::CallbackRef;

constexpr const char* UpdateTask = "entity.update";
constexpr const char* LocalUpdateTask = "entity.localUpdate";
constexpr const char* HitTask = "entity.hit";
constexpr const char* WaypointChangedTask = "entity.waypointChanged";
constexpr const char* DataChangedTask = "entity.dataChanged";

// Shared by an update handler and every task made from it.
struct UpdateBinding {
    UpdateBinding(CallbackRef callback, Velmoradin::Simulation& simulation, std::uint32_t id)
        : callback(std::move(callback)), simulation(simulation), id(id) {}
    const CallbackRef callback;
    std::atomic<double> interval{0.0};  // written by the script thread, read by the engine thread
    std::atomic<bool> queued{false};     // a call is queued and has not started yet
    Velmoradin::Simulation& simulation;
    const std::uint32_t id;
};

// Calls the function (whose context the caller has checked) with the arguments, taking
// them; the result, or nothing when the function threw, whose exception is then printed.
std::optional<qjs::Value> callScript(const qjs::Value& function, int argc, JSValue* argv) {
    JSContext* ctx = function.context();
    JSValue result = JS_Call(ctx, function.raw(), JS_UNDEFINED, argc, argv);
    for (int i = 0; i < argc; ++i) JS_FreeValue(ctx, argv[i]);
    if (JS_IsException(result)) {
        Orvek::Scripting::printJSException(ctx);
        return std::nullopt;
    }
    return qjs::Value(ctx, result);
}

// Script thread: one call of an update callback and what its answer does to the schedule.
void runUpdate(Orvek::Scripting& scripting, UpdateBinding& binding, double dt, double time, double scheduled,
               std::uint64_t sequence, bool bringForward) {
    binding.queued.store(false, std::memory_order_relaxed);  // updates due from now on queue again
    const qjs::Value& function = *binding.callback;
    JSContext* ctx = function.context();
    if (ctx == nullptr) return;  // freed with its runtime: nothing left to call
    JSValue argv[2] = {JS_NewFloat64(ctx, dt), JS_NewFloat64(ctx, time)};
    const std::optional<qjs::Value> result = callScript(function, 2, argv);
    if (!result) return;
    double next = 0.0;
    if (JS_ToFloat64(ctx, &next, result->raw()) < 0) {
        Orvek::Scripting::printJSException(ctx);
        return;
    }
    if (std::isnan(next)) return;  // no answer: the interval stays
    binding.interval.store(next, std::memory_order_relaxed);
    if (!bringForward || !(next < scheduled)) return;
    // Sooner than the engine has just scheduled: run at the next update instead, unless the
    // entity was destroyed (or its id taken by another) while the answer travelled.
    scripting.enqueueMainThreadTask([&simulation = binding.simulation, id = binding.id, sequence] {
        Velmoradin::bringUpdateForward(simulation, id, sequence);
    });
}

Game::Entity::UpdateHandler updateHandler(Orvek::Scripting& scripting, std::shared_ptr<UpdateBinding> binding, bool local) {
    return [&scripting, binding = std::move(binding), local](double dt, double time) {
        const double scheduled = binding->interval.load(std::memory_order_relaxed);
        if (binding->queued.exchange(true, std::memory_order_relaxed)) return scheduled;
        const std::uint64_t sequence = entityState(binding->simulation, binding->id).activationSequence;
        scripting.enqueueScriptCallbackTask(
            [binding, dt, time, scheduled, sequence, local](Orvek::Scripting& s) {
                runUpdate(s, *binding, dt, time, scheduled, sequence, !local);
            },
            local ? LocalUpdateTask : UpdateTask);
        return scheduled;
    };
}

qjs::Value hitValue(JSContext* ctx, const Game::Entity::HitEvent& hit) {
    qjs::Context& context = qjs::Context::get(ctx);
    qjs::Value object = context.newObject();
    object.set("entityId", idValue(context, hit.entityId));
    object.set("otherEntityId", idValue(context, hit.otherEntityId));
    object.set("uid", uidValue(context, hit.uid));
    object.set("otherUid", uidValue(context, hit.otherUid));
    object.set("position", pointValue(context, hit.position));
    object.set("normal", pointValue(context, hit.normal));
    object.set("approachSpeed", numberValue(context, hit.approachSpeed));
    object.set("fixtureIndex", hit.fixtureIndex);
    object.set("otherFixtureIndex", hit.otherFixtureIndex);
    return object;
}

Game::Entity::HitHandler hitHandler(Orvek::Scripting& scripting, CallbackRef callback) {
    return [&scripting, callback = std::move(callback)](const Game::Entity::HitEvent& hit) {
        scripting.enqueueScriptCallbackTask(
            [callback, hit](Orvek::Scripting&) {
                JSContext* ctx = callback->context();
                if (ctx == nullptr) return;
                JSValue argv[1] = {hitValue(ctx, hit).release()};
                callScript(*callback, 1, argv);
            },
            HitTask);
    };
}

Game::Entity::Notification idHandler(Orvek::Scripting& scripting, CallbackRef callback, std::uint32_t id, const char* label) {
    return [&scripting, callback = std::move(callback), id, label] {
        scripting.enqueueScriptCallbackTask(
            [callback, id](Orvek::Scripting&) {
                JSContext* ctx = callback->context();
                if (ctx == nullptr) return;
                JSValue argv[1] = {JS_NewUint32(ctx, id)};
                callScript(*callback, 1, argv);
            },
            label);
    };
}

}  // namespace

void addCallbackExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("interrupt", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] {
            Velmoradin::interruptUpdate(simulation, id);
            return AsyncResult::success();
        });
    });
    const auto registerUpdate = [&scripting, &simulation](std::uint32_t id, qjs::Value function, bool local) {
        auto binding = std::make_shared<UpdateBinding>(
            Orvek::makeThreadSafeCallbackRef(scripting, std::move(function),
                                             local ? "entity.releaseLocalUpdateCallback" : "entity.releaseUpdateCallback"),
            simulation, id);
        return scripting.enqueueAsyncTask([&scripting, &simulation, id, binding, local] {
            if (local) {
                Velmoradin::installLocalUpdateHandler(simulation, id, updateHandler(scripting, binding, true));
            } else {
                Velmoradin::installUpdateHandler(simulation, id, updateHandler(scripting, binding, false));
            }
            return AsyncResult::success();
        });
    };
    module.function("registerUpdate", [registerUpdate](std::uint32_t id, qjs::Value function) {
        return registerUpdate(id, std::move(function), false);
    });
    module.function("registerLocalUpdate", [registerUpdate](std::uint32_t id, qjs::Value function) {
        return registerUpdate(id, std::move(function), true);
    });
    module.function("registerHit", [&scripting, &simulation](std::uint32_t id, qjs::Value function) {
        CallbackRef callback = Orvek::makeThreadSafeCallbackRef(scripting, std::move(function), "entity.releaseHitCallback");
        return scripting.enqueueAsyncTask([&scripting, &simulation, id, callback] {
            Velmoradin::installHitHandler(simulation, id, hitHandler(scripting, callback));
            return AsyncResult::success();
        });
    });
    using Slot = Velmoradin::EntityNotification;
    const auto addRegister = [&](const char* name, const char* taskLabel, const char* releaseName, Slot slot) {
        module.function(name, [&scripting, &simulation, taskLabel, releaseName, slot](std::uint32_t id, qjs::Value function) {
            CallbackRef callback = Orvek::makeThreadSafeCallbackRef(scripting, std::move(function), releaseName);
            return scripting.enqueueAsyncTask([&scripting, &simulation, id, callback, taskLabel, slot] {
                Velmoradin::installNotification(simulation, id, slot, idHandler(scripting, callback, id, taskLabel));
                return AsyncResult::success();
            });
        });
    };
    // Not active: nothing to clear, and no rejection either.
    const auto addUnregister = [&](const char* name, Slot slot) {
        module.function(name, [&scripting, &simulation, slot](std::uint32_t id) {
            return scripting.enqueueAsyncTask([&simulation, id, slot] {
                Velmoradin::clearNotification(simulation, id, slot);
                return AsyncResult::success();
            });
        });
    };
    addRegister("registerWaypointChanged", WaypointChangedTask, "entity.releaseWaypointChangedCallback",
                Slot::WaypointChanged);
    addRegister("registerDataChanged", DataChangedTask, "entity.releaseDataChangedCallback", Slot::DataChanged);
    addUnregister("unregisterDataChanged", Slot::DataChanged);
    addUnregister("unregisterWaypointChanged", Slot::WaypointChanged);
}

}  // namespace Module::EntityExports
