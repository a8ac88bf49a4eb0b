#pragma once
// One board's JavaScript runtime and the thread that runs all of its script code.
//
// Threads:
//  - main thread: constructs the instance (the process thread).
//  - native thread: the last caller of startScriptThread (the board's engine thread, or
//    the main thread for the orchestrator); drains the main and post-sync queues.
//  - script thread: created by startScriptThread; the only thread that touches the
//    engine (runtime, context, every qjs::Value, timers, listeners, promise records).
// Locks, in order: stateMutex before scriptTasksMutex before completionsMutex.
// processTasksMutex, pendingPromisesMutex and
// listenerNamesMutex are never held with another lock; nativeTasksMutex only after the
// native task lock (`setNativeTaskLock`), which a drain of the native queues and a call run
// at once (runAsyncTaskAtOnce) hold. No task, converter or listener runs under any of
// them but that call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/Point.hpp"
#include "scripting/Binding.hpp"
#include "scripting/ContextHooks.hpp"
#include "scripting/CreationFrames.hpp"
#include "scripting/ScriptScope.hpp"
#include "scripting/TimerTable.hpp"
#include "simulation/WorldLock.hpp"

namespace Orvek {

class CallbackRefRegistry;

class Scripting {
public:
    using PayloadCall = void (*)(Scripting&, const void* payload);
    struct ScriptTask {
        std::function<void(Scripting&)> fn;
        const char* label = "";  // a literal naming the task in profiles and failure rows
        bool callback = false;   // a call of a script callback, dropped once a stop is asked
        // Instead of `fn`: `call(scripting, payload.get())`, which needs no closure.
        PayloadCall call = nullptr;
        std::shared_ptr<const void> payload;
    };
    struct ProcessTask {
        std::function<void()> run;
        std::function<void()> cancel;
    };

    using AsyncValue = std::variant<std::monostate, bool, std::int32_t, std::uint32_t, std::int64_t, std::uint64_t, double,
                                    std::string, std::vector<std::string>, std::vector<std::uint8_t>>;
    struct AsyncResult {
        bool ok = false;
        AsyncValue value;
        std::string error;

        static AsyncResult success(AsyncValue v = {}) { return {true, std::move(v), {}}; }
        static AsyncResult failure(std::string message) { return {false, {}, std::move(message)}; }
    };
    using AsyncTask = std::function<AsyncResult()>;
    // A task run at once by reference, where an AsyncTask would copy it (and often allocate).
    class TaskRef {
    public:
        template <typename Task>
            requires(!std::is_same_v<std::remove_cvref_t<Task>, TaskRef>)
        TaskRef(const Task& task)  // NOLINT(google-explicit-constructor): stands for the task itself
            : object(&task), call([](const void* object) { return (*static_cast<const Task*>(object))(); }) {}
        AsyncResult operator()() const { return call(object); }

    private:
        const void* object;
        AsyncResult (*call)(const void*);
    };
    using Converter = std::function<qjs::Value(Scripting&, const AsyncResult&)>;
    using Completion = std::function<void(Scripting&, std::uint64_t, const AsyncResult&)>;

    struct AsyncHandlers {
        Converter convert;
        Completion complete;
    };
    struct PromiseCapability {
        qjs::Value promise;  // settled through qjs::Context::settlePromise
        // The script frames at creation (none taken for a lookup); `creationStackText`
        // turns them into the text a rejection carries.
        CreationFrames creationStack;
        bool engineQueued = false;  // counted in queuedEngineCalls until settled
    };
    struct PromiseCompletion {
        std::uint64_t id = 0;
        AsyncResult result;
        std::shared_ptr<AsyncHandlers> handlers;
        // What the call made on the script thread, let go there once it is settled rather
        // than by the thread that ran it.
        std::shared_ptr<void> keep;
    };
    // A step of work that carries its state in `payload` rather than in a closure; a
    // process-thread step is told whether it runs or is cancelled.
    using NativeStep = void (*)(Scripting&, const std::shared_ptr<void>& payload);
    using ProcessStep = void (*)(Scripting&, const std::shared_ptr<void>& payload, bool cancelled);
    // One entry of the main or post-sync queue: a plain task, a step with its payload, or
    // a native call whose result settles the pending promise `promiseId`. A call is queued
    // as it is, so the hot path allocates no closure around it.
    struct NativeTask {
        std::function<void()> run;
        AsyncTask call;
        std::shared_ptr<AsyncHandlers> handlers;  // empty when there is nothing to carry
        std::uint64_t promiseId = 0;
        NativeStep step = nullptr;
        std::shared_ptr<void> payload;
    };
    // Process-thread work gathered on one thread and handed over as one task: a call that
    // settles the pending promise `id`, or (id 0) a plain task or a step with its payload.
    struct ProcessCall {
        std::uint64_t id = 0;
        AsyncTask task;
        std::shared_ptr<AsyncHandlers> handlers;
        ProcessTask plain;
        ProcessStep step = nullptr;
        std::shared_ptr<void> payload;
    };
    struct PreRenderTick {
        std::uint32_t windowId = 0;
        double time = 0;
        double integration = 0;
        Point cameraPosition;
        Point cameraFrame;
        Point viewport;
    };

    using Bootstrap = std::function<bool(Scripting&)>;

    Scripting();
    ~Scripting();
    Scripting(const Scripting&) = delete;
    Scripting& operator=(const Scripting&) = delete;

    // ---- lifecycle (ScriptThread.cpp) ----
    void initializeRuntime();
    bool startScriptThread(Bootstrap bootstrap, std::function<void()> pump = {});
    void requestScriptStop();
    bool finishScriptStop();
    void stopScriptThread();
    // The one teardown of the context, in the order ScriptScope.hpp gives; the script
    // thread must have stopped. Safe to call again.
    void clearState();
    void executePendingJobs();
    void processPendingJobsOnly();
    bool isScriptThreadRunning();
    // Asks running script code to end, from any thread: once `InterruptGrace` has passed,
    // the engine aborts whatever script code runs in this context (an uncatchable
    // "interrupted" error), until the interrupt is cleared (`clearState` clears it too).
    void requestScriptInterrupt();
    void clearScriptInterrupt();
    bool isScriptInterruptRequested() const { return interruptAtNs.load(std::memory_order_relaxed) != 0; }
    static constexpr std::chrono::milliseconds InterruptGrace{500};

    // ---- bootstrap module and diagnostics (ScriptBootstrap.cpp) ----
    bool executeModule(const std::string& path, const std::vector<std::string>& args);
    // Set before any script thread starts (the hidden option --list-exports): each bootstrap
    // then first logs one row per module of its context, "exports <module>: <name> ...".
    static std::atomic<bool> listExportsAtBootstrap;
    static void printJSException(JSContext* ctx);
    std::vector<std::uint8_t> compileToPcode(const std::string& source, const std::string& filename);

    // ---- thread identity ----
    bool isMainThread() const;
    bool isNativeThread();
    bool isScriptThread();
    std::thread::id currentScriptThreadId();
    void setScriptThreadId(std::thread::id id);
    bool verifyScriptThread(const char* what);
    static bool diagnosticsEnabled();
    static std::string threadIdText(std::thread::id id);

    // ---- script clock ----
    void updateScriptTimeMs(double ms);
    double scriptTimeNowMs();
    void setMainThreadWakeCallback(std::function<void()> fn);
    void wakeMainThread();
    void wakeScriptThread();
    // Wakes the thread that drains the process-thread queue, which for a board is not its
    // native thread. Set once, before the script thread first starts.
    void setProcessThreadWakeCallback(std::function<void()> fn) { processThreadWake = std::move(fn); }
    void wakeProcessThread() const {
        if (processThreadWake) processThreadWake();
    }
    // Script time (ms) at which the next timer batch is due; infinity when none is.
    double nextTimerDueMs() const { return nextTimerFireMs.load(std::memory_order_relaxed); }

    // ---- task queues (TaskQueues.cpp) ----
    // `label` must outlive the task: pass a string literal.
    void enqueueScriptThreadTask(std::function<void(Scripting&)> fn, const char* label, bool force = false);
    // Queues the call of a script callback that an engine event raised (an entity's
    // update, a hit). Once a stop is asked such calls are dropped, not run: new ones at
    // once, queued ones when the drain reaches them; the stop logs their number once.
    void enqueueScriptCallbackTask(std::function<void(Scripting&)> fn, const char* label);
    // As enqueueScriptThreadTask, for a task made per message: `call(scripting, payload)`
    // with no closure around it. Queued from another script thread's pass, the wake the
    // task owes this one waits for the end of that pass, or for DeferredWakeBatch tasks
    // waiting: a sender posting many messages in a turn wakes the receiver once per batch.
    // Returns the queue epoch just after the task joined the queue (0 when it ran at once).
    std::uint64_t enqueueScriptPayloadTask(PayloadCall call, std::shared_ptr<const void> payload, const char* label);
    // Script thread: runs `call(scripting, payload)` as a queued task's body runs (a script
    // exception printed, another failure logged with `label`), for work that carries
    // several tasks' bodies in one.
    void runPayloadCall(PayloadCall call, const void* payload, std::string_view label);
    static constexpr std::size_t DeferredWakeBatch = 64;
    // Advanced by every task queued and every pass that begins: while it still is what a
    // task's enqueue returned, that task is the last queued and no pass has taken it yet,
    // so work added to it runs just where a task of its own queued now would run.
    std::uint64_t scriptQueueEpoch() const { return queueEpoch.load(std::memory_order_acquire); }
    // Wakes the script loop with no lost wake against its check of the queues.
    void wakeScriptThreadFromOutside();
    // Bracket one pass of this context's script loop; the end gives the wakes it deferred,
    // to other contexts' script threads and to this context's native thread.
    void beginScriptTurn();
    void endScriptTurn();
    // One pass: runs the tasks queued when it starts (at most `maxTasks` when not 0);
    // what arrives meanwhile waits for the next pass.
    std::uint64_t processScriptThreadTasks(std::uint64_t maxTasks = 0);
    void enqueueMainThreadTask(std::function<void()> fn);
    // `step(scripting, payload)` on the native thread, as a main-queue task.
    void enqueueMainThreadStep(NativeStep step, std::shared_ptr<void> payload);
    void enqueueMainThreadPostSyncTask(std::function<void()> fn);
    // The lock the native queues' tasks run under: a board's simulation world lock
    // (simulation/Simulation.hpp states the rule it keeps), null for none. A drain of the
    // main or post-sync queue holds it exclusively while its tasks run (a drain inside a
    // task runs under the outer one's hold), so its caller must not hold it; a call run at
    // once holds it too. Set before the script thread starts.
    void setNativeTaskLock(Velmoradin::WorldLock* lock) { nativeTaskLock = lock; }
    std::uint64_t processMainThreadTasks(std::uint64_t maxTasks = 0, std::chrono::nanoseconds* budget = nullptr);
    std::uint64_t processMainThreadPostSyncTasks(std::uint64_t maxTasks = 0, std::chrono::nanoseconds* budget = nullptr);
    // Queued from this context's script pass, or from a drain of its native queues, the
    // task joins that pass's (or drain's) batch: the batch reaches the process queue as
    // one task with one wake when the pass (drain) ends, its work in call order.
    bool enqueueProcessThreadTask(std::function<void()> run, std::function<void()> cancel = {});
    // As enqueueProcessThreadTask, for `step(scripting, payload, cancelled)`: run on the
    // process thread, or told it is cancelled where the task's cancel would be called
    // (and not when this returns false).
    bool enqueueProcessThreadStep(ProcessStep step, std::shared_ptr<void> payload);
    std::uint64_t processProcessThreadTasks(std::uint64_t maxTasks = 0, std::chrono::nanoseconds* budget = nullptr);
    void openProcessThreadTasks();
    void closeProcessThreadTasks();
    bool processThreadTasksOpen() const { return processTasksOpen.load(); }

    // ---- promises (Promises.cpp, AsyncTasks.cpp) ----
    // `creationStack` false leaves out the script frames a rejection would carry as
    // "promiseCreationStack" (for measuring what taking them costs).
    qjs::Value createPendingPromise(std::uint64_t* outId = nullptr, bool creationStack = true);
    std::string capturePromiseCreationStack();
    bool resolvePendingPromise(std::uint64_t id, qjs::Value value);
    bool rejectPendingPromise(std::uint64_t id, qjs::Value reason);
    bool settlePendingPromise(std::uint64_t id, const AsyncResult& result, const Converter& converter);
    qjs::Value asyncValueToJs(const AsyncResult& result);
    qjs::Value asyncErrorToJs(const AsyncResult& result);
    void enqueuePromiseCompletion(std::uint64_t id, AsyncResult result, std::shared_ptr<AsyncHandlers> handlers,
                                  std::shared_ptr<void> keep = {});
    std::uint64_t processPromiseCompletions(std::uint64_t maxCount = 0);
    std::function<void(AsyncResult)> promiseCompletion(std::uint64_t id, std::shared_ptr<AsyncHandlers> handlers);
    void enqueueAsyncFor(std::uint64_t id, AsyncTask task, Converter converter = {}, Completion completion = {});
    void enqueueAsyncForPostSync(std::uint64_t id, AsyncTask task, Converter converter = {}, Completion completion = {});
    void enqueueAsyncForProcess(std::uint64_t id, AsyncTask task, Converter converter = {}, Completion completion = {});
    qjs::Value enqueueAsyncTask(AsyncTask task, Converter converter = {});
    qjs::Value enqueueAsyncTaskPostSync(AsyncTask task, Converter converter = {});
    qjs::Value enqueueAsyncProcessTask(AsyncTask task, Converter converter = {});
    // Stage 1 and 3 on the native thread, stage 2 on the process thread between them; an
    // empty stage 2 (nothing to load) leaves the process thread out.
    // `keep` is held until the call ends (its three stages with it), for state the stages
    // share by address.
    qjs::Value enqueueAsyncResourceTask(AsyncTask stage1, AsyncTask stage2, AsyncTask stage3, Converter converter = {},
                                        std::shared_ptr<void> keep = {});
    // Short work that would otherwise be queued for the native thread: when no call queued
    // there earlier is still unsettled and that thread runs no task, `task` runs at once on
    // the script thread holding the native task lock (as a drain would) and the native
    // queues' lock, and the promise returned is already settled. Nothing queued is ahead
    // of it, so promises still settle in call order. Empty when the call must be queued,
    // and always without a native task lock (nothing would keep the native thread out).
    std::optional<qjs::Value> runAsyncTaskAtOnce(TaskRef task) {
        if (nativeTaskLock == nullptr || !readyToRunAtOnce()) return std::nullopt;
        std::unique_lock world(*nativeTaskLock);
        std::optional<AsyncResult> result = runIfNativeIdle(task);
        world.unlock();
        if (!result) return std::nullopt;
        return settledPromise(*result);
    }
    std::size_t pendingPromiseCount();

    // ---- timers and pre-render ticks (Timers.cpp) ----
    void registerSetInterval();
    void processTimers(double nowMs);
    void refreshNextTimerFireMs();
    void requestPreRenderTick(std::uint32_t windowId, double time, double integration, Point cameraPosition,
                              Point cameraFrame, Point viewport);

    // ---- events (Events.cpp) ----
    void eventsModule();
    void trigger(const std::string& name, const qjs::Value& value);
    void trigger(const std::string& name);
    bool hasEventListeners(const std::string& name);
    void addEventListener(const std::string& name, const qjs::Value& listener);
    void removeEventListener(const std::string& name, const qjs::Value& listener);
    void removeAllEventListeners(const std::string& name);

    // ---- accessors ----
    const std::string& getName() const { return name; }
    void setName(std::string text);
    qjs::Context& getContext() { return *context; }
    JSContext* getJSContext() const { return jsContext; }
    bool hasContext() const { return jsContext != nullptr; }
    // The part of this context a higher layer owns (ContextHooks.hpp), or null.
    ContextExtension* getExtension() const { return extension.get(); }
    void setExtension(std::unique_ptr<ContextExtension> made) { extension = std::move(made); }
    // The id native holders keep instead of this object's address (ScriptScope.hpp): a
    // fresh one per runtime, closed first thing in `clearState`.
    ScriptScopeId scopeId() const { return scope.id(); }
    // The key of this context's entries in tables outside it (renderable handles, its
    // interface provider): the id of its runtime, kept through the teardown until those
    // tables have let go (ScriptScope::runtimeId). Empty before the first start.
    ScriptScopeId runtimeScopeId() const { return scope.runtimeId(); }
    // Runs `step` once, when the next runtime has its id (at once if one is running): for
    // what is keyed by that id but set up before the start. A teardown that comes first
    // drops it.
    void atRuntimeStart(std::function<void(ScriptScopeId)> step);
    // A module's own step of the teardown (`clearState`), run once, after the id is closed
    // and before the queues and the runtime go.
    void addCleanupCallback(std::function<void()> callback) {
        scope.addStep(ScriptScope::Stage::Modules, std::move(callback));
    }
    // A step for a table outside the context that is keyed by it, run after the plug-ins
    // have shut down and before the runtime goes.
    void addHandleCleanup(std::function<void()> callback) { scope.addStep(ScriptScope::Stage::Handles, std::move(callback)); }
    // Script functions held by native code (CallbackRef.hpp); `clearState` frees what they
    // still hold before the runtime goes.
    const std::shared_ptr<CallbackRefRegistry>& callbackRefs() const { return callbackRefRegistry; }

private:
    struct BootstrapState {
        std::mutex mutex;
        int state = 0;  // 0 pending, 1 running, 2 failed
    };

    void scriptThreadBody(Bootstrap bootstrap, std::shared_ptr<BootstrapState> bootstrapState);
    void runScriptThreadLoop();
    static int interruptCheck(JSRuntime* runtime, void* opaque);
    // Takes the pending timer batch; true when one is due, with its firing time.
    bool takeDueTimers(double& fireTimeMs);
    // While the bootstrap waits the engine loop does not run yet: the wait moves the
    // script clock itself and fires the timers it makes due. The engine clock leaves
    // that wait out, so once the bootstrap has settled the script clock goes back to
    // where the wait began, and timers set meanwhile keep their distance from it.
    void runTimersWhileWaiting(double nowMs);
    void rewindScriptClock(double toMs);
    void forgetScriptThreadLocked();
    bool waitForScriptWork(std::unique_lock<std::mutex>& lock);
    void pushNativeTask(bool postSync, NativeTask task);
    void countEngineQueued(std::uint64_t id);
    // As createPendingPromise, on the script thread; `engineQueued` counts it at once
    // as a call waiting on the native queues.
    qjs::Value makePendingPromise(std::uint64_t& id, bool creationStack, bool engineQueued);
    bool readyToRunAtOnce();
    std::optional<AsyncResult> runIfNativeIdle(TaskRef task);
    qjs::Value settledPromise(const AsyncResult& result);
    std::uint64_t drainNativeQueue(bool postSync, std::uint64_t maxTasks, std::chrono::nanoseconds* budget);
    void runNativeCall(NativeTask& task, bool postSync);
    void flushFinishedCalls();
    // Hands completions over under one lock with at most one wake, and empties the list.
    void enqueuePromiseCompletions(std::vector<PromiseCompletion>& completions);
    bool pushProcessThreadTask(std::function<void()> run, std::function<void()> cancel);
    // The batch this thread gathers process-thread work of this context in, if any.
    std::vector<ProcessCall>* processCallBatch();
    bool inScriptTurn() const;
    void flushProcessCalls(std::vector<ProcessCall>& batch);
    void runProcessCalls(std::vector<ProcessCall>& calls);
    void cancelProcessCalls(std::vector<ProcessCall>& calls);
    void reportUnhandledRejections();
    bool callPendingPromise(std::uint64_t id, qjs::Value argument, bool resolve);
    std::string creationStackText(const CreationFrames& frames);
    void completePromise(PromiseCompletion& completion);
    void runScriptTask(ScriptTask& task);
    std::uint64_t pushScriptTask(ScriptTask task, bool wakeAtTurnEnd = false);
    bool deferWakeToTurnEnd();
    void logDroppedCallbacks();
    void enqueueAsyncNative(bool postSync, const char* caller, std::uint64_t id, AsyncTask task, Converter converter,
                            Completion completion, bool counted = false);
    qjs::Value enqueueAsyncCall(bool postSync, const char* caller, AsyncTask task, Converter converter);
    void raisePreRenderTick(const PreRenderTick& tick);
    // Gauges cost one flag test while profiling is off.
    void setGauge(const char* suffix, std::uint64_t value) const;

    std::unique_ptr<qjs::Runtime> runtime;
    std::unique_ptr<qjs::Context> context;
    JSRuntime* jsRuntime = nullptr;
    JSContext* jsContext = nullptr;
    std::unique_ptr<ContextExtension> extension;
    std::string name = "scripting";
    std::string scriptScope = "scripting:script";  // profile scopes, kept with the name
    std::string mainScope = "scripting:main";

    const std::thread::id mainThreadId;
    // Read by every export call (the thread checks): a word each, no lock.
    std::atomic<std::thread::id> nativeThreadId;
    std::atomic<std::thread::id> scriptThreadId;

    std::mutex stateMutex;
    std::condition_variable scriptWake;
    std::thread scriptThread;
    bool scriptThreadRunning = false;
    bool stopRequested = false;
    bool loopExitRequested = false;
    std::atomic<bool> scriptThreadFinished{true};
    std::atomic<std::int64_t> interruptAtNs{0};  // steady-clock time; 0 while none is asked

    std::atomic<double> scriptTimeMs{0};
    std::atomic<double> clockOffsetMs{0};
    std::mutex wakeMutex;  // guards mainThreadWake
    std::function<void()> mainThreadWake;
    std::atomic<bool> mainThreadWakeSet{false};  // lets the hot paths skip wakeMutex
    std::function<void()> processThreadWake;

    // Timers (script thread) and pre-render ticks (under stateMutex).
    TimerTable timers;  // batches fire in registration order
    std::atomic<double> nextTimerFireMs;
    bool timersDue = false;
    double timerFireTimeMs = 0;
    std::vector<PreRenderTick> preRenderTicks;
    bool preRenderPending = false;

    // Events (listeners on the script thread; names readable from any thread).
    std::unordered_map<std::string, std::vector<qjs::Value>> listeners;
    std::unordered_set<std::string> listenerNames;
    std::mutex listenerNamesMutex;

    // Queues.
    std::mutex scriptTasksMutex;
    std::deque<ScriptTask> scriptTasks;
    std::atomic<std::uint64_t> queueEpoch{0};  // advanced under scriptTasksMutex
    std::atomic<std::uint64_t> droppedCallbacks{0};  // since the last stop's row
    std::mutex nativeTasksMutex;
    std::vector<NativeTask> mainTasks;
    std::vector<NativeTask> postSyncTasks;
    // Native thread: the tasks a drain of each queue took and has yet to run (from `next`),
    // and how deep drains of it are nested (a task may drain its own queue again).
    struct NativeDrain {
        std::vector<NativeTask> taken;
        std::size_t next = 0;
        int depth = 0;
    };
    NativeDrain mainDrain;
    NativeDrain postSyncDrain;
    bool nativeDraining = false;  // a drained task is running on the native thread
    Velmoradin::WorldLock* nativeTaskLock = nullptr;
    // Script thread: calls queued for the native thread during the current pass wake it
    // once, when the pass ends (or every DeferredWakeBatch calls), not once each.
    bool nativeWakeOwed = false;
    // Native thread: completions of the calls a drain ran, handed over together.
    std::vector<PromiseCompletion> finishedCalls;
    // Process-thread work queued during the script thread's current pass (script thread),
    // and during the native thread's current drain (native thread).
    std::vector<ProcessCall> turnProcessCalls;
    std::vector<ProcessCall> drainProcessCalls;
    std::mutex processTasksMutex;
    std::deque<ProcessTask> processTasks;
    std::atomic<bool> processTasksOpen{true};

    // Promises.
    std::mutex completionsMutex;
    // Swapped with the script thread's spare list (`spareCompletions`) by each pass, so
    // that neither grows nor frees once it is as long as a batch.
    std::vector<PromiseCompletion> promiseCompletions;
    std::vector<PromiseCompletion> spareCompletions;
    std::mutex pendingPromisesMutex;
    std::unordered_map<std::uint64_t, PromiseCapability> pendingPromises;
    std::uint64_t nextPromiseId = 1;
    // Script thread: promises of calls queued for the native thread and not settled yet.
    std::uint64_t queuedEngineCalls = 0;
    std::shared_ptr<CallbackRefRegistry> callbackRefRegistry;
    ScriptScope scope{*this};
};

}  // namespace Orvek
