#pragma once
// Per-thread scopes of the exported renderable and user-interface functions: the script
// context on whose behalf the calling thread acts, and the interface provider registered
// for each context. Process-wide tables key a context's entries by its runtime's id
// (`Scripting::runtimeScopeId`), read from the thread's context at each use, so a thread
// that acts for one context across its restarts (its board thread, the process thread for
// the host) follows it; a context's address is only its identity (an input owner).
// A thread's scope is set by the context's owner, or by a guard, and is let go of before
// the context is destroyed.
//
// Threads: the two scopes are thread-local and need no lock. The global provider and the
// scoped providers are process-wide under one mutex; `resolveUiProvider` hands out a
// copy so nobody works under that lock.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "native/RenderableRegistry.hpp"
#include "scripting/ScriptScope.hpp"

namespace Orvek {

class Scripting;
class UiRegistry;
class WindowProvider;

struct UiProvider {
    WindowProvider* windowProvider = nullptr;
    UiRegistry* registry = nullptr;
    // The process thread as this provider sees it: the thread that built the provider
    // unless set otherwise.
    std::thread::id ownerThread = std::this_thread::get_id();
    std::function<void(std::uint32_t windowId, const void* owner, const std::string& reason)> cancelInput;
    // The registry of the windows' own interfaces; null when `registry` is that one.
    UiRegistry* windowRegistry = nullptr;
};

// Text logged by a presentation function called off its provider's process thread.
inline constexpr const char* OutsideProcessThread = "Presentation API called outside the process thread";

void setUiProviderThreadScope(Scripting* scope);
Scripting* getUiProviderThreadScope();
void clearUiProviderThreadScope();
void setRenderableThreadScope(Scripting* scope);
Scripting* getRenderableThreadScope();
// The key of the calling thread's renderable scope: its context's runtime id, or empty.
ScriptScopeId renderableThreadScopeId();
// An empty id is ignored.
void setScopedUiProvider(ScriptScopeId scope, UiProvider provider);
void clearScopedUiProvider(ScriptScopeId scope);
// The provider of the context's own thread scope, from its runtime's start (at once when
// it runs) until its teardown.
void setScriptUiProvider(Scripting& scripting, UiProvider provider);
void setGlobalUiProvider(UiProvider provider);
// Resets the global provider to an empty one owned by the calling thread.
void clearGlobalUiProvider();
// The calling thread's scoped provider, or the global one when its scope has none.
UiProvider resolveUiProvider();
// The process-thread rule of the presentation and renderable functions: true on the resolved
// provider's owner thread, which owns every renderable; elsewhere logs `OutsideProcessThread`, false.
bool onProvidersProcessThread();

// Sets both thread scopes for its lifetime and puts the previous ones back after.
class ThreadScopeGuard {
public:
    explicit ThreadScopeGuard(Scripting* scope);
    ~ThreadScopeGuard();
    ThreadScopeGuard(const ThreadScopeGuard&) = delete;
    ThreadScopeGuard& operator=(const ThreadScopeGuard&) = delete;

private:
    Scripting* previousRenderable;
    Scripting* previousUi;
};

}  // namespace Orvek

extern "C" {
// The context the calling thread acts for, as an opaque identity; null for none.
void* orvek_renderable_get_thread_scope();
void orvek_renderable_clear_thread_scope();
}
