#pragma once
// The board messages waiting for one script context. They are counted so that a sender
// cannot grow a slow receiver's queue without limit: with `MaxMessages` messages or
// `MaxBytes` bytes of payload waiting, `reserve` refuses. Closing the mailbox (a stop)
// refuses new messages and turns those still queued into no-ops, so a stopping board
// does not first work through its backlog.
//
// Threads: senders reserve on their own script threads; a message gives its place back
// when it is destroyed, on the receiver's script thread after it ran or wherever its
// queue is cleared. The counts are atomics shared with the messages, so a message may
// outlive its mailbox.
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

namespace Velmoradin {

class Mailbox {
    // Senders and the receiver write the counts on every message; `closed`, which the
    // receiver reads on every message, keeps a cache line of its own.
    struct Counts {
        alignas(64) std::atomic<std::size_t> messages{0};
        std::atomic<std::size_t> bytes{0};
        alignas(64) std::atomic<bool> closed{false};
    };

public:
    static constexpr std::size_t MaxMessages = 10'000;
    static constexpr std::size_t MaxBytes = std::size_t{64} << 20;

    class Message {
    public:
        Message(std::shared_ptr<Counts> counts, std::string eventName, std::string jsonText);
        ~Message();
        Message(const Message&) = delete;
        Message& operator=(const Message&) = delete;

        // True once the mailbox was closed: the receiver is stopping.
        bool isDropped() const { return counts->closed.load(std::memory_order_relaxed); }

        const std::string eventName;
        const std::string jsonText;

    private:
        std::shared_ptr<Counts> counts;
    };

    // A message holding its place in the counts, or null when the mailbox is full or closed.
    std::shared_ptr<const Message> reserve(std::string eventName, std::string jsonText);
    void open() { counts->closed = false; }
    void close() { counts->closed = true; }
    std::size_t waiting() const { return counts->messages.load(); }

private:
    std::shared_ptr<Counts> counts = std::make_shared<Counts>();
};

}  // namespace Velmoradin
