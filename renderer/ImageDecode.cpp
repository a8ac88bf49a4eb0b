#include "renderer/ImageDecode.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "renderer/ImageCodecs.hpp"

namespace Orvek {
namespace {

enum class Format { Unknown, Png, Jpeg, Gif, Bmp, Tga, Refused };

// The most pixels one byte of each format can stand for, which bounds what a file of a given
// length can really hold: deflate expands at most 1032 times; a Huffman-coded JPEG spends at
// least a bit on every 8 x 8 block of a component sampled at least a quarter as densely as the
// image; a 12-bit LZW code stands for at most 4096 pixels; a TGA run packet of two bytes for
// at most 128.
constexpr std::uint64_t DeflateExpansion = 1032;
constexpr std::uint64_t JpegPixelsPerByte = 8 * 64 * 4;
constexpr std::uint64_t GifPixelsPerByte = 4096 * 2 / 3 + 1;
constexpr std::uint64_t TgaRunPixelsPerByte = 64;
constexpr std::uint64_t TgaHeaderBytes = 18;

// `f` is the file or its head; `size` the whole file's length, which bounds what it can hold.
struct Claim {
    Format format = Format::Unknown;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool plausible = false;  // the file's length can encode that many pixels
};

std::uint64_t be16(const std::vector<std::uint8_t>& f, std::size_t at) { return (std::uint64_t{f[at]} << 8) | f[at + 1]; }
std::uint64_t le16(const std::vector<std::uint8_t>& f, std::size_t at) { return (std::uint64_t{f[at + 1]} << 8) | f[at]; }
std::uint64_t be32(const std::vector<std::uint8_t>& f, std::size_t at) { return (be16(f, at) << 16) | be16(f, at + 2); }
std::uint64_t le32(const std::vector<std::uint8_t>& f, std::size_t at) { return (le16(f, at + 2) << 16) | le16(f, at); }

bool startsWith(const std::vector<std::uint8_t>& f, const char* text, std::size_t length) {
    return f.size() >= length && std::memcmp(f.data(), text, length) == 0;
}

// Formats nobody ships as textures, whose decoders are not part of the program.
bool isRefusedFormat(const std::vector<std::uint8_t>& f) {
    const bool pnm = f.size() >= 3 && f[0] == 'P' && f[1] >= '1' && f[1] <= '7' &&
                     (f[2] == '\n' || f[2] == '\r' || f[2] == ' ' || f[2] == '\t');
    return pnm || startsWith(f, "#?RADIANCE", 10) || startsWith(f, "#?RGBE", 6) || startsWith(f, "8BPS", 4) ||
           startsWith(f, "\x53\x80\xF6\x34", 4);
}

Claim pngClaim(const std::vector<std::uint8_t>& f, std::uint64_t size) {
    Claim claim{Format::Png};
    if (f.size() < 33 || std::memcmp(f.data() + 12, "IHDR", 4) != 0) return claim;
    claim.width = be32(f, 16);
    claim.height = be32(f, 20);
    const std::uint64_t depth = f[24];
    static constexpr std::uint64_t channelsByColourType[] = {1, 0, 3, 1, 2, 0, 4};
    const std::uint64_t channels = f[25] < 7 ? channelsByColourType[f[25]] : 0;
    // Each row carries a filter byte; interlacing splits rows into up to seven passes.
    const std::uint64_t rowBytes = (claim.width * channels * depth + 7) / 8 + 7;
    claim.plausible = channels != 0 && depth != 0 && depth <= 16 && claim.width <= (1ull << 31) &&
                      claim.height <= (1ull << 31) && rowBytes * claim.height <= (size + 1) * DeflateExpansion;
    return claim;
}

bool isJpegFrameMarker(std::uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The frame header gives the size; what the file can hold is judged by its scan data alone (from
// the first scan on), so that a comment or other metadata cannot pad a small image into a
// plausible large one.
Claim jpegClaim(const std::vector<std::uint8_t>& f, std::uint64_t size) {
    Claim claim{Format::Jpeg};
    bool framed = false;
    std::size_t at = 2;
    while (at + 4 <= f.size()) {
        if (f[at] != 0xFF) return claim;
        const std::uint8_t marker = f[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) return claim;  // the end before any scan
        if (marker == 0xDA) {
            if (framed) claim.plausible = claim.width * claim.height <= (size - at) * JpegPixelsPerByte;
            return claim;
        }
        const std::size_t length = be16(f, at + 2);
        if (length < 2) return claim;
        if (framed && at + 2 + length > f.size() && f.size() < size) {
            // Tables that run past the head: the scan data can be no more than what follows.
            claim.plausible = claim.width * claim.height <= (size - at) * JpegPixelsPerByte;
            return claim;
        }
        if (at + 2 + length > f.size()) return claim;
        if (isJpegFrameMarker(marker)) {
            if (length < 8 || framed) return claim;
            framed = true;
            claim.height = be16(f, at + 5);
            claim.width = be16(f, at + 7);
        }
        at += 2 + length;
    }
    return claim;
}

Claim gifClaim(const std::vector<std::uint8_t>& f, std::uint64_t size) {
    Claim claim{Format::Gif};
    if (f.size() < 13) return claim;
    claim.width = le16(f, 6);
    claim.height = le16(f, 8);
    claim.plausible = claim.width * claim.height <= size * GifPixelsPerByte;
    return claim;
}

Claim bmpClaim(const std::vector<std::uint8_t>& f, std::uint64_t size) {
    Claim claim{Format::Bmp};
    if (f.size() < 26) return claim;
    const std::uint64_t headerSize = le32(f, 14);
    std::uint64_t bits = 0;
    if (headerSize == 12) {
        claim.width = le16(f, 18);
        claim.height = le16(f, 20);
        bits = le16(f, 24);
    } else {
        if (f.size() < 30) return claim;
        const auto width = static_cast<std::int32_t>(le32(f, 18));
        const auto height = static_cast<std::int32_t>(le32(f, 22));
        if (width <= 0 || height == INT32_MIN) return claim;
        claim.width = static_cast<std::uint64_t>(width);
        claim.height = static_cast<std::uint64_t>(std::abs(height));
        bits = le16(f, 28);
    }
    // Run-length BMPs are not read, so every pixel's bits are in the file.
    claim.plausible = bits != 0 && bits <= 32 && claim.width * claim.height * bits <= size * 8;
    return claim;
}

Claim tgaClaim(const std::vector<std::uint8_t>& f, std::uint64_t size) {
    Claim claim{Format::Unknown};
    if (f.size() < TgaHeaderBytes || f[1] > 1) return claim;
    const std::uint8_t type = f[2];
    const bool runLength = type == 9 || type == 10 || type == 11;
    if (!runLength && type != 1 && type != 2 && type != 3) return claim;
    claim.format = Format::Tga;
    claim.width = le16(f, 12);
    claim.height = le16(f, 14);
    const std::uint64_t bytesPerPixel = std::max<std::uint64_t>(1, (f[16] + 7u) / 8u);
    // Unpacked pixels start after the header, the ID field and the colour map; stb_image
    // leaves the rows it cannot fill as the allocator gave them, so the file must hold every one.
    const std::uint64_t colourMapBytes = f[1] == 1 ? le16(f, 5) * ((f[7] + 7u) / 8u) : 0;
    const std::uint64_t pixelsAt = TgaHeaderBytes + f[0] + colourMapBytes;
    claim.plausible = runLength ? claim.width * claim.height <= size * TgaRunPixelsPerByte
                                : pixelsAt + claim.width * claim.height * bytesPerPixel <= size;
    return claim;
}

Format formatOf(const std::vector<std::uint8_t>& f) {
    if (startsWith(f, "\x89PNG\r\n\x1A\n", 8)) return Format::Png;
    if (f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF) return Format::Jpeg;
    if (startsWith(f, "GIF87a", 6) || startsWith(f, "GIF89a", 6)) return Format::Gif;
    if (startsWith(f, "BM", 2)) return Format::Bmp;
    if (isRefusedFormat(f)) return Format::Refused;
    return Format::Unknown;
}

Claim readClaim(const std::vector<std::uint8_t>& f, std::uint64_t size) {
    switch (formatOf(f)) {
        case Format::Png: return pngClaim(f, size);
        case Format::Jpeg: return jpegClaim(f, size);
        case Format::Gif: return gifClaim(f, size);
        case Format::Bmp: return bmpClaim(f, size);
        case Format::Refused: return Claim{Format::Refused};
        default: return tgaClaim(f, size);
    }
}

}  // namespace

const char* decoderName(const std::vector<std::uint8_t>& head) {
    switch (formatOf(head)) {
        case Format::Png: return "libpng";
        case Format::Jpeg: return "libjpeg-turbo";
        default: return "stb_image";
    }
}

ImageHeader inspectImage(const std::vector<std::uint8_t>& file, int maxSide) {
    return inspectImage(file, file.size(), maxSide);
}

ImageHeader inspectImage(const std::vector<std::uint8_t>& head, std::uint64_t fileSize, int maxSide) {
    const auto side = static_cast<std::uint64_t>(std::max(1, std::min(maxSide, MaxDecodedImageSide)));
    const Claim claim = readClaim(head, std::max<std::uint64_t>(fileSize, head.size()));
    if (claim.format == Format::Refused) return {DecodeStatus::Unsupported};
    if (claim.format == Format::Unknown || claim.width == 0 || claim.height == 0) return {DecodeStatus::Corrupt};
    if (claim.width > side || claim.height > side || claim.width * claim.height * 4 > MaxDecodedImageBytes)
        return {DecodeStatus::TooLarge};
    if (!claim.plausible) return {DecodeStatus::Corrupt};
    return {DecodeStatus::Ok, static_cast<int>(claim.width), static_cast<int>(claim.height)};
}

DecodeStatus decodeImageRgba(const std::vector<std::uint8_t>& file, DecodedImage& out, int maxSide) {
    out = {};
    const ImageHeader header = inspectImage(file, maxSide);
    if (header.status != DecodeStatus::Ok) return header.status;
    switch (formatOf(file)) {
        case Format::Png: return ImageCodecs::decodePng(file, header, out);
        case Format::Jpeg: return ImageCodecs::decodeJpeg(file, header, out);
        case Format::Gif: return ImageCodecs::decodeGif(file, header, out);
        case Format::Bmp: return ImageCodecs::decodeBmp(file, header, out);
        default: return ImageCodecs::decodeTga(file, header, out);
    }
}

}  // namespace Orvek
