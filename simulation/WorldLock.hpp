#pragma once
// The lock of a simulation's world (Simulation.hpp states the rule it keeps): a shared
// mutex that, in builds with thread checks (debug and sanitizer builds), also knows which
// threads hold it, so that an operation can refuse a caller that does not. A release
// build keeps no such books: the lock is the bare mutex and the checks are empty.
//
// Threads: any. A thread that takes it lets go of it itself.
#include <shared_mutex>

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORADIN_THREAD_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORADIN_THREAD_CHECKS 1
#endif
#endif

#ifdef VELMORADIN_THREAD_CHECKS
#include <atomic>
#include <thread>
#endif

namespace Velmoradin {

class WorldLock {
public:
#ifdef VELMORADIN_THREAD_CHECKS
    static constexpr bool checked = true;
#else
    static constexpr bool checked = false;
#endif

    WorldLock() = default;
    WorldLock(const WorldLock&) = delete;
    WorldLock& operator=(const WorldLock&) = delete;

    // Exclusive (std::unique_lock) to change the world, shared (std::shared_lock) to read it.
    void lock() {
        mutex.lock();
        noteExclusive();
    }
    bool try_lock() {
        if (!mutex.try_lock()) return false;
        noteExclusive();
        return true;
    }
    void unlock() {
#ifdef VELMORADIN_THREAD_CHECKS
        owner.store(std::thread::id(), std::memory_order_relaxed);
#endif
        mutex.unlock();
    }
    void lock_shared() {
        mutex.lock_shared();
        noteShared(+1);
    }
    bool try_lock_shared() {
        if (!mutex.try_lock_shared()) return false;
        noteShared(+1);
        return true;
    }
    void unlock_shared() {
        noteShared(-1);
        mutex.unlock_shared();
    }

    // Only with thread checks; true without them, where nothing is known.
    bool heldExclusivelyHere() const {
#ifdef VELMORADIN_THREAD_CHECKS
        return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
#else
        return true;
#endif
    }
    bool heldHere() const {
#ifdef VELMORADIN_THREAD_CHECKS
        return heldExclusivelyHere() || sharedHereCount() > 0;
#else
        return true;
#endif
    }

private:
    void noteExclusive() {
#ifdef VELMORADIN_THREAD_CHECKS
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
#ifdef VELMORADIN_THREAD_CHECKS
    void noteShared(int change);
    int sharedHereCount() const;
    std::atomic<std::thread::id> owner{};
#else
    void noteShared(int) {}
#endif
    std::shared_mutex mutex;
};

}  // namespace Velmoradin
