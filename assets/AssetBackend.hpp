#pragma once
// The mount table behind Orvek::Assets: indexes directories and ZIP archives once, when they are
// mounted, and serves reads from that index. Nothing but Orvek::Assets uses it.
//
// Threads: shared by the main thread, every board's engine thread, the script threads and the
// tree's reader thread.
// - `mountLock` guards `mounts` and `resolvers`: shared for lookups and listings, exclusive only
//   to append a mount or a resolver. A read holds it only to find its mount: the mount is kept
//   alive by its shared pointer, and a long extraction never holds up a mount being added.
// - A mount is indexed before it is published, so indexing runs with no lock held, and a
//   published mount never changes.
// - Open archives and their locks live in ArchiveFiles (see there).
// - Resolvers are called by Orvek::Assets on a copy of the list, with no lock held.
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "assets/ArchiveFiles.hpp"
#include "assets/ReadLimits.hpp"
#include "assets/RealFiles.hpp"

namespace Orvek {

class AssetBackend {
public:
    using Resolver = std::function<bool(std::vector<std::uint8_t>&, const std::string&)>;

    struct Entry {
        std::string virtualPath;   // destination + member, in the source's letter case
        std::string relativePath;  // below the root, as on disk, for directory mounts; empty for members
        std::uint32_t archiveIndex = 0;
        std::uint64_t fileSize = 0;  // uncompressed size, or the file's size when indexed
    };

    struct Mount {
        static constexpr std::int32_t Directory = 0;
        static constexpr std::int32_t Archive = 1;

        Mount(std::int32_t kind, std::string source, std::string destination);
        Mount(const Mount&) = delete;
        Mount& operator=(const Mount&) = delete;

        std::int32_t kind;
        std::string source;       // as the caller passed it
        std::string destination;  // normalised virtual directory
        std::unordered_map<std::string, Entry> entries;  // key: folded virtual path
        TreeRoot root;                                   // directory mounts
        std::shared_ptr<ArchiveFiles::File> archive;     // archive mounts
    };

    // How a lookup in the mounts ended; `Failed` means a mount holds the path but reading failed.
    enum class ReadResult { Found, NotFound, Failed };

    // Both fill a mount nobody else can see yet; false and `error` when the source is refused.
    bool indexArchive(Mount& mount, std::uint64_t offset, std::uint64_t length, std::string& error) const;
    bool indexDirectory(Mount& mount, std::string& error) const;

    // Makes the mount the newest.
    void add(std::unique_ptr<Mount> mount);
    void addResolver(Resolver resolver);
    std::vector<Resolver> resolverSnapshot() const;

    // Only the newest mount holding the path is read, into a byte vector or a string; `out` is
    // empty unless Found. A file over `limits.maxBytes` fails without being read.
    template <typename Bytes>
    ReadResult read(Bytes& out, const std::string& path, std::string& error, const ReadLimits& limits = {}) const;
    bool holds(const std::string& path) const;
    // Size from the newest mount holding the path; false when no mount holds it.
    bool sizeOf(const std::string& path, std::uint64_t& size) const;
    // Appends the virtual paths below `directory`, sorted by key, newest mount's letter case.
    void list(const std::string& directory, std::vector<std::string>& out) const;

private:
    // Newest mount holding `key` and its entry, found under a shared `mountLock`.
    std::pair<std::shared_ptr<const Mount>, const Entry*> find(const std::string& key) const;

    mutable std::shared_mutex mountLock;
    std::vector<std::shared_ptr<const Mount>> mounts;  // oldest first
    std::vector<Resolver> resolvers;
    mutable ArchiveFiles archives;  // thread-safe on its own
};

}  // namespace Orvek
