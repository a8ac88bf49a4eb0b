#include "native/ThreadScopes.hpp"

#include <mutex>
#include <unordered_map>

namespace Orvek {
namespace {

thread_local void* uiProviderScope = nullptr;
std::mutex providerMutex;
std::unordered_map<void*, UiProvider> scopedProviders;
UiProvider globalProvider;

}  // namespace

void setUiProviderThreadScope(void* scope) { uiProviderScope = scope; }
void* getUiProviderThreadScope() { return uiProviderScope; }
void clearUiProviderThreadScope() { uiProviderScope = nullptr; }

void setScopedUiProvider(void* scope, UiProvider provider) {
    std::lock_guard lock(providerMutex);
    scopedProviders[scope] = std::move(provider);
}

void clearScopedUiProvider(void* scope) {
    std::lock_guard lock(providerMutex);
    scopedProviders.erase(scope);
}

UiProvider resolveUiProvider() {
    std::lock_guard lock(providerMutex);
    const auto found = scopedProviders.find(uiProviderScope);
    return found != scopedProviders.end() ? found->second : globalProvider;
}

}  // namespace Orvek

namespace {
thread_local void* renderableScope = nullptr;
}

extern "C" {
void orvek_renderable_set_thread_scope(void* scope) { renderableScope = scope; }
void* orvek_renderable_get_thread_scope() { return renderableScope; }
void orvek_renderable_clear_thread_scope() { renderableScope = nullptr; }
// Renderable handles arrive with the renderable registry; until then no scope holds any.
void orvek_renderable_clear_scope(void*) {}
}
