#pragma once
// The few libzip calls the virtual file tree needs: finding an archive inside a byte range of a
// file (an archive appended to an executable carries a prefix libzip will not skip by itself),
// opening it read-only, and extracting one member whole.
//
// Threads: a zip_t is not safe for concurrent use; callers serialise extraction per archive.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace Orvek::ZipArchive {

inline constexpr const char* UnknownZipError = "unknown ZIP error";

// No member larger than this is read into memory, whatever its entry claims.
inline constexpr std::uint64_t MaxMemberSize = std::uint64_t{1} << 30;
// Deflate cannot expand its input more than this: a length code and a distance code of one bit
// each stand for 258 bytes.
inline constexpr std::uint64_t MaxDeflateRatio = 1032;
// bzip2 has no such ratio per byte, only per block, and it is huge. A block holds at most 900,000
// bytes before its last stage (level 9), and that stage turns each run of four equal bytes plus
// a count byte into at most 4 + 255 bytes: at most 900,000 / 5 * 259 bytes out of a block. The
// fields every block must carry (48-bit magic, 32-bit checksum, 1 randomised bit, 24-bit origin,
// 16-bit map plus at least one 16-bit group, 3-bit table count, 15-bit selector count and one
// selector bit, two tables of a 5-bit start and a bit for each of at least three symbols, and a
// one-bit end symbol) take at least 173 bits. 1 GiB of zeros thus fits in some 500 bytes; bzip2
// itself makes 785 of them. The bound only refuses claims no member can keep.
inline constexpr std::uint64_t MaxBzip2BlockOutput = 900'000 / 5 * 259;
inline constexpr std::uint64_t MinBzip2BlockBits = 173;

struct Range {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// Narrows [offset, offset + length) of the file to the archive proper by reading its end records
// (ZIP64 ones included) and skipping whatever precedes the archive. nullopt when the range ends
// in no end record, i.e. carries no archive that could be found.
std::optional<Range> locate(int fd, std::uint64_t offset, std::uint64_t length);
std::optional<Range> locate(const std::string& path, std::uint64_t offset, std::uint64_t length);

// Opens the archive held by [start, start + length) of the file `fd` read-only; the handle owns
// the descriptor from then on (it is closed on failure too). nullptr and `error` on failure.
zip_t* open(int fd, const Range& range, std::string& error);

// libzip's text for the archive's last error, or UnknownZipError when it has none.
std::string lastError(zip_t* archive);

// Whether the member is a directory: a name ending in "/" or the DOS directory attribute.
bool isDirectory(zip_t* archive, std::uint64_t index, const char* name);

// Fills `out` (a byte vector or a string) with exactly `size` bytes of member `index`. A size
// past MaxMemberSize, or past what the member's compressed bytes can expand to, is refused before
// anything is read; otherwise `out` grows with the data produced, so a false claim costs only
// what was really there. Fails, with `out` cleared, when libzip fails, the checksum does not
// match, the member's length differs from `size`, or `stopped` (polled between pieces of at most
// a mebibyte) answers true. With `headBytes` below `size` only that many leading bytes are
// read (a head): the rest is never decompressed, and the checksum is not compared.
template <typename Bytes>
bool extract(zip_t* archive, std::uint64_t index, std::uint64_t size, Bytes& out, std::string& error,
             const std::function<bool()>& stopped = {},
             std::uint64_t headBytes = std::numeric_limits<std::uint64_t>::max());

}  // namespace Orvek::ZipArchive
