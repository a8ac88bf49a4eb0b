// setTimeout/setInterval on the script clock, and pre-render ticks.
#include "scripting/Scripting.hpp"

namespace Orvek {

void Scripting::registerSetInterval() {
    qjs::Context& ctx = *context;
    qjs::Value global = ctx.global();
    // The script functions below hold copies of this lambda and so may outlive this method, but
    // the `this` inside requires the Scripting to outlive them. A negative delay is due at once,
    // in the next batch; a NaN delay gives a NaN due time, which is stored but never fires.
    const auto add = [this](qjs::Value callback, double delay, qjs::rest<qjs::Value> args, bool repeat) {
        const double now = scriptTimeNowMs();
        const std::int32_t id = timers.add(std::move(callback), now + delay, repeat ? delay : -1.0, std::move(args.values));
        refreshNextTimerFireMs();
        return id;
    };
    // Timeouts and intervals share one table, so either clear function removes either kind. An
    // unknown id changes nothing.
    const auto clear = [this](std::int32_t id) {
        timers.remove(id);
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

// Must follow any change to the table; the new time is stored before the wake, and is infinity
// when nothing can come due.
void Scripting::refreshNextTimerFireMs() {
    nextTimerFireMs = timers.nextDueMs();
    wakeMainThread();
}

void Scripting::processTimers(double nowMs) {
    verifyScriptThread("processTimers");
    // The batch is fixed before any callback runs: timers registered by it wait for the next.
    for (const TimerTable::DueTimer& entry : timers.collectDue(nowMs)) {
        const ScriptTimer* timer = timers.find(entry);
        if (!timer) continue;  // cleared by an earlier callback of this batch
        // Copies, because the callback may clear its own timer, which destroys the stored callback
        // and arguments while they are still in use.
        const qjs::Value callback = timer->callback;
        const std::vector<qjs::Value> args = timer->args;
        try {
            callback.callWith(args);
        } catch (const qjs::exception&) {
            printJSException(jsContext);
        }
        // Looked up again, since `timer` dangles if the callback removed its entry. A callback
        // that threw still gets here, so its interval goes on.
        ScriptTimer* after = timers.find(entry);
        if (!after) continue;
        if (after->intervalMs > 0) {
            // Counted from the old due time, not from `nowMs`, so lateness does not add up: an
            // interval of 100 due at 1000 and run at 1030 is next due at 1100. Run at 1350 it is
            // also next due at 1100, and catches up by one call per batch.
            timers.reschedule(*after, after->dueMs + after->intervalMs);
        } else {
            timers.remove(entry.id);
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
        // At most one tick waits per window: a newer one overwrites it in place, so a slow script
        // thread sees the latest values and no backlog.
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
    // Covers building the event as well as `trigger`, so a script exception from either is printed
    // and does not reach the caller.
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
