#pragma once
// Writes ZIP archives for tests with libzip's writing API.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct ZipMember {
    std::string name;  // stored exactly as given; a name ending in "/" is added as a directory
    std::string content;
    int method = -1;  // a libzip ZIP_CM_* compression method; -1 for libzip's default (deflate)
    // When not 0, the content is this many zero bytes (`content` is ignored), handed to libzip
    // as it compresses them: a member of a gigabyte costs no memory to write.
    std::uint64_t zeros = 0;
};

// Writes the members, in order, into a new archive at `path` (replacing any file there).
// Throws std::runtime_error when libzip refuses, so a broken fixture fails the test loudly.
void writeZip(const std::string& path, const std::vector<ZipMember>& members, const std::string& comment = {});

// The bytes of such an archive, for appending to other files.
std::string zipBytes(const std::vector<ZipMember>& members, const std::string& comment = {});

// Damages the compressed data of the first member, just behind its local header: the index
// stays intact but that member can no longer be extracted.
void damageFirstMember(std::string& archive);

// Rewrites the end of an archive without comment into the ZIP64 form: a 64-bit end record and
// its locator in front of the classic record. With `placeholders` the classic record defers to
// them with all-ones fields; without, it keeps its own numbers, as writers do when only
// something else (a member count past 65,535, a ZIP64 member) called for ZIP64.
std::string toZip64(const std::string& archive, bool placeholders);

// Bytes of a stored archive of `count` empty members "m<index>", written directly: libzip takes
// far longer for the same. Past 65,535 members its end records are ZIP64, with real numbers in
// the classic record where they fit.
std::string manyMemberZip(std::size_t count);

std::string readFile(const std::string& path);
void appendFile(const std::string& path, const std::string& bytes);

}  // namespace TestSupport
