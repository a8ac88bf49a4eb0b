#pragma once
// The open archives behind the mounts. Every mount of the same file and byte range shares one
// libzip handle, and at most MaxOpen handles are open at once: the least recently used idle
// one is closed to make room and opened again when next read, after checking that the file is
// still the one that was indexed (same device, inode, size and modification time). So mounting
// never uses up the process's file descriptors, however many mounts there are.
//
// Threads: any. `poolMutex` guards `files`. Each File's `mutex` guards its handle and
// serialises its use, since a zip_t is not safe for concurrent use. A File's mutex may be held
// while `poolMutex` is taken; the pool only ever try-locks a File's mutex.
#include <sys/types.h>
#include <zip.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assets/ZipArchive.hpp"

namespace Orvek {

class ArchiveFiles {
public:
    static constexpr std::size_t MaxOpen = 32;

    struct File {
        File() = default;
        ~File();
        File(const File&) = delete;
        File& operator=(const File&) = delete;

        std::string path;
        ZipArchive::Range range;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};

        std::mutex mutex;
        zip_t* handle = nullptr;            // guarded by `mutex`
        std::atomic<bool> open{false};      // whether `handle` is set, for the pool's count
        std::atomic<std::uint64_t> lastUse{0};
    };

    // A File locked for use with its handle open; empty (false) when the archive could not be
    // opened again.
    class Use {
    public:
        explicit operator bool() const { return handle != nullptr; }
        zip_t* handle = nullptr;
        std::unique_lock<std::mutex> lock;
    };

    // The shared File for the range [offset, offset + length) of `path` (length 0: to the end of
    // the file), opened and ready; null with `error` when the range holds no readable archive.
    std::shared_ptr<File> find(const std::string& path, std::uint64_t offset, std::uint64_t length, std::string& error);
    // Locks `file` and opens its handle if it was closed for room.
    Use use(File& file, std::string& error);

private:
    // Closes least recently used idle handles until `opened` fits among MaxOpen.
    void makeRoom(const File& opened);

    std::mutex poolMutex;
    std::vector<std::weak_ptr<File>> files;
    std::atomic<std::uint64_t> useClock{0};
};

}  // namespace Orvek
