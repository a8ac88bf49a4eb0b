#pragma once
// The process's read-only virtual file tree. Directories and ZIP archives (whole files, byte
// ranges of files, or the executable's own appended archive) are indexed when they are mounted;
// a lookup tries the mounts (newest first), then the registered resolvers, then the real file
// system. Failures are results (false, nullopt, 0) with an optional error text, never exceptions.
// A path holding a NUL character is refused everywhere: the file system would read it cut short.
//
// Threads: one instance per process, created and mounted by main at start-up, then read from the
// main thread, every board's engine thread and every script thread at once.
// - The mount table and the resolver list live in AssetBackend under its reader-writer lock
//   (shared for reads, exclusive only to append); see AssetBackend.hpp for extraction locking.
// - `searchPathsLock` guards `searchPaths`; `mount` replaces them, lookups copy them.
// - `executablePath` is set by the constructor and never changes.
// - Reads handed to `readInBackground` run on the tree's reader thread (BackgroundReads).
// - Resolvers run with no lock held, so a resolver may call back into this object.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "assets/BackgroundReads.hpp"
#include "assets/ReadLimits.hpp"

namespace Orvek {

class AssetBackend;

class Assets {
public:
    // Fills the vector and returns true when it knows the path (written as the caller wrote it).
    using Resolver = std::function<bool(std::vector<std::uint8_t>&, const std::string&)>;

    Assets();  // the executable path comes from /proc/self/exe
    explicit Assets(std::string executablePath);
    ~Assets();
    Assets(const Assets&) = delete;
    Assets& operator=(const Assets&) = delete;

    // Reading. `out` holds the file on success and is empty on failure; `error`, when given,
    // receives why the file could not be delivered (empty on success). `limits` bounds the size
    // (checked before a byte is read), lets a long read be given up and may ask for a head only
    // (ReadLimits.hpp).
    bool get(std::vector<std::uint8_t>& out, const std::string& path, std::string* error = nullptr,
             const ReadLimits& limits = {}) const;
    // Mounted files and resolvers only, never the real file system, for paths that scripts
    // choose. A file over `maxBytes` is not delivered (`tooLarge`), and a mounted one is refused
    // before it is read.
    bool getFromTree(std::vector<std::uint8_t>& out, const std::string& path, std::uint64_t maxBytes,
                     bool* tooLarge = nullptr) const;
    // The same within `limits` (ReadLimits.hpp): `maxBytes` is the cap, a head may be asked for,
    // and a long read can be given up.
    bool getFromTree(std::vector<std::uint8_t>& out, const std::string& path, const ReadLimits& limits,
                     bool* tooLarge = nullptr) const;
    bool exists(const std::string& path) const;
    std::uint64_t sizeOf(const std::string& path) const;  // 0 for missing, unreadable or empty
    // nullopt, never an empty or partial text, when the file could not be read. `limits` bounds
    // the size and lets a long read be given up (ReadLimits.hpp).
    std::optional<std::string> getTextAsset(const std::string& path, std::string* error = nullptr,
                                            const ReadLimits& limits = {}) const;
    std::optional<std::vector<std::uint8_t>> getBinaryAsset(const std::string& path, std::string* error = nullptr,
                                                            const ReadLimits& limits = {}) const;
    // Runs `job` on the tree's reader thread, after the jobs given before it (BackgroundReads.hpp).
    void readInBackground(BackgroundReads::Job job) const;
    // Appends every mounted file below the directory, at any depth, sorted by lower-cased path.
    void allInPath(const std::string& directory, std::vector<std::string>& out) const;
    std::string applicationDirectory() const;
    const std::string& getExecutablePath() const { return executablePath; }

    // Mounting. Every successful mount takes precedence over all earlier ones. `error`, when
    // given, receives the outcome: the reason on failure, an empty text on success.
    // Start-up only: sets the search paths for relative lookups and mounts the existing sources
    // in order, logging failures.
    void mount(const std::vector<std::string>& sources, const std::string& destination);
    bool mountPath(const std::string& source, const std::string& destination, std::string* error = nullptr);
    bool mountArchiveRange(const std::string& source, std::uint64_t offset, std::uint64_t length,
                           const std::string& destination, std::string* error = nullptr);
    bool mountSelf(const std::string& destination, std::string* error = nullptr);
    bool mountAdjacent(const std::string& relativePath, const std::string& destination, std::string* error = nullptr);
    void registerExternalResolver(Resolver resolver);

    // The error text of mountSelf when the executable ends in no archive at all, which is the
    // usual case and no failure worth reporting.
    static constexpr const char* NoAppendedArchive = "the executable carries no archive";

private:
    std::vector<std::string> searchPathSnapshot() const;
    // get, into a byte vector or a string.
    template <typename Bytes>
    bool fetch(Bytes& out, const std::string& path, std::string* error, const ReadLimits& limits = {}) const;

    mutable std::shared_mutex searchPathsLock;
    std::vector<std::string> searchPaths;  // relative real paths are tried against these, in order
    std::unique_ptr<AssetBackend> backend;
    std::string executablePath;  // empty when it could not be determined
    // Declared last, so destroyed first: its jobs read the mounts.
    mutable BackgroundReads backgroundReads;
};

}  // namespace Orvek
