#include "support/ZipFixture.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/Process.hpp"

namespace TestSupport {

void writeZip(const std::string& path, const std::vector<ZipMember>& members, const std::string& comment) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed for " + path);
    auto fail = [&](const std::string& what) {
        const std::string text = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(text);
    };
    for (const auto& member : members) {
        if (!member.name.empty() && member.name.back() == '/') {
            if (zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_RAW) < 0) fail("zip_dir_add " + member.name);
            continue;
        }
        // libzip reads the buffer when the archive is closed, so it gets a copy it frees itself.
        // An empty member needs no buffer (libzip would not free an empty one).
        void* copy = nullptr;
        if (!member.content.empty()) {
            copy = std::malloc(member.content.size());
            std::copy(member.content.begin(), member.content.end(), static_cast<char*>(copy));
        }
        zip_source_t* source = zip_source_buffer(archive, copy, member.content.size(), copy ? 1 : 0);
        if (!source) {
            std::free(copy);
            fail("zip_source_buffer");
        }
        if (zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW) < 0) {
            zip_source_free(source);
            fail("zip_file_add " + member.name);
        }
    }
    if (!comment.empty() && zip_set_archive_comment(archive, comment.data(), comment.size()) < 0) {
        fail("zip_set_archive_comment");
    }
    if (zip_close(archive) < 0) fail("zip_close");
}

std::string zipBytes(const std::vector<ZipMember>& members, const std::string& comment) {
    TempDir dir;
    const std::string path = dir.path() + "/archive.zip";
    writeZip(path, members, comment);
    return readFile(path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void appendFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

}  // namespace TestSupport
