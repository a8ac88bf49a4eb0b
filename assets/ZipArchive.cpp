#include "assets/ZipArchive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <string_view>

#include "assets/ReadLimits.hpp"

namespace Orvek::ZipArchive {
namespace {

constexpr const char* MemberSizeMismatch = "archive member size does not match its directory entry";
constexpr const char* MemberTooLarge = "archive member is too large to read into memory";
constexpr const char* MemberClaimImplausible = "archive member claims more data than its compressed size can hold";

constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint64_t EndRecordSize = 22;
constexpr std::uint64_t MaxCommentSize = 0xffff;
constexpr std::uint64_t Zip64LocatorSize = 20;
constexpr std::uint64_t Zip64EndRecordSize = 56;
constexpr std::uint64_t FirstChunk = 64 * 1024;
constexpr std::uint64_t PieceSize = 1024 * 1024;  // read at a time, between checks for a stop

std::uint64_t readLittleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
    return value;
}

// Offset, relative to the start of `tail`, of the end record whose comment runs exactly to the
// end of the range; a stray signature inside a comment or an executable does not qualify.
bool findEndRecord(const std::vector<unsigned char>& tail, std::size_t& at) {
    if (tail.size() < EndRecordSize) return false;
    for (std::size_t pos = tail.size() - EndRecordSize + 1; pos-- > 0;) {
        if (readLittleEndian(tail, pos, 4) != EndSignature) continue;
        const std::uint64_t comment = readLittleEndian(tail, pos + 20, 2);
        if (pos + EndRecordSize + comment == tail.size()) {
            at = pos;
            return true;
        }
    }
    return false;
}

// The prefix from the ZIP64 end record, found through the locator just in front of the classic
// record: the record's offset as recorded against where it really is. False without a locator.
bool zip64Prefix(const std::vector<unsigned char>& tail, std::uint64_t tailStart, std::size_t end,
                 std::uint64_t& prefix) {
    if (end < Zip64LocatorSize + Zip64EndRecordSize) return false;
    const std::size_t locator = end - Zip64LocatorSize;
    if (readLittleEndian(tail, locator, 4) != Zip64LocatorSignature) return false;
    // The record is 56 bytes unless it carries extensible data; its size field (which leaves out
    // the first 12 bytes) must then reach exactly to the locator.
    for (std::size_t record = locator - Zip64EndRecordSize + 1; record-- > 0;) {
        if (readLittleEndian(tail, record, 4) != Zip64EndSignature) continue;
        if (readLittleEndian(tail, record + 4, 8) + 12 != locator - record) continue;
        const std::uint64_t recordedAt = readLittleEndian(tail, locator + 8, 8);
        const std::uint64_t actualAt = tailStart + record;
        if (recordedAt > actualAt) return false;
        prefix = actualAt - recordedAt;
        return true;
    }
    return false;
}

// The prefix from the classic end record: the central directory ends where the record begins.
bool classicPrefix(const std::vector<unsigned char>& tail, std::uint64_t tailStart, std::size_t end,
                   std::uint64_t& prefix) {
    const std::uint64_t directorySize = readLittleEndian(tail, end + 12, 4);
    const std::uint64_t directoryOffset = readLittleEndian(tail, end + 16, 4);
    const std::uint64_t endAt = tailStart + end;
    if (directorySize > endAt || directoryOffset > endAt - directorySize) return false;
    prefix = endAt - directorySize - directoryOffset;
    return true;
}

// Refuses, before any memory is spent, a size no member may have or that its compressed bytes
// cannot produce. Methods of unknown ratio are held to MaxMemberSize alone.
bool claimIsPlausible(zip_t* archive, std::uint64_t index, std::uint64_t size, std::string& error) {
    if (size > MaxMemberSize) {
        error = MemberTooLarge;
        return false;
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        error = lastError(archive);
        return false;
    }
    constexpr zip_uint64_t Needed = ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD;
    if ((stat.valid & Needed) != Needed) return true;
    // Encryption only adds to the compressed size, so these bounds hold for encrypted members too.
    std::uint64_t limit = size;
    if (stat.comp_method == ZIP_CM_STORE) limit = stat.comp_size;
    if (stat.comp_method == ZIP_CM_DEFLATE && stat.comp_size <= MaxMemberSize) limit = stat.comp_size * MaxDeflateRatio;
    if (stat.comp_method == ZIP_CM_BZIP2 && stat.comp_size <= MaxMemberSize) {
        limit = stat.comp_size * 8 / MinBzip2BlockBits * MaxBzip2BlockOutput;
    }
    if (size <= limit) return true;
    error = MemberClaimImplausible;
    return false;
}

}  // namespace

std::optional<Range> locate(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    auto range = locate(fd, offset, length);
    ::close(fd);
    return range;
}

std::optional<Range> locate(int fd, std::uint64_t offset, std::uint64_t length) {
    const std::uint64_t tailSize =
        std::min<std::uint64_t>(length, EndRecordSize + MaxCommentSize + Zip64LocatorSize + Zip64EndRecordSize);
    const std::uint64_t tailStart = length - tailSize;  // relative to the range
    std::vector<unsigned char> tail(tailSize);
    std::size_t done = 0;
    while (done < tailSize) {
        const ssize_t got = ::pread(fd, tail.data() + done, tailSize - done,
                                    static_cast<off_t>(offset + tailStart + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return std::nullopt;
        done += static_cast<std::size_t>(got);
    }

    std::size_t end = 0;
    if (!findEndRecord(tail, end)) return std::nullopt;
    std::uint64_t prefix = 0;
    // Whatever the classic record says, a locator in front of it means its numbers may be
    // placeholders or cut to 16 and 32 bits: the ZIP64 records are the ones that count.
    if (!zip64Prefix(tail, tailStart, end, prefix) && !classicPrefix(tail, tailStart, end, prefix)) {
        return Range{offset, length};  // libzip gets to report what is wrong with it
    }
    return Range{offset + prefix, length - prefix};
}

zip_t* open(int fd, const Range& range, std::string& error) {
    if (range.length > static_cast<std::uint64_t>(std::numeric_limits<zip_int64_t>::max())) {
        ::close(fd);
        error = UnknownZipError;
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "rb");
    if (!stream) {
        ::close(fd);
        error = UnknownZipError;
        return nullptr;
    }
    zip_error_t zipError;
    zip_error_init(&zipError);
    // A length of 0 would mean "to the end of the file" to libzip, which is what an empty range
    // at the end of the file holds anyway.
    zip_source_t* source =
        zip_source_filep_create(stream, range.start, static_cast<zip_int64_t>(range.length), &zipError);
    if (!source) std::fclose(stream);
    zip_t* archive = nullptr;
    if (source) {
        archive = zip_open_from_source(source, ZIP_RDONLY, &zipError);
        if (!archive) zip_source_free(source);
    }
    if (!archive) {
        const char* text = zip_error_strerror(&zipError);
        error = (text && *text) ? text : UnknownZipError;
    }
    zip_error_fini(&zipError);
    return archive;
}

std::string lastError(zip_t* archive) {
    zip_error_t* zipError = zip_get_error(archive);
    if (!zipError || zip_error_code_zip(zipError) == ZIP_ER_OK) return UnknownZipError;
    const char* text = zip_error_strerror(zipError);
    return (text && *text) ? text : UnknownZipError;
}

bool isDirectory(zip_t* archive, std::uint64_t index, const char* name) {
    const std::string_view view(name);
    if (!view.empty() && view.back() == '/') return true;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    constexpr zip_uint32_t DosDirectoryBit = 0x10;
    return zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
           (attributes & DosDirectoryBit) != 0;
}

template <typename Bytes>
bool extract(zip_t* archive, std::uint64_t index, std::uint64_t size, Bytes& out, std::string& error,
             const std::function<bool()>& stopped, std::uint64_t headBytes) {
    out.clear();
    if (!claimIsPlausible(archive, index, size, error)) return false;
    const bool head = headBytes < size;
    const std::uint64_t wanted = head ? headBytes : size;
    zip_file_t* member = zip_fopen_index(archive, index, 0);
    if (!member) {
        error = lastError(archive);
        return false;
    }
    auto fail = [&](const std::string& text) {
        zip_fclose(member);
        out = Bytes();
        error = text;
        return false;
    };
    auto memberError = [&] {
        const char* text = zip_file_strerror(member);
        return std::string((text && *text) ? text : UnknownZipError);
    };
    std::uint64_t done = 0;
    try {
        while (done < wanted) {
            if (stopped && stopped()) return fail(ReadStopped);
            // The buffer doubles as data arrives and never passes the claim, so a member that
            // ends early has cost only what it produced.
            if (done == out.size()) out.resize(done + std::min(wanted - done, std::max(FirstChunk, done)));
            const zip_int64_t got = zip_fread(member, out.data() + done, std::min(out.size() - done, PieceSize));
            if (got < 0) return fail(memberError());
            if (got == 0) return fail(MemberSizeMismatch);
            done += static_cast<std::uint64_t>(got);
        }
    } catch (const std::exception&) {
        return fail(MemberTooLarge);
    }
    if (head) {
        zip_fclose(member);
        return true;
    }
    // Reading up to the end makes libzip compare the checksum.
    unsigned char extra = 0;
    const zip_int64_t more = zip_fread(member, &extra, 1);
    if (more < 0) return fail(memberError());
    if (more > 0) return fail(MemberSizeMismatch);
    if (zip_fclose(member) != 0) {
        out = Bytes();
        error = lastError(archive);
        return false;
    }
    return true;
}

template bool extract(zip_t*, std::uint64_t, std::uint64_t, std::vector<std::uint8_t>&, std::string&,
                      const std::function<bool()>&, std::uint64_t);
template bool extract(zip_t*, std::uint64_t, std::uint64_t, std::string&, std::string&, const std::function<bool()>&,
                      std::uint64_t);

}  // namespace Orvek::ZipArchive
