#include "modules/UserInterfaceModuleCallbacks.hpp"

#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/Logger.hpp"
#include "scripting/Scripting.hpp"

namespace Module::UserInterfaceInternal {
namespace {

using ContextPtr = std::shared_ptr<UiCallbackContext>;

constexpr const char* AnimationEndPrefix = "onAnimationEnd:";
constexpr std::size_t AnimationEndPrefixLength = 15;

// Process-wide: every runtime's contexts. Guarded by `registryMutex`.
std::mutex registryMutex;
std::unordered_map<std::string, ContextPtr> currentContexts;
// Contexts displaced by a newer registration under their key, kept until native code
// lets go of them. Keyed by the record's own address, which the entry keeps alive, so the
// key cannot be reused while it is there; the script context a record serves is known by
// its `scope` id alone.
std::unordered_map<UiCallbackContext*, ContextPtr> retiredContexts;

bool reusesContext(const std::string& name) {
    return name.size() >= AnimationEndPrefixLength &&
           name.compare(0, AnimationEndPrefixLength, AnimationEndPrefix) == 0;
}

// Clears `enabled` and drops the function; with `detach` the context forgets its runtime
// for good. The function is freed by the callback reference's rule: at once on its script
// thread or when that has stopped, otherwise by a task queued there.
void disableContext(UiCallbackContext& context, bool detach) {
    Orvek::CallbackRef dropped;
    {
        std::lock_guard lock(context.mutex);
        ++context.generation;
        context.enabled = false;
        if (detach) context.scope = {};
        dropped = std::move(context.function);
    }
}

std::vector<ContextPtr> contexts() {
    std::vector<ContextPtr> out;
    std::lock_guard lock(registryMutex);
    out.reserve(currentContexts.size() + retiredContexts.size());
    for (const auto& [key, context] : currentContexts) out.push_back(context);
    for (const auto& [address, context] : retiredContexts) out.push_back(context);
    return out;
}

// Takes the context out of the registry and detaches it, unless a registration has taken
// it up again meanwhile (an "onAnimationEnd:" name reused before the removal ran).
void removeContext(const ContextPtr& context) {
    {
        std::lock_guard lock(registryMutex);
        {
            std::lock_guard contextLock(context->mutex);
            if (context->nativeHolds > 0) return;
        }
        if (const auto found = currentContexts.find(context->key);
            found != currentContexts.end() && found->second == context) {
            currentContexts.erase(found);
        }
        retiredContexts.erase(context.get());
    }
    disableContext(*context, true);
}

// The removal on the context's script thread, after the events queued before it; at once
// when the context has no running runtime any more.
void scheduleRemoval(ContextPtr context) {
    std::unique_lock lock(context->mutex);
    bool queued = false;
    Orvek::ScriptScopes::withOwner(context->scope, [&](Orvek::Scripting& owner) {
        if (!owner.isScriptThreadRunning()) return;
        owner.enqueueScriptThreadTask([context](Orvek::Scripting&) { removeContext(context); }, "input.releaseCallback",
                                      true);
        queued = true;
    });
    if (queued) return;
    lock.unlock();
    removeContext(context);
}

// Shared by every copy of one callable handed to the interface core: its end is native
// code letting go of that registration.
struct NativeHold {
    explicit NativeHold(ContextPtr context) : context(std::move(context)) {}
    NativeHold(const NativeHold&) = delete;
    NativeHold& operator=(const NativeHold&) = delete;
    ~NativeHold() {
        bool last = false;
        {
            std::lock_guard lock(context->mutex);
            last = --context->nativeHolds == 0;
        }
        if (!last) return;
        try {
            scheduleRemoval(context);
        } catch (...) {
            // Out of memory while queueing: the runtime's stop still detaches it.
        }
    }
    ContextPtr context;
};

// Registers `function` under the key and binds it; `hold` counts the registration as held
// by native code inside the same locked step that may reuse an existing context.
ContextPtr bindContext(std::uint32_t window, std::int32_t element, const char* name, Orvek::Scripting& scripting,
                       qjs::Value function, bool hold) {
    const std::string nameText = name ? name : "";
    // A script value must not be touched off its thread; refusing keeps it untouched.
    if (scripting.isScriptThreadRunning() && !scripting.isScriptThread()) {
        throw std::runtime_error(OffScriptThreadPrefix + nameText);
    }
    const Orvek::ScriptScopeId scope = scripting.scopeId();
    std::string key = callbackKey(scope, window, element, nameText);
    ContextPtr context;
    if (reusesContext(nameText)) {
        std::lock_guard lock(registryMutex);
        if (const auto found = currentContexts.find(key); found != currentContexts.end() && found->second) {
            std::lock_guard contextLock(found->second->mutex);
            if (found->second->scope) {
                context = found->second;
                if (hold) ++context->nativeHolds;
            }
        }
    }
    if (!context) {
        context = std::make_shared<UiCallbackContext>();
        context->scope = scope;
        context->key = key;
        context->self = context;
        if (hold) context->nativeHolds = 1;
        ContextPtr displaced;
        {
            std::lock_guard lock(registryMutex);
            ContextPtr& slot = currentContexts[key];
            if (slot) retiredContexts.emplace(slot.get(), slot);
            displaced = std::exchange(slot, context);
        }
    }
    Orvek::CallbackRef bound = Orvek::makeThreadSafeCallbackRef(scripting, std::move(function), ReleaseCallbackTask);
    {
        std::lock_guard lock(context->mutex);
        std::swap(context->function, bound);
        ++context->generation;
        context->enabled = true;
    }
    return context;
}

void callAnimationEnd(const ContextPtr& context, std::uint64_t generation, double time) {
    Orvek::CallbackRef function;
    {
        std::lock_guard lock(context->mutex);
        if (!context->enabled || context->generation != generation || !context->function) return;
        function = context->function;
    }
    JSContext* ctx = function->context();
    if (!ctx) return;
    try {
        function->call(time);
    } catch (const qjs::exception&) {
        Orvek::Scripting::printJSException(ctx);
    } catch (const std::exception& error) {
        Logger::error(std::string("uiAnimationEndBridge failed: ") + error.what());
    } catch (...) {
        Logger::error("uiAnimationEndBridge failed");
    }
}

void callInputHandler(const ContextPtr& context, const Orvek::InputEvent& event, Orvek::Scripting& scripting) {
    Orvek::CallbackRef function;
    {
        std::lock_guard lock(context->mutex);
        if (!context->enabled || !context->scope || !context->function) return;
        function = context->function;
    }
    JSContext* ctx = function->context();
    if (!ctx) return;
    qjs::Value object = makeInputEventValue(scripting.getContext(), event);
    JSValue argv[1] = {object.raw()};
    JSValue result = JS_Call(ctx, function->raw(), JS_UNDEFINED, 1, argv);
    if (JS_IsException(result)) Orvek::Scripting::printJSException(ctx);
    JS_FreeValue(ctx, result);
}

UiCallbackContext* lockUserData(void* userData, ContextPtr& out) {
    if (!userData) return nullptr;
    out = static_cast<UiCallbackContext*>(userData)->self.lock();
    return out.get();
}

}  // namespace

std::string callbackKey(Orvek::ScriptScopeId scope, std::uint32_t window, std::int32_t element,
                        const std::string& name) {
    std::string key = std::to_string(scope.slot);
    key.append(1, '.').append(std::to_string(scope.generation)).append(1, ':').append(std::to_string(window)).append(1, ':').append(std::to_string(element));
    key.append(1, ':').append(name);
    return key;
}

UiCallbackContext* setCallbackContext(std::uint32_t window, std::int32_t element, const char* name,
                                      Orvek::Scripting& scripting, qjs::Value function) {
    return bindContext(window, element, name, scripting, std::move(function), false).get();
}

void clearCallbackContext(std::uint32_t window, std::int32_t element, const char* name, Orvek::Scripting& scripting) {
    ContextPtr context;
    {
        std::lock_guard lock(registryMutex);
        const auto found = currentContexts.find(callbackKey(scripting.scopeId(), window, element, name ? name : ""));
        if (found == currentContexts.end()) return;
        context = found->second;
    }
    if (context) disableContext(*context, false);
}

void clearCallbackContextsForScripting(Orvek::Scripting& scripting) { clearCallbackContextsForScope(scripting.scopeId()); }

void clearCallbackContextsForScope(Orvek::ScriptScopeId scope) {
    if (!scope) return;
    std::vector<ContextPtr> owned;
    for (const ContextPtr& context : contexts()) {
        std::lock_guard lock(context->mutex);
        if (context->scope != scope) continue;
        disableContext(*context, true);
        owned.push_back(context);
    }
    // Detached contexts never come back: the registry lets them go (native code that
    // still holds one keeps it alive, and its later release finds nothing to remove).
    std::lock_guard lock(registryMutex);
    for (const ContextPtr& context : owned) {
        if (const auto found = currentContexts.find(context->key);
            found != currentContexts.end() && found->second == context) {
            currentContexts.erase(found);
        }
        retiredContexts.erase(context.get());
    }
}

void detachCallbackContextsOnClear(Orvek::Scripting& scripting) {
    // The id of the runtime starting now: the teardown closes it before this step runs.
    scripting.addCleanupCallback([scope = scripting.scopeId()] { clearCallbackContextsForScope(scope); });
}

void clearAllCallbackContexts() {
    for (const ContextPtr& context : contexts()) disableContext(*context, true);
}

std::size_t registeredContextCount(const Orvek::Scripting& scripting) {
    const Orvek::ScriptScopeId scope = scripting.scopeId();
    std::size_t count = 0;
    if (!scope) return count;
    for (const ContextPtr& context : contexts()) {
        std::lock_guard lock(context->mutex);
        if (context->scope == scope) ++count;
    }
    return count;
}

Orvek::InputHandler makeInputHandler(std::uint32_t window, std::int32_t element, const char* name,
                                     Orvek::Scripting& scripting, qjs::Value function) {
    auto hold = std::make_shared<NativeHold>(bindContext(window, element, name, scripting, std::move(function), true));
    return Orvek::InputHandler(
        [hold = std::move(hold)](const Orvek::InputEvent& event) { deliverInputEvent(*hold->context, event); });
}

std::function<void(const double&)> makeAnimationEndCallback(std::uint32_t window, std::int32_t element,
                                                            const char* name, Orvek::Scripting& scripting,
                                                            qjs::Value function) {
    auto hold = std::make_shared<NativeHold>(bindContext(window, element, name, scripting, std::move(function), true));
    return [hold = std::move(hold)](const double& time) { deliverAnimationEnd(*hold->context, time); };
}

void deliverInputEvent(UiCallbackContext& context, const Orvek::InputEvent& event) {
    std::lock_guard lock(context.mutex);
    if (!context.enabled) return;
    ContextPtr shared = context.self.lock();
    if (!shared) return;
    Orvek::ScriptScopes::withOwner(context.scope, [&](Orvek::Scripting& owner) {
        owner.enqueueScriptCallbackTask(
            [shared = std::move(shared), event](Orvek::Scripting& scripting) { callInputHandler(shared, event, scripting); },
            "input.event");
    });
}

void deliverAnimationEnd(UiCallbackContext& context, double time) {
    std::lock_guard lock(context.mutex);
    if (!context.enabled) return;
    ContextPtr shared = context.self.lock();
    if (!shared) return;
    const std::uint64_t generation = context.generation;
    Orvek::ScriptScopes::withOwner(context.scope, [&](Orvek::Scripting& owner) {
        owner.enqueueScriptCallbackTask(
            [shared = std::move(shared), generation, time](Orvek::Scripting&) { callAnimationEnd(shared, generation, time); },
            "ui.animationEnd");
    });
}

void releaseInputCallback(void* userData) {
    ContextPtr context;
    if (!lockUserData(userData, context)) return;
    scheduleRemoval(std::move(context));
}

void uiInputBridge(const OrvekInputEvent* record, void* userData) {
    if (!record) return;
    ContextPtr context;
    if (!lockUserData(userData, context)) return;
    deliverInputEvent(*context, inputEventFromRecord(*record));
}

void uiAnimationEndBridge(double time, void* userData) {
    ContextPtr context;
    if (!lockUserData(userData, context)) return;
    deliverAnimationEnd(*context, time);
}

}  // namespace Module::UserInterfaceInternal
