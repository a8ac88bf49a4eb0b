#pragma once
// The largest files the script side reads whole, each checked against the size the tree knows
// before a byte is read; a larger one is refused with overLimitText's "asset is larger than the
// limit of <n> bytes: <path>".
//
// Threads: constants.
#include <cstdint>

namespace Module {

// getText holds the file and then the script's string of it, and a module's source is held the
// same way while it compiles (an archive member of a few hundred bytes may claim a gigabyte).
inline constexpr std::uint64_t MaxTextBytes = 32 * 1024 * 1024;
// getBinary hands the script one number per byte, some 16 bytes of script memory each.
inline constexpr std::uint64_t MaxBinaryBytes = 8 * 1024 * 1024;

}  // namespace Module
