#pragma once
// The few libzip calls the virtual file tree needs: finding an archive inside a byte range of a
// file (an archive appended to an executable carries a prefix libzip will not skip by itself),
// opening it read-only, and extracting one member whole.
//
// Threads: a zip_t is not safe for concurrent use; callers serialise extraction per archive.
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvek::ZipArchive {

inline constexpr const char* UnknownZipError = "unknown ZIP error";

struct Range {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
};

// Narrows [offset, offset + length) of the file to the archive proper by reading its end record
// and skipping whatever precedes the archive. When no end record is found the range is returned
// unchanged and libzip gets to report what is wrong with it.
Range locate(const std::string& path, std::uint64_t offset, std::uint64_t length);

// Opens the archive held by [start, start + length) read-only; nullptr and `error` on failure.
zip_t* open(const std::string& path, const Range& range, std::string& error);

// libzip's text for the archive's last error, or UnknownZipError when it has none.
std::string lastError(zip_t* archive);

// Whether the member is a directory: a name ending in "/" or the DOS directory attribute.
bool isDirectory(zip_t* archive, std::uint64_t index, const char* name);

// Fills `out` with exactly `size` bytes of member `index`. Fails, with `out` cleared, when libzip
// fails, the checksum does not match or the member's length differs from `size`.
bool extract(zip_t* archive, std::uint64_t index, std::uint64_t size, std::vector<std::uint8_t>& out,
             std::string& error);

}  // namespace Orvek::ZipArchive
