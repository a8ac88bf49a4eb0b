#pragma once
// The few libzip calls the virtual file tree needs: finding an archive inside a byte range of a
// file (an archive appended to an executable carries a prefix libzip will not skip by itself),
// opening it read-only, and extracting one member whole.
//
// Threads: a zip_t is not safe for concurrent use; callers serialise extraction per archive.
#include <zip.h>

#include <cstdint>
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

struct Range {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// Narrows [offset, offset + length) of the file to the archive proper by reading its end records
// (ZIP64 ones included) and skipping whatever precedes the archive. nullopt when the range ends
// in no end record, i.e. carries no archive that could be found.
std::optional<Range> locate(const std::string& path, std::uint64_t offset, std::uint64_t length);

// Opens the archive held by [start, start + length) read-only; nullptr and `error` on failure.
zip_t* open(const std::string& path, const Range& range, std::string& error);

// libzip's text for the archive's last error, or UnknownZipError when it has none.
std::string lastError(zip_t* archive);

// Whether the member is a directory: a name ending in "/" or the DOS directory attribute.
bool isDirectory(zip_t* archive, std::uint64_t index, const char* name);

// Fills `out` (a byte vector or a string) with exactly `size` bytes of member `index`. A size
// past MaxMemberSize, or past what the member's compressed bytes can expand to, is refused before
// anything is read; otherwise `out` grows with the data produced, so a false claim costs only
// what was really there. Fails, with `out` cleared, when libzip fails, the checksum does not
// match or the member's length differs from `size`.
template <typename Bytes>
bool extract(zip_t* archive, std::uint64_t index, std::uint64_t size, Bytes& out, std::string& error);

}  // namespace Orvek::ZipArchive
