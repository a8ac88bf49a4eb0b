/*
 * Maps folded virtual paths to archive members or files on disk, and answers reads, size queries
 * and listings from those maps. A mount is built by the caller, filled by indexArchive or
 * indexDirectory, and passed to add only once that succeeded. Lookups normalise the path, fold it
 * to a key and let find choose the newest mount holding it. From there a read goes through a
 * handle borrowed from `archives`, or opens the file below the mount's tree root.
 */
#include "assets/AssetBackend.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "assets/AssetPaths.hpp"
#include "assets/RealFiles.hpp"
#include "assets/ZipArchive.hpp"

namespace Orvek {
namespace {

// Each text is a prefix: the offending name, path or system message is appended where it is used.
constexpr const char* UnsafeArchivePath = "archive contains an unsafe asset path: ";
constexpr const char* CouldNotResolveDirectory = "could not resolve directory: ";
constexpr const char* CouldNotEnumerateDirectory = "could not enumerate directory: ";
constexpr const char* UnsafeDirectoryPath = "directory contains an unsafe asset path: ";
constexpr const char* CouldNotStatAsset = "could not stat asset: ";
constexpr const char* CouldNotReadAsset = "could not read asset: ";

}  // namespace

AssetBackend::Mount::Mount(std::int32_t kind, std::string source, std::string destination)
    : kind(kind), source(std::move(source)), destination(std::move(destination)) {}

// Records name, index and size of each file member without extracting anything. On failure the
// mount may be half filled, so the caller has to drop it instead of adding it.
bool AssetBackend::indexArchive(Mount& mount, std::uint64_t offset, std::uint64_t length, std::string& error) const {
    mount.archive = archives.find(mount.source, offset, length, error);
    if (!mount.archive) return false;
    // Stays in scope until the last member is indexed, because the raw handle taken from it is
    // used throughout the loop.
    const ArchiveFiles::Use use = archives.use(*mount.archive, error);
    if (!use) return false;
    zip_t* const archive = use.handle;

    const zip_int64_t count = zip_get_num_entries(archive, 0);
    // Entry::archiveIndex has 32 bits. Without this bound, index 4294967296 would be stored as 0
    // and read the wrong member.
    if (count < 0 || static_cast<std::uint64_t>(count) > UINT32_MAX) {
        error = ZipArchive::lastError(archive);
        return false;
    }
    for (std::uint64_t index = 0; index < static_cast<std::uint64_t>(count); ++index) {
        // Raw bytes: the name as stored, not libzip's guess at a code page conversion.
        const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        if (!name) {
            error = ZipArchive::lastError(archive);
            return false;
        }
        // Directory records get no entry: the table holds files only.
        if (ZipArchive::isDirectory(archive, index, name)) continue;
        zip_stat_t stat;
        zip_stat_init(&stat);
        // libzip flags which fields it filled in. The size must be among them, since read() checks
        // it against the limit and hands it to the extraction.
        if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            error = ZipArchive::lastError(archive);
            return false;
        }
        std::string member;
        if (!AssetPaths::normalizeArchiveMember(name, member)) {
            // One escaping member is enough to distrust the whole archive.
            error = UnsafeArchivePath + std::string(name);
            return false;
        }
        Entry entry{AssetPaths::joinVirtualPath(mount.destination, member), {}, static_cast<std::uint32_t>(index),
                    stat.size};
        // With destination "/rom", member "Img/Quad.png" has the virtual path "/rom/Img/Quad.png"
        // and the key "/rom/img/quad.png".
        std::string key = AssetPaths::foldKey(entry.virtualPath);
        // try_emplace keeps what is there: if "A.txt" and "a.txt" are both members, the one with
        // the lower index wins.
        mount.entries.try_emplace(std::move(key), std::move(entry));
    }
    return true;
}

bool AssetBackend::indexDirectory(Mount& mount, std::string& error) const {
    namespace fs = std::filesystem;
    std::string failure;
    if (!openTreeRoot(mount.source, mount.root, failure)) {
        error = CouldNotResolveDirectory + failure;
        return false;
    }
    // Names are cut relative to the same path the walk starts from, which may be spelled
    // differently from mount.source.
    const fs::path root = mount.root.path;
    std::error_code ec;

    // A subdirectory that may not be read is passed over instead of failing the mount.
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        error = CouldNotEnumerateDirectory + ec.message();
        return false;
    }
    for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& item = *walk;
        // Kept apart from `ec`, which reports on the walk itself and is tested again after the
        // loop.
        std::error_code itemError;
        // Has to come before the regular file test, which follows links and would accept a link to
        // a file.
        if (item.is_symlink(itemError)) {
            // Links may lead anywhere, so neither they nor what they point to are mounted.
            if (item.is_directory(itemError)) walk.disable_recursion_pending();
            continue;
        }
        if (!item.is_regular_file(itemError)) continue;

        const std::string relative = item.path().lexically_relative(root).generic_string();
        std::string member;
        // A file name on disk may contain ':' or a backslash. One such file, say "a:b.txt", makes
        // the whole mount fail.
        if (!AssetPaths::normalizeArchiveMember(relative, member)) {
            error = UnsafeDirectoryPath + relative;
            return false;
        }
        const std::uint64_t size = item.file_size(itemError);
        if (itemError) {
            error = CouldNotStatAsset + item.path().string();
            return false;
        }
        // The on-disk name is kept beside the virtual path because the file is opened by it later.
        // The size is a snapshot; read and sizeOf look at the file itself for directory mounts.
        Entry entry{AssetPaths::joinVirtualPath(mount.destination, member), relative, 0, size};
        std::string key = AssetPaths::foldKey(entry.virtualPath);
        mount.entries.try_emplace(std::move(key), std::move(entry));
    }
    // A failed increment turns the iterator into the end iterator, so the loop can end normally
    // with an error pending.
    if (ec) {
        error = CouldNotEnumerateDirectory + ec.message();
        return false;
    }
    return true;
}

void AssetBackend::add(std::unique_ptr<Mount> mount) {
    std::unique_lock lock(mountLock);
    mounts.push_back(std::move(mount));
}

void AssetBackend::addResolver(Resolver resolver) {
    std::unique_lock lock(mountLock);
    resolvers.push_back(std::move(resolver));
}

// Returning a copy lets a resolver register another one without deadlock; the newcomer is seen
// from the next snapshot on.
std::vector<AssetBackend::Resolver> AssetBackend::resolverSnapshot() const {
    std::shared_lock lock(mountLock);
    return resolvers;
}

// The entry pointer points into the mount's own map, so callers must hold the returned shared
// pointer for as long as they use the entry.
std::pair<std::shared_ptr<const AssetBackend::Mount>, const AssetBackend::Entry*> AssetBackend::find(
    const std::string& key) const {
    std::shared_lock lock(mountLock);
    for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
        const auto found = (*mount)->entries.find(key);
        if (found != (*mount)->entries.end()) return {*mount, &found->second};
    }
    return {nullptr, nullptr};
}

// NotFound leaves `out` and `error` untouched, and the caller may look elsewhere. Once a mount
// holds the path, the outcome is Found or Failed.
template <typename Bytes>
AssetBackend::ReadResult AssetBackend::read(Bytes& out, const std::string& path, std::string& error,
                                            const ReadLimits& limits) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(path, normal)) return ReadResult::NotFound;
    const auto [mount, entry] = find(AssetPaths::foldKey(normal));
    if (!mount) return ReadResult::NotFound;
    // The newest mount decides alone: an older copy of the file is never read in its place.
    out.clear();
    if (mount->kind == Mount::Archive) {
        if (entry->fileSize > limits.maxBytes) {
            // Assets::getFromTree recognises this failure by the start of its text, so both must
            // build it with overLimitText.
            error = overLimitText(limits.maxBytes, entry->virtualPath);
            return ReadResult::Failed;
        }
        // The full size is reported even when only a head is wanted: 5000 for a 5000-byte member
        // read with headBytes 100.
        if (limits.wholeSize) *limits.wholeSize = entry->fileSize;
        const ArchiveFiles::Use use = archives.use(*mount->archive, error);
        if (!use) return ReadResult::Failed;
        const bool ok = ZipArchive::extract(use.handle, entry->archiveIndex, entry->fileSize, out, error,
                                            limits.stopRequested, limits.headBytes);
        return ok ? ReadResult::Found : ReadResult::Failed;
    }
    const FileRead result = readTreeFile(mount->root, entry->relativePath, out, error, limits, &entry->virtualPath);
    if (result == FileRead::Read) return ReadResult::Found;
    // Only a file that did not open gets its text here; after other failures `error` stays as
    // readTreeFile left it.
    if (result == FileRead::NotOpened) error = CouldNotReadAsset + mount->root.path + "/" + entry->relativePath;
    return ReadResult::Failed;
}

// The template's body is visible only in this source file, so each byte container that others use
// needs an instantiation here.
template AssetBackend::ReadResult AssetBackend::read(std::vector<std::uint8_t>&, const std::string&, std::string&,
                                                     const ReadLimits&) const;
template AssetBackend::ReadResult AssetBackend::read(std::string&, const std::string&, std::string&,
                                                     const ReadLimits&) const;

bool AssetBackend::holds(const std::string& path) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(path, normal)) return false;
    return find(AssetPaths::foldKey(normal)).first != nullptr;
}

bool AssetBackend::sizeOf(const std::string& path, std::uint64_t& size) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(path, normal)) return false;
    const auto [mount, entry] = find(AssetPaths::foldKey(normal));
    if (!mount) return false;
    size = 0;
    if (mount->kind == Mount::Archive) {
        size = entry->fileSize;
        return true;
    }
    // The file as a read would find it: a link put in its place has no size here.
    const int fd = openTreeFile(mount->root, entry->relativePath);
    struct stat status {};
    // Anything but a regular file that can be opened keeps size 0, yet the result is still true
    // because the mount holds the path.
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) size = static_cast<std::uint64_t>(status.st_size);
    if (fd >= 0) ::close(fd);
    return true;
}

void AssetBackend::list(const std::string& directory, std::vector<std::string>& out) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(directory, normal)) return;
    const std::string key = AssetPaths::foldKey(normal);
    // The closing slash keeps "/rom" from matching "/romance/a.txt". The root already ends in one,
    // and "//" would match no key.
    const std::string prefix = key == "/" ? "/" : key + "/";

    std::map<std::string, std::string> found;  // key -> virtual path; std::map sorts by bytes
    {
        std::shared_lock lock(mountLock);
        // Runs oldest to newest, so a later mount overwrites the spelling of an earlier one, the
        // same winner that find picks.
        for (const auto& mount : mounts) {
            for (const auto& [entryKey, entry] : mount->entries) {
                if (entryKey.compare(0, prefix.size(), prefix) == 0) found[entryKey] = entry.virtualPath;
            }
        }
    }
    out.reserve(out.size() + found.size());
    for (auto& [entryKey, virtualPath] : found) out.push_back(std::move(virtualPath));
}

}  // namespace Orvek
