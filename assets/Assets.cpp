/*
 * Finds an asset by asking the mounts first, then the registered resolvers, then the real file
 * system, and sets up the mounts that are searched. The public getters share fetch, which walks
 * these three stages; getFromTree stops after the second. Mounting checks the destination, indexes
 * a private Mount and publishes it through the backend only if indexing succeeded. The search
 * paths have their own lock and are copied out before use, so no file is read while it is held.
 */
#include "assets/Assets.hpp"

#include <filesystem>
#include <type_traits>

#include "assets/AssetBackend.hpp"
#include "assets/AssetPaths.hpp"
#include "assets/RealFiles.hpp"
#include "assets/ZipArchive.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"

namespace Orvek {
namespace {

namespace fs = std::filesystem;

constexpr const char* InvalidDestination = "invalid mount destination";
constexpr const char* SourceMissing = "source does not exist";
constexpr const char* SourceKindUnsupported = "source is neither a directory nor a regular file";
constexpr const char* NoExecutablePath = "could not determine the application executable path";
constexpr const char* AdjacentPathUnsafe = "adjacent mount path must be relative and cannot contain parent traversal";
constexpr const char* AssetNotFound = "asset not found: ";

// Every failure text leaves through here. Most end in the path the caller gave, which may be
// any length: a long one is shortened around its middle.
bool finish(bool ok, const std::string& text, std::string* error) {
    // Success clears the caller's string, so a reused one never keeps an old failure. A null
    // `error` means the caller wants no text.
    if (error) *error = ok ? std::string() : shortenedForMessage(text);
    return ok;
}

// A status that cannot be read counts as absent, because the error code is dropped.
bool sourceExists(const std::string& source) {
    std::error_code ec;
    return fs::exists(fs::status(source, ec));
}

// The real file system's answer for a path that no mount holds. An absolute path is read as
// written; a relative one below the search paths, the first that has it, as the mounts read
// their files: no link is followed and no segment may climb out.
template <typename Bytes, typename SearchPaths>
FileRead readUnmounted(const std::string& path, const SearchPaths& searchPaths, Bytes& out, std::string& error,
                       const ReadLimits& limits) {
    if (path.empty()) return FileRead::NotOpened;
    if (path.front() == '/') return readRealFile(path, out, error, limits);
    std::string member;
    if (!AssetPaths::normalizeArchiveMember(path, member)) return FileRead::NotOpened;
    // The paths come from a callable, so the lock and the copy cost nothing unless a relative path
    // gets this far.
    for (const auto& base : searchPaths()) {
        TreeRoot root;
        std::string ignored;
        if (!openTreeRoot(base, root, ignored)) continue;
        const FileRead result = readTreeFile(root, member, out, error, limits);
        // The first base where the file opens decides, even if reading it then fails; later bases
        // are tried only after NotOpened.
        if (result != FileRead::NotOpened) return result;
    }
    return FileRead::NotOpened;
}

}  // namespace

// An unreadable link gives an empty path. The object still works, but mountSelf and mountAdjacent
// then refuse and applicationDirectory returns an empty string.
Assets::Assets() : Assets(AssetPaths::readLinkTarget("/proc/self/exe")) {}

Assets::Assets(std::string executablePath)
    : backend(std::make_unique<AssetBackend>()), executablePath(std::move(executablePath)) {}

// Defined here because destroying the backend's unique_ptr needs AssetBackend to be a complete
// type.
Assets::~Assets() = default;

std::vector<std::string> Assets::searchPathSnapshot() const {
    std::shared_lock lock(searchPathsLock);
    return searchPaths;
}

bool Assets::get(std::vector<std::uint8_t>& out, const std::string& path, std::string* error,
                 const ReadLimits& limits) const {
    return fetch(out, path, error, limits);
}

template <typename Bytes>
bool Assets::fetch(Bytes& out, const std::string& path, std::string* error, const ReadLimits& limits) const {
    // Checked before any lookup: C calls would take the path as ending at the NUL and could open a
    // different file.
    if (holdsNul(path)) {
        out.clear();
        return finish(false, PathHoldsNul, error);
    }
    std::string failure;
    bool mounted = false;  // a tree path: the real file system is not asked for it
    switch (backend->read(out, path, failure, limits)) {
        case AssetBackend::ReadResult::Found:
            return finish(true, {}, error);
        case AssetBackend::ReadResult::Failed:
            // Only rules out the real file system. Resolvers are still asked and may supply the
            // asset in place of the mounted file.
            mounted = true;
            break;
        case AssetBackend::ReadResult::NotFound:
            break;
    }

    for (const auto& resolver : backend->resolverSnapshot()) {
        out.clear();
        // Each resolver fills a fresh vector, so bytes from one that declines or goes over the
        // limit never reach `out`.
        std::vector<std::uint8_t> resolved;
        if (!resolver(resolved, path)) continue;
        // The first resolver that accepts the path decides: if its data is too large, later ones
        // are not asked.
        if (resolved.size() > limits.maxBytes) {
            failure = overLimitText(limits.maxBytes, path);
            break;
        }
        if (limits.wholeSize) *limits.wholeSize = resolved.size();
        // Cut only after the whole size was reported: 300 bytes with headBytes 64 give wholeSize
        // 300 and 64 bytes of data.
        if (resolved.size() > limits.headBytes) resolved.resize(static_cast<std::size_t>(limits.headBytes));
        // A byte vector takes over the resolver's buffer, while a string needs a copy.
        if constexpr (std::is_same_v<Bytes, std::vector<std::uint8_t>>) {
            out = std::move(resolved);
        } else {
            out.assign(resolved.begin(), resolved.end());
        }
        return finish(true, {}, error);
    }

    // A mounted file that could not be read (vanished, or swapped for a link since mounting) is
    // not looked for on the real file system under the same name.
    std::string readError;
    const FileRead result =
        mounted ? FileRead::NotOpened
                : readUnmounted(path, [this] { return searchPathSnapshot(); }, out, readError, limits);
    if (result == FileRead::Read) return finish(true, {}, error);

    // A read that failed midway may have left bytes behind; callers get an empty buffer with every
    // failure.
    out.clear();
    // Report the most specific failure: a mounted file that could not be read beats a read
    // error of the real file, which beats plain absence.
    if (failure.empty()) failure = readError;
    if (failure.empty()) failure = AssetNotFound + path;
    return finish(false, failure, error);
}

bool Assets::getFromTree(std::vector<std::uint8_t>& out, const std::string& path, std::uint64_t maxBytes,
                         bool* tooLarge) const {
    ReadLimits limits;
    limits.maxBytes = maxBytes;
    return getFromTree(out, path, limits, tooLarge);
}

// Gives no failure text, only `tooLarge`, which tells an asset over the limit from one that is
// absent or unreadable.
bool Assets::getFromTree(std::vector<std::uint8_t>& out, const std::string& path, const ReadLimits& limits,
                         bool* tooLarge) const {
    out.clear();
    if (tooLarge) *tooLarge = false;
    if (holdsNul(path)) return false;
    const std::uint64_t maxBytes = limits.maxBytes;
    std::uint64_t size = 0;
    bool found = false;
    // A mounted file over the limit settles the matter without a read or a resolver: with maxBytes
    // 100, a size of 101 goes straight to the tooLarge result below. The limit applies to the
    // whole file, even if only its head is wanted.
    if (backend->sizeOf(path, size) && size > maxBytes) {
        found = true;
    } else {
        // The read checks the size again, on the file it opened: one swapped in since is refused
        // before it is read, as is one that changes while it is read.
        std::string failure;
        const AssetBackend::ReadResult read = backend->read(out, path, failure, limits);
        if (read == AssetBackend::ReadResult::Found) return true;
        // Tests whether the failure starts with the limit text. This relies on overLimitText
        // placing the path at the end, so that an empty path yields a prefix. Other failures go on
        // to the resolvers.
        if (read == AssetBackend::ReadResult::Failed && failure.rfind(overLimitText(maxBytes, ""), 0) == 0) {
            out.clear();
            if (tooLarge) *tooLarge = true;
            return false;
        }
        for (const auto& resolver : backend->resolverSnapshot()) {
            // Resolvers write straight into `out` here, so whatever a declining one left must go
            // before the next is asked.
            out.clear();
            if (resolver(out, path)) {
                found = true;
                break;
            }
        }
        if (found && out.size() <= maxBytes) {
            if (limits.wholeSize) *limits.wholeSize = out.size();
            if (out.size() > limits.headBytes) out.resize(static_cast<std::size_t>(limits.headBytes));
            return true;
        }
    }
    // `found` is still set here only when the asset was over the limit; everything within it has
    // returned above.
    if (found && tooLarge) *tooLarge = true;
    out.clear();
    return false;
}

// A mounted path is answered from the index alone, even if its file has vanished since. For other
// paths the asset is really read and thrown away, which can be costly for large files.
bool Assets::exists(const std::string& path) const {
    if (backend->holds(path)) return true;
    std::vector<std::uint8_t> scratch;
    return get(scratch, path);
}

// Resolvers are not asked, so an asset that only they can supply gives 0, the same answer as an
// empty or missing file.
std::uint64_t Assets::sizeOf(const std::string& path) const {
    if (holdsNul(path)) return 0;
    std::uint64_t size = 0;
    // A mounted file decides even when it is empty or has vanished since mounting.
    if (backend->sizeOf(path, size)) return size;

    std::error_code ec;
    if (!path.empty() && path.front() == '/') {
        const std::uint64_t real = fs::file_size(path, ec);
        // On failure file_size returns the largest possible value, which must not pass for a size.
        return ec ? 0 : real;
    }
    if (path.empty()) return 0;
    for (const auto& base : searchPathSnapshot()) {
        const std::uint64_t real = fs::file_size(fs::path(base) / path, ec);
        if (!ec) return real;
    }
    return 0;
}

std::optional<std::string> Assets::getTextAsset(const std::string& path, std::string* error,
                                                const ReadLimits& limits) const {
    // Read straight into the text: a large file is not held twice.
    std::string text;
    if (!fetch(text, path, error, limits)) return std::nullopt;
    return text;
}

std::optional<std::vector<std::uint8_t>> Assets::getBinaryAsset(const std::string& path, std::string* error,
                                                                const ReadLimits& limits) const {
    std::vector<std::uint8_t> bytes;
    if (!fetch(bytes, path, error, limits)) return std::nullopt;
    return bytes;
}

// Takes ownership of the job and passes it on to `backgroundReads`.
void Assets::readInBackground(BackgroundReads::Job job) const { backgroundReads.submit(std::move(job)); }

void Assets::allInPath(const std::string& directory, std::vector<std::string>& out) const {
    backend->list(directory, out);
}

std::string Assets::applicationDirectory() const {
    // The test keeps an unknown path from being treated as a directory; "/opt/game/run" gives
    // "/opt/game".
    if (executablePath.empty()) return {};
    return fs::path(executablePath).parent_path().string();
}

// Replaces the search paths but only adds mounts: those from earlier calls stay. Later sources win
// over earlier ones for the same path, being newer. One that fails is logged and the rest are
// still mounted.
void Assets::mount(const std::vector<std::string>& sources, const std::string& destination) {
    {
        std::unique_lock lock(searchPathsLock);
        // The full list is kept, including sources that do not exist yet: a relative read may find
        // them later. The lock is released before the slow indexing begins.
        searchPaths = sources;
    }
    for (const auto& source : sources) {
        if (!sourceExists(source)) continue;
        std::string error;
        if (!mountPath(source, destination, &error)) {
            Logger::error("Did not mount " + source + " at " + destination + ": " + error + ".");
        }
    }
}

// What the source is on disk, not its name, decides whether it is walked as a directory or opened
// as an archive.
bool Assets::mountPath(const std::string& source, const std::string& destination, std::string* error) {
    std::string normalDestination;
    if (!AssetPaths::normalizeVirtualPath(destination, normalDestination)) {
        return finish(false, InvalidDestination, error);
    }
    // Must precede fs::status, which would see only the part before the NUL.
    if (holdsNul(source)) return finish(false, PathHoldsNul, error);
    std::error_code ec;
    const fs::file_status status = fs::status(source, ec);
    if (ec || !fs::exists(status)) return finish(false, SourceMissing, error);

    std::string failure;
    std::unique_ptr<AssetBackend::Mount> mount;
    bool indexed = false;
    if (fs::is_directory(status)) {
        mount = std::make_unique<AssetBackend::Mount>(AssetBackend::Mount::Directory, source, normalDestination);
        indexed = backend->indexDirectory(*mount, failure);
    } else if (fs::is_regular_file(status)) {
        mount = std::make_unique<AssetBackend::Mount>(AssetBackend::Mount::Archive, source, normalDestination);
        indexed = backend->indexArchive(*mount, 0, 0, failure);
    } else {
        return finish(false, SourceKindUnsupported, error);
    }
    // On failure the mount is destroyed here with whatever it had indexed, and the tree stays as
    // it was.
    if (indexed) backend->add(std::move(mount));
    return finish(indexed, failure, error);
}

// Makes no existence check of its own: a missing source shows up as the failure text from
// indexArchive.
bool Assets::mountArchiveRange(const std::string& source, std::uint64_t offset, std::uint64_t length,
                               const std::string& destination, std::string* error) {
    std::string normalDestination;
    if (!AssetPaths::normalizeVirtualPath(destination, normalDestination)) {
        return finish(false, InvalidDestination, error);
    }
    if (holdsNul(source)) return finish(false, PathHoldsNul, error);
    auto mount = std::make_unique<AssetBackend::Mount>(AssetBackend::Mount::Archive, source, normalDestination);
    std::string failure;
    const bool indexed = backend->indexArchive(*mount, offset, length, failure);
    if (indexed) backend->add(std::move(mount));
    return finish(indexed, failure, error);
}

bool Assets::mountSelf(const std::string& destination, std::string* error) {
    if (executablePath.empty()) return finish(false, NoExecutablePath, error);
    std::error_code ec;
    const std::uint64_t size = fs::file_size(executablePath, ec);
    // Looked for first, so that an executable with nothing appended gets this text instead of one
    // from a failed archive open. If the size could not be read, mountPath does the reporting.
    if (!ec && !ZipArchive::locate(executablePath, 0, size)) return finish(false, NoAppendedArchive, error);
    return mountPath(executablePath, destination, error);
}

bool Assets::mountAdjacent(const std::string& relativePath, const std::string& destination, std::string* error) {
    if (holdsNul(relativePath)) return finish(false, PathHoldsNul, error);
    const fs::path relative(relativePath);
    // Refuses an empty path and one with a root, since appending a rooted path to the directory
    // would replace it.
    bool safe = !relative.empty() && !relative.has_root_directory() && !relative.has_root_name();
    for (const auto& component : relative) {
        // Compares whole components: "a..b/x" passes, while "a/../b" is refused although it would
        // stay below the directory.
        if (component == "..") safe = false;
    }
    if (!safe) return finish(false, AdjacentPathUnsafe, error);
    if (executablePath.empty()) return finish(false, NoExecutablePath, error);
    // With the executable at "/opt/game/run", "./data/a.zip" becomes "/opt/game/data/a.zip".
    const fs::path source = (fs::path(executablePath).parent_path() / relative).lexically_normal();
    return mountPath(source.string(), destination, error);
}

// Resolvers are asked in the order they were registered, unlike mounts, where the newest comes
// first. They run without a lock, so one may be called from several threads at once.
void Assets::registerExternalResolver(Resolver resolver) {
    backend->addResolver(std::move(resolver));
}

}  // namespace Orvek
