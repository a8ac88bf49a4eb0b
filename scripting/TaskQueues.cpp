// The four task queues between a board's threads: script, main, post-sync and
// presentation (process-thread) queues.
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "scripting/GuardedRun.hpp"
#include "scripting/NativeDrain.hpp"
#include "scripting/QueuedTaskCount.hpp"
#include "scripting/Scripting.hpp"
#include "scripting/WorldCalls.hpp"

namespace Orvek {

thread_local Scripting* drainingContext = nullptr;

namespace {

thread_local std::uint64_t nativeTasksQueued = 0;

constexpr const char* NativeQueueWrongThread = "Native queue drained outside its owning thread";
constexpr const char* PresentationDrainWrongThread = "Presentation queue drained outside the process thread";
constexpr const char* PresentationCloseWrongThread = "Presentation queue closed outside the process thread";

// Runs one drained task and charges its running time to the caller's budget.
template <typename Task>
std::chrono::nanoseconds runCharged(const Task& task, const char* what, std::chrono::nanoseconds* budget) {
    const auto begin = std::chrono::steady_clock::now();
    runGuarded(task, what);
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin);
    if (budget) *budget -= elapsed;
    return elapsed;
}

std::uint64_t wholeMs(std::chrono::nanoseconds elapsed) {
    return elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count() / 1'000'000) : 0;
}

}  // namespace

void Scripting::enqueueScriptThreadTask(std::function<void(Scripting&)> fn, const char* label, bool force) {
    if (!fn) return;
    if (!force && isScriptThread()) {
        fn(*this);
        return;
    }
    pushScriptTask({std::move(fn), label ? label : "", false});
}

void Scripting::enqueueScriptCallbackTask(std::function<void(Scripting&)> fn, const char* label) {
    if (!fn) return;
    if (isScriptInterruptRequested()) {
        droppedCallbacks.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    pushScriptTask({std::move(fn), label ? label : "", true});
}

std::uint64_t Scripting::enqueueScriptPayloadTask(PayloadCall call, std::shared_ptr<const void> payload,
                                                  const char* label) {
    if (!call) return 0;
    if (isScriptThread()) {
        call(*this, payload.get());
        return 0;
    }
    ScriptTask task;
    task.label = label ? label : "";
    task.call = call;
    task.payload = std::move(payload);
    return pushScriptTask(std::move(task), true);
}

std::uint64_t Scripting::pushScriptTask(ScriptTask task, bool wakeAtTurnEnd) {
    bool wasEmpty;
    std::size_t size;
    std::uint64_t epoch;
    {
        std::lock_guard lock(scriptTasksMutex);
        wasEmpty = scriptTasks.empty();
        scriptTasks.push_back(std::move(task));
        size = scriptTasks.size();
        epoch = queueEpoch.fetch_add(1, std::memory_order_release) + 1;
        setGauge(".scriptQueue", size);
    }
    // The script loop sleeps only after finding this queue empty (under stateMutex): onto
    // a queue that was not, a wake is already on its way, owed at the end of a sender's
    // pass, or the loop is still draining. A deferred wake is also given at every batch
    // gathered (other tasks may have taken the queue past the first), so that a long
    // pass does not leave the receiver idle and its queue full.
    if (wasEmpty) {
        if (wakeAtTurnEnd && deferWakeToTurnEnd()) return epoch;
    } else if (!wakeAtTurnEnd || size % DeferredWakeBatch != 0) {
        return epoch;
    }
    wakeScriptThreadFromOutside();
    return epoch;
}

// Passing through stateMutex orders the wake after a check that just missed the task.
void Scripting::wakeScriptThreadFromOutside() {
    { std::lock_guard state(stateMutex); }
    wakeScriptThread();
}

namespace {

// The wakes a script thread's current pass owes other contexts, each through the
// context's scope id, which finds nothing once that context has stopped.
struct OwedWake {
    const Scripting* target;  // compared only, never followed
    ScriptScopeId scope;
};
thread_local std::vector<OwedWake> owedWakes;
// The context whose script loop is in a pass on this thread, if any.
thread_local const Scripting* turnContext = nullptr;

}  // namespace

bool Scripting::deferWakeToTurnEnd() {
    if (!turnContext) return false;
    for (const OwedWake& owed : owedWakes) {
        if (owed.target == this) return true;
    }
    const ScriptScopeId scope = scopeId();
    if (!scope) return false;
    owedWakes.push_back({this, scope});
    return true;
}

void Scripting::beginScriptTurn() {
    turnContext = this;
}

bool Scripting::inScriptTurn() const { return turnContext == this; }

std::vector<Scripting::ProcessCall>* Scripting::processCallBatch() {
    if (turnContext == this) return &turnProcessCalls;
    if (drainingContext == this) return &drainProcessCalls;
    return nullptr;
}

bool inScriptPass(const Scripting& scripting) { return turnContext == &scripting; }

void Scripting::endScriptTurn() {
    flushProcessCalls(turnProcessCalls);
    flushWorldCalls(*this);
    turnContext = nullptr;
    if (nativeWakeOwed) {
        nativeWakeOwed = false;
        wakeMainThread();
    }
    for (const OwedWake& owed : owedWakes) {
        ScriptScopes::withOwner(owed.scope, [](Scripting& owner) { owner.wakeScriptThreadFromOutside(); });
    }
    owedWakes.clear();
}

void Scripting::setGauge(const char* suffix, std::uint64_t value) const {
    Profiler& profiler = Profiler::instance();
    if (profiler.isEnabled()) profiler.setGauge(name + suffix, value);
}

namespace {

// A script task's body: a script exception is printed, any other failure logged with the
// task's label; nothing escapes to the loop.
template <typename Body>
void runReportingFailures(JSContext* ctx, std::string_view label, const Body& body) {
    try {
        body();
    } catch (const qjs::exception& error) {
        Scripting::printJSException(error.context() ? error.context() : ctx);
    } catch (const std::exception& error) {
        Logger::error(label.empty() ? std::string("Script thread task failed: ") + error.what()
                                    : "Script thread task failed [" + std::string(label) + "]: " + error.what());
    } catch (...) {
        Logger::error(label.empty() ? std::string("Script thread task failed")
                                    : "Script thread task failed [" + std::string(label) + "]");
    }
}

}  // namespace

void Scripting::runPayloadCall(PayloadCall call, const void* payload, std::string_view label) {
    runReportingFailures(jsContext, label, [&] { call(*this, payload); });
}

void Scripting::runScriptTask(ScriptTask& task) {
    const std::string_view label = task.label;
    std::optional<ProfileScope> scope;
    if (Profiler::instance().isEnabled()) {
        scope.emplace(scriptScope, label.empty() ? std::string("job:untagged") : "job:" + std::string(label));
    }
    if (task.call) {
        runPayloadCall(task.call, task.payload.get(), label);
    } else {
        runReportingFailures(jsContext, label, [&] { task.fn(*this); });
    }
}

// Tasks that queue tasks, and threads that queue faster than the script runs them, would
// keep a drain-until-empty going for ever, and the timers and promise completions the
// loop serves after it would starve: a pass takes only what was queued when it began.
std::uint64_t Scripting::processScriptThreadTasks(std::uint64_t maxTasks) {
    std::uint64_t limit;
    {
        std::lock_guard lock(scriptTasksMutex);
        limit = scriptTasks.size();
        queueEpoch.fetch_add(1, std::memory_order_release);
    }
    if (maxTasks != 0 && maxTasks < limit) limit = maxTasks;
    std::uint64_t count = 0;
    while (count < limit) {
        ScriptTask task;
        {
            std::lock_guard lock(scriptTasksMutex);
            if (scriptTasks.empty()) break;
            task = std::move(scriptTasks.front());
            scriptTasks.pop_front();
            setGauge(".scriptQueue", scriptTasks.size());
        }
        ++count;
        // A stopping context drops the calls still queued: each would only be aborted.
        if (task.callback && isScriptInterruptRequested()) {
            droppedCallbacks.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        runScriptTask(task);
    }
    return count;
}

void Scripting::logDroppedCallbacks() {
    const std::uint64_t dropped = droppedCallbacks.exchange(0);
    if (dropped > 0) Logger::info(name + " stopping: " + std::to_string(dropped) + " queued script callbacks dropped");
}

std::uint64_t nativeTasksQueuedByThisThread() { return nativeTasksQueued; }

void Scripting::enqueueMainThreadTask(std::function<void()> fn) {
    if (!fn) return;
    pushNativeTask(false, NativeTask{std::move(fn), {}, {}, 0, nullptr, {}});
}

void Scripting::enqueueMainThreadStep(NativeStep step, std::shared_ptr<void> payload) {
    if (!step) return;
    pushNativeTask(false, NativeTask{{}, {}, {}, 0, step, std::move(payload)});
}

void Scripting::enqueueMainThreadPostSyncTask(std::function<void()> fn) {
    if (!fn) return;
    pushNativeTask(true, NativeTask{std::move(fn), {}, {}, 0, nullptr, {}});
}

void Scripting::pushNativeTask(bool postSync, NativeTask task) {
    // World calls this pass gathered go first, in call order.
    if (turnContext == this) flushWorldCalls(*this);
    bool wasEmpty;
    std::size_t size;
    {
        std::lock_guard lock(nativeTasksMutex);
        auto& queue = postSync ? postSyncTasks : mainTasks;
        wasEmpty = queue.empty();
        queue.push_back(std::move(task));
        size = queue.size();
        setGauge(postSync ? ".postSyncQueue" : ".mainQueue", size);
    }
    ++nativeTasksQueued;
    // One wake per batch: a drain takes what was queued when it began and wakes its
    // thread again when it leaves anything behind, so a task joining a queue that was not
    // empty is seen by the drain the earlier wake brought, or by the one after it. Calls
    // that this context's own script pass queues wake the native thread when the pass
    // ends: their results reach the script no sooner, and a burst of calls costs one
    // wake rather than one each while the native thread keeps up. Every
    // DeferredWakeBatch calls it is woken at once, so a long pass keeps it busy.
    if (turnContext == this) {
        if (size % DeferredWakeBatch == 0) {
            wakeMainThread();
        } else if (wasEmpty) {
            nativeWakeOwed = true;
        }
        return;
    }
    if (wasEmpty) wakeMainThread();
}

std::uint64_t Scripting::drainNativeQueue(bool postSync, std::uint64_t maxTasks, std::chrono::nanoseconds* budget) {
    if (!isNativeThread()) throw std::logic_error(NativeQueueWrongThread);
    auto& queue = postSync ? postSyncTasks : mainTasks;
    const char* gaugeSuffix = postSync ? ".postSyncQueue" : ".mainQueue";
    const char* scopeName = postSync ? "postSyncTask" : "queuedTask";
    // The drain takes what was queued when it began, under one lock, into the list of
    // taken tasks, which the queue gets back empty next time: neither list grows or frees
    // once it is as long as a batch, and the queuing thread allocates nothing for this
    // thread to free. A drain that a task starts again carries on with the tasks taken
    // before its own; what a budget leaves over goes back to the front of the queue.
    NativeDrain& drain = postSync ? postSyncDrain : mainDrain;
    {
        std::lock_guard lock(nativeTasksMutex);
        if (queue.empty() && drain.next == drain.taken.size()) return 0;  // the common idle case
    }
    // The tasks run under the native task lock; a drain inside a task runs under the
    // outer drain's hold. Taken before the queue's lock, so the queue is looked at again.
    std::unique_lock<Velmoradin::WorldLock> world;
    if (nativeTaskLock != nullptr && mainDrain.depth == 0 && postSyncDrain.depth == 0) {
        world = std::unique_lock(*nativeTaskLock);
    }
    {
        std::lock_guard lock(nativeTasksMutex);
        if (queue.empty() && drain.next == drain.taken.size()) return 0;
        if (drain.taken.empty()) {
            drain.taken.swap(queue);
            // The next batch is likely to be as long: room for it now spares the queue its
            // growing steps, each a larger block of fresh memory.
            queue.reserve(drain.taken.size());
        } else {
            drain.taken.insert(drain.taken.end(), std::make_move_iterator(queue.begin()),
                               std::make_move_iterator(queue.end()));
            queue.clear();
        }
        nativeDraining = true;
        setGauge(gaugeSuffix, 0);
    }
    std::uint64_t limit = drain.taken.size() - drain.next;
    if (maxTasks != 0 && maxTasks < limit) limit = maxTasks;
    ++drain.depth;
    std::uint64_t count = 0;
    // The completions the tasks raise on this thread are gathered and handed over at once.
    struct Draining {
        Scripting* const previous;
        explicit Draining(Scripting* self) : previous(std::exchange(drainingContext, self)) {}
        ~Draining() { drainingContext = previous; }
        Draining(const Draining&) = delete;
        Draining& operator=(const Draining&) = delete;
    };
    std::optional<Draining> draining(std::in_place, this);
    while (count < limit && drain.next < drain.taken.size()) {
        if (budget && budget->count() <= 0) break;
        // Each task goes as it runs, before the next begins, as one taken off the queue
        // alone would.
        NativeTask task = std::move(drain.taken[drain.next++]);
        ProfileScope profile(mainScope, scopeName);
        const auto elapsed = task.promiseId != 0 ? runCharged([&] { runNativeCall(task, postSync); }, "Native task", budget)
                             : task.step      ? runCharged([&] { task.step(*this, task.payload); }, "Native task", budget)
                                              : runCharged(task.run, "Native task", budget);
        setGauge(".nativeTaskMs", wholeMs(elapsed));
        ++count;
    }
    draining.reset();
    flushProcessCalls(drainProcessCalls);
    bool remaining;
    {
        std::lock_guard lock(nativeTasksMutex);
        if (--drain.depth == 0) {
            const auto left = drain.taken.begin() + static_cast<std::ptrdiff_t>(drain.next);
            queue.insert(queue.begin(), std::make_move_iterator(left), std::make_move_iterator(drain.taken.end()));
            drain.taken.clear();
            drain.next = 0;
            nativeDraining = false;
        }
        remaining = !queue.empty() || drain.next < drain.taken.size();
        setGauge(gaugeSuffix, queue.size());
    }
    // Only now: a call that may run at once waits while the drain runs, and for the
    // completions of what ran before it, so it must not learn of them any sooner.
    flushFinishedCalls();
    if (remaining) wakeMainThread();
    return count;
}

std::uint64_t Scripting::processMainThreadTasks(std::uint64_t maxTasks, std::chrono::nanoseconds* budget) {
    return drainNativeQueue(false, maxTasks, budget);
}

std::uint64_t Scripting::processMainThreadPostSyncTasks(std::uint64_t maxTasks, std::chrono::nanoseconds* budget) {
    return drainNativeQueue(true, maxTasks, budget);
}

bool Scripting::enqueueProcessThreadTask(std::function<void()> run, std::function<void()> cancel) {
    if (std::vector<ProcessCall>* batch = processCallBatch()) {
        if (!processTasksOpen) return false;
        batch->push_back({0, {}, {}, {std::move(run), std::move(cancel)}, nullptr, {}});
        return true;
    }
    return pushProcessThreadTask(std::move(run), std::move(cancel));
}

// In a batch the step needs no closure; outside one (rare) it is queued as a plain task.
bool Scripting::enqueueProcessThreadStep(ProcessStep step, std::shared_ptr<void> payload) {
    if (std::vector<ProcessCall>* batch = processCallBatch()) {
        if (!processTasksOpen) return false;
        batch->push_back({0, {}, {}, {}, step, std::move(payload)});
        return true;
    }
    return pushProcessThreadTask([this, step, payload] { step(*this, payload, false); },
                                 [this, step, payload] { step(*this, payload, true); });
}

bool Scripting::pushProcessThreadTask(std::function<void()> run, std::function<void()> cancel) {
    {
        std::lock_guard lock(processTasksMutex);
        if (!processTasksOpen) return false;
        processTasks.push_back({std::move(run), std::move(cancel)});
    }
    wakeMainThread();
    wakeProcessThread();
    return true;
}

std::uint64_t Scripting::processProcessThreadTasks(std::uint64_t maxTasks, std::chrono::nanoseconds* budget) {
    if (!isMainThread()) throw std::logic_error(PresentationDrainWrongThread);
    std::uint64_t limit;
    {
        std::lock_guard lock(processTasksMutex);
        limit = processTasks.size();
    }
    if (maxTasks != 0 && maxTasks < limit) limit = maxTasks;
    std::uint64_t count = 0;
    while (count < limit) {
        if (budget && budget->count() <= 0) break;
        ProcessTask task;
        {
            std::lock_guard lock(processTasksMutex);
            if (processTasks.empty()) break;
            task = std::move(processTasks.front());
            processTasks.pop_front();
        }
        setGauge(".presentationTaskMs", wholeMs(runCharged(task.run, "Presentation task", budget)));
        ++count;
    }
    bool remaining;
    {
        std::lock_guard lock(processTasksMutex);
        remaining = !processTasks.empty();
        setGauge(".presentationQueue", processTasks.size());
    }
    if (remaining) {
        wakeMainThread();
        wakeProcessThread();
    }
    return count;
}

void Scripting::openProcessThreadTasks() { processTasksOpen.exchange(true); }

void Scripting::closeProcessThreadTasks() {
    if (!isMainThread()) throw std::logic_error(PresentationCloseWrongThread);
    std::deque<ProcessTask> removed;
    {
        std::lock_guard lock(processTasksMutex);
        processTasksOpen.exchange(false);
        removed.swap(processTasks);
    }
    for (auto& task : removed) {
        if (task.cancel) runGuarded(task.cancel, "Presentation task cancel");
    }
}

}  // namespace Orvek
