/*
 * Lets a script function choose a Vulkan device and carries its answer, given at once or through a
 * promise, to a C++ completion. Each call gets a bridge id and an entry in a shared table. The
 * script callbacks hold only that id, so a callback that arrives late finds no entry and does
 * nothing. An entry ends by fulfilment, rejection, time-out or cancellation, and whichever removes
 * it from the table owns the completion. The entry must be in the table before the selector runs,
 * since every later step looks it up there.
 */
#include "modules/DeviceSelectorBridge.hpp"

#include <atomic>
#include <chrono>
#include <algorithm>
#include <map>
#include <mutex>

#include "modules/DeviceSelectorDescriptions.hpp"
#include "renderer/VulkanDeviceSelection.hpp"

namespace Orvek {
namespace {

using AsyncResult = Scripting::AsyncResult;

// Travels through the engine as the integer `magic` of a callback, hence the fixed int type.
enum SettleKind : int { Fulfilled = 0, Rejected = 1, TimedOut = 2 };

// One selector call that is still open. It stays in the table until it is settled or cancelled,
// and leaves by being moved out, so its completion has one owner at a time.
struct BridgeState {
    Scripting* scripting = nullptr;
    std::uint64_t promiseId = 0;
    // 0 means that no timer is recorded, and settling then skips clearTimeout.
    std::int32_t timerId = 0;
    VulkanDeviceSelectorCompletion completion;
};

// Guards the table only. It is not recursive, so it must not be held while script code or a
// completion runs, as either may come back here.
std::mutex bridgeMutex;
std::map<std::uint64_t, BridgeState> bridges;  // guarded by bridgeMutex
// Shared by all Scripting instances, so an id alone identifies a bridge whichever context it
// belongs to.
std::atomic<std::uint64_t> nextBridgeId{1};

// String(value) up to its first NUL, or `fallback` when the conversion throws.
std::string jsString(JSContext* ctx, JSValueConst value, const char* fallback) {
    const char* text = JS_ToCString(ctx, value);
    if (!text) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return fallback;
    }
    std::string out(text);
    JS_FreeCString(ctx, text);
    return out;
}

// Hands the outcome to the completion through the process-thread queue; the first settle
// of a bridge wins, later ones find nothing.
void settleBridge(JSContext* ctx, std::uint64_t bridgeId, int kind, int argc, JSValueConst* argv) {
    // The state is taken out under the lock and used after it, because clearTimeout below may be
    // script code.
    BridgeState state;
    {
        std::lock_guard lock(bridgeMutex);
        const auto found = bridges.find(bridgeId);
        if (found == bridges.end()) return;
        state = std::move(found->second);
        bridges.erase(found);
    }
    Scripting& scripting = *state.scripting;
    if (state.timerId != 0) {
        try {
            scripting.getContext().global().get("clearTimeout").call(state.timerId);
        } catch (const qjs::exception&) {
            // A failing clearTimeout is swallowed: the bridge is already gone, so if the timer
            // still fires it finds nothing, and the outcome must be delivered either way.
            JS_FreeValue(ctx, JS_GetException(ctx));
        }
    }
    // Either `id` is set and `error` empty, or `id` is unset and `error` holds the reason.
    std::optional<std::string> id;
    std::string error;
    if (kind == TimedOut) {
        error = SelectorTimedOut;
    } else if (kind == Rejected) {
        error = argc > 0 ? std::string(SelectorRejected) + ": " + jsString(ctx, argv[0], "unknown error") : SelectorRejected;
    } else if (argc > 0 && JS_IsString(argv[0])) {
        id = jsString(ctx, argv[0], "");
    } else {
        error = SelectorNoIdString;
    }
    // The completion moves into the queued task along with the outcome, and its return value
    // becomes the task's result for the promise made at the start of the call.
    scripting.enqueueAsyncForProcess(
        state.promiseId, [completion = std::move(state.completion), id = std::move(id), error = std::move(error)] {
            return completion(id, error);
        });
}

// Common entry point of the three reactions: `data[0]` holds the bridge id and `magic` the
// SettleKind. It returns undefined and leaves no exception pending, so settling does not raise an
// error in the script.
JSValue bridgeCallback(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int magic, JSValue* data) {
    std::uint64_t bridgeId = 0;
    if (JS_ToIndex(ctx, &bridgeId, data[0]) == 0) {
        settleBridge(ctx, bridgeId, magic, argc, argv);
    } else {
        JS_FreeValue(ctx, JS_GetException(ctx));
    }
    return JS_UNDEFINED;
}

qjs::Value callback(JSContext* ctx, std::uint64_t bridgeId, int length, SettleKind kind) {
    // The id is stored as a script number, which is exact up to 2^53, and JS_ToIndex turns it back
    // into an integer.
    JSValue data = JS_NewFloat64(ctx, static_cast<double>(bridgeId));
    JSValue fn = JS_NewCFunctionData(ctx, bridgeCallback, length, kind, 1, &data);
    // The function object keeps its own reference to the data, so this one is released whether or
    // not the creation succeeded.
    JS_FreeValue(ctx, data);
    return qjs::Value(ctx, qjs::detail::checked(ctx, fn));
}

// Promise.resolve(answer).then(fulfilled, rejected), and the time-out for what is left of
// the bound. Globals are looked up now, never cached: a script may have replaced them.
void awaitAnswer(Scripting& scripting, std::uint64_t bridgeId, const qjs::Value& answer, std::int64_t elapsedMs) {
    JSContext* ctx = scripting.getJSContext();
    const qjs::Value global = scripting.getContext().global();
    const qjs::Value promiseClass = global.get("Promise");
    const qjs::Value resolve = promiseClass.get("resolve");
    JSValue args[] = {answer.raw()};
    // Promise.resolve lets a plain answer and a promise take the same path: a selector returning
    // "gpu0" is settled through `then` just like an async one.
    const qjs::Value promise(ctx, qjs::detail::checked(ctx, JS_Call(ctx, resolve.raw(), promiseClass.raw(), 1, args)));
    const qjs::Value fulfilled = callback(ctx, bridgeId, 1, Fulfilled);
    const qjs::Value rejected = callback(ctx, bridgeId, 1, Rejected);
    const qjs::Value timedOut = callback(ctx, bridgeId, 0, TimedOut);
    const qjs::Value then = promise.get("then");
    JSValue reactions[] = {fulfilled.raw(), rejected.raw()};
    // The promise returned by `then` is not needed; `checked` throws if the call failed, which the
    // caller turns into a rejection.
    JS_FreeValue(ctx, qjs::detail::checked(ctx, JS_Call(ctx, then.raw(), promise.raw(), 2, reactions)));

    std::int32_t timerId = 0;
    const qjs::Value setTimeout = global.get("setTimeout");
    // The time the selector spent running counts against the bound. The caller has already dealt
    // with `elapsedMs` at or over the limit, so the delay is positive.
    JSValue timerArgs[] = {timedOut.raw(), JS_NewInt64(ctx, SelectorTimeoutMs - elapsedMs)};
    const qjs::Value timer(ctx, JS_Call(ctx, setTimeout.raw(), JS_UNDEFINED, 2, timerArgs));
    // Without a usable timer the wait goes on unbounded, until the answer arrives or the context
    // is cleared.
    if (timer.isException() || JS_ToInt32(ctx, &timerId, timer.raw()) < 0) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        timerId = 0;
    }
    std::lock_guard lock(bridgeMutex);
    // The bridge is looked up again because script code ran in between and may have settled it; an
    // entry that is gone must not be created anew.
    if (const auto found = bridges.find(bridgeId); found != bridges.end()) found->second.timerId = timerId;
}

}  // namespace

// Builds the selector's argument: the window's properties, the preferred device's id and the
// devices in the order of `candidates`. Absent optional texts become null, so their keys are
// present in every request.
qjs::Value vulkanDeviceSelectionRequestToJs(Scripting& scripting, const char* runtimeName, const std::string& title,
                                            const std::optional<std::string>& role, int logicalWidth,
                                            int logicalHeight, bool fullscreen, bool transparent,
                                            const std::optional<std::string>& display,
                                            const std::vector<VulkanDeviceCandidate>& candidates) {
    qjs::Context& context = scripting.getContext();
    const qjs::Value window = context.newObject();
    window.set("runtime", runtimeName);
    window.set("title", title);
    window.set("role", role ? context.newValue(*role) : context.null());
    window.set("logicalWidth", std::int32_t{logicalWidth});
    window.set("logicalHeight", std::int32_t{logicalHeight});
    window.set("fullscreen", fullscreen);
    window.set("transparent", transparent);
    window.set("display", display ? context.newValue(*display) : context.null());

    const qjs::Value request = context.newObject();
    request.set("window", window);
    const VulkanDeviceCandidate* preferred = preferredVulkanDeviceCandidate(candidates);
    // With no preferred candidate the id is an empty string, not null.
    request.set("preferredDeviceId", preferred ? preferred->id : std::string());
    const qjs::Value devices = context.newArray();
    for (std::uint32_t i = 0; i < candidates.size(); ++i) {
        devices.set(i, DeviceSelectorDescriptions::candidateToJs(scripting, candidates[i]));
    }
    request.set("devices", devices);
    return request;
}

// Returns the pending promise on every path that does not throw. A selector that is not a
// function, that throws or that takes too long is reported through the completion, not to the
// caller as an exception.
qjs::Value invokeVulkanDeviceSelector(Scripting& scripting, const qjs::Value& selector, const qjs::Value& request,
                                      VulkanDeviceSelectorCompletion completion) {
    std::uint64_t promiseId = 0;
    qjs::Value promise = scripting.createPendingPromise(&promiseId);
    if (!selector.isFunction()) {
        // No bridge exists yet at this point, so the failure goes straight to the queue.
        scripting.enqueueAsyncForProcess(promiseId, [completion = std::move(completion)] {
            return completion(std::nullopt, SelectorNotAFunction);
        });
        return promise;
    }
    const std::uint64_t bridgeId = nextBridgeId.fetch_add(1);
    {
        std::lock_guard lock(bridgeMutex);
        bridges[bridgeId] = BridgeState{&scripting, promiseId, 0, std::move(completion)};
    }
    // Clearing the context ends the call if it is still open then.
    scripting.addCleanupCallback([&scripting] { cancelVulkanDeviceSelectors(scripting); });
    JSContext* ctx = scripting.getJSContext();
    const auto start = std::chrono::steady_clock::now();
    JSValue args[] = {request.raw()};
    const qjs::Value answer(ctx, JS_Call(ctx, selector.raw(), JS_UNDEFINED, 1, args));
    // The division drops fractions of a millisecond: 1,999,999 ns counts as 1 ms.
    const std::int64_t elapsedMs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count() /
        1'000'000;
    // A selector that blocked past the bound has timed out whatever it returned or threw, so its
    // exception is discarded and not reported as a rejection.
    if (elapsedMs >= SelectorTimeoutMs) {
        if (answer.isException()) JS_FreeValue(ctx, JS_GetException(ctx));
        settleBridge(ctx, bridgeId, TimedOut, 0, nullptr);
        return promise;
    }
    if (answer.isException()) {
        // Taking the exception clears it from the engine before settling calls back into script.
        const qjs::Value reason = scripting.getContext().takeException();
        JSValue reasons[] = {reason.raw()};
        settleBridge(ctx, bridgeId, Rejected, 1, reasons);
        return promise;
    }
    try {
        awaitAnswer(scripting, bridgeId, answer, elapsedMs);
    } catch (const qjs::exception&) {
        // The engine refused to wait on the answer (Promise replaced, out of memory): that
        // is the selector's failure, not the caller's.
        const qjs::Value reason = scripting.getContext().takeException();
        // If a reaction has already settled the bridge, this second settle has no effect.
        JSValue reasons[] = {reason.raw()};
        settleBridge(ctx, bridgeId, Rejected, 1, reasons);
    }
    return promise;
}

// Ends the open calls of one Scripting and leaves those of others in the table. The completions
// run directly on the calling thread, not through the queue, and the promises are not settled
// here.
void cancelVulkanDeviceSelectors(Scripting& scripting) {
    std::vector<VulkanDeviceSelectorCompletion> cancelled;
    {
        std::lock_guard lock(bridgeMutex);
        for (auto it = bridges.begin(); it != bridges.end();) {
            if (it->second.scripting != &scripting) {
                ++it;
                continue;
            }
            cancelled.push_back(std::move(it->second.completion));
            it = bridges.erase(it);
        }
    }
    // Runs after the lock is released, so a completion may start or cancel selector calls without
    // deadlock.
    for (auto& completion : cancelled) {
        if (completion) completion(std::nullopt, SelectorCancelled);
    }
}

}  // namespace Orvek
