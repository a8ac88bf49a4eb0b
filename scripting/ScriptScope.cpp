#include "scripting/ScriptScope.hpp"

#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace Orvek {

// Slots live in chunks that are never freed or moved, so a lookup indexes them without
// the table's lock; the lock only orders handing slots out and taking them back.
struct ScriptScopes::Table {
    static constexpr std::uint32_t ChunkSize = 64;
    std::array<std::atomic<Slot*>, Capacity / ChunkSize> chunks{};
    std::mutex mutex;
    std::vector<std::uint32_t> free;  // 1-based slots closed and ready again
    std::uint32_t used = 0;           // slots ever handed out
};

ScriptScopes::Table& ScriptScopes::table() {
    // Never destroyed: holders may still check an id while static destructors run.
    static Table* instance = new Table();
    return *instance;
}

ScriptScopes::Slot* ScriptScopes::find(ScriptScopeId id) {
    if (id.slot == 0 || id.slot > Capacity) return nullptr;
    const std::uint32_t index = id.slot - 1;
    Slot* chunk = table().chunks[index / Table::ChunkSize].load(std::memory_order_acquire);
    return chunk ? &chunk[index % Table::ChunkSize] : nullptr;
}

ScriptScopeId ScriptScopes::open(Scripting& owner) {
    Table& slots = table();
    std::uint32_t number = 0;
    {
        std::lock_guard lock(slots.mutex);
        if (!slots.free.empty()) {
            number = slots.free.back();
            slots.free.pop_back();
        } else {
            if (slots.used == Capacity) throw std::length_error("too many script contexts open at once");
            auto& chunk = slots.chunks[slots.used / Table::ChunkSize];
            if (!chunk.load(std::memory_order_relaxed)) chunk.store(new Slot[Table::ChunkSize], std::memory_order_release);
            number = ++slots.used;
        }
    }
    Slot* slot = find({number, 1});
    std::lock_guard lock(slot->mutex);
    slot->owner = &owner;
    return {number, slot->generation};
}

void ScriptScopes::close(ScriptScopeId id) {
    Slot* slot = find(id);
    if (!slot) return;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->generation != id.generation || !slot->owner) return;
        slot->owner = nullptr;
        if (++slot->generation == 0) slot->generation = 1;
    }
    Table& slots = table();
    std::lock_guard lock(slots.mutex);
    slots.free.push_back(id.slot);
}

bool ScriptScopes::isOpen(ScriptScopeId id) {
    return withOwner(id, [](Scripting&) {});
}

ScriptScopeId ScriptScope::reopen() {
    close();
    const ScriptScopeId fresh = ScriptScopes::open(owner);
    std::lock_guard lock(idMutex);
    current = fresh;
    runtime.store(packScopeId(fresh), std::memory_order_release);
    return fresh;
}

void ScriptScope::close() {
    ScriptScopeId closing;
    {
        std::lock_guard lock(idMutex);
        closing = std::exchange(current, ScriptScopeId{});
    }
    ScriptScopes::close(closing);
}

ScriptScopeId ScriptScope::id() const {
    std::lock_guard lock(idMutex);
    return current;
}

ScriptScopeId ScriptScope::runtimeId() const {
    return unpackScopeId(runtime.load(std::memory_order_acquire));
}

void ScriptScope::endRuntime() { runtime.store(0, std::memory_order_release); }

void ScriptScope::addStep(Stage stage, std::function<void()> step) {
    std::lock_guard lock(stepsMutex);
    (stage == Stage::Modules ? moduleSteps : handleSteps).push_back(std::move(step));
}

std::vector<std::function<void()>> ScriptScope::takeSteps(Stage stage) {
    std::vector<std::function<void()>> steps;
    std::lock_guard lock(stepsMutex);
    steps.swap(stage == Stage::Modules ? moduleSteps : handleSteps);
    return steps;
}

// The check and the keeping under one lock, which `takeStartSteps` takes after the id
// opens: a step is either run with the open id or taken by the start.
ScriptScopeId ScriptScope::addStartStep(std::function<void(ScriptScopeId)>& step) {
    std::lock_guard lock(stepsMutex);
    if (const ScriptScopeId open = id()) return open;
    startSteps.push_back(std::move(step));
    return {};
}

std::vector<std::function<void(ScriptScopeId)>> ScriptScope::takeStartSteps() {
    std::vector<std::function<void(ScriptScopeId)>> steps;
    std::lock_guard lock(stepsMutex);
    steps.swap(startSteps);
    return steps;
}

}  // namespace Orvek
