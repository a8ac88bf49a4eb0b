#include "native/RenderableRegistry.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "native/ThreadScopes.hpp"

namespace Orvek {
namespace {

using Table = std::unordered_map<std::uint32_t, std::shared_ptr<Renderable>>;

std::mutex registryMutex;
std::unordered_map<void*, Table> registryByScope;
std::atomic<std::uint32_t> nextHandle{1};
// Set once the counter has gone round: from then on a handle may still be in use.
std::atomic<bool> counterWrapped{false};

struct Pins {
    int depth = 0;
    std::vector<std::shared_ptr<Renderable>> held;
};
thread_local Pins pins;

// Caller holds registryMutex.
bool inUseLocked(std::uint32_t handle) {
    for (const auto& [scope, table] : registryByScope) {
        if (table.count(handle)) return true;
    }
    return false;
}

// Caller holds registryMutex. Before the first wrap every value is fresh; after it, values
// still registered somewhere are passed over.
std::uint32_t takeHandleLocked(std::uint32_t candidate) {
    for (;;) {
        if (candidate == 0) {
            counterWrapped = true;
        } else if (!counterWrapped || !inUseLocked(candidate)) {
            return candidate;
        }
        candidate = nextHandle.fetch_add(1);
    }
}

void pin(std::shared_ptr<Renderable> renderable) {
    // Outside any frame one pin per renderable keeps a thread that resolves in a loop
    // from growing without bound before it next releases them.
    if (pins.depth == 0 && std::find(pins.held.begin(), pins.held.end(), renderable) != pins.held.end()) return;
    pins.held.push_back(std::move(renderable));
}

}  // namespace

std::shared_ptr<Renderable> lookupRenderable(void* scope, std::uint32_t handle) {
    if (!scope) return {};
    std::lock_guard lock(registryMutex);
    const auto table = registryByScope.find(scope);
    if (table == registryByScope.end()) return {};
    const auto found = table->second.find(handle);
    return found == table->second.end() ? std::shared_ptr<Renderable>{} : found->second;
}

RenderablePinFrame::RenderablePinFrame() { ++pins.depth; }

RenderablePinFrame::~RenderablePinFrame() {
    --pins.depth;
    releaseRenderablePins();
}

void releaseRenderablePins() {
    if (pins.depth > 0 || pins.held.empty()) return;
    // Moved out first: a renderable's destructor may resolve or pin again. The storage
    // comes back afterwards, so a call that pins costs no allocation once warm.
    std::vector<std::shared_ptr<Renderable>> released;
    released.swap(pins.held);
    released.clear();
    if (pins.held.empty()) pins.held.swap(released);
}

void setNextRenderableHandle(std::uint32_t next) { nextHandle = next; }

}  // namespace Orvek

using namespace Orvek;

extern "C" {

std::uint32_t orvek_renderable_register(const std::shared_ptr<Renderable>* renderable) {
    void* scope = orvek_renderable_get_thread_scope();
    if (!renderable || !scope) return 0;
    try {
        const std::uint32_t candidate = nextHandle.fetch_add(1);
        std::lock_guard lock(registryMutex);
        const std::uint32_t handle = takeHandleLocked(candidate);
        registryByScope[scope].insert_or_assign(handle, *renderable);
        return handle;
    } catch (...) {
        return 0;
    }
}

void orvek_renderable_unregister(std::uint32_t handle) {
    void* scope = orvek_renderable_get_thread_scope();
    if (!scope) return;
    std::shared_ptr<Renderable> released;  // dropped after the lock
    std::lock_guard lock(registryMutex);
    const auto table = registryByScope.find(scope);
    if (table == registryByScope.end()) return;
    const auto found = table->second.find(handle);
    if (found == table->second.end()) return;
    released = std::move(found->second);
    table->second.erase(found);
    if (table->second.empty()) registryByScope.erase(table);
}

void orvek_renderable_clear_scope(void* scope) {
    if (!scope) return;
    Table released;
    {
        std::lock_guard lock(registryMutex);
        const auto table = registryByScope.find(scope);
        if (table == registryByScope.end()) return;
        released.swap(table->second);
        registryByScope.erase(table);
    }
}

void orvek_renderable_clear_all() { orvek_renderable_clear_scope(orvek_renderable_get_thread_scope()); }

Renderable* orvek_renderable_resolve(std::uint32_t handle) {
    try {
        std::shared_ptr<Renderable> found = lookupRenderable(orvek_renderable_get_thread_scope(), handle);
        Renderable* raw = found.get();
        if (found) pin(std::move(found));
        return raw;
    } catch (...) {
        return nullptr;
    }
}
}
