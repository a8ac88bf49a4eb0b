#pragma once
// How many tasks the calling thread has queued for native threads (the main and post-sync
// queues of any context) so far. A script thread that queued a call can tell from it
// whether it has queued anything behind that call since; tasks other threads queue are
// not ordered with its calls anyway.
#include <cstdint>

namespace Orvek {

std::uint64_t nativeTasksQueuedByThisThread();

}  // namespace Orvek
