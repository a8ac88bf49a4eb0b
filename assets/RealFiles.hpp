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

#include <sys/types.h>

#include "assets/ReadLimits.hpp"

namespace Orvek {

inline constexpr const char* PathHoldsNul = "path contains a NUL character";

// A path the operating system would cut short at a NUL character names another file.
inline bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Reads a whole regular file (into a byte vector or a string) as it is now. Devices, pipes,
// directories and paths holding a NUL count as not opened. A file past `limits.maxBytes`, or a
// read given up through `limits`, fails with `error` saying so.
enum class FileRead { NotOpened, Read, Failed };
template <typename Bytes>
FileRead readRealFile(const std::filesystem::path& path, Bytes& out, std::string& error,
                      const ReadLimits& limits = {});

// A mounted directory: its real path with every link resolved at mount time, and its identity
// then, so that a directory put in its place later is not read as the mounted one.
struct TreeRoot {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

// Fills `root` for the directory `path`; false when it is not one.
bool openTreeRoot(const std::string& path, TreeRoot& root, std::string& error);

// A descriptor of the regular file `relative` ("a/b/c.txt") below `root`, or -1. No symbolic
// link is followed on the way, in the last segment or any directory before it, so a link put
// into the tree after mounting cannot lead a read outside it. Opened non-blocking.
int openTreeFile(const TreeRoot& root, const std::string& relative);

// readRealFile for a file of a mounted directory, opened as openTreeFile does. Error texts name
// the file `label` when one is given (a virtual path), else its real path.
template <typename Bytes>
FileRead readTreeFile(const TreeRoot& root, const std::string& relative, Bytes& out, std::string& error,
                      const ReadLimits& limits = {}, const std::string* label = nullptr);

// Writes beside the file `path` leads to (a symbolic link is followed and stays a link) and
// renames over it, so a failed write never leaves a truncated file where a good one was. A
// replaced file keeps its permissions, owner and group. Refused rather than replaced: anything
// that is not a regular file, a file we may not write, a file with several (hard) links, and
// one whose owner and group the new file cannot be given. False when anything went wrong or
// was refused; nothing is left behind then and the old file is untouched.
bool writeRealFile(const std::string& path, const std::uint8_t* bytes, std::size_t size);

}  // namespace Orvek
