// setTimeout/setInterval on the script clock, and pre-render ticks.
#include <limits>

#include "scripting/Scripting.hpp"

namespace Orvek {

void Scripting::registerSetInterval() {
    qjs::Context& ctx = *context;
    qjs::Value global = ctx.global();
    const auto add = [this](qjs::Value callback, double delay, qjs::rest<qjs::Value> args, bool repeat) {
        const std::int32_t id = nextTimerId++;
        const double now = scriptTimeNowMs();
        timers.try_emplace(id, Timer{id, std::move(callback), repeat ? delay : -1.0, now + delay, std::move(args.values)});
        refreshNextTimerFireMs();
        return id;
    };
    const auto clear = [this](std::int32_t id) {
        timers.erase(id);
        refreshNextTimerFireMs();
    };
    global.set("setTimeout", ctx.newFunction("setTimeout", [add](qjs::Value callback, double delay, qjs::rest<qjs::Value> args) {
        return add(std::move(callback), delay, std::move(args), false);
    }));
    global.set("setInterval", ctx.newFunction("setInterval", [add](qjs::Value callback, double delay, qjs::rest<qjs::Value> args) {
        return add(std::move(callback), delay, std::move(args), true);
    }));
    global.set("clearTimeout", ctx.newFunction("clearTimeout", [clear](std::int32_t id) { clear(id); }));
    global.set("clearInterval", ctx.newFunction("clearInterval", [clear](std::int32_t id) { clear(id); }));
}

void Scripting::refreshNextTimerFireMs() {
    double next = std::numeric_limits<double>::infinity();
    for (const auto& [id, timer] : timers) {
        if (timer.dueMs < next) next = timer.dueMs;
    }
    nextTimerFireMs = next;
    wakeMainThread();
}

void Scripting::processTimers(double nowMs) {
    verifyScriptThread("processTimers");
    std::vector<std::int32_t> due;
    for (const auto& [id, timer] : timers) {
        if (nowMs >= timer.dueMs) due.push_back(id);
    }
    for (const std::int32_t id : due) {
        auto found = timers.find(id);
        if (found == timers.end()) continue;  // cleared by an earlier callback of this batch
        const qjs::Value callback = found->second.callback;
        const std::vector<qjs::Value> args = found->second.args;
        try {
            callback.callWith(args);
        } catch (const qjs::exception&) {
            printJSException(jsContext);
        }
        found = timers.find(id);
        if (found == timers.end()) continue;
        if (found->second.intervalMs > 0) {
            found->second.dueMs += found->second.intervalMs;
        } else {
            timers.erase(found);
        }
    }
    refreshNextTimerFireMs();
}

void Scripting::requestPreRenderTick(std::uint32_t windowId, double time, double integration, Point cameraPosition,
                                     Point cameraFrame, Point viewport) {
    {
        std::lock_guard lock(stateMutex);
        PreRenderTick tick{windowId, time, integration, cameraPosition, cameraFrame, viewport};
        bool replaced = false;
        for (auto& stored : preRenderTicks) {
            if (stored.windowId == windowId) {
                stored = tick;
                replaced = true;
                break;
            }
        }
        if (!replaced) preRenderTicks.push_back(tick);
        preRenderPending = true;
    }
    wakeScriptThread();
}

void Scripting::raisePreRenderTick(const PreRenderTick& tick) {
    qjs::Context& ctx = *context;
    const auto point = [&ctx](const Point& p) {
        qjs::Value object = ctx.newObject();
        object.set("x", static_cast<double>(p.x));
        object.set("y", static_cast<double>(p.y));
        return object;
    };
    try {
        qjs::Value event = ctx.newObject();
        event.set("windowId", tick.windowId);
        event.set("time", tick.time);
        event.set("integration", tick.integration);
        event.set("cameraPosition", point(tick.cameraPosition));
        event.set("cameraFrame", point(tick.cameraFrame));
        event.set("viewport", point(tick.viewport));
        trigger("preRender", event);
    } catch (const qjs::exception&) {
        printJSException(jsContext);
    }
}

}  // namespace Orvek
