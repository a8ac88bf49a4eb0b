#include "boards/Mailbox.hpp"

#include <cstring>

#include "scripting/JsonText.hpp"
#include "scripting/Scripting.hpp"

namespace Velmoradin {

struct Mailbox::Shared {
    // Senders and the receiver write the counts on every message; `closed`, which the
    // receiver reads on every message, and the batch lock keep cache lines of their own.
    alignas(64) std::atomic<std::size_t> messages{0};
    std::atomic<std::size_t> bytes{0};
    alignas(64) std::atomic<bool> closed{false};
    alignas(64) std::mutex mutex;
    Batch* open = nullptr;      // the batch senders may add to; its task is queued and has not started
    std::uint64_t openEpoch = 0;  // the receiver's queue epoch just after `open` was queued; 0 until known
    std::string spare;          // a buffer a finished batch left for the next one

    void release(std::size_t count, std::size_t size) {
        if (count == 0) return;
        messages.fetch_sub(count);
        bytes.fetch_sub(size);
    }
};

namespace {

// Messages are stored as [name size][text size][name][text], sizes in host order.
using Size = std::uint32_t;
// The receiver gives places back this many messages at a time (and at the batch's end),
// rather than touching the counts' cache line once per message.
constexpr std::uint32_t ReleaseEvery = 32;
// A larger buffer is freed with its batch rather than kept for the next.
constexpr std::size_t MaxSpareBytes = std::size_t{256} << 10;
constexpr const char* TaskLabel = "board.post";

struct MessageView {
    std::string_view name;
    std::string_view text;
};

// One message: parsed and raised as its event.
void runMessage(Orvek::Scripting& receiver, const void* payload) {
    const auto& message = *static_cast<const MessageView*>(payload);
    JSContext* ctx = receiver.getJSContext();
    JSValue parsed = Orvek::JsonText::parse(ctx, message.text, "<board-event>");
    if (JS_IsException(parsed)) {
        Orvek::Scripting::printJSException(ctx);
        return;
    }
    receiver.trigger(std::string(message.name), qjs::Value(ctx, parsed));
}

}  // namespace

class Mailbox::Batch {
public:
    explicit Batch(std::shared_ptr<Shared> state) : shared(std::move(state)) {}
    ~Batch() {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->open == this) shared->open = nullptr;  // dropped with its queue
        }
        shared->release(count - released, textBytes - releasedBytes);
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Under `shared->mutex` while the batch is open.
    void append(std::string_view name, std::string_view text) {
        const Size sizes[2] = {static_cast<Size>(name.size()), static_cast<Size>(text.size())};
        bytes.append(reinterpret_cast<const char*>(sizes), sizeof sizes);
        bytes.append(name);
        bytes.append(text);
        ++count;
        textBytes += text.size();
    }

    // Receiver: closes the batch to senders, then runs its messages in order, each giving
    // its place back once it ran; a closed mailbox skips the rest.
    void deliver(Orvek::Scripting& receiver) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->open == this) shared->open = nullptr;
        }
        const char* p = bytes.data();
        const char* const end = p + bytes.size();
        std::uint32_t done = 0;
        std::size_t doneBytes = 0;
        while (p != end && !shared->closed.load(std::memory_order_relaxed)) {
            Size sizes[2];
            std::memcpy(sizes, p, sizeof sizes);
            p += sizeof sizes;
            const std::string_view name(p, sizes[0]);
            const std::string_view text(p + sizes[0], sizes[1]);
            p += sizes[0] + sizes[1];
            // As a task of its own would run it: a failure is reported and the messages
            // after it still run.
            const MessageView message{name, text};
            receiver.runPayloadCall(runMessage, &message, TaskLabel);
            ++done;
            doneBytes += text.size();
            if (done % ReleaseEvery == 0) releaseUpTo(done, doneBytes);
        }
        releaseUpTo(done, doneBytes);
        if (bytes.capacity() <= MaxSpareBytes) {
            bytes.clear();
            std::lock_guard lock(shared->mutex);
            if (shared->spare.capacity() == 0) shared->spare.swap(bytes);
        }
    }

    static void run(Orvek::Scripting& receiver, const void* payload) {
        // Made mutable by `post`; the queue hands it over as const.
        const_cast<Batch*>(static_cast<const Batch*>(payload))->deliver(receiver);
    }

    std::uint32_t size() const { return count; }

    const std::shared_ptr<Shared> shared;
    std::string bytes;

private:
    void releaseUpTo(std::uint32_t done, std::size_t doneBytes) {
        shared->release(done - released, doneBytes - releasedBytes);
        released = done;
        releasedBytes = doneBytes;
    }

    std::uint32_t count = 0;
    std::size_t textBytes = 0;
    std::uint32_t released = 0;
    std::size_t releasedBytes = 0;
};

Mailbox::Mailbox() : shared(std::make_shared<Shared>()) {}

Mailbox::~Mailbox() = default;

void Mailbox::open() { shared->closed = false; }

void Mailbox::close() { shared->closed = true; }

std::size_t Mailbox::waiting() const { return shared->messages.load(); }

bool Mailbox::reserve(std::size_t size) {
    // Take the places first and give them back on refusal: concurrent senders can never
    // push the counts past their bounds together.
    if (shared->messages.fetch_add(1) >= MaxMessages) {
        shared->messages.fetch_sub(1);
        return false;
    }
    if (size > MaxBytes || shared->bytes.fetch_add(size) > MaxBytes - size) {
        if (size <= MaxBytes) shared->bytes.fetch_sub(size);
        shared->messages.fetch_sub(1);
        return false;
    }
    return true;
}

bool Mailbox::post(Orvek::Scripting& receiver, std::string_view eventName, std::string_view jsonText,
                   bool onReceiverThread) {
    if (shared->closed) return false;
    if (!reserve(jsonText.size())) return false;
    if (onReceiverThread) {
        Batch single(shared);
        single.append(eventName, jsonText);
        single.deliver(receiver);
        return true;
    }
    std::shared_ptr<Batch> fresh;
    bool wake = false;
    {
        std::lock_guard lock(shared->mutex);
        // The open batch takes the message only while a task of the message's own would
        // have run right behind it in the same pass.
        if (shared->open && shared->openEpoch != 0 && shared->openEpoch == receiver.scriptQueueEpoch()) {
            shared->open->append(eventName, jsonText);
            wake = shared->open->size() % WakeEvery == 0;
        } else {
            fresh = std::make_shared<Batch>(shared);
            fresh->bytes.swap(shared->spare);
            fresh->append(eventName, jsonText);
            shared->open = fresh.get();
            shared->openEpoch = 0;
        }
    }
    if (fresh) {
        const Batch* queued = fresh.get();
        const std::uint64_t epoch = receiver.enqueueScriptPayloadTask(Batch::run, std::move(fresh), TaskLabel);
        std::lock_guard lock(shared->mutex);
        // Only compared: the batch may have run and gone meanwhile.
        if (shared->open == queued) shared->openEpoch = epoch;
    } else if (wake) {
        receiver.wakeScriptThreadFromOutside();
    }
    return true;
}

}  // namespace Velmoradin
