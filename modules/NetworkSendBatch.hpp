#pragma once
// The "send" export's hand-off: script messages sent one after another travel to the
// engine thread together. The first call queues one native call; the calls after it join
// that call while it is still the last task queued and the engine thread has not taken
// it, which is where each of them would otherwise have been queued on its own. The engine
// thread sends them in call order, and their promises settle from one completion, in
// call order, each with its own result. A script that sends a window of messages in one
// turn thus costs one queued task, one wake and one flush for the window.
//
// Threads: `send` and the completion run on the board's script thread, the queued call on
// the board's engine thread. Each batch's mutex guards its items and its `taken` flag;
// once `taken` is set the items are only read and written by whoever set it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "scripting/Scripting.hpp"

namespace Velmoradin {
class BoardRuntime;
}

namespace Module::NetworkExports {

inline constexpr const char* TopicEmpty = "Topic cannot be empty";
inline constexpr const char* SendFailed = "Failed to send network message";

class SendBatcher {
public:
    SendBatcher(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board) : scripting(scripting), board(board) {}
    // Script thread: the promise of one message to connection `id`.
    qjs::Value send(std::uint32_t id, std::string topic, std::string payload);

private:
    struct Item {
        std::uint64_t promiseId = 0;
        std::uint32_t connectionId = 0;
        std::string topic;
        std::string payload;
        const char* error = nullptr;  // after the send: why it failed, or null
    };
    struct Batch {
        std::mutex mutex;
        std::vector<Item> items;
        bool taken = false;  // the engine thread runs it, or it was refused: no more items
    };

    static void run(Batch& batch, Velmoradin::BoardRuntime& board);
    static void settle(Orvek::Scripting& scripting, Batch& batch, const Orvek::Scripting::AsyncResult& result);

    Orvek::Scripting& scripting;
    Velmoradin::BoardRuntime& board;
    std::shared_ptr<Batch> open;  // the batch calls may still join
    std::uint64_t openMark = 0;   // this thread's count of queued tasks once it was queued
};

}  // namespace Module::NetworkExports
