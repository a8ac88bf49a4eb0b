#include "assets/AssetBackend.hpp"

#include <map>
#include <system_error>

#include "assets/AssetPaths.hpp"
#include "assets/RealFiles.hpp"
#include "assets/ZipArchive.hpp"

namespace Orvek {
namespace {

constexpr const char* CouldNotStatArchive = "could not stat archive: ";
constexpr const char* RangeOutsideSource = "archive range lies outside the source file";
constexpr const char* UnsafeArchivePath = "archive contains an unsafe asset path: ";
constexpr const char* CouldNotResolveDirectory = "could not resolve directory: ";
constexpr const char* CouldNotEnumerateDirectory = "could not enumerate directory: ";
constexpr const char* UnsafeDirectoryPath = "directory contains an unsafe asset path: ";
constexpr const char* CouldNotStatAsset = "could not stat asset: ";
constexpr const char* CouldNotReadAsset = "could not read asset: ";

}  // namespace

AssetBackend::Mount::Mount(std::int32_t kind, std::string source, std::string destination)
    : kind(kind), source(std::move(source)), destination(std::move(destination)) {}

AssetBackend::Mount::~Mount() {
    if (archiveOpen) zip_discard(archive);
}

bool AssetBackend::indexArchive(Mount& mount, std::uint64_t offset, std::uint64_t length, std::string& error) const {
    std::error_code ec;
    const std::uint64_t fileSize = std::filesystem::file_size(mount.source, ec);
    if (ec) {
        error = CouldNotStatArchive + ec.message();
        return false;
    }
    // Subtraction keeps a huge offset or length from wrapping around.
    if (offset > fileSize || length > fileSize - offset) {
        error = RangeOutsideSource;
        return false;
    }
    const std::uint64_t rangeLength = length == 0 ? fileSize - offset : length;

    // Without an end record the whole range goes to libzip, to report what is wrong with it.
    const auto range = ZipArchive::locate(mount.source, offset, rangeLength);
    mount.archive = ZipArchive::open(mount.source, range.value_or(ZipArchive::Range{offset, rangeLength}), error);
    if (!mount.archive) return false;
    mount.archiveOpen = true;

    const zip_int64_t count = zip_get_num_entries(mount.archive, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > UINT32_MAX) {
        error = ZipArchive::lastError(mount.archive);
        return false;
    }
    for (std::uint64_t index = 0; index < static_cast<std::uint64_t>(count); ++index) {
        // Raw bytes: the name as stored, not libzip's guess at a code page conversion.
        const char* name = zip_get_name(mount.archive, index, ZIP_FL_ENC_RAW);
        if (!name) {
            error = ZipArchive::lastError(mount.archive);
            return false;
        }
        if (ZipArchive::isDirectory(mount.archive, index, name)) continue;
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(mount.archive, index, ZIP_FL_ENC_RAW, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            error = ZipArchive::lastError(mount.archive);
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
        std::string key = AssetPaths::foldKey(entry.virtualPath);
        mount.entries.try_emplace(std::move(key), std::move(entry));
    }
    return true;
}

bool AssetBackend::indexDirectory(Mount& mount, std::string& error) const {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::absolute(mount.source, ec);
    if (ec) {
        error = CouldNotResolveDirectory + ec.message();
        return false;
    }
    root = root.lexically_normal();

    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        error = CouldNotEnumerateDirectory + ec.message();
        return false;
    }
    for (; walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& item = *walk;
        std::error_code itemError;
        if (item.is_symlink(itemError)) {
            // Links may lead anywhere, so neither they nor what they point to are mounted.
            if (item.is_directory(itemError)) walk.disable_recursion_pending();
            continue;
        }
        if (!item.is_regular_file(itemError)) continue;

        const std::string relative = item.path().lexically_relative(root).generic_string();
        std::string member;
        if (!AssetPaths::normalizeArchiveMember(relative, member)) {
            error = UnsafeDirectoryPath + relative;
            return false;
        }
        const std::uint64_t size = item.file_size(itemError);
        if (itemError) {
            error = CouldNotStatAsset + item.path().string();
            return false;
        }
        Entry entry{AssetPaths::joinVirtualPath(mount.destination, member), item.path(), 0, size};
        std::string key = AssetPaths::foldKey(entry.virtualPath);
        mount.entries.try_emplace(std::move(key), std::move(entry));
    }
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

std::vector<AssetBackend::Resolver> AssetBackend::resolverSnapshot() const {
    std::shared_lock lock(mountLock);
    return resolvers;
}

std::pair<const AssetBackend::Mount*, const AssetBackend::Entry*> AssetBackend::find(const std::string& key) const {
    for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
        const auto found = (*mount)->entries.find(key);
        if (found != (*mount)->entries.end()) return {mount->get(), &found->second};
    }
    return {nullptr, nullptr};
}

template <typename Bytes>
AssetBackend::ReadResult AssetBackend::read(Bytes& out, const std::string& path, std::string& error) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(path, normal)) return ReadResult::NotFound;
    const std::string key = AssetPaths::foldKey(normal);

    std::shared_lock lock(mountLock);
    const auto [mount, entry] = find(key);
    if (!mount) return ReadResult::NotFound;
    // The newest mount decides alone: an older copy of the file is never read in its place.
    out.clear();
    if (mount->kind == Mount::Archive) {
        std::lock_guard extraction(mount->extractMutex);
        const bool ok = ZipArchive::extract(mount->archive, entry->archiveIndex, entry->fileSize, out, error);
        return ok ? ReadResult::Found : ReadResult::Failed;
    }
    const FileRead result = readRealFile(entry->sourcePath, out, error);
    if (result == FileRead::Read) return ReadResult::Found;
    if (result == FileRead::NotOpened) error = CouldNotReadAsset + entry->sourcePath.string();
    return ReadResult::Failed;
}

template AssetBackend::ReadResult AssetBackend::read(std::vector<std::uint8_t>&, const std::string&,
                                                     std::string&) const;
template AssetBackend::ReadResult AssetBackend::read(std::string&, const std::string&, std::string&) const;

bool AssetBackend::holds(const std::string& path) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(path, normal)) return false;
    const std::string key = AssetPaths::foldKey(normal);
    std::shared_lock lock(mountLock);
    return find(key).first != nullptr;
}

bool AssetBackend::sizeOf(const std::string& path, std::uint64_t& size) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(path, normal)) return false;
    const std::string key = AssetPaths::foldKey(normal);
    std::shared_lock lock(mountLock);
    const auto [mount, entry] = find(key);
    if (!mount) return false;
    size = 0;
    if (mount->kind == Mount::Archive) {
        size = entry->fileSize;
    } else {
        std::error_code ec;
        const std::uint64_t now = std::filesystem::file_size(entry->sourcePath, ec);
        if (!ec) size = now;
    }
    return true;
}

void AssetBackend::list(const std::string& directory, std::vector<std::string>& out) const {
    std::string normal;
    if (!AssetPaths::normalizeVirtualPath(directory, normal)) return;
    const std::string key = AssetPaths::foldKey(normal);
    const std::string prefix = key == "/" ? "/" : key + "/";

    std::map<std::string, std::string> found;  // key -> virtual path; std::map sorts by bytes
    {
        std::shared_lock lock(mountLock);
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
