#include "modules/NetworkSendBatch.hpp"

#include "boards/BoardRuntime.hpp"
#include "core/Logger.hpp"
#include "scripting/QueuedTaskCount.hpp"

namespace Module::NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;

constexpr std::size_t FirstCapacity = 64;

}  // namespace

qjs::Value SendBatcher::send(std::uint32_t id, std::string topic, std::string payload) {
    std::uint64_t promiseId = 0;
    qjs::Value promise = scripting.createPendingPromise(&promiseId);
    if (open && Orvek::nativeTasksQueuedByThisThread() == openMark) {
        std::lock_guard lock(open->mutex);
        if (!open->taken) {
            open->items.push_back({promiseId, id, std::move(topic), std::move(payload)});
            return promise;
        }
    }
    auto batch = std::make_shared<Batch>();
    batch->items.reserve(FirstCapacity);
    batch->items.push_back({promiseId, id, std::move(topic), std::move(payload)});
    open.reset();
    scripting.enqueueAsyncFor(
        promiseId,
        [batch, &board = board] {
            run(*batch, board);
            return AsyncResult::success();
        },
        {}, [batch](Orvek::Scripting& s, std::uint64_t, const AsyncResult& result) { settle(s, *batch, result); });
    open = std::move(batch);
    openMark = Orvek::nativeTasksQueuedByThisThread();
    return promise;
}

// The texts stay for the script thread to free with the batch: freeing them here would
// contend for the allocator's lock of the thread that made them.
void SendBatcher::run(Batch& batch, Velmoradin::BoardRuntime& board) {
    {
        std::lock_guard lock(batch.mutex);
        batch.taken = true;
    }
    for (Item& item : batch.items) {
        if (item.topic.empty()) {
            item.error = TopicEmpty;
        } else if (!board.getNetwork().sendScriptMessage(item.connectionId, item.topic, item.payload)) {
            item.error = SendFailed;
        }
    }
}

// A call refused or cancelled as a whole (the board is stopping) fails every message of
// it alike; otherwise each settles with its own result.
void SendBatcher::settle(Orvek::Scripting& scripting, Batch& batch, const AsyncResult& result) {
    {
        std::lock_guard lock(batch.mutex);
        batch.taken = true;
    }
    for (const Item& item : batch.items) {
        try {
            if (!result.ok) {
                scripting.settlePendingPromise(item.promiseId, result, {});
            } else if (item.error) {
                scripting.settlePendingPromise(item.promiseId, AsyncResult::failure(item.error), {});
            } else {
                scripting.settlePendingPromise(item.promiseId, AsyncResult::success(true), {});
            }
        } catch (...) {
            // One promise that cannot settle must not leave the others of the batch pending.
            Logger::error("Failed to settle network send promise id " + std::to_string(item.promiseId));
            scripting.rejectPendingPromise(item.promiseId, scripting.getContext().undefined());
        }
    }
}

}  // namespace Module::NetworkExports
