// Lifecycle of a script context: engine set-up, the start handshake, the script loop,
// stop and tear-down, the script clock and the thread checks.
#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "scripting/CallbackRef.hpp"
#include "scripting/ContextHooks.hpp"
#include "scripting/ContextHooksCheck.hpp"
#include "scripting/RuntimeHeap.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

constexpr double Infinity = std::numeric_limits<double>::infinity();

// The time is split because `tv_nsec` must stay below one second: 1,500,000 µs becomes 1 s and
// 500,000,000 ns. A signal cuts `nanosleep` short, so the loop sleeps on with what `remaining`
// holds instead of returning early.
void sleepMicros(long micros) {
    timespec request{micros / 1'000'000, (micros % 1'000'000) * 1000};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

// Also on the way out of a start that failed for want of a hook, hence the check.
void setThreadScopes(Scripting* scope) {
    if (const auto enter = contextHooks().enterThreadScope) enter(scope);
}

void clearThreadScopes() { setThreadScopes(nullptr); }

double steadyMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whole nanoseconds rather than a double, so that an interrupt deadline fits the atomic integer
// `interruptAtNs`, where 0 is kept for "none asked".
std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A native export's rejection is made on the script thread long after the call: its own
// stack says nothing, the frames where the promise was made say who called.
void printPromiseCreationStack(JSContext* jsContext, JSValueConst reason) {
    if (!JS_IsObject(reason)) return;
    JSValue stack = JS_GetPropertyStr(jsContext, reason, "promiseCreationStack");
    // Reading the property can run script code and throw. The exception is taken and freed here,
    // so that printing one error leaves no other pending in the context.
    if (JS_IsException(stack)) {
        JS_FreeValue(jsContext, JS_GetException(jsContext));
        return;
    }
    if (JS_IsString(stack)) {
        if (const char* text = JS_ToCString(jsContext, stack)) {
            if (*text) Logger::error(std::string("Promise created at:\n") + text);
            JS_FreeCString(jsContext, text);
        } else {
            JS_FreeValue(jsContext, JS_GetException(jsContext));
        }
    }
    JS_FreeValue(jsContext, stack);
}

}  // namespace

// The thread checks load these ids on every export call; a platform where that would take a hidden
// lock fails to build instead.
static_assert(std::atomic<std::thread::id>::is_always_lock_free);

// The constructing thread counts as the native thread too until `startScriptThread` stores its
// caller. An infinite due time means "no timer": no finite clock value reaches it in
// `updateScriptTimeMs`.
Scripting::Scripting()
    : mainThreadId(std::this_thread::get_id()),
      nativeThreadId(std::this_thread::get_id()),
      nextTimerFireMs(Infinity),
      callbackRefRegistry(std::make_shared<CallbackRefRegistry>(*this)) {}

// The order matters: the script thread must be joined before `clearState` frees the engine it runs
// on, and `clearState` still needs the registry, which is shared and may outlive this object, so
// it is detached last.
Scripting::~Scripting() {
    stopScriptThread();
    clearState();
    callbackRefRegistry->detachOwner();
}

void Scripting::initializeRuntime() {
    if (isMainThread()) processTasksOpen = true;
    // The id opens before the engine exists, so start steps run with a valid id but no context
    // yet. Opening it before taking the steps also means that a step added meanwhile is either in
    // the taken list or run at once by its caller.
    const ScriptScopeId opened = scope.reopen();
    for (auto& step : scope.takeStartSteps()) step(opened);
    runtime = std::make_unique<qjs::Runtime>();
    context = std::make_unique<qjs::Context>(*runtime);
    jsRuntime = runtime->rt;
    jsContext = context->ctx;
    extension = contextHooks().makeExtension(*this);  // present: checked before the start
    JS_SetInterruptHandler(jsRuntime, &Scripting::interruptCheck, this);
    registerSetInterval();
}

// Called by the engine every few thousand instructions of script code: one relaxed load
// while no interrupt is asked.
int Scripting::interruptCheck(JSRuntime*, void* opaque) {
    // A nonzero return makes the engine abort the running script. The clock is read only when a
    // deadline is set, which keeps the usual call cheap.
    const std::int64_t at = static_cast<Scripting*>(opaque)->interruptAtNs.load(std::memory_order_relaxed);
    return at != 0 && steadyNs() >= at ? 1 : 0;
}

void Scripting::requestScriptInterrupt() {
    std::int64_t none = 0;
    const std::int64_t at = steadyNs() + std::chrono::nanoseconds(InterruptGrace).count();
    // The exchange succeeds only from 0, so repeated requests can't postpone the abort: asked at
    // 1000 ms, the deadline is 1500 ms, and a second request at 1200 ms leaves it there.
    interruptAtNs.compare_exchange_strong(none, at);  // the first request sets the time
}

void Scripting::clearScriptInterrupt() { interruptAtNs = 0; }

// Blocks until the bootstrap has succeeded or failed on the new thread. When a script thread is
// already running it returns true at once and `bootstrap` is not used.
bool Scripting::startScriptThread(Bootstrap bootstrap, std::function<void()> pump) {
    {
        std::lock_guard lock(stateMutex);
        if (scriptThreadRunning) return true;
        scriptThreadRunning = true;
        stopRequested = false;
        loopExitRequested = false;
        scriptThreadFinished = false;
    }
    const bool onMain = isMainThread();
    if (onMain) processTasksOpen = true;
    // Stored before the thread is created, so that native-thread checks made during the bootstrap
    // already see this caller.
    nativeThreadId.store(std::this_thread::get_id());
    // Shared by both threads because the starter may leave as soon as it reads a result, while the
    // script thread is still releasing the state's mutex.
    auto state = std::make_shared<BootstrapState>();
    scriptThread = std::thread([this, bootstrap = std::move(bootstrap), state] { scriptThreadBody(bootstrap, state); });

    // The bootstrap may wait on work that only this thread can run, so keep draining.
    int result = 0;
    for (;;) {
        {
            std::lock_guard lock(state->mutex);
            result = state->state;
        }
        if (result != 0) break;
        if (onMain) processProcessThreadTasks(0, nullptr);
        const std::uint64_t ran = processMainThreadTasks(0, nullptr) + processMainThreadPostSyncTasks(0, nullptr);
        if (pump) pump();
        if (ran == 0) sleepMicros(200);
    }
    if (result == 1) return true;
    // On failure the thread is joined before its id is forgotten. Whatever part of the engine was
    // built stays until `clearState`.
    if (scriptThread.joinable()) scriptThread.join();
    std::lock_guard lock(stateMutex);
    forgetScriptThreadLocked();
    return false;
}

void Scripting::scriptThreadBody(Bootstrap bootstrap, std::shared_ptr<BootstrapState> state) {
    // Comes first, so that thread checks made by the hooks and the bootstrap accept this thread as
    // the script thread.
    setScriptThreadId(std::this_thread::get_id());
    bool started = false;
    try {
        requireContextHooks();
        setThreadScopes(this);
        initializeRuntime();
        started = bootstrap(*this);
    } catch (const qjs::exception&) {
        if (jsContext) {
            printJSException(jsContext);
        } else {
            Logger::error("Script bootstrap failed before runtime initialization");
        }
    } catch (const std::exception& error) {
        Logger::error(std::string("Script bootstrap failed: ") + error.what());
    } catch (...) {
        Logger::error("Script bootstrap failed with unknown exception");
    }
    if (!started) {
        {
            // The starter may see the failure before the flags below are set; that is harmless, as
            // it joins this thread before it touches them itself.
            std::lock_guard lock(state->mutex);
            state->state = 2;
        }
        {
            std::lock_guard lock(stateMutex);
            scriptThreadRunning = false;
            scriptThreadFinished = true;
        }
        clearThreadScopes();
        return;
    }
    {
        // Published before the loop starts, since the loop returns only at a stop and the starter
        // would otherwise wait that long.
        std::lock_guard lock(state->mutex);
        state->state = 1;
    }
    try {
        runScriptThreadLoop();
    } catch (const std::exception& error) {
        Logger::error(std::string("Script thread loop failed: ") + error.what());
    } catch (...) {
        Logger::error("Script thread loop failed with unknown exception");
    }
    clearThreadScopes();
    // Set after the thread scopes are cleared, because `finishScriptStop` takes it as leave to
    // join. The wake lets a native thread that sleeps between polls notice the end.
    scriptThreadFinished = true;
    wakeMainThread();
}

void Scripting::atRuntimeStart(std::function<void(ScriptScopeId)> step) {
    if (!step) return;
    // `addStartStep` moves the step out only when it keeps it. With an id open the step is still
    // intact here and runs on the calling thread.
    if (const ScriptScopeId open = scope.addStartStep(step)) step(open);
}

void Scripting::setName(std::string text) {
    name = std::move(text);
    scriptScope = name + ":script";
    mainScope = name + ":main";
}

// Each pass runs tasks, then promise completions, then engine jobs, so reactions to promises
// settled in a pass run in that same pass, before its timers and pre-render callbacks. A pass that
// did any work is followed by another without waiting; only an empty one sleeps.
void Scripting::runScriptThreadLoop() {
    const std::string& scope = scriptScope;
    for (;;) {
        {
            std::lock_guard lock(stateMutex);
            if (loopExitRequested) return;
        }
        std::uint64_t tasksRun = 0, completionsRun = 0;
        // Ends with the pass, or with whatever leaves it: the wakes it deferred are given.
        struct Turn {
            Scripting& self;
            explicit Turn(Scripting& owner) : self(owner) { self.beginScriptTurn(); }
            ~Turn() { self.endScriptTurn(); }
            Turn(const Turn&) = delete;
            Turn& operator=(const Turn&) = delete;
        };
        // Held in an optional so that the turn can be ended by hand before the wait below. Were it
        // still open there, the wakes it deferred for other threads would be held back while this
        // one sleeps.
        std::optional<Turn> turn(std::in_place, *this);
        {
            ProfileScope profile(scope, "tasks");
            tasksRun = processScriptThreadTasks(0);
        }
        {
            ProfileScope profile(scope, "promiseCompletions");
            completionsRun = processPromiseCompletions(0);
        }
        {
            ProfileScope profile(scope, "quickjsJobs");
            processPendingJobsOnly();
        }
        double fireTime = 0;
        const bool due = takeDueTimers(fireTime);
        std::vector<PreRenderTick> ticks;
        {
            // Ticks are moved out under the lock and raised after it, so script callbacks never
            // run while `stateMutex` is held.
            std::lock_guard lock(stateMutex);
            if (preRenderPending) {
                preRenderPending = false;
                ticks.swap(preRenderTicks);
            }
        }
        if (due) {
            ProfileScope profile(scope, "timers");
            processTimers(fireTime);
        }
        if (!ticks.empty()) {
            ProfileScope profile(scope, "preRenderCallbacks");
            for (const auto& tick : ticks) raisePreRenderTick(tick);
        }
        // No plug-in code is running between passes: renderables its module functions
        // resolved during this one may go.
        contextHooks().passEnded();
        turn.reset();
        if (due || !ticks.empty() || tasksRun > 0 || completionsRun > 0) continue;
        // Going idle: what a burst of work (thousands of settled promises) left free goes
        // back to the C library instead of staying with the board.
        qjs::RuntimeHeap::trimAfterBurst(jsRuntime);

        std::unique_lock lock(stateMutex);
        if (loopExitRequested) continue;
        // The condition is tested under `stateMutex`, then each queue's lock in turn, in the order
        // the header fixes. It covers every source of work in a pass, so a spurious wake goes back
        // to sleep.
        scriptWake.wait(lock, [this] {
            if (loopExitRequested || timersDue || preRenderPending) return true;
            {
                std::lock_guard taskLock(scriptTasksMutex);
                if (!scriptTasks.empty()) return true;
            }
            std::lock_guard completionLock(completionsMutex);
            return !promiseCompletions.empty();
        });
    }
}

// Only one batch can be outstanding: if timers come due twice before this call, they fire together
// with the later time.
bool Scripting::takeDueTimers(double& fireTimeMs) {
    std::lock_guard lock(stateMutex);
    if (!timersDue) return false;
    timersDue = false;
    fireTimeMs = timerFireTimeMs;
    return true;
}

// Here one thread does both halves: it moves the clock, which may mark a batch due, and then fires
// that batch itself, since the loop that normally would is not running yet.
void Scripting::runTimersWhileWaiting(double nowMs) {
    updateScriptTimeMs(nowMs);
    double fireTime = 0;
    if (takeDueTimers(fireTime)) processTimers(fireTime);
}

// With the clock at 1600 and `toMs` 1000, the shift is 600: a timer due at 1650 moves to 1050 and
// is still 50 ms away. The due time is refreshed before the clock is set, as the clock update
// compares against it.
void Scripting::rewindScriptClock(double toMs) {
    const double shift = scriptTimeMs - toMs;
    if (shift <= 0) return;
    timers.shiftEarlier(shift);
    refreshNextTimerFireMs();
    updateScriptTimeMs(toMs);
}

void Scripting::processPendingJobsOnly() {
    if (!jsRuntime) return;
    for (;;) {
        JSContext* jobContext = nullptr;
        // The engine returns 0 for an empty queue, a negative number for a job that threw and a
        // positive one for a job that ran. Jobs queued by other jobs are run by the same loop.
        const int result = JS_ExecutePendingJob(jsRuntime, &jobContext);
        if (result == 0) break;
        // A failed job is printed; the jobs after it still run before rejections are judged.
        if (result < 0) printJSException(jobContext ? jobContext : jsContext);
    }
    reportUnhandledRejections();
}

// Rejections nobody handled by the time the job queue ran dry would otherwise vanish.
void Scripting::reportUnhandledRejections() {
    if (!context) return;
    for (const auto& reason : context->rejections.takeUnhandled()) {
        // `JS_Throw` takes ownership of the value it is given, so it gets a duplicate; `reason` is
        // still needed for the creation stack below.
        JS_Throw(jsContext, JS_DupValue(jsContext, reason.raw()));
        Logger::error("Unhandled promise rejection:");
        printJSException(jsContext);
        printPromiseCreationStack(jsContext, reason.raw());
    }
}

void Scripting::executePendingJobs() {
    bool running;
    {
        std::lock_guard lock(stateMutex);
        running = scriptThreadRunning && !scriptThreadFinished;
    }
    // While a script thread is live, only that thread may run its jobs. Otherwise the caller
    // becomes the script thread, so that the thread checks accept it.
    if (running && !isScriptThread()) return;
    setScriptThreadId(std::this_thread::get_id());
    processScriptThreadTasks(0);
    processPromiseCompletions(0);
    processPendingJobsOnly();
}

void Scripting::requestScriptStop() {
    if (isMainThread()) closeProcessThreadTasks();
    // Asked before the early return, so a repeated stop, or one with no thread running, still
    // bounds script code that is executing.
    requestScriptInterrupt();
    {
        std::lock_guard lock(stateMutex);
        if (!scriptThreadRunning || stopRequested) return;
        stopRequested = true;
    }
    // The clean-up runs as a script task because settling promises touches the engine. Results
    // that have already arrived are delivered first; only promises still pending after that are
    // rejected, and the job run then lets script handlers see those rejections.
    enqueueScriptThreadTask(
        [](Scripting& self) {
            if (self.extension) self.extension->scriptStopping();
            self.processPromiseCompletions(0);
            std::vector<std::uint64_t> ids;
            {
                // Only the ids are copied under the lock. Settling comes after it is released,
                // because no converter may run while it is held.
                std::lock_guard lock(self.pendingPromisesMutex);
                ids.reserve(self.pendingPromises.size());
                for (const auto& entry : self.pendingPromises) ids.push_back(entry.first);
            }
            for (const auto id : ids) self.settlePendingPromise(id, AsyncResult::failure("Runtime is closing"), {});
            self.processPendingJobsOnly();
            self.logDroppedCallbacks();
            std::lock_guard lock(self.stateMutex);
            // The loop reads this at the top of its next pass, so the current pass still finishes.
            self.loopExitRequested = true;
        },
        "module.scriptCleanup", true);
}

// Never waits for a running loop: false means try again later. The flag starts out true, so an
// instance whose thread never started is finished at once.
bool Scripting::finishScriptStop() {
    if (!scriptThreadFinished) return false;
    if (scriptThread.joinable()) scriptThread.join();
    std::lock_guard lock(stateMutex);
    forgetScriptThreadLocked();
    timersDue = false;
    preRenderPending = false;
    preRenderTicks.clear();
    return true;
}

// Caller holds stateMutex.
void Scripting::forgetScriptThreadLocked() {
    scriptThreadRunning = false;
    loopExitRequested = false;
    // With an empty id, `verifyScriptThread` accepts any thread, which lets the thread that joined
    // run the teardown.
    scriptThreadId.store({});
}

void Scripting::stopScriptThread() {
    requestScriptStop();
    while (!finishScriptStop()) sleepMicros(200);
}

// The steps are numbered as in ScriptScope.hpp; keep the two in step.
void Scripting::clearState() {
    scope.close();  // 1
    {
        std::lock_guard lock(processTasksMutex);  // 2
        processTasksOpen = false;
        processTasks.clear();
    }
    // 3. The steps' captures are dropped last, with the runtime gone.
    auto callbacks = scope.takeSteps(ScriptScope::Stage::Modules);
    for (auto& callback : callbacks) {
        if (callback) callback();
    }
    timers.clear();  // 4
    listeners.clear();
    {
        std::lock_guard lock(listenerNamesMutex);
        listenerNames.clear();
    }
    scriptTimeMs = 0;
    clearScriptInterrupt();
    droppedCallbacks = 0;
    nextTimerFireMs = Infinity;
    // Each queue is emptied under its lock but its items are destroyed after the lock is
    // let go: destroying a task may release what it captured (a callback reference asks
    // whether the script thread runs), which takes other locks.
    // 5.
    decltype(pendingPromises) promises;
    decltype(promiseCompletions) completions;
    decltype(mainTasks) mainQueue;
    decltype(postSyncTasks) postSyncQueue;
    decltype(scriptTasks) scriptQueue;
    decltype(preRenderTicks) ticks;
    {
        std::lock_guard lock(pendingPromisesMutex);
        promises.swap(pendingPromises);
        nextPromiseId = 1;
        queuedEngineCalls = 0;
    }
    {
        std::lock_guard lock(completionsMutex);
        completions.swap(promiseCompletions);
    }
    {
        std::lock_guard lock(nativeTasksMutex);
        mainQueue.swap(mainTasks);
        postSyncQueue.swap(postSyncTasks);
    }
    {
        std::lock_guard lock(scriptTasksMutex);
        scriptQueue.swap(scriptTasks);
    }
    {
        std::lock_guard lock(stateMutex);
        preRenderPending = false;
        ticks.swap(preRenderTicks);
        timersDue = false;
    }
    promises.clear();
    completions.clear();
    mainQueue.clear();
    postSyncQueue.clear();
    scriptQueue.clear();
    ticks.clear();
    // The extension hears of the end twice: here, with the engine still alive, and through
    // `runtimeGone` once context and runtime are destroyed. It is released only after that.
    if (extension) extension->engineStopping();  // 6
    auto handleSteps = scope.takeSteps(ScriptScope::Stage::Handles);  // 7
    for (auto& step : handleSteps) {
        if (step) step();
    }
    // Also run for a context that never started, which may have been made without hooks.
    if (const ScriptScopeId ended = scope.runtimeId()) {
        if (const auto forget = contextHooks().forgetScope) forget(ended);
    }
    scope.endRuntime();
    scope.takeStartSteps();  // registered for a start that did not come
    // 8. After the queues: a release task dropped unrun frees its value as it goes.
    callbackRefRegistry->releaseAll();
    // QuickJS requires a context to be freed before its runtime. The raw pointers are then nulled,
    // so `hasContext` turns false and `processPendingJobsOnly` returns early.
    context.reset();  // 9
    runtime.reset();
    jsContext = nullptr;
    jsRuntime = nullptr;
    if (extension) {  // 10
        extension->runtimeGone();
        extension.reset();
    }
    callbacks.clear();
    handleSteps.clear();
}

// Stays true after the loop has ended until `finishScriptStop` joins the thread, which is why
// `executePendingJobs` also looks at `scriptThreadFinished`.
bool Scripting::isScriptThreadRunning() {
    std::lock_guard lock(stateMutex);
    return scriptThreadRunning;
}

// ---- thread identity ----

bool Scripting::isMainThread() const { return std::this_thread::get_id() == mainThreadId; }

bool Scripting::isNativeThread() { return std::this_thread::get_id() == nativeThreadId.load(); }

bool Scripting::isScriptThread() { return std::this_thread::get_id() == scriptThreadId.load(); }

std::thread::id Scripting::currentScriptThreadId() { return scriptThreadId.load(); }

void Scripting::setScriptThreadId(std::thread::id id) { scriptThreadId.store(id); }

std::string Scripting::threadIdText(std::thread::id id) {
    std::ostringstream out;
    out << id;
    return out.str();
}

bool Scripting::verifyScriptThread(const char* what) {
    const std::thread::id expected = currentScriptThreadId();
    const std::thread::id current = std::this_thread::get_id();
    if (expected == std::thread::id{} || expected == current) return true;
    Logger::error(std::string("QuickJS thread violation in ") + what + ": current=" + threadIdText(current) +
                  " expected=" + threadIdText(expected));
    return false;
}

bool Scripting::diagnosticsEnabled() {
    // The environment is read once, at the first call; later changes have no effect. Other
    // spellings, such as "True" or "yes", leave diagnostics off.
    static const bool enabled = [] {
        const char* value = std::getenv("PIRN_SCRIPT_THREAD_DIAGNOSTICS");
        if (!value) return false;
        const std::string text(value);
        return text == "1" || text == "true" || text == "TRUE";
    }();
    return enabled;
}

// ---- script clock ----

void Scripting::updateScriptTimeMs(double ms) {
    // The offset lets `scriptTimeNowMs` run on between updates: at steady time 5000 with `ms` 1200
    // it is 3800, so at steady time 5010 script time reads 1210.
    if (mainThreadWakeSet) clockOffsetMs = steadyMs() - ms;
    scriptTimeMs = ms;
    double next = nextTimerFireMs.load();
    while (ms >= next) {
        // Swapping the due time for infinity claims the batch, so one due time gives one wake.
        // When the exchange fails, `next` is reloaded and compared again, as a timer change may
        // have moved it past `ms`.
        if (nextTimerFireMs.compare_exchange_weak(next, Infinity)) {
            {
                // Set under the mutex the loop's wait condition is tested with; otherwise the wake
                // could fall between that test and the sleep and be lost.
                std::lock_guard lock(stateMutex);
                timersDue = true;
                timerFireTimeMs = ms;
            }
            wakeScriptThread();
            break;
        }
    }
}

double Scripting::scriptTimeNowMs() {
    if (mainThreadWakeSet) return steadyMs() - clockOffsetMs.load();
    return scriptTimeMs;
}

void Scripting::setMainThreadWakeCallback(std::function<void()> fn) {
    {
        std::lock_guard lock(wakeMutex);
        mainThreadWake = std::move(fn);
        mainThreadWakeSet = static_cast<bool>(mainThreadWake);
    }
    // Feeding the current time in again computes the clock offset now that the flag is set;
    // without it `scriptTimeNowMs` would use a stale offset until the next update.
    updateScriptTimeMs(scriptTimeMs);
}

void Scripting::wakeMainThread() {
    if (!mainThreadWakeSet) return;
    std::function<void()> wake;
    {
        std::lock_guard lock(wakeMutex);
        // The callback is copied and called outside `wakeMutex`, so it may itself replace the
        // callback without deadlock.
        wake = mainThreadWake;
    }
    if (wake) wake();
}

// Takes no lock, so the caller must first have changed what the loop waits for, under the lock
// that guards it.
void Scripting::wakeScriptThread() { scriptWake.notify_one(); }

}  // namespace Orvek
