/*
 * Checks a library file without loading it: the file must be regular, carry a fitting ELF header
 * and be long enough for its program headers and loadable segments. A truncated library can
 * otherwise be mapped and then kill the process with SIGBUS when a page past the end is touched;
 * here it becomes an error text.
 */
#include "native/PluginFile.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Orvek {
namespace {

constexpr const char* CannotOpen = "cannot open shared object file: ";
constexpr const char* NotRegular = "not a regular file";
constexpr const char* NotElf = "not an ELF shared object of this machine";
constexpr const char* BadProgramHeaders = "truncated library: its program headers lie past the end of the file";
constexpr const char* SegmentPastEnd = "truncated library: a loadable segment ends past the end of the file";
constexpr const char* CannotRead = "cannot read the library: ";

// Reads exactly `size` bytes at `offset`; false on a short read.
bool readAt(int fd, void* into, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(into);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file, so a file that shrank after fstat fails here instead of looping
        // forever.
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// The checks proper, on a descriptor of the regular file; `fileSize` from its fstat.
const char* checkElf(int fd, std::uint64_t fileSize) {
    ElfW(Ehdr) header{};
    if (fileSize < sizeof header || !readAt(fd, &header, sizeof header, 0)) return NotElf;
    const bool elf = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
    // The entry size must match exactly because the table is read straight into an array of Phdr
    // below.
    if (!elf || header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum == 0) {
        return NotElf;
    }
    // Subtraction keeps a huge offset from wrapping around.
    const std::uint64_t tableSize = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    // With a 1000-byte file, a table at 900 and two 56-byte headers, 112 exceeds the 100 bytes
    // left and the file is refused. The first test keeps the subtraction from going below zero.
    if (header.e_phoff > fileSize || tableSize > fileSize - header.e_phoff) return BadProgramHeaders;
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), tableSize, header.e_phoff)) return BadProgramHeaders;
    for (const auto& segment : segments) {
        if (segment.p_type != PT_LOAD) continue;
        // p_filesz counts, not p_memsz: the memory beyond it is zero-filled and takes no bytes
        // from the file.
        if (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset) return SegmentPastEnd;
    }
    return nullptr;
}

}  // namespace

bool checkPluginFile(const std::string& path, std::string& error) {
    // Non-blocking, so that opening a pipe without a writer returns at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": " + CannotOpen + std::strerror(errno);
        return false;
    }
    std::string detail;
    const char* problem = nullptr;
    struct stat status {};
    // Asks the open descriptor, not the path, so the type and size belong to the very file that
    // checkElf reads.
    if (::fstat(fd, &status) != 0) {
        problem = CannotRead;
        detail = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        problem = NotRegular;
    } else {
        problem = checkElf(fd, static_cast<std::uint64_t>(status.st_size));
    }
    ::close(fd);
    if (!problem) return true;
    // `detail` is filled only for CannotRead, whose text ends in a colon; the other messages are
    // complete without it.
    error = path + ": " + problem + detail;
    return false;
}

}  // namespace Orvek
