#pragma once
// Names the calling thread for profilers, debuggers and /proc/<pid>/task/<tid>/comm, so the
// cost of each thread shows under its role ("main", "board 2 engine", "decoder", ...)
// rather than under the program's name.
//
// Threads: any thread, for itself only.
#include <string_view>

namespace Orvek {

// The kernel keeps 15 bytes of a name: a longer one is cut, never refused.
void nameThisThread(std::string_view name);

}  // namespace Orvek
