#pragma once
// Script functions held by native code on other threads.
//
// A `CallbackRef` keeps one script value alive while engine-thread handlers and queued
// script-thread tasks hold copies of it. The value is read and freed only on the script
// thread: the last copy dropped elsewhere while the script thread runs queues a labelled
// task that frees it there. Once the script thread has stopped, the releasing thread
// frees the value itself.
//
// Tear-down: every live reference is registered with its Scripting's `CallbackRefRegistry`.
// When the Scripting clears its state it frees the values still held (by entities that
// were never reaped, by release tasks that never ran) before it frees the runtime; copies
// dropped after that only give back their holder and never touch the runtime.
//
// Threads: copies may be made and dropped on any thread (the count is atomic); the value
// itself belongs to the script thread. The registry's mutex is never held while a script
// value is freed or a task is queued.
#include <memory>
#include <mutex>
#include <string>

#include "scripting/Binding.hpp"

namespace Orvek {

class Scripting;

using CallbackRef = std::shared_ptr<const qjs::Value>;

inline constexpr const char* DefaultCallbackReleaseTask = "entity.releaseCallback";

// Script thread. Takes the value (the caller's is left empty); nothing checks that it is
// callable. `releaseTaskName` (the default name when null or empty) labels the release
// task; it must be a literal, as queued tasks keep it.
CallbackRef makeThreadSafeCallbackRef(Scripting& scripting, qjs::Value function, const char* releaseTaskName);

class CallbackRefRegistry : public std::enable_shared_from_this<CallbackRefRegistry> {
public:
    struct Holder;

    explicit CallbackRefRegistry(Scripting& owner) : owner(&owner) {}
    CallbackRefRegistry(const CallbackRefRegistry&) = delete;
    CallbackRefRegistry& operator=(const CallbackRefRegistry&) = delete;

    // Runs when the last copy of a reference is dropped, on whichever thread that is.
    void release(Holder* holder) noexcept;
    // Frees the value of every reference still held; the runtime must still exist.
    void releaseAll();
    // The Scripting is going away; later releases only delete their holders.
    void detachOwner();
    std::size_t liveCount();

private:
    friend CallbackRef makeThreadSafeCallbackRef(Scripting&, qjs::Value, const char*);
    struct PendingRelease;

    void link(Holder* holder);
    // Unlinks and frees at once; the holder is gone afterwards.
    void finish(Holder* holder) noexcept;

    std::mutex mutex;
    Scripting* owner;
    Holder* first = nullptr;
    std::size_t count = 0;
};

}  // namespace Orvek
