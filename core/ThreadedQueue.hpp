/*
 * Each operation takes a read or write turn, touches the deque with the mutex released, then gives
 * the turn back. The begin and end calls must pair up, or the other side waits for good. Steady
 * writing can hold readers off indefinitely.
 */
#pragma once
// FIFO queue shared between threads with a writer-preferring readers-writer turn:
// a reader never starts while a writer is pending.
//
// Threads: any. `mutex` guards the counters; the turn discipline guards `items`.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace threaded {

template <typename T>
class queue {
public:
    // The answer may be out of date once returned; a consumer should call `pop` and test its
    // result.
    bool empty() {
        beginRead();
        const bool result = items.empty();
        endRead();
        return result;
    }

    void push(T value) {
        beginWrite();
        items.push_back(std::move(value));
        endWrite();
    }

    // Never waits for an item: an empty queue gives nullopt.
    std::optional<T> pop() {
        beginWrite();
        std::optional<T> result;
        if (!items.empty()) {
            result.emplace(std::move(items.front()));
            items.pop_front();
        }
        endWrite();
        return result;
    }

private:
    void beginRead() {
        std::unique_lock lock(mutex);
        readersCv.wait(lock, [this] { return pendingWriters == 0; });
        ++activeReaders;
    }
    void endRead() {
        std::lock_guard lock(mutex);
        --activeReaders;
        writersCv.notify_one();
    }
    void beginWrite() {
        std::unique_lock lock(mutex);
        // Counted before waiting, so new readers hold back while current ones finish. The count
        // includes the active writer until `endWrite`.
        ++pendingWriters;
        writersCv.wait(lock, [this] { return activeReaders == 0 && writerActive == 0; });
        writerActive = 1;
    }
    void endWrite() {
        std::lock_guard lock(mutex);
        --pendingWriters;
        writerActive = 0;
        if (pendingWriters <= 0) {
            readersCv.notify_all();
        } else {
            writersCv.notify_one();
        }
    }

    std::mutex mutex;
    std::condition_variable readersCv;
    std::condition_variable writersCv;
    int activeReaders = 0;
    int pendingWriters = 0;
    int writerActive = 0;
    std::deque<T> items;
};

}  // namespace threaded
