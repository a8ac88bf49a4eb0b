#pragma once
// The board messages waiting for one script context. They are counted so that a sender
// cannot grow a slow receiver's queue without limit: with `MaxMessages` messages or
// `MaxBytes` bytes of payload waiting, `post` refuses. Closing the mailbox (a stop)
// refuses new messages and turns those still queued into no-ops, so a stopping board
// does not first work through its backlog.
//
// Messages travel in batches: one script task ("board.post") carries every message
// posted while it waits as the last task of the receiver's queue with no pass begun
// since it was queued, back to back in one buffer. A message thus runs exactly where a
// task of its own would have run, but a sender posting many in a turn costs the
// receiver one task, one buffer and one wake per batch rather than per message. The
// receiver parses each message and raises its event in turn.
//
// Threads: senders post on their own script threads (or any thread); a batch runs on the
// receiver's script thread. `Shared::mutex` guards `open`, `openEpoch` and `spare`, and a
// batch's buffer while it is open; the counts are atomics. Lock order: a sender takes
// `Shared::mutex` alone, never with a script context's queue locks. Batches share
// `Shared` with the mailbox, so a batch may outlive it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Orvek {
class Scripting;
}

namespace Velmoradin {

class Mailbox {
public:
    static constexpr std::size_t MaxMessages = 10'000;
    static constexpr std::size_t MaxBytes = std::size_t{64} << 20;
    // A batch this many messages long wakes its receiver at once, whatever wake it was
    // owed later: a long sending turn does not leave the receiver idle and its queue full.
    static constexpr std::uint32_t WakeEvery = 64;

    class Batch;
    struct Shared;

    Mailbox();
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // Queues the event `eventName` with the JSON text `jsonText` for `receiver`; false when
    // the mailbox is full or closed. Called on the receiver's own script thread
    // (`onReceiverThread`), the message runs before this returns.
    bool post(Orvek::Scripting& receiver, std::string_view eventName, std::string_view jsonText, bool onReceiverThread);
    void open();
    void close();
    std::size_t waiting() const;

private:
    bool reserve(std::size_t size);

    std::shared_ptr<Shared> shared;
};

}  // namespace Velmoradin
