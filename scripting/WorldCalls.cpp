// World calls: run at once, or gathered per script pass into one native task.
#include "scripting/WorldCalls.hpp"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "scripting/GuardedRun.hpp"
#include "scripting/ResourceRoad.hpp"

namespace Orvek {
namespace {

using AsyncResult = Scripting::AsyncResult;

using ResourceRoad::OperationCancelled;
using ResourceRoad::RequestCancelled;

struct WorldCall {
    std::uint64_t id = 0;
    Scripting::AsyncTask task;
};

// A context's calls waiting for the end of its pass, and how many of its calls are not
// settled yet (gathered or on the native thread): while any is, none runs at once.
struct Batch {
    std::vector<WorldCall> calls;
    std::uint64_t unsettled = 0;
};

// Script thread; an entry goes once its calls have all settled.
thread_local std::unordered_map<const Scripting*, Batch> batches;

// Script thread, as each call's completion is taken.
void settleWorldCall(Scripting& scripting, std::uint64_t id, const AsyncResult& result) {
    if (const auto found = batches.find(&scripting); found != batches.end()) {
        Batch& batch = found->second;
        if (batch.unsettled > 0) --batch.unsettled;
        if (batch.unsettled == 0 && batch.calls.empty()) batches.erase(found);
    }
    scripting.settlePendingPromise(id, result, {});
}

const std::shared_ptr<Scripting::AsyncHandlers>& settleHandlers() {
    static const auto handlers = std::make_shared<Scripting::AsyncHandlers>(Scripting::AsyncHandlers{{}, settleWorldCall});
    return handlers;
}

// Native thread, within a drain (which holds the native task lock and hands the
// completions over together when it ends).
void runWorldCalls(Scripting& scripting, std::vector<WorldCall>& calls) {
    for (WorldCall& call : calls) {
        AsyncResult result = scripting.processThreadTasksOpen()
                                 ? runCaught<AsyncResult>(call.task, ResourceRoad::CallFailed)
                                 : AsyncResult::failure(OperationCancelled);
        scripting.enqueuePromiseCompletion(call.id, std::move(result), settleHandlers());
    }
}

}  // namespace

std::optional<qjs::Value> runWorldTaskAtOnce(Scripting& scripting, Scripting::TaskRef task) {
    const auto found = batches.find(&scripting);
    if (found != batches.end() && found->second.unsettled != 0) return std::nullopt;
    return scripting.runAsyncTaskAtOnce(task);
}

qjs::Value enqueueAsyncWorldTask(Scripting& scripting, Scripting::AsyncTask task) {
    if (auto settled = runWorldTaskAtOnce(scripting, task)) return std::move(*settled);
    std::uint64_t id = 0;
    qjs::Value promise = scripting.createPendingPromise(&id);
    if (!scripting.processThreadTasksOpen()) {
        scripting.enqueuePromiseCompletion(id, AsyncResult::failure(RequestCancelled), {});
        return promise;
    }
    Batch& batch = batches[&scripting];
    batch.calls.push_back({id, std::move(task)});
    ++batch.unsettled;
    if (!inScriptPass(scripting)) flushWorldCalls(scripting);
    return promise;
}

void flushWorldCalls(Scripting& scripting) {
    if (batches.empty()) return;
    const auto found = batches.find(&scripting);
    if (found == batches.end() || found->second.calls.empty()) return;
    auto calls = std::make_shared<std::vector<WorldCall>>(std::move(found->second.calls));
    found->second.calls.clear();
    // Queuing it comes back here with nothing left to send.
    scripting.enqueueMainThreadTask([&scripting, calls] { runWorldCalls(scripting, *calls); });
}

}  // namespace Orvek
