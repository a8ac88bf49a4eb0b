// The enqueueAsync family: native work for a promise, run on the native thread (main
// or post-sync queue) or the process thread, delivered back as one completion.
#include <utility>

#include "core/Logger.hpp"
#include "scripting/ContextHooks.hpp"
#include "scripting/GuardedRun.hpp"
#include "scripting/ResourceRoad.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

constexpr const char* NativeRejected = "Native request rejected: runtime is closing";
constexpr const char* NativeCancelled = "Native request cancelled: runtime is closing";
constexpr const char* PresentationRejected = "Presentation request rejected: runtime is closing";
constexpr const char* PresentationCancelled = "Presentation request cancelled: runtime is closing";

using AsyncResult = Scripting::AsyncResult;

// Runs a task with both thread scopes set to `scope`, restoring the caller's afterwards.
// Tasks are also run for contexts that never started (and so were never checked for their
// hooks): those run without scopes.
AsyncResult runInScope(Scripting* scope, const Scripting::AsyncTask& task, const char* unknownFailure) {
    const ContextHooks& hooks = contextHooks();
    const SavedThreadScopes previous = hooks.enterThreadScope ? hooks.enterThreadScope(scope) : SavedThreadScopes{};
    AsyncResult result = runCaught<AsyncResult>(task, unknownFailure);
    if (hooks.restoreThreadScopes) hooks.restoreThreadScopes(previous);
    return result;
}

// Most calls carry neither a converter nor a completion callback: those share nothing.
std::shared_ptr<Scripting::AsyncHandlers> sharedHandlers(Scripting::Converter converter,
                                                         Scripting::Completion completion) {
    if (!converter && !completion) return nullptr;
    return std::make_shared<Scripting::AsyncHandlers>(Scripting::AsyncHandlers{std::move(converter), std::move(completion)});
}

// One call of the resource road: its stages and its pending promise, shared by the steps
// that carry it from thread to thread (one record, not a closure per step: the queues
// carry it as their payload). The three stages live and go together with the record, and
// with what it keeps for them, so they may share that state by address.
struct ResourceCall {
    std::shared_ptr<void> keep;  // first in, last out: it outlives the stages
    Scripting::AsyncTask stage1;
    Scripting::AsyncTask stage2;
    Scripting::AsyncTask stage3;
    ScriptScopeId scope;
    std::uint64_t id = 0;
    std::shared_ptr<Scripting::AsyncHandlers> handlers;
    bool done = false;  // read and set only under the scope's lock
};
// A call as the queues' steps carry it.
using ResourceCallPtr = std::shared_ptr<void>;
ResourceCall& callOf(const ResourceCallPtr& payload) { return *static_cast<ResourceCall*>(payload.get()); }

// Settles the call's promise once; nothing once its context has gone.
void finish(const ResourceCallPtr& payload, AsyncResult result) {
    ResourceCall& call = callOf(payload);
    ScriptScopes::withOwner(call.scope, [&](Scripting& owner) {
        if (call.done) return;
        call.done = true;
        // The record was made on the script thread, which lets it go once the promise is
        // settled: by then this thread's drain has dropped its own references.
        owner.enqueuePromiseCompletion(call.id, std::move(result), std::move(call.handlers), payload);
    });
}

// Process thread: the calls whose stage 2 ran in the current batch of `owner`'s process
// work, handed back to its native thread as one task when the batch ends.
class StepThreeBatch {
public:
    // `expected`: how many calls the batch may gather, all reserved at the first.
    StepThreeBatch(Scripting& owner, std::size_t expected)
        : owner(owner), previous(std::exchange(current, this)), expected(expected) {}
    ~StepThreeBatch();
    StepThreeBatch(const StepThreeBatch&) = delete;
    StepThreeBatch& operator=(const StepThreeBatch&) = delete;

    // The open batch of `scripting` on this thread, if any.
    static StepThreeBatch* of(const Scripting& scripting) {
        return current && &current->owner == &scripting ? current : nullptr;
    }
    void add(const ResourceCallPtr& call) {
        if (calls.empty()) calls.reserve(expected);
        calls.push_back(call);
    }

private:
    static thread_local StepThreeBatch* current;
    Scripting& owner;
    StepThreeBatch* const previous;
    const std::size_t expected;
    std::vector<ResourceCallPtr> calls;
};
thread_local StepThreeBatch* StepThreeBatch::current = nullptr;

// Native thread.
void resourceStep3(Scripting& scripting, const ResourceCallPtr& call) {
    if (!scripting.processThreadTasksOpen()) return finish(call, AsyncResult::failure(ResourceRoad::OperationCancelled));
    finish(call, runCaught<AsyncResult>(callOf(call).stage3, ResourceRoad::CallFailed));
}

// Process thread, or the native thread when there is nothing to load.
void resourceStep2(Scripting& scripting, const ResourceCallPtr& call) {
    if (!callOf(call).stage2) return resourceStep3(scripting, call);
    AsyncResult result = runInScope(&scripting, callOf(call).stage2, "Native resource operation failed");
    if (!result.ok) return finish(call, std::move(result));
    if (StepThreeBatch* batch = StepThreeBatch::of(scripting)) return batch->add(call);
    scripting.enqueueMainThreadStep(resourceStep3, call);
}

// Process thread: stage 2, or the call's end when the process queue closed before it ran.
void resourceProcessStep(Scripting& scripting, const ResourceCallPtr& call, bool cancelled) {
    if (cancelled) return finish(call, AsyncResult::failure(ResourceRoad::OperationCancelled));
    resourceStep2(scripting, call);
}

// Native thread.
void resourceStep1(Scripting& scripting, const ResourceCallPtr& call) {
    if (!scripting.processThreadTasksOpen()) return finish(call, AsyncResult::failure(ResourceRoad::RequestCancelled));
    AsyncResult result = runCaught<AsyncResult>(callOf(call).stage1, ResourceRoad::CallFailed);
    if (!result.ok) return finish(call, std::move(result));
    if (!callOf(call).stage2) return resourceStep2(scripting, call);
    if (!scripting.enqueueProcessThreadStep(resourceProcessStep, call)) {
        finish(call, AsyncResult::failure(ResourceRoad::OperationCancelled));
    }
}

StepThreeBatch::~StepThreeBatch() {
    current = previous;
    if (calls.empty()) return;
    Scripting& scripting = owner;
    auto gathered = std::make_shared<std::vector<ResourceCallPtr>>(std::move(calls));
    runGuarded([&] {
        scripting.enqueueMainThreadTask([&scripting, gathered] {
            for (const ResourceCallPtr& call : *gathered) runGuarded([&] { resourceStep3(scripting, call); }, "Resource commit");
        });
    }, "Resource hand-over");
}

}  // namespace

void Scripting::enqueueAsyncNative(bool postSync, const char* caller, std::uint64_t id, AsyncTask task,
                                   Converter converter, Completion completion, bool counted) {
    verifyScriptThread(caller);
    if (!task) {
        JS_ThrowTypeError(jsContext, "%s requires a callable", caller);
        throw qjs::exception(jsContext);
    }
    if (id == 0) {
        JS_ThrowTypeError(jsContext, "%s requires a correlation id", caller);
        throw qjs::exception(jsContext);
    }
    auto handlers = sharedHandlers(std::move(converter), std::move(completion));
    if (!processTasksOpen) {
        enqueuePromiseCompletion(id, AsyncResult::failure(NativeRejected), std::move(handlers));
        return;
    }
    if (!counted) countEngineQueued(id);
    pushNativeTask(postSync, NativeTask{{}, std::move(task), std::move(handlers), id, nullptr, {}});
}

// Native thread, from the drain of the main or post-sync queue.
void Scripting::runNativeCall(NativeTask& task, bool postSync) {
    AsyncResult result = processTasksOpen ? runInScope(this, task.call, "Native exception")
                                          : AsyncResult::failure(NativeCancelled);
    if (diagnosticsEnabled()) {
        Logger::debug(std::string(postSync ? "enqueueAsyncForPostSync" : "enqueueAsyncFor") +
                      " completed native task for id " + std::to_string(task.promiseId));
    }
    enqueuePromiseCompletion(task.promiseId, std::move(result), std::move(task.handlers));
}

// Native thread, after a drain: the completions it gathered join the queue under one
// lock with at most one wake.
void Scripting::flushFinishedCalls() { enqueuePromiseCompletions(finishedCalls); }

void Scripting::enqueueAsyncFor(std::uint64_t id, AsyncTask task, Converter converter, Completion completion) {
    enqueueAsyncNative(false, "enqueueAsyncFor", id, std::move(task), std::move(converter), std::move(completion));
}

void Scripting::enqueueAsyncForPostSync(std::uint64_t id, AsyncTask task, Converter converter, Completion completion) {
    enqueueAsyncNative(true, "enqueueAsyncForPostSync", id, std::move(task), std::move(converter),
                       std::move(completion));
}

// A call joins the pass's batch (or a batch of its own outside a pass): no closure is
// made around it, and the batch settles its calls' promises together.
void Scripting::enqueueAsyncForProcess(std::uint64_t id, AsyncTask task, Converter converter, Completion completion) {
    verifyScriptThread("enqueueAsyncForProcess");
    auto handlers = sharedHandlers(std::move(converter), std::move(completion));
    if (!processTasksOpen) {
        enqueuePromiseCompletion(id, AsyncResult::failure(PresentationRejected), std::move(handlers));
        return;
    }
    std::vector<ProcessCall> single;
    std::vector<ProcessCall>& batch = inScriptTurn() ? turnProcessCalls : single;
    batch.push_back({id, std::move(task), std::move(handlers), {}, nullptr, {}});
    flushProcessCalls(single);
}

// One task for the whole batch; a batch the queue no longer takes is cancelled as a
// closing queue cancels what it holds.
void Scripting::flushProcessCalls(std::vector<ProcessCall>& batch) {
    if (batch.empty()) return;
    const std::size_t size = batch.size();
    auto calls = std::make_shared<std::vector<ProcessCall>>(std::move(batch));
    batch.clear();
    // The next pass or drain is likely to queue as many: room for them now spares the list
    // its growing steps, large allocations that each make the allocator sort its free lists.
    if (size > 1) batch.reserve(size);
    auto cancel = [this, calls] { cancelProcessCalls(*calls); };
    if (!pushProcessThreadTask([this, calls] { runProcessCalls(*calls); }, cancel)) cancel();
}

// Process thread. The completions of consecutive calls are handed over together; those
// gathered so far go before a plain task runs, which may settle promises of its own.
void Scripting::runProcessCalls(std::vector<ProcessCall>& calls) {
    // The list is as long as the batch: kept for the next batch rather than freed, which
    // would hand the memory back to the system every frame only to ask for it again.
    thread_local std::vector<PromiseCompletion> spare;
    const StepThreeBatch stepThree(*this, calls.size());
    std::vector<PromiseCompletion> finished = std::move(spare);
    finished.reserve(calls.size());
    for (ProcessCall& call : calls) {
        if (call.id == 0) {
            enqueuePromiseCompletions(finished);
            if (call.step) {
                runGuarded([&] { call.step(*this, call.payload, false); }, "Presentation task");
            } else if (call.plain.run) {
                runGuarded(call.plain.run, "Presentation task");
            }
            continue;
        }
        AsyncResult result = processTasksOpen ? runInScope(this, call.task, "Native presentation exception")
                                              : AsyncResult::failure(PresentationCancelled);
        finished.push_back({call.id, std::move(result), std::move(call.handlers), {}});
    }
    enqueuePromiseCompletions(finished);
    spare = std::move(finished);
}

void Scripting::cancelProcessCalls(std::vector<ProcessCall>& calls) {
    for (ProcessCall& call : calls) {
        if (call.id != 0) {
            enqueuePromiseCompletion(call.id, AsyncResult::failure(PresentationCancelled), std::move(call.handlers));
        } else if (call.step) {
            runGuarded([&] { call.step(*this, call.payload, true); }, "Presentation task cancel");
        } else if (call.plain.cancel) {
            runGuarded(call.plain.cancel, "Presentation task cancel");
        }
    }
}

// A call that will be queued is counted as its promise is recorded; one refused (no task,
// a closed runtime) is left as createPendingPromise leaves it.
qjs::Value Scripting::enqueueAsyncCall(bool postSync, const char* caller, AsyncTask task, Converter converter) {
    verifyScriptThread(caller);
    const bool queued = task && processTasksOpen;
    std::uint64_t id = 0;
    qjs::Value promise = makePendingPromise(id, true, queued);
    enqueueAsyncNative(postSync, caller, id, std::move(task), std::move(converter), {}, queued);
    return promise;
}

qjs::Value Scripting::enqueueAsyncTask(AsyncTask task, Converter converter) {
    return enqueueAsyncCall(false, "enqueueAsyncFor", std::move(task), std::move(converter));
}

qjs::Value Scripting::enqueueAsyncTaskPostSync(AsyncTask task, Converter converter) {
    return enqueueAsyncCall(true, "enqueueAsyncForPostSync", std::move(task), std::move(converter));
}

qjs::Value Scripting::enqueueAsyncProcessTask(AsyncTask task, Converter converter) {
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    enqueueAsyncForProcess(id, std::move(task), std::move(converter), {});
    return promise;
}

qjs::Value Scripting::enqueueAsyncResourceTask(AsyncTask stage1, AsyncTask stage2, AsyncTask stage3, Converter converter,
                                                std::shared_ptr<void> keep) {
    // Process-thread work this pass queued before it goes first, as stage 2 may follow it soon.
    if (inScriptTurn()) flushProcessCalls(turnProcessCalls);
    verifyScriptThread("enqueueAsyncResourceTask");
    std::uint64_t id = 0;
    qjs::Value promise = makePendingPromise(id, true, true);
    auto call = std::make_shared<ResourceCall>(ResourceCall{std::move(keep), std::move(stage1), std::move(stage2),
                                                            std::move(stage3), scopeId(), id,
                                                            sharedHandlers(std::move(converter), {}), false});
    enqueueMainThreadStep(resourceStep1, std::move(call));
    return promise;
}

// Marks the pending promise `id` as waiting on the native queues: while any is, a call
// that could run at once waits its turn instead.
void Scripting::countEngineQueued(std::uint64_t id) {
    std::lock_guard lock(pendingPromisesMutex);
    const auto found = pendingPromises.find(id);
    if (found == pendingPromises.end() || found->second.engineQueued) return;
    found->second.engineQueued = true;
    ++queuedEngineCalls;
}

bool Scripting::readyToRunAtOnce() {
    return queuedEngineCalls == 0 && processTasksOpen && jsContext != nullptr && isScriptThread();
}

// The caller holds the world lock. With both native queues empty and no drained task
// running, nothing can start on the native thread before this lock is let go.
std::optional<Scripting::AsyncResult> Scripting::runIfNativeIdle(TaskRef task) {
    std::lock_guard lock(nativeTasksMutex);
    if (nativeDraining || !mainTasks.empty() || !postSyncTasks.empty()) return std::nullopt;
    return runCaught<AsyncResult>(task, ResourceRoad::CallFailed);
}

// A promise settled with `result`. A resolved one needs no record (nor the creation stack
// only a rejection shows); a rejection goes through the pending table as a queued one would.
qjs::Value Scripting::settledPromise(const AsyncResult& result) {
    if (result.ok) {
        std::optional<qjs::Value> value;
        try {
            value = asyncValueToJs(result);
        } catch (const qjs::exception&) {
            JS_FreeValue(jsContext, JS_GetException(jsContext));
        }
        if (value) return context->fulfilledPromise(value->raw());
    }
    // A conversion that failed is made again under the pending record, which rejects with
    // the engine's error as a queued call's would.
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    settlePendingPromise(id, result, {});
    return promise;
}

}  // namespace Orvek
