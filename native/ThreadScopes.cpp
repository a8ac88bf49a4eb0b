#include "native/ThreadScopes.hpp"

#include <mutex>
#include <unordered_map>

#include "core/Logger.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

thread_local Scripting* threadUiScope = nullptr;
thread_local Scripting* threadScope = nullptr;
std::mutex uiProviderMutex;
// By runtime id, slot in the high half (`packScopeId`).
std::unordered_map<std::uint64_t, UiProvider> scopedUiProviders;
// Built by the static initialisers, so its owner is the process's main thread.
UiProvider uiProvider;

ScriptScopeId runtimeIdOf(const Scripting* scope) { return scope ? scope->runtimeScopeId() : ScriptScopeId{}; }

// Caller holds uiProviderMutex. The provider of the thread's scope, or null.
const UiProvider* threadScopedProviderLocked() {
    const ScriptScopeId scope = runtimeIdOf(threadUiScope);
    if (!scope) return nullptr;
    const auto found = scopedUiProviders.find(packScopeId(scope));
    return found == scopedUiProviders.end() ? nullptr : &found->second;
}

}  // namespace

void setUiProviderThreadScope(Scripting* scope) { threadUiScope = scope; }
Scripting* getUiProviderThreadScope() { return threadUiScope; }
void clearUiProviderThreadScope() { threadUiScope = nullptr; }
void setRenderableThreadScope(Scripting* scope) { threadScope = scope; }
Scripting* getRenderableThreadScope() { return threadScope; }
ScriptScopeId renderableThreadScopeId() { return runtimeIdOf(threadScope); }

void setScopedUiProvider(ScriptScopeId scope, UiProvider provider) {
    if (!scope) return;
    std::lock_guard lock(uiProviderMutex);
    scopedUiProviders.insert_or_assign(packScopeId(scope), std::move(provider));
}

void clearScopedUiProvider(ScriptScopeId scope) {
    if (!scope) return;
    std::lock_guard lock(uiProviderMutex);
    scopedUiProviders.erase(packScopeId(scope));
}

void setScriptUiProvider(Scripting& scripting, UiProvider provider) {
    // Kept by the step until the runtime has an id, then under that id until its teardown.
    scripting.atRuntimeStart([&scripting, provider = std::move(provider)](ScriptScopeId scope) {
        setScopedUiProvider(scope, provider);
        scripting.addHandleCleanup([scope] { clearScopedUiProvider(scope); });
    });
}

void setGlobalUiProvider(UiProvider provider) {
    std::lock_guard lock(uiProviderMutex);
    uiProvider = std::move(provider);
}

void clearGlobalUiProvider() { setGlobalUiProvider(UiProvider{}); }

UiProvider resolveUiProvider() {
    std::lock_guard lock(uiProviderMutex);
    if (const UiProvider* scoped = threadScopedProviderLocked()) return *scoped;
    return uiProvider;
}

bool onProvidersProcessThread() {
    std::thread::id owner;
    {
        // The owner alone: this runs on every renderable function, so no provider is copied.
        std::lock_guard lock(uiProviderMutex);
        const UiProvider* scoped = threadScopedProviderLocked();
        owner = scoped ? scoped->ownerThread : uiProvider.ownerThread;
    }
    if (std::this_thread::get_id() == owner) return true;
    Logger::error(OutsideProcessThread);
    return false;
}

ThreadScopeGuard::ThreadScopeGuard(Scripting* scope) : previousRenderable(threadScope), previousUi(threadUiScope) {
    threadScope = scope;
    threadUiScope = scope;
}

ThreadScopeGuard::~ThreadScopeGuard() {
    threadScope = previousRenderable;
    threadUiScope = previousUi;
}

}  // namespace Orvek

extern "C" {
void* orvek_renderable_get_thread_scope() { return Orvek::threadScope; }
void orvek_renderable_clear_thread_scope() { Orvek::threadScope = nullptr; }
}
