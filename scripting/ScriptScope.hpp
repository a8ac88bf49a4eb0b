#pragma once
// The lifetime of one script context, in one place.
//
// A `Scripting` owns one `ScriptScope`. Native code that must reach the context later
// (a promise's completion on a worker, a renderable's animation end on the process thread,
// an interface handler, a wake owed by another board's script pass, a read in the
// background) keeps the scope's `ScriptScopeId`: a slot and a generation in a process-wide
// table, as the physics layer's body ids are. Each runtime the context starts gets a fresh
// generation, and the teardown closes it first, so an id kept past either finds nothing and
// does nothing; no holder keeps the context's address or a guard of its own.
//
// The teardown (`Scripting::clearState`) is the only one, whoever ends the context (a
// board's stop or failed start, a host reload, process exit, the destructor, a test). It
// runs in this order:
//   1. the id is closed: holders find nothing from here on (a call in progress is waited for);
//   2. process-thread work not yet run is dropped;
//   3. `Modules` steps, in registration order: each script module's own state
//      (its callback contexts, device selectors, reads still running);
//   4. timers, listeners, the script clock and the interrupt;
//   5. queued tasks, completions and pending promises, freed outside their locks;
//   6. plug-ins: engine shutdown and destroy;
//   7. `Handles` steps: tables outside the context keyed by its runtime's id (renderable
//      handles, the interface provider of its thread scope), then the forget hook; the
//      runtime's id (`runtimeId`) ends here, and start steps not run are dropped;
//   8. script functions still held by native code (`CallbackRefRegistry`);
//   9. the context and the runtime;
//  10. plug-in libraries closed.
// Steps run once: a later start registers its own again. Tables outside the context key
// its entries by `runtimeId()`, never by its address: the id is open while the runtime runs
// and still known while step 7 lets go of them.
//
// Threads: ids are checked and closed from any thread. `withOwner` runs its call under the
// slot's (recursive) lock, so `close` returns only once no holder is inside; calls made
// under it only queue work or wake threads and take no slot lock of another scope while
// that scope may wait on this one. Steps are added from any thread under `stepsMutex` and
// run on the tearing-down thread, outside it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace Orvek {

class Scripting;

struct ScriptScopeId {
    std::uint32_t slot = 0;        // 1-based; 0 names nothing
    std::uint32_t generation = 0;  // never 0 for an id that was handed out

    explicit operator bool() const { return slot != 0; }
    friend bool operator==(ScriptScopeId, ScriptScopeId) = default;
};

// One number per id, for tables keyed by it and for atomics: the slot in the high half.
inline std::uint64_t packScopeId(ScriptScopeId id) { return std::uint64_t{id.slot} << 32 | id.generation; }
inline ScriptScopeId unpackScopeId(std::uint64_t packed) {
    return {static_cast<std::uint32_t>(packed >> 32), static_cast<std::uint32_t>(packed)};
}

// The process-wide table of open scopes.
class ScriptScopes {
public:
    // Throws std::length_error once every slot is open at the same time.
    static ScriptScopeId open(Scripting& owner);
    // Idempotent; a stale or empty id is ignored. Waits for a `withOwner` call in progress.
    static void close(ScriptScopeId id);
    static bool isOpen(ScriptScopeId id);

    // Calls `call(owner)` while `id` is open and returns true; false, without calling,
    // for a closed, stale or empty id. The scope cannot close during the call.
    template <typename Call>
    static bool withOwner(ScriptScopeId id, Call&& call) {
        Slot* slot = find(id);
        if (!slot) return false;
        std::lock_guard lock(slot->mutex);
        if (slot->generation != id.generation || !slot->owner) return false;
        call(*slot->owner);
        return true;
    }

    static constexpr std::uint32_t Capacity = 1u << 16;

private:
    struct Slot {
        std::recursive_mutex mutex;
        Scripting* owner = nullptr;     // set while open
        std::uint32_t generation = 1;   // of the id open now, or of the next one
    };
    struct Table;
    static Table& table();
    static Slot* find(ScriptScopeId id);
};

class ScriptScope {
public:
    enum class Stage : std::uint8_t { Modules, Handles };

    explicit ScriptScope(Scripting& owner) : owner(owner) {}
    ~ScriptScope() { close(); }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;

    // A fresh id for a runtime that starts; the previous one is closed.
    ScriptScopeId reopen();
    // Teardown step 1.
    void close();
    // The id of the runtime running now; empty before the first start and after a teardown.
    ScriptScopeId id() const;
    // The id of the runtime started last, from its start until its teardown has run its
    // `Handles` steps: what tables outside the context key this runtime's entries by. Unlike
    // `id()` it is still set while the teardown lets go of them. Lock-free: read on every
    // renderable call.
    ScriptScopeId runtimeId() const;
    // The teardown's end: no table holds anything under `runtimeId()` any more.
    void endRuntime();

    void addStep(Stage stage, std::function<void()> step);
    // Start steps (`Scripting::atRuntimeStart`): kept until the next runtime opens its id,
    // then taken by the starting thread. While an id is open nothing is kept: that id is
    // returned for the caller to run the step with (empty when the step was kept).
    ScriptScopeId addStartStep(std::function<void(ScriptScopeId)>& step);
    std::vector<std::function<void(ScriptScopeId)>> takeStartSteps();
    // Takes the steps of `stage`, to be run in registration order. Steps added meanwhile
    // (by a step) are kept for the next teardown.
    std::vector<std::function<void()>> takeSteps(Stage stage);

private:
    Scripting& owner;
    mutable std::mutex idMutex;
    ScriptScopeId current;
    std::atomic<std::uint64_t> runtime{0};  // `runtimeId()`: slot in the high half
    std::mutex stepsMutex;
    std::vector<std::function<void()>> moduleSteps;
    std::vector<std::function<void()>> handleSteps;
    std::vector<std::function<void(ScriptScopeId)>> startSteps;
};

}  // namespace Orvek
