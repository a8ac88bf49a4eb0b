/*
 * Opens archives, or byte ranges inside larger files, and shares the resulting handles between
 * callers. find checks the range, reuses a matching File or opens a new one, and the pool keeps
 * only weak references, so a File lives as long as its callers hold it. use locks a File for
 * reading and reopens its handle if makeRoom closed it meanwhile. Both call makeRoom after opening
 * a handle.
 */
#include "assets/ArchiveFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Orvek {
namespace {

constexpr const char* CouldNotStatArchive = "could not stat archive: ";
constexpr const char* NotRegularFile = "not a regular file";
constexpr const char* RangeOutsideSource = "archive range lies outside the source file";
constexpr const char* ArchiveChanged = "archive file changed since it was mounted: ";

// A descriptor of the regular file `path` and its status, or -1 with `error`.
int openRegular(const std::string& path, struct stat& status, std::string& error) {
    // Non-blocking, so that a pipe put in the file's place cannot hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = CouldNotStatArchive + std::string(std::strerror(errno));
        return -1;
    }
    // Checks the opened descriptor rather than the path, so the file examined is the one that will
    // be read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = CouldNotStatArchive + std::string(S_ISREG(status.st_mode) ? std::strerror(errno) : NotRegularFile);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sameFile(const ArchiveFiles::File& file, const struct stat& status) {
    // The nanoseconds matter too: they can tell apart two writes within the same second that leave
    // the size unchanged.
    return file.device == status.st_dev && file.inode == status.st_ino && file.size == status.st_size &&
           file.modified.tv_sec == status.st_mtim.tv_sec && file.modified.tv_nsec == status.st_mtim.tv_nsec;
}

}  // namespace

ArchiveFiles::File::~File() {
    // zip_discard closes the archive without writing anything back.
    if (handle) zip_discard(handle);
}

std::shared_ptr<ArchiveFiles::File> ArchiveFiles::find(const std::string& path, std::uint64_t offset,
                                                       std::uint64_t length, std::string& error) {
    struct stat status {};
    const int fd = openRegular(path, status, error);
    if (fd < 0) return nullptr;
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    // Subtraction keeps a huge offset or length from wrapping around.
    if (offset > fileSize || length > fileSize - offset) {
        ::close(fd);
        error = RangeOutsideSource;
        return nullptr;
    }
    // With a file of 1000 bytes, offset 200 and length 0 give a range of 800 bytes.
    const std::uint64_t rangeLength = length == 0 ? fileSize - offset : length;
    // Without an end record the whole range goes to libzip, to report what is wrong with it.
    const ZipArchive::Range range =
        ZipArchive::locate(fd, offset, rangeLength).value_or(ZipArchive::Range{offset, rangeLength});
    {
        std::lock_guard lock(poolMutex);
        files.erase(std::remove_if(files.begin(), files.end(), [](const auto& file) { return file.expired(); }),
                    files.end());
        for (const auto& weak : files) {
            auto file = weak.lock();
            // The located range is compared, not the requested one, so requests of different
            // extent that lead to the same archive share a File.
            if (file && sameFile(*file, status) && file->range.start == range.start &&
                file->range.length == range.length) {
                ::close(fd);
                return file;
            }
        }
    }
    auto file = std::make_shared<File>();
    file->path = path;
    file->range = range;
    file->device = status.st_dev;
    file->inode = status.st_ino;
    file->size = status.st_size;
    file->modified = status.st_mtim;
    // The handle is set without locking the File's mutex, since no other thread can reach the File
    // until it joins the pool.
    file->handle = ZipArchive::open(fd, range, error);  // takes the descriptor
    if (!file->handle) return nullptr;
    file->open = true;
    file->lastUse = ++useClock;
    {
        std::lock_guard lock(poolMutex);
        files.push_back(file);
    }
    makeRoom(*file);
    return file;
}

ArchiveFiles::Use ArchiveFiles::use(File& file, std::string& error) {
    Use use;
    // The lock travels with the returned Use, so the handle cannot be closed for room while the
    // caller keeps it. On failure the Use still holds the lock but tests false.
    use.lock = std::unique_lock(file.mutex);
    file.lastUse = ++useClock;
    if (!file.handle) {
        struct stat status {};
        const int fd = openRegular(file.path, status, error);
        if (fd < 0) return use;
        // The index holds member numbers of the file as it was: another file must not be read
        // through them.
        if (!sameFile(file, status)) {
            ::close(fd);
            error = ArchiveChanged + file.path;
            return use;
        }
        file.handle = ZipArchive::open(fd, file.range, error);
        if (!file.handle) return use;
        file.open = true;
        makeRoom(file);
    }
    use.handle = file.handle;
    return use;
}

// Takes `poolMutex` itself, so callers must not hold it. `opened` is left out because use calls
// this with that File's mutex held, and try-locking a mutex its own thread owns is undefined.
void ArchiveFiles::makeRoom(const File& opened) {
    // Declared before the lock so that it is destroyed after it: a File whose last reference ends
    // here is closed with the pool unlocked.
    std::vector<std::shared_ptr<File>> open;
    std::lock_guard lock(poolMutex);
    for (const auto& weak : files) {
        auto file = weak.lock();
        if (file && file.get() != &opened && file->open) open.push_back(std::move(file));
    }
    // `opened` is not in this count: 31 others fit beside it, while 33 others mean closing two. If
    // too many are in use, the limit is exceeded for a while rather than waited for.
    if (open.size() < MaxOpen) return;
    std::sort(open.begin(), open.end(), [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    std::size_t stillOpen = open.size();
    for (const auto& file : open) {
        if (stillOpen < MaxOpen) break;
        // One in use stays open; the next idle one goes instead.
        std::unique_lock fileLock(file->mutex, std::try_to_lock);
        // The handle is checked again under the File's lock, because `open` was read without it.
        if (!fileLock || !file->handle) continue;
        zip_discard(std::exchange(file->handle, nullptr));
        file->open = false;
        --stillOpen;
    }
}

}  // namespace Orvek
