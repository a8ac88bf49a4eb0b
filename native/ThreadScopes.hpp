#pragma once
// Per-thread scopes of the exported renderable and user-interface functions: the script
// context (its address is the scope key, never dereferenced here) on whose behalf the
// calling thread acts, and the interface provider registered for each scope.
//
// Threads: the two scopes are thread-local and need no lock. The global provider and the
// scoped providers are process-wide under one mutex; `resolveUiProvider` hands out a
// copy so nobody works under that lock.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "native/RenderableRegistry.hpp"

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

void setUiProviderThreadScope(void* scope);
void* getUiProviderThreadScope();
void clearUiProviderThreadScope();
// A null scope is ignored.
void setScopedUiProvider(void* scope, UiProvider provider);
void clearScopedUiProvider(void* scope);
// The provider of the context's own thread scope, cleared by the context's teardown.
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
    explicit ThreadScopeGuard(void* scope);
    ~ThreadScopeGuard();
    ThreadScopeGuard(const ThreadScopeGuard&) = delete;
    ThreadScopeGuard& operator=(const ThreadScopeGuard&) = delete;

private:
    void* previousRenderable;
    void* previousUi;
};

}  // namespace Orvek

extern "C" {
void orvek_renderable_set_thread_scope(void* scope);
void* orvek_renderable_get_thread_scope();
void orvek_renderable_clear_thread_scope();
}
