#pragma once
// Script functions that the interface core calls back: input handlers of elements and
// windows, and the ends of element animations.
//
// Native code calls on the process thread; a script function may only be touched on its
// own board's script thread. So each registration files a `UiCallbackContext` (one script
// function for one runtime, window, element and name) in a process-wide registry, and what
// native code holds is the context (its address, or a callable that shares it). A call
// from native code only queues a labelled task on the owning runtime ("input.event",
// "ui.animationEnd"); that task, on the script thread, calls the function.
//
// How the bindings use it (script thread, while parsing their arguments):
//  - element or window input handler: `makeInputHandler(...)` gives an `Orvek::InputHandler`
//    to capture into the process task and store in the core. When the core drops the
//    handler's last copy (replaced, cleared, element or interface gone, task never run), the
//    context is released.
//  - animation end: `makeAnimationEndCallback(...)` gives the callable for
//    `Orvek::Animation::complete`; `clearCallbackContext` disables a name at once. A second
//    registration under the same "onAnimationEnd:<index>" name reuses the context.
//  - the C bridges (`uiInputBridge`, `releaseInputCallback`, `uiAnimationEndBridge`) take
//    the address from `setCallbackContext` as user data, for code that registers through
//    the exported C functions; whoever hands the address out keeps its context registered.
//
// Lifetime: a context leaves the registry when native code lets go of it (the last handler
// copy or animation callback that shares it, or `releaseInputCallback`), and when its
// runtime stops (`clearCallbackContextsForScripting`, also run once when the runtime clears
// its state). Its function is a thread-safe callback reference, freed on the script thread
// or, once that has stopped, by the runtime's clearing; nothing is appended per call to the
// runtime's clearing hooks. A context reaches its runtime only through the runtime's scope
// id (ScriptScope.hpp), so one still held after the teardown reaches nothing.
//
// Threads: the registry maps are guarded by one mutex, each context's fields by its own
// recursive mutex; the registry lock is taken before a context's lock, never after.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "renderables/ExportedRecords.hpp"
#include "scripting/CallbackRef.hpp"
#include "scripting/ScriptScope.hpp"
#include "ui/InputRecords.hpp"

namespace Orvek {
class Scripting;
}

namespace Module::UserInterfaceInternal {

struct UiCallbackContext {
    Orvek::ScriptScopeId scope;             // of its runtime; empty once detached from it
    Orvek::CallbackRef function;            // empty once disabled
    std::recursive_mutex mutex;             // guards every field
    bool enabled = true;
    std::uint64_t generation = 0;  // +1 at every bind and every disable
    std::string key;
    std::weak_ptr<UiCallbackContext> self;
    // Callables held by the interface core that share this context; it is released when
    // the last goes.
    std::uint32_t nativeHolds = 0;
};

// Label of the task that frees a dropped function on its script thread.
inline constexpr const char* ReleaseCallbackTask = "ui.releaseCallback";
inline constexpr const char* OffScriptThreadPrefix = "setCallbackContext called off script thread for ";

// "<scope slot>.<scope generation>:<window>:<element>:<name>".
std::string callbackKey(Orvek::ScriptScopeId scope, std::uint32_t window, std::int32_t element,
                        const std::string& name);

// Script thread of `scripting`: refused with a std::runtime_error ("setCallbackContext
// called off script thread for <name>") from any other thread while that one runs.
// Returns the context's address, never null.
UiCallbackContext* setCallbackContext(std::uint32_t window, std::int32_t element, const char* name,
                                      Orvek::Scripting& scripting, qjs::Value function);
// Script thread. Disables the named context (it stays registered, and an "onAnimationEnd:"
// name revives it on the next registration); unknown names are ignored.
void clearCallbackContext(std::uint32_t window, std::int32_t element, const char* name, Orvek::Scripting& scripting);
// Any thread. Detaches every context of the runtime and takes it out of the registry.
void clearCallbackContextsForScripting(Orvek::Scripting& scripting);
void clearCallbackContextsForScope(Orvek::ScriptScopeId scope);
// Script thread, once for each script context a runtime starts (the module entry does it):
// the runtime's contexts are detached when it clears its state, before its script context
// is freed, whatever still holds them.
void detachCallbackContextsOnClear(Orvek::Scripting& scripting);
// Any thread. Detaches every context of every runtime.
void clearAllCallbackContexts();
// How many contexts the registry holds for the runtime (current and displaced).
std::size_t registeredContextCount(const Orvek::Scripting& scripting);

// Script thread: handler registrations for the interface core (see the top of the file).
Orvek::InputHandler makeInputHandler(std::uint32_t window, std::int32_t element, const char* name,
                                     Orvek::Scripting& scripting, qjs::Value function);
std::function<void(const double&)> makeAnimationEndCallback(std::uint32_t window, std::int32_t element,
                                                            const char* name, Orvek::Scripting& scripting,
                                                            qjs::Value function);

// Process thread: queue the script call of a context (dropped when it is disabled).
void deliverInputEvent(UiCallbackContext& context, const Orvek::InputEvent& event);
void deliverAnimationEnd(UiCallbackContext& context, double time);

// The C callbacks, for registrations through the exported interface functions.
void releaseInputCallback(void* userData);
void uiInputBridge(const OrvekInputEvent* record, void* userData);
void uiAnimationEndBridge(double time, void* userData);

// The owned event of a record: texts copied, points validated, optional values taken only
// when their flags are set.
Orvek::InputEvent inputEventFromRecord(const OrvekInputEvent& record);
// The plain script object handed to every input handler (script thread).
qjs::Value makeInputEventValue(qjs::Context& context, const Orvek::InputEvent& event);

}  // namespace Module::UserInterfaceInternal
