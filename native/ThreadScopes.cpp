#include "native/ThreadScopes.hpp"

#include <mutex>
#include <unordered_map>

#include "core/Logger.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

thread_local void* threadUiScope = nullptr;
thread_local void* threadScope = nullptr;
std::mutex uiProviderMutex;
std::unordered_map<void*, UiProvider> scopedUiProviders;
// Built by the static initialisers, so its owner is the process's main thread.
UiProvider uiProvider;

}  // namespace

void setUiProviderThreadScope(void* scope) { threadUiScope = scope; }
void* getUiProviderThreadScope() { return threadUiScope; }
void clearUiProviderThreadScope() { threadUiScope = nullptr; }

void setScopedUiProvider(void* scope, UiProvider provider) {
    if (!scope) return;
    std::lock_guard lock(uiProviderMutex);
    scopedUiProviders.insert_or_assign(scope, std::move(provider));
}

void clearScopedUiProvider(void* scope) {
    if (!scope) return;
    std::lock_guard lock(uiProviderMutex);
    scopedUiProviders.erase(scope);
}

void setScriptUiProvider(Scripting& scripting, UiProvider provider) {
    setScopedUiProvider(&scripting, std::move(provider));
    scripting.addHandleCleanup([scope = &scripting] { clearScopedUiProvider(scope); });
}

void setGlobalUiProvider(UiProvider provider) {
    std::lock_guard lock(uiProviderMutex);
    uiProvider = std::move(provider);
}

void clearGlobalUiProvider() { setGlobalUiProvider(UiProvider{}); }

UiProvider resolveUiProvider() {
    std::lock_guard lock(uiProviderMutex);
    if (threadUiScope) {
        const auto found = scopedUiProviders.find(threadUiScope);
        if (found != scopedUiProviders.end()) return found->second;
    }
    return uiProvider;
}

bool onProvidersProcessThread() {
    std::thread::id owner;
    {
        // The owner alone: this runs on every renderable function, so no provider is copied.
        std::lock_guard lock(uiProviderMutex);
        const auto found = threadUiScope ? scopedUiProviders.find(threadUiScope) : scopedUiProviders.end();
        owner = found != scopedUiProviders.end() ? found->second.ownerThread : uiProvider.ownerThread;
    }
    if (std::this_thread::get_id() == owner) return true;
    Logger::error(OutsideProcessThread);
    return false;
}

ThreadScopeGuard::ThreadScopeGuard(void* scope) : previousRenderable(threadScope), previousUi(threadUiScope) {
    threadScope = scope;
    threadUiScope = scope;
}

ThreadScopeGuard::~ThreadScopeGuard() {
    threadScope = previousRenderable;
    threadUiScope = previousUi;
}

}  // namespace Orvek

extern "C" {
void orvek_renderable_set_thread_scope(void* scope) { Orvek::threadScope = scope; }
void* orvek_renderable_get_thread_scope() { return Orvek::threadScope; }
void orvek_renderable_clear_thread_scope() { Orvek::threadScope = nullptr; }
}
