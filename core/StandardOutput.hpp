#pragma once
// The one writer of standard output. Every line the program prints there (log rows,
// debug-channel lines, the banner, console answers) is handed to `writeLines` whole and
// written at once with write(2), past any stream buffer: no two lines ever run into one,
// and a reader on a pipe has each line the moment it is written, so a process that hangs
// or is killed has shown every line it wrote before.
//
// Threads: any thread (log rows come only from the main thread, which prints the queued
// rows; debug-channel lines from the thread that writes them). One process-wide mutex is
// held for the write of one call's lines and nothing else; a writer waits only for the
// output to take them.
#include <string_view>

namespace Orvek::StandardOutput {

// Writes `lines` (whole lines, each ending in its newline) to standard output in one piece.
// A closed or failing output drops them; nothing is reported, there being nowhere to.
void writeLines(std::string_view lines);

}  // namespace Orvek::StandardOutput
