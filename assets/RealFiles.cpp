#include "assets/RealFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace Orvek {
namespace {

constexpr const char* CouldNotReadAsset = "could not read asset: ";
constexpr const char* AssetTooLarge = "asset is too large to read into memory: ";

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

}  // namespace

template <typename Bytes>
FileRead readRealFile(const std::filesystem::path& path, Bytes& out, std::string& error) {
    out.clear();
    if (holdsNul(path.native())) return FileRead::NotOpened;
    // Non-blocking, so that opening a pipe without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return FileRead::NotOpened;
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
    try {
        // One byte beyond the size seen now, so the usual case ends with a single short read;
        // the file may still grow or shrink meanwhile, so read until the end whatever it holds.
        out.resize(static_cast<std::size_t>(status.st_size) + 1);
        std::size_t done = 0;
        for (;;) {
            if (done == out.size()) out.resize(done + std::max<std::size_t>(65536, done / 2));
            const ssize_t got = ::read(fd, out.data() + done, out.size() - done);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(CouldNotReadAsset + path.string() + ": " + std::generic_category().message(errno));
            }
            if (got == 0) break;
            done += static_cast<std::size_t>(got);
        }
        out.resize(done);
    } catch (const std::exception&) {
        return fail(AssetTooLarge + path.string());
    }
    ::close(fd);
    return FileRead::Read;
}

template FileRead readRealFile(const std::filesystem::path&, std::vector<std::uint8_t>&, std::string&);
template FileRead readRealFile(const std::filesystem::path&, std::string&, std::string&);

bool writeRealFile(const std::string& path, const std::uint8_t* bytes, std::size_t size) {
    if (holdsNul(path)) return false;
    const std::string target = writeTarget(path);
    struct stat existing {};
    const bool replacing = ::stat(target.c_str(), &existing) == 0;
    // A rename would put a plain file where a device, a pipe or a socket was.
    if (replacing && !S_ISREG(existing.st_mode)) return false;
    std::string temporary;
    const int fd = createBeside(target, temporary);
    if (fd < 0) return false;
    bool complete = !replacing || ::fchmod(fd, existing.st_mode & 07777) == 0;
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
