#pragma once
// The mount table behind Orvek::Assets: indexes directories and ZIP archives once, when they are
// mounted, and serves reads from that index. Nothing but Orvek::Assets uses it.
//
// Threads: shared by the main thread, every board's engine thread and the script threads.
// - `mountLock` guards `mounts` and `resolvers`: shared for lookups, reads and listings,
//   exclusive only to append a mount or a resolver.
// - A mount is indexed before it is published, so indexing runs with no lock held.
// - Each archive mount's `extractMutex` serialises extraction, because one libzip handle serves
//   every reader of that archive; it is taken inside the shared `mountLock`, never the reverse.
// - Resolvers are called by Orvek::Assets on a copy of the list, with no lock held.
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvek {

class AssetBackend {
public:
    using Resolver = std::function<bool(std::vector<std::uint8_t>&, const std::string&)>;

    struct Entry {
        std::string virtualPath;           // destination + member, in the source's letter case
        std::filesystem::path sourcePath;  // absolute file for directory mounts; empty for members
        std::uint32_t archiveIndex = 0;
        std::uint64_t fileSize = 0;        // uncompressed size, or the file's size when indexed
    };

    struct Mount {
        static constexpr std::int32_t Directory = 0;
        static constexpr std::int32_t Archive = 1;

        Mount(std::int32_t kind, std::string source, std::string destination);
        ~Mount();
        Mount(const Mount&) = delete;
        Mount& operator=(const Mount&) = delete;

        std::int32_t kind;
        std::string source;       // as the caller passed it
        std::string destination;  // normalised virtual directory
        std::unordered_map<std::string, Entry> entries;  // key: folded virtual path
        zip_t* archive = nullptr;
        bool archiveOpen = false;
        mutable std::mutex extractMutex;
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
    // empty unless Found.
    template <typename Bytes>
    ReadResult read(Bytes& out, const std::string& path, std::string& error) const;
    bool holds(const std::string& path) const;
    // Size from the newest mount holding the path; false when no mount holds it.
    bool sizeOf(const std::string& path, std::uint64_t& size) const;
    // Appends the virtual paths below `directory`, sorted by key, newest mount's letter case.
    void list(const std::string& directory, std::vector<std::string>& out) const;

private:
    // Newest mount holding `key` and its entry; call with `mountLock` held.
    std::pair<const Mount*, const Entry*> find(const std::string& key) const;

    mutable std::shared_mutex mountLock;
    std::vector<std::unique_ptr<Mount>> mounts;  // oldest first
    std::vector<Resolver> resolvers;
};

}  // namespace Orvek
