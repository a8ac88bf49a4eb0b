#pragma once
// What a caller of the virtual file tree allows one read to cost: the most bytes it takes, and
// a check that a long read (a large file, an archive member that expands a millionfold) polls
// between pieces so that it can be given up. A caller that needs only the start of a file (an
// image's header) asks for a head: the rest of the file is then not read at all.
//
// Threads: a value handed down one read; `stopRequested` is called on the reading thread, and
// `wholeSize` is written there.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace Orvek {

inline constexpr const char* ReadStopped = "asset read was stopped";

struct ReadLimits {
    std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max();
    std::function<bool()> stopRequested;  // empty: the read is never given up
    // Only the first `headBytes` bytes are delivered (all of a shorter file); `maxBytes` still
    // applies to the whole file and is checked before anything is read.
    std::uint64_t headBytes = std::numeric_limits<std::uint64_t>::max();
    // When set, receives the size of the whole file as the read found it.
    std::uint64_t* wholeSize = nullptr;

    bool stopped() const { return stopRequested && stopRequested(); }
};

// "asset is larger than the limit of <max> bytes: <what>"
inline std::string overLimitText(std::uint64_t maxBytes, const std::string& what) {
    return "asset is larger than the limit of " + std::to_string(maxBytes) + " bytes: " + what;
}

}  // namespace Orvek
