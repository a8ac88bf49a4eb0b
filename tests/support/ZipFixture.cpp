/*
 * Builds ZIP archives in two ways: through libzip into a file, or record by record into a string.
 * On the libzip path, member data is read only when the archive is closed, so buffers and
 * zero-byte states must outlive the loop that adds them and are handed over to libzip. The
 * in-memory path shares the little-endian helpers and one writer for the ZIP64 end records.
 * Functions that alter a finished archive find its fields by fixed offsets from the start or the
 * end.
 */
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
namespace {

// A libzip source of `size` zero bytes, made as they are read.
struct Zeros {
    std::uint64_t size = 0;
    // Bytes handed out since the last open. It never passes `size`, so the subtraction in the read
    // step cannot wrap.
    std::uint64_t offset = 0;
    zip_error_t error{};
};

// libzip calls this for each step in the life of a source, passing back the Zeros given at
// creation as `state`. A result of -1 means failure, with the details kept in `error` for
// ZIP_SOURCE_ERROR.
zip_int64_t readZeros(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* zeros = static_cast<Zeros*>(state);
    switch (command) {
        // Rewinding here lets the source be opened and read again from its start.
        case ZIP_SOURCE_OPEN: zeros->offset = 0; return 0;
        case ZIP_SOURCE_READ: {
            // The last read is cut short, and the one after it returns 0, which tells libzip the
            // data has ended. With 10 bytes left and room for 8, the reads give 8, 2 and 0.
            const std::uint64_t count = std::min<std::uint64_t>(length, zeros->size - zeros->offset);
            std::fill_n(static_cast<char*>(data), count, '\0');
            zeros->offset += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = zeros->size;
            // libzip ignores a stat field unless its bit is set in `valid`.
            stat->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&zeros->error, data, length);
        // The last call for this state: it belongs to the source, so it is deleted here and must
        // not be freed by the caller as well.
        case ZIP_SOURCE_FREE:
            zip_error_fini(&zeros->error);
            delete zeros;
            return 0;
        // The list of commands ends at -1. A command added to the switch must be listed here too.
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&zeros->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

zip_source_t* zerosSource(zip_t* archive, std::uint64_t size) {
    auto* zeros = new Zeros{size, 0, {}};
    zip_error_init(&zeros->error);
    zip_source_t* source = zip_source_function(archive, readZeros, zeros);
    // Without a source there will be no ZIP_SOURCE_FREE call, so the state has to be released
    // here.
    if (!source) {
        zip_error_fini(&zeros->error);
        delete zeros;
    }
    return source;
}

}  // namespace

void writeZip(const std::string& path, const std::vector<ZipMember>& members, const std::string& comment) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) throw std::runtime_error("zip_open failed for " + path);
    // Always throws, so the code after a call to it does not run. The message is built before the
    // discard because its text comes from the archive, and discarding drops the unfinished changes
    // without writing them.
    auto fail = [&](const std::string& what) {
        const std::string text = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(text);
    };
    for (const auto& member : members) {
        // For a directory, only the name is used; content, method and zeros are ignored.
        if (!member.name.empty() && member.name.back() == '/') {
            if (zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_RAW) < 0) fail("zip_dir_add " + member.name);
            continue;
        }
        zip_source_t* source = nullptr;
        if (member.zeros != 0) {
            source = zerosSource(archive, member.zeros);
            if (!source) fail("zip_source_function");
        } else {
            // libzip reads the buffer when the archive is closed, so it gets a copy it frees
            // itself. An empty member needs no buffer (libzip would not free an empty one).
            void* copy = nullptr;
            if (!member.content.empty()) {
                copy = std::malloc(member.content.size());
                std::copy(member.content.begin(), member.content.end(), static_cast<char*>(copy));
            }
            // The last argument tells libzip to free the buffer, which is why it comes from malloc
            // and not new.
            source = zip_source_buffer(archive, copy, member.content.size(), copy ? 1 : 0);
            if (!source) {
                std::free(copy);
                fail("zip_source_buffer");
            }
        }
        const zip_int64_t index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) {
            // libzip owns the source only after a successful add, so a refused one, for instance
            // over a duplicate name, is still ours to free.
            zip_source_free(source);
            fail("zip_file_add " + member.name);
        }
        if (member.method != -1 && zip_set_file_compression(archive, index, member.method, 0) < 0) {
            fail("zip_set_file_compression " + member.name);
        }
    }
    if (!comment.empty() && zip_set_archive_comment(archive, comment.data(), comment.size()) < 0) {
        fail("zip_set_archive_comment");
    }
    // Compression and writing happen here, so errors in a member's data can surface this late. A
    // failed close leaves the archive open, and `fail` discards it.
    if (zip_close(archive) < 0) fail("zip_close");
}

std::string zipBytes(const std::vector<ZipMember>& members, const std::string& comment) {
    TempDir dir;
    const std::string path = dir.path() + "/archive.zip";
    writeZip(path, members, comment);
    // The bytes are read before `dir` goes out of scope.
    return readFile(path);
}

namespace {

void putLittleEndian(std::string& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// Starts at the highest byte and shifts down to the lowest: bytes 50 4b give 0x4b50. The cast to
// an unsigned byte stops values from 0x80 up from being sign-extended. The caller must keep `at +
// width` within the string.
std::uint64_t getLittleEndian(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// The fixed part of the classic end record; an archive comment would follow it.
constexpr std::size_t EndRecordSize = 22;

// The ZIP64 end record and locator for a directory of `entries` at `directoryOffset`, followed
// by the classic end record; `placeholders` puts all-ones in every field of the classic record.
void appendZip64End(std::string& out, std::uint64_t entries, std::uint64_t directorySize,
                    std::uint64_t directoryOffset, bool placeholders) {
    // The locator stores this as an offset from the start of the archive, so `out` must already
    // hold everything that precedes the record.
    const std::uint64_t recordAt = out.size();
    putLittleEndian(out, 0x06064b50, 4);
    putLittleEndian(out, 44, 8);  // the record's size less its first 12 bytes
    putLittleEndian(out, 45, 2);  // made by, needed to extract: 4.5
    putLittleEndian(out, 45, 2);
    putLittleEndian(out, 0, 8);  // this disk, directory disk
    putLittleEndian(out, entries, 8);
    putLittleEndian(out, entries, 8);
    putLittleEndian(out, directorySize, 8);
    putLittleEndian(out, directoryOffset, 8);
    putLittleEndian(out, 0x07064b50, 4);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, recordAt, 8);
    putLittleEndian(out, 1, 4);  // disks
    putLittleEndian(out, 0x06054b50, 4);
    putLittleEndian(out, 0, 4);  // disk numbers
    // A count that does not fit is capped at 0xffff, the mark that sends readers to the ZIP64
    // record: 70000 becomes 0xffff, while 3 stays 3.
    const std::uint64_t count = placeholders ? 0xffff : std::min<std::uint64_t>(entries, 0xffff);
    putLittleEndian(out, count, 2);
    putLittleEndian(out, count, 2);
    putLittleEndian(out, placeholders ? 0xffffffff : directorySize, 4);
    putLittleEndian(out, placeholders ? 0xffffffff : directoryOffset, 4);
    putLittleEndian(out, 0, 2);  // comment length
}

}  // namespace

void damageFirstMember(std::string& archive) {
    // A local header has 30 fixed bytes, then the name and extra field, whose lengths are at 26
    // and 28. For "a.txt" without an extra field the data starts at 35, and bytes 37 to 40 are
    // changed.
    const std::size_t data = 30 + getLittleEndian(archive, 26, 2) + getLittleEndian(archive, 28, 2);
    // XOR with a nonzero value changes each byte whatever it held, and a second call would restore
    // them. The member needs at least 6 bytes of data, or the change reaches the records behind
    // it.
    for (std::size_t at = data + 2; at < data + 6; ++at) archive[at] = static_cast<char>(archive[at] ^ 0x55);
}

std::string toZip64(const std::string& archive, bool placeholders) {
    const std::size_t end = archive.size() - EndRecordSize;
    // Also catches an archive with a comment, whose end record starts earlier than 22 bytes from
    // the end.
    if (getLittleEndian(archive, end, 4) != 0x06054b50) throw std::runtime_error("toZip64: no end record at the end");
    std::string out = archive.substr(0, end);
    // Count, directory size and directory offset come from the classic record. They remain true
    // because everything in front of it is copied unchanged.
    appendZip64End(out, getLittleEndian(archive, end + 10, 2), getLittleEndian(archive, end + 12, 4),
                   getLittleEndian(archive, end + 16, 4), placeholders);
    return out;
}

std::string manyMemberZip(std::size_t count) {
    std::string out;
    std::string directory;
    // Local headers and directory entries are built side by side in one pass, as each entry needs
    // the offset of its header. "m0" is at 0 and, with 30 bytes plus a two-letter name, "m1" is at
    // 32.
    for (std::size_t index = 0; index < count; ++index) {
        const std::string name = "m" + std::to_string(index);
        const std::uint64_t localAt = out.size();
        // Stored, no flags, no time, CRC and sizes of an empty file: all zero.
        putLittleEndian(out, 0x04034b50, 4);
        putLittleEndian(out, 10, 2);  // needed to extract: 1.0
        out.append(20, '\0');        // flags, method, time, date, CRC, sizes
        putLittleEndian(out, name.size(), 2);
        putLittleEndian(out, 0, 2);  // extra length
        out += name;
        putLittleEndian(directory, 0x02014b50, 4);
        putLittleEndian(directory, 0x0314, 2);  // made by Unix, 2.0
        putLittleEndian(directory, 10, 2);
        directory.append(20, '\0');
        putLittleEndian(directory, name.size(), 2);
        directory.append(8, '\0');                     // extra and comment length, disk, internal attributes
        // For an entry made by Unix, the file mode sits in the upper 16 bits of the external
        // attributes.
        putLittleEndian(directory, 0100644u << 16, 4);  // a regular file
        putLittleEndian(directory, localAt, 4);
        directory += name;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    // 65,535 members already take the ZIP64 form, since 0xffff in the classic count is the mark
    // for it; 65,534 is the largest plain count.
    if (count > 0xfffe) {
        appendZip64End(out, count, directory.size(), directoryOffset, false);
    } else {
        putLittleEndian(out, 0x06054b50, 4);
        putLittleEndian(out, 0, 4);
        putLittleEndian(out, count, 2);
        putLittleEndian(out, count, 2);
        putLittleEndian(out, directory.size(), 4);
        putLittleEndian(out, directoryOffset, 4);
        putLittleEndian(out, 0, 2);
    }
    return out;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the file if there is none.
void appendFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

}  // namespace TestSupport
