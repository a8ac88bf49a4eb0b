// The enqueueAsync family: native work for a promise, run on the native thread (main
// or post-sync queue) or the process thread, delivered back as one completion.
#include "core/Logger.hpp"
#include "native/ThreadScopes.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

constexpr const char* NativeRejected = "Native request rejected: runtime is closing";
constexpr const char* NativeCancelled = "Native request cancelled: runtime is closing";
constexpr const char* PresentationRejected = "Presentation request rejected: runtime is closing";
constexpr const char* PresentationCancelled = "Presentation request cancelled: runtime is closing";
constexpr const char* ResourceRequestCancelled = "Resource request cancelled: runtime is closing";
constexpr const char* ResourceOperationCancelled = "Resource operation cancelled: runtime is closing";

using AsyncResult = Scripting::AsyncResult;

// Runs a task with both thread scopes set to `scope`, restoring the caller's afterwards.
AsyncResult runInScope(void* scope, const Scripting::AsyncTask& task, const char* unknownFailure) {
    void* previousRenderable = orvek_renderable_get_thread_scope();
    void* previousUi = getUiProviderThreadScope();
    orvek_renderable_set_thread_scope(scope);
    setUiProviderThreadScope(scope);
    AsyncResult result;
    try {
        result = task();
    } catch (const std::exception& error) {
        result = AsyncResult::failure(error.what());
    } catch (...) {
        result = AsyncResult::failure(unknownFailure);
    }
    orvek_renderable_set_thread_scope(previousRenderable);
    setUiProviderThreadScope(previousUi);
    return result;
}

// Most calls carry neither a converter nor a completion callback: those share nothing.
std::shared_ptr<Scripting::AsyncHandlers> sharedHandlers(Scripting::Converter converter,
                                                         Scripting::Completion completion) {
    if (!converter && !completion) return nullptr;
    return std::make_shared<Scripting::AsyncHandlers>(Scripting::AsyncHandlers{std::move(converter), std::move(completion)});
}

AsyncResult runUnscoped(const Scripting::AsyncTask& task) {
    try {
        return task();
    } catch (const std::exception& error) {
        return AsyncResult::failure(error.what());
    } catch (...) {
        return AsyncResult::failure("Native resource operation failed");
    }
}

}  // namespace

void Scripting::enqueueAsyncNative(bool postSync, const char* caller, std::uint64_t id, AsyncTask task,
                                   Converter converter, Completion completion) {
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
    countEngineQueued(id);
    pushNativeTask(postSync, NativeTask{{}, std::move(task), std::move(handlers), id});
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
void Scripting::flushFinishedCalls() {
    if (finishedCalls.empty()) return;
    bool wasEmpty;
    {
        std::lock_guard state(stateMutex);
        std::lock_guard lock(completionsMutex);
        wasEmpty = promiseCompletions.empty();
        for (PromiseCompletion& completion : finishedCalls) promiseCompletions.push_back(std::move(completion));
    }
    finishedCalls.clear();
    if (wasEmpty) wakeScriptThread();
}

void Scripting::enqueueAsyncFor(std::uint64_t id, AsyncTask task, Converter converter, Completion completion) {
    enqueueAsyncNative(false, "enqueueAsyncFor", id, std::move(task), std::move(converter), std::move(completion));
}

void Scripting::enqueueAsyncForPostSync(std::uint64_t id, AsyncTask task, Converter converter, Completion completion) {
    enqueueAsyncNative(true, "enqueueAsyncForPostSync", id, std::move(task), std::move(converter),
                       std::move(completion));
}

void Scripting::enqueueAsyncForProcess(std::uint64_t id, AsyncTask task, Converter converter, Completion completion) {
    verifyScriptThread("enqueueAsyncForProcess");
    auto handlers = sharedHandlers(std::move(converter), std::move(completion));
    auto run = [this, id, task = std::move(task), handlers] {
        AsyncResult result = processTasksOpen ? runInScope(this, task, "Native presentation exception")
                                              : AsyncResult::failure(PresentationCancelled);
        enqueuePromiseCompletion(id, std::move(result), handlers);
    };
    auto cancel = [this, id, handlers] {
        enqueuePromiseCompletion(id, AsyncResult::failure(PresentationCancelled), handlers);
    };
    if (!enqueueProcessThreadTask(std::move(run), std::move(cancel))) {
        enqueuePromiseCompletion(id, AsyncResult::failure(PresentationRejected), handlers);
    }
}

qjs::Value Scripting::enqueueAsyncTask(AsyncTask task, Converter converter) {
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    enqueueAsyncFor(id, std::move(task), std::move(converter), {});
    return promise;
}

qjs::Value Scripting::enqueueAsyncLookup(AsyncTask task, Converter converter) {
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id, false);
    enqueueAsyncFor(id, std::move(task), std::move(converter), {});
    return promise;
}

qjs::Value Scripting::enqueueAsyncTaskPostSync(AsyncTask task, Converter converter) {
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    enqueueAsyncForPostSync(id, std::move(task), std::move(converter), {});
    return promise;
}

qjs::Value Scripting::enqueueAsyncProcessTask(AsyncTask task, Converter converter) {
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    enqueueAsyncForProcess(id, std::move(task), std::move(converter), {});
    return promise;
}

qjs::Value Scripting::enqueueAsyncResourceTask(AsyncTask stage1, AsyncTask stage2, AsyncTask stage3, Converter converter) {
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    countEngineQueued(id);
    auto done = promiseCompletion(id, sharedHandlers(std::move(converter), {}));

    auto step3 = [this, done, stage3 = std::move(stage3)] {
        if (!processTasksOpen) {
            done(AsyncResult::failure(ResourceOperationCancelled));
            return;
        }
        done(runUnscoped(stage3));
    };
    const bool processStage = static_cast<bool>(stage2);
    auto step2 = [this, done, stage2 = std::move(stage2), step3 = std::move(step3)]() mutable {
        if (!stage2) return step3();  // nothing to load: the commit follows on the native thread
        AsyncResult result = runInScope(this, stage2, "Native resource operation failed");
        if (!result.ok) {
            done(std::move(result));
            return;
        }
        enqueueMainThreadTask(std::move(step3));
    };
    auto step1 = [this, done, stage1 = std::move(stage1), step2 = std::move(step2), processStage]() mutable {
        if (!processTasksOpen) {
            done(AsyncResult::failure(ResourceRequestCancelled));
            return;
        }
        AsyncResult result = runUnscoped(stage1);
        if (!result.ok) {
            done(std::move(result));
            return;
        }
        if (!processStage) return step2();
        auto cancel = [done] { done(AsyncResult::failure(ResourceOperationCancelled)); };
        if (!enqueueProcessThreadTask(std::move(step2), cancel)) cancel();
    };
    enqueueMainThreadTask(std::move(step1));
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
std::optional<Scripting::AsyncResult> Scripting::runIfNativeIdle(const AsyncTask& task) {
    std::lock_guard lock(nativeTasksMutex);
    if (nativeDraining || !mainTasks.empty() || !postSyncTasks.empty()) return std::nullopt;
    return runUnscoped(task);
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
        if (value) {
            JSValue functions[2];
            const JSValue promise = JS_NewPromiseCapability(jsContext, functions);
            if (JS_IsException(promise)) throw qjs::exception(jsContext);
            qjs::Value owned(jsContext, promise);
            const qjs::Value resolve(jsContext, functions[0]);
            const qjs::Value reject(jsContext, functions[1]);
            JSValueConst arguments[] = {value->raw()};
            const JSValue called = JS_Call(jsContext, resolve.raw(), JS_UNDEFINED, 1, arguments);
            if (JS_IsException(called)) throw qjs::exception(jsContext);
            JS_FreeValue(jsContext, called);
            return owned;
        }
    }
    // A conversion that failed is made again under the pending record, which rejects with
    // the engine's error as a queued call's would.
    std::uint64_t id = 0;
    qjs::Value promise = createPendingPromise(&id);
    settlePendingPromise(id, result, {});
    return promise;
}

}  // namespace Orvek
