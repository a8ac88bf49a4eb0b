#pragma once
// Whole-file reads and writes of the real file system for paths that come from scripts: only
// regular files are read or replaced, so a path can neither block its caller (a pipe without a
// writer), stream without end (/dev/zero) nor turn a device into a file.
//
// Threads: free functions, callable from any thread; nothing is shared.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace Orvek {

inline constexpr const char* PathHoldsNul = "path contains a NUL character";

// A path the operating system would cut short at a NUL character names another file.
inline bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Reads a whole regular file (into a byte vector or a string) as it is now. Devices, pipes,
// directories and paths holding a NUL count as not opened.
enum class FileRead { NotOpened, Read, Failed };
template <typename Bytes>
FileRead readRealFile(const std::filesystem::path& path, Bytes& out, std::string& error);

// Writes beside the file `path` leads to (a symbolic link is followed and stays a link) and
// renames over it, so a failed write never leaves a truncated file where a good one was. A
// replaced file keeps its permissions. Anything there that is not a regular file is refused
// rather than replaced. False when anything went wrong; nothing is left behind then.
bool writeRealFile(const std::string& path, const std::uint8_t* bytes, std::size_t size);

}  // namespace Orvek
