#pragma once
// Per-thread scopes of the exported renderable and user-interface functions: the script
// context (its address is the scope key) on whose behalf the calling thread acts.
//
// Threads: the scopes are thread-local; the provider table is guarded by its own mutex.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Orvek {

class UiRegistry;
class WindowProvider;

struct UiProvider {
    WindowProvider* windowProvider = nullptr;
    UiRegistry* registry = nullptr;
    std::thread::id ownerThread;
    std::function<void(std::uint32_t windowId, const void* owner, const std::string& reason)> inputCanceller;
    UiRegistry* windowRegistry = nullptr;
};

void setUiProviderThreadScope(void* scope);
void* getUiProviderThreadScope();
void clearUiProviderThreadScope();
void setScopedUiProvider(void* scope, UiProvider provider);
void clearScopedUiProvider(void* scope);
UiProvider resolveUiProvider();

}  // namespace Orvek

extern "C" {
void orvek_renderable_set_thread_scope(void* scope);
void* orvek_renderable_get_thread_scope();
void orvek_renderable_clear_thread_scope();
void orvek_renderable_clear_scope(void* scope);
}
