#pragma once
// Writes ZIP archives for tests with libzip's writing API.
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

struct ZipMember {
    std::string name;  // stored exactly as given; a name ending in "/" is added as a directory
    std::string content;
};

// Writes the members, in order, into a new archive at `path` (replacing any file there).
// Throws std::runtime_error when libzip refuses, so a broken fixture fails the test loudly.
void writeZip(const std::string& path, const std::vector<ZipMember>& members, const std::string& comment = {});

// The bytes of such an archive, for appending to other files.
std::string zipBytes(const std::vector<ZipMember>& members, const std::string& comment = {});

std::string readFile(const std::string& path);
void appendFile(const std::string& path, const std::string& bytes);

}  // namespace TestSupport
