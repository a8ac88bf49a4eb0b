#include "assets/RealFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace Orvek {
namespace {

constexpr const char* CouldNotReadAsset = "could not read asset: ";
constexpr const char* AssetTooLarge = "asset is too large to read into memory: ";
constexpr const char* ChangedWhileRead = "asset changed while it was read: ";
constexpr std::size_t PieceSize = 1024 * 1024;  // read at a time, between checks for a stop

// The file a write to `path` lands in: a symbolic link is followed, as opening the path
// for writing would, so the link stays a link.
std::string writeTarget(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

// A fresh file beside `target`, created like any new file (mode 0666 less the umask),
// or -1. `temporary` receives its name.
int createBeside(const std::string& target, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".tmp-%d-%u", static_cast<int>(::getpid()), counter.fetch_add(1));
        temporary = target + suffix;
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Whether the file `target` may be replaced by a new one: we must be allowed to write it, as
// opening it for writing would require, and the new file must be able to stand for it in
// full. A file with several links is refused, since the others would keep the old content.
// `existing` is refreshed from the file opened.
bool replaceable(const std::string& target, struct stat& existing) {
    const int fd = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fstat(fd, &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_nlink == 1;
    ::close(fd);
    return ok;
}

// Gives the new file the owner and group of the one it replaces; false when that is not
// allowed (giving a file away takes the right to), and the file is then not replaced.
bool keepOwner(int fd, const struct stat& existing) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) return false;
    if (created.st_uid == existing.st_uid && created.st_gid == existing.st_gid) return true;
    return ::fchown(fd, existing.st_uid, existing.st_gid) == 0;
}

// Reads the whole file `fd` (which it closes), named `label` in error texts, or only its head
// when `limits` asks for one.
template <typename Bytes>
FileRead readDescriptor(int fd, Bytes& out, std::string& error, const std::string& label, const ReadLimits& limits) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return FileRead::NotOpened;
    }
    auto fail = [&](const std::string& text) {
        ::close(fd);
        out = Bytes();
        error = text;
        return FileRead::Failed;
    };
    const auto seenSize = static_cast<std::uint64_t>(status.st_size);
    if (seenSize > limits.maxBytes) return fail(overLimitText(limits.maxBytes, label));
    if (limits.wholeSize) *limits.wholeSize = seenSize;
    const bool head = limits.headBytes < seenSize;
    const std::uint64_t wanted = head ? limits.headBytes : seenSize;
    try {
        // One byte beyond the size seen, so that a whole read ends with a short read there.
        out.resize(static_cast<std::size_t>(wanted) + (head ? 0 : 1));
        std::size_t done = 0;
        while (done < out.size()) {
            if (limits.stopped()) return fail(ReadStopped);
            const ssize_t got = ::read(fd, out.data() + done, std::min<std::size_t>(out.size() - done, PieceSize));
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(CouldNotReadAsset + label + ": " + std::generic_category().message(errno));
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        // A file written to while it is read would come back torn: one that is not the size
        // it had when the read began, or at its end, is refused rather than delivered.
        struct stat after {};
        if (done != wanted || (!head && (::fstat(fd, &after) != 0 || static_cast<std::uint64_t>(after.st_size) != seenSize)))
            return fail(ChangedWhileRead + label);
        out.resize(done);
    } catch (const std::exception&) {
        return fail(AssetTooLarge + label);
    }
    ::close(fd);
    return FileRead::Read;
}

}  // namespace

template <typename Bytes>
FileRead readRealFile(const std::filesystem::path& path, Bytes& out, std::string& error, const ReadLimits& limits) {
    out.clear();
    if (holdsNul(path.native())) return FileRead::NotOpened;
    // Non-blocking, so that opening a pipe without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FileRead::NotOpened;
    return readDescriptor(fd, out, error, path.string(), limits);
}

template FileRead readRealFile(const std::filesystem::path&, std::vector<std::uint8_t>&, std::string&,
                               const ReadLimits&);
template FileRead readRealFile(const std::filesystem::path&, std::string&, std::string&, const ReadLimits&);

bool openTreeRoot(const std::string& path, TreeRoot& root, std::string& error) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        error = std::generic_category().message(errno);
        return false;
    }
    root.path = resolved;
    std::free(resolved);
    struct stat status {};
    if (::stat(root.path.c_str(), &status) != 0) {
        error = std::generic_category().message(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = std::generic_category().message(ENOTDIR);
        return false;
    }
    root.device = status.st_dev;
    root.inode = status.st_ino;
    return true;
}

int openTreeFile(const TreeRoot& root, const std::string& relative) {
    if (holdsNul(relative)) return -1;
    constexpr int DirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int directory = ::open(root.path.c_str(), DirectoryFlags);
    if (directory < 0) return -1;
    struct stat status {};
    if (::fstat(directory, &status) != 0 || status.st_dev != root.device || status.st_ino != root.inode) {
        ::close(directory);
        return -1;
    }
    // Each segment is opened below the one before, never through a path the kernel resolves
    // on its own, so a link swapped in at any moment is met and refused.
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string segment = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const bool last = slash == std::string::npos;
        const int flags = last ? O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY : DirectoryFlags;
        const int next = segment.empty() ? -1 : ::openat(directory, segment.c_str(), flags);
        ::close(directory);
        if (next < 0 || last) return next;
        directory = next;
        start = slash + 1;
    }
}

template <typename Bytes>
FileRead readTreeFile(const TreeRoot& root, const std::string& relative, Bytes& out, std::string& error,
                      const ReadLimits& limits, const std::string* label) {
    out.clear();
    const int fd = openTreeFile(root, relative);
    if (fd < 0) return FileRead::NotOpened;
    return readDescriptor(fd, out, error, label ? *label : root.path + "/" + relative, limits);
}

template FileRead readTreeFile(const TreeRoot&, const std::string&, std::vector<std::uint8_t>&, std::string&,
                               const ReadLimits&, const std::string*);
template FileRead readTreeFile(const TreeRoot&, const std::string&, std::string&, std::string&, const ReadLimits&,
                               const std::string*);

bool writeRealFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    if (holdsNul(path)) return false;
    const std::string target = writeTarget(path);
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    // A rename would put a plain file where a device, a pipe or a socket was.
    if (replacing && !S_ISREG(existing.st_mode)) return false;
    if (replacing && !replaceable(target, existing)) return false;
    std::string temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0) return false;
    // The owner first: giving a file away clears its set-user-ID and set-group-ID bits.
    bool complete = !replacing || (keepOwner(fd, existing) && ::fchmod(fd, existing.st_mode & 07777) == 0);
    std::size_t written = 0;
    while (complete && written < size) {
        const ssize_t count = ::write(fd, bytes + written, size - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += static_cast<std::size_t>(count);
    }
    complete = complete && written == size && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!complete || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace Orvek
