#include "native/RenderableRegistry.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "native/ThreadScopes.hpp"
#include "scripting/ScriptScope.hpp"

namespace Orvek {
namespace {

// A handle either owns its renderable (registered by a plug-in or a caller that keeps it) or
// follows one that its owner keeps (`registerSlotHandle`): then `weak` is set instead.
struct Entry {
    std::shared_ptr<Renderable> strong;
    std::weak_ptr<Renderable> weak;
    const Renderable* followed = nullptr;  // its key in Table::following

    std::shared_ptr<Renderable> get() const { return strong ? strong : weak.lock(); }
};

struct Table {
    std::unordered_map<std::uint32_t, Entry> entries;
    // Following handles by renderable, so one renderable keeps one handle. The address is only
    // a key: an entry counts only while its renderable is alive.
    std::unordered_map<const Renderable*, std::uint32_t> following;
    std::size_t sweepAt = 64;  // following handles at which dead ones are swept out
};

std::mutex registryMutex;
// By the registering context's runtime id (`packScopeId`).
std::unordered_map<std::uint64_t, Table> registryByScope;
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
        if (table.entries.count(handle)) return true;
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

// Caller holds registryMutex. The table a registration under `scope` goes to; null while
// the id is not open: its runtime is tearing down or gone, and an entry made now would
// outlive the teardown's `clearRenderableScope`, which comes after the id closes.
Table* tableForRegistrationLocked(ScriptScopeId scope) {
    if (!scope || !ScriptScopes::isOpen(scope)) return nullptr;
    return &registryByScope[packScopeId(scope)];
}

}  // namespace

std::shared_ptr<Renderable> lookupRenderable(ScriptScopeId scope, std::uint32_t handle) {
    if (!scope) return {};
    std::lock_guard lock(registryMutex);
    const auto table = registryByScope.find(packScopeId(scope));
    if (table == registryByScope.end()) return {};
    const auto found = table->second.entries.find(handle);
    return found == table->second.entries.end() ? std::shared_ptr<Renderable>{} : found->second.get();
}

// Caller holds registryMutex. Drops the following handles whose renderable is gone, so that
// a table costs what is alive, not what ever was: swept when their count doubles since the
// last sweep, so each registration pays a constant share.
void sweepFollowingLocked(Table& table) {
    if (table.following.size() < table.sweepAt) return;
    for (auto it = table.following.begin(); it != table.following.end();) {
        const auto entry = table.entries.find(it->second);
        if (entry != table.entries.end() && !entry->second.weak.expired()) {
            ++it;
            continue;
        }
        if (entry != table.entries.end()) table.entries.erase(entry);
        it = table.following.erase(it);
    }
    table.sweepAt = std::max<std::size_t>(64, table.following.size() * 2);
}

std::uint32_t registerSlotHandle(const std::shared_ptr<Renderable>& renderable) {
    const ScriptScopeId scope = renderableThreadScopeId();
    if (!renderable || !scope) return 0;
    try {
        std::lock_guard lock(registryMutex);
        Table* open = tableForRegistrationLocked(scope);
        if (!open) return 0;
        Table& table = *open;
        const auto known = table.following.find(renderable.get());
        if (known != table.following.end()) {
            const auto entry = table.entries.find(known->second);
            if (entry != table.entries.end() && entry->second.weak.lock() == renderable) return known->second;
            // A dead renderable's handle, its address now reused.
            if (entry != table.entries.end()) table.entries.erase(entry);
            table.following.erase(known);
        }
        sweepFollowingLocked(table);
        const std::uint32_t handle = takeHandleLocked(nextHandle.fetch_add(1));
        table.entries.insert_or_assign(handle, Entry{nullptr, renderable, renderable.get()});
        table.following.emplace(renderable.get(), handle);
        return handle;
    } catch (...) {
        return 0;
    }
}

std::size_t renderableHandleEntries(ScriptScopeId scope) {
    std::lock_guard lock(registryMutex);
    const auto table = registryByScope.find(packScopeId(scope));
    return table == registryByScope.end() ? 0 : table->second.entries.size();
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

void unregisterRenderable(ScriptScopeId scope, std::uint32_t handle) {
    if (!scope) return;
    Entry released;  // dropped after the lock
    std::lock_guard lock(registryMutex);
    const auto table = registryByScope.find(packScopeId(scope));
    if (table == registryByScope.end()) return;
    auto& entries = table->second.entries;
    const auto found = entries.find(handle);
    if (found == entries.end()) return;
    released = std::move(found->second);
    entries.erase(found);
    if (released.followed) {
        auto& following = table->second.following;
        const auto followed = following.find(released.followed);
        if (followed != following.end() && followed->second == handle) following.erase(followed);
    }
    if (entries.empty()) registryByScope.erase(table);
}

void clearRenderableScope(ScriptScopeId scope) {
    if (!scope) return;
    Table released;
    {
        std::lock_guard lock(registryMutex);
        const auto table = registryByScope.find(packScopeId(scope));
        if (table == registryByScope.end()) return;
        released = std::move(table->second);
        registryByScope.erase(table);
    }
}

}  // namespace Orvek

using namespace Orvek;

extern "C" {

std::uint32_t orvek_renderable_register(const std::shared_ptr<Renderable>* renderable) {
    const ScriptScopeId scope = renderableThreadScopeId();
    if (!renderable || !scope) return 0;
    try {
        const std::uint32_t candidate = nextHandle.fetch_add(1);
        std::lock_guard lock(registryMutex);
        Table* table = tableForRegistrationLocked(scope);
        if (!table) return 0;
        const std::uint32_t handle = takeHandleLocked(candidate);
        table->entries.insert_or_assign(handle, Entry{*renderable, {}, nullptr});
        return handle;
    } catch (...) {
        return 0;
    }
}

void orvek_renderable_unregister(std::uint32_t handle) { unregisterRenderable(renderableThreadScopeId(), handle); }

void orvek_renderable_clear_all() { clearRenderableScope(renderableThreadScopeId()); }

Renderable* orvek_renderable_resolve(std::uint32_t handle) {
    try {
        std::shared_ptr<Renderable> found = lookupRenderable(renderableThreadScopeId(), handle);
        Renderable* raw = found.get();
        if (found) pin(std::move(found));
        return raw;
    } catch (...) {
        return nullptr;
    }
}
}
