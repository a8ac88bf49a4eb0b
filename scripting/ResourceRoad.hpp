#pragma once
// What the two halves of the resource road share: single calls (AsyncTasks.cpp) and the
// spawns of one script pass (WorldCalls.cpp) reject with the same texts when the runtime
// closes under them or a stage throws something unknown.
//
// Threads: constants only.

namespace Orvek::ResourceRoad {

inline constexpr const char* RequestCancelled = "Resource request cancelled: runtime is closing";
inline constexpr const char* OperationCancelled = "Resource operation cancelled: runtime is closing";
inline constexpr const char* CallFailed = "Native resource operation failed";

}  // namespace Orvek::ResourceRoad
