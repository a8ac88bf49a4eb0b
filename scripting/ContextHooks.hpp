#pragma once
// What layers above scripting do at the steps of every script context. The exported
// plug-in functions' thread scopes and the plug-in host live above this layer; they fill
// these hooks once, while the program starts, and every context calls them.
//
// Threads: filled during static initialisation, before any context exists; read without a
// lock from any thread after. A context with an empty hook does not start (ContextHooksCheck).
#include <memory>

#include "scripting/ScriptScope.hpp"

namespace Orvek {

class Scripting;

// A part of one script context that a higher layer owns (the plug-in host), told of the
// context's stop and tear-down steps in this order.
class ContextExtension {
public:
    virtual ~ContextExtension() = default;
    // On the script thread when a stop is asked, before the pending promises are rejected.
    virtual void scriptStopping() = 0;
    // At tear-down, after the queues are emptied and before the script runtime is destroyed.
    virtual void engineStopping() = 0;
    // At tear-down, after the script runtime is destroyed; the extension goes next.
    virtual void runtimeGone() = 0;
};

// A thread's scopes as they were: the renderable and the interface scope, restored apart.
struct SavedThreadScopes {
    Scripting* renderable = nullptr;
    Scripting* ui = nullptr;
};

struct ContextHooks {
    // Makes the calling thread act for `scope` (null: for none) and returns what it acted for.
    SavedThreadScopes (*enterThreadScope)(Scripting* scope) = nullptr;
    void (*restoreThreadScopes)(const SavedThreadScopes& saved) = nullptr;
    // On a script thread after each pass of its loop, while no plug-in code runs.
    void (*passEnded)() = nullptr;
    // The runtime of `scope` (its `runtimeScopeId`) is gone: what was registered under it is dropped.
    void (*forgetScope)(ScriptScopeId scope) = nullptr;
    // The extension of a context whose runtime was just made.
    std::unique_ptr<ContextExtension> (*makeExtension)(Scripting& scripting) = nullptr;
};

ContextHooks& contextHooks();

}  // namespace Orvek
