// The formats whose pixels are indices into a palette: BMP of 1, 4 and 8 bits and colour-mapped
// TGA are read here, GIF goes to stb_image with its colour tables filled out to 256 entries.
// stb_image looks an index past the palette up in a table it never cleared (BMP) or in entry 0
// (TGA), so such a pixel would show whatever memory held; here it is opaque black, as in PNG,
// and the same file always gives the same pixels. Other BMPs and TGAs still go to stb_image.
#include <algorithm>
#include <array>

#include "renderer/ImageCodecs.hpp"

namespace Orvek::ImageCodecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Colour = std::array<std::uint8_t, 4>;
constexpr Colour OpaqueBlack{0, 0, 0, 255};

// Bytes past the end read as 0, as stb_image reads a short file, so that a file cut short in
// its pixels still shows what it holds.
std::uint32_t byteAt(const Bytes& f, std::size_t at) { return at < f.size() ? f[at] : 0u; }
std::uint32_t le16(const Bytes& f, std::size_t at) { return byteAt(f, at) | (byteAt(f, at + 1) << 8); }
std::uint32_t le32(const Bytes& f, std::size_t at) { return le16(f, at) | (le16(f, at + 2) << 16); }

// The colours a file defines, looked up by index; every other index is opaque black.
struct Palette {
    std::vector<Colour> colours;
    std::uint32_t first = 0;  // the index of colours[0]

    const Colour& operator[](std::uint32_t index) const {
        return index >= first && index - first < colours.size() ? colours[index - first] : OpaqueBlack;
    }
};

void put(DecodedImage& out, std::size_t pixel, const Colour& colour) {
    std::copy(colour.begin(), colour.end(), out.pixels.begin() + static_cast<std::ptrdiff_t>(pixel * 4));
}

bool start(DecodedImage& out, const ImageHeader& header, std::uint64_t width, std::uint64_t height) {
    if (width != static_cast<std::uint64_t>(header.width) || height != static_cast<std::uint64_t>(header.height)) return false;
    out.width = header.width;
    out.height = header.height;
    out.pixels.assign(static_cast<std::size_t>(width * height * 4), 0);
    return true;
}

bool isPaletteBmp(const Bytes& f) {
    const std::uint32_t headerSize = le32(f, 14);
    return (headerSize == 12 ? le16(f, 24) : le16(f, 28)) <= 8;
}

DecodeStatus decodePaletteBmp(const Bytes& f, const ImageHeader& header, DecodedImage& out) {
    const std::uint64_t headerSize = le32(f, 14);
    const std::uint64_t pixelsAt = le32(f, 10);
    const bool core = headerSize == 12;  // the OS/2 header: 16-bit sizes, 3-byte palette entries
    if (!core && headerSize != 40 && headerSize != 56 && headerSize != 108 && headerSize != 124) return DecodeStatus::Corrupt;
    const std::uint32_t bits = core ? le16(f, 24) : le16(f, 28);
    if ((bits != 1 && bits != 4 && bits != 8) || (!core && le32(f, 30) != 0)) return DecodeStatus::Corrupt;  // no RLE
    const std::uint64_t width = core ? le16(f, 18) : le32(f, 18);
    const auto rawHeight = static_cast<std::int32_t>(core ? le16(f, 20) : le32(f, 22));
    const bool topDown = !core && rawHeight < 0;
    const std::uint64_t height = topDown ? 0ull - static_cast<std::int64_t>(rawHeight) : static_cast<std::uint64_t>(rawHeight);

    const std::uint64_t entryBytes = core ? 3 : 4;
    const std::uint64_t paletteAt = 14 + headerSize;
    if (pixelsAt < paletteAt || pixelsAt > f.size()) return DecodeStatus::Corrupt;
    const std::uint64_t used = core ? 0 : le32(f, 46);
    const std::uint64_t defined = std::min<std::uint64_t>(used != 0 ? used : 1ull << bits, 1ull << bits);
    Palette palette;
    palette.colours.resize(static_cast<std::size_t>(std::min(defined, (pixelsAt - paletteAt) / entryBytes)));
    if (palette.colours.empty()) return DecodeStatus::Corrupt;
    for (std::size_t i = 0; i < palette.colours.size(); ++i) {
        const std::size_t at = paletteAt + i * entryBytes;
        palette.colours[i] = {f[at + 2], f[at + 1], f[at], 255};
    }

    if (!start(out, header, width, height)) return DecodeStatus::Corrupt;
    const std::uint64_t stride = (width * bits + 31) / 32 * 4;
    const std::uint32_t mask = (1u << bits) - 1;
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::size_t rowAt = pixelsAt + (topDown ? row : height - 1 - row) * stride;
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t bit = x * bits;
            const std::uint32_t index = (byteAt(f, rowAt + bit / 8) >> (8 - bits - bit % 8)) & mask;
            put(out, row * width + x, palette[index]);
        }
    }
    return DecodeStatus::Ok;
}

bool isColourMappedTga(const Bytes& f) { return f[2] == 1 || f[2] == 9; }

Colour tgaEntry(const Bytes& f, std::size_t at, std::uint32_t bits) {
    switch (bits) {
        case 8: return {f[at], f[at], f[at], 255};
        case 15:
        case 16: {
            const std::uint32_t v = le16(f, at);
            const auto five = [](std::uint32_t c) { return static_cast<std::uint8_t>((c & 31) * 255 / 31); };
            return {five(v >> 10), five(v >> 5), five(v), 255};
        }
        case 24: return {f[at + 2], f[at + 1], f[at], 255};
        default: return {f[at + 2], f[at + 1], f[at], f[at + 3]};
    }
}

DecodeStatus decodeColourMappedTga(const Bytes& f, const ImageHeader& header, DecodedImage& out) {
    const std::uint32_t entryBits = f[7];
    const std::uint32_t indexBytes = f[16] / 8;
    if (f[1] != 1 || (f[16] != 8 && f[16] != 16)) return DecodeStatus::Corrupt;
    if (entryBits != 8 && entryBits != 15 && entryBits != 16 && entryBits != 24 && entryBits != 32) return DecodeStatus::Corrupt;
    const std::size_t entryBytes = (entryBits + 7) / 8;
    const std::size_t paletteAt = 18 + std::size_t{f[0]};
    Palette palette;
    palette.first = le16(f, 3);
    palette.colours.resize(le16(f, 5));
    if (palette.colours.empty() || paletteAt + palette.colours.size() * entryBytes > f.size()) return DecodeStatus::Corrupt;
    for (std::size_t i = 0; i < palette.colours.size(); ++i) palette.colours[i] = tgaEntry(f, paletteAt + i * entryBytes, entryBits);

    const std::uint64_t width = le16(f, 12);
    const std::uint64_t height = le16(f, 14);
    if (!start(out, header, width, height)) return DecodeStatus::Corrupt;
    const bool topDown = (f[17] & 0x20) != 0;
    const bool runLength = f[2] == 9;
    std::size_t at = paletteAt + palette.colours.size() * entryBytes;
    const auto next = [&] {
        const std::uint32_t index = indexBytes == 1 ? byteAt(f, at) : le16(f, at);
        at += indexBytes;
        return index;
    };
    // Run-length packets may run on from one row into the next.
    std::uint32_t left = 0;
    bool repeating = false;
    std::uint32_t index = 0;
    for (std::uint64_t i = 0; i < width * height; ++i) {
        if (!runLength) {
            index = next();
        } else if (left == 0) {
            const std::uint32_t packet = byteAt(f, at++);
            left = (packet & 127) + 1;
            repeating = (packet & 128) != 0;
            index = next();
        } else if (!repeating) {
            index = next();
        }
        if (runLength) --left;
        const std::uint64_t row = i / width;
        put(out, (topDown ? row : height - 1 - row) * width + i % width, palette[index]);
    }
    return DecodeStatus::Ok;
}

// A copy of a GIF whose global colour table and the first image's local one (the only image
// decoded) hold 256 entries, the added ones black. The blocks are walked as stb_image walks them.
Bytes withFullColourTables(const Bytes& f) {
    Bytes out;
    out.reserve(f.size() + 2 * 768);
    std::size_t at = 0;
    const auto copy = [&](std::size_t count) {
        const std::size_t end = std::min(f.size(), at + count);
        out.insert(out.end(), f.begin() + static_cast<std::ptrdiff_t>(at), f.begin() + static_cast<std::ptrdiff_t>(end));
        at = end;
    };
    // The flags byte at `flagsAt`, just copied, with the table size at its largest; then the
    // table that follows it, filled out.
    const auto table = [&](std::size_t flagsAt) {
        const std::uint8_t flags = out[flagsAt];
        if ((flags & 0x80) == 0) return;
        out[flagsAt] = static_cast<std::uint8_t>(flags | 7);
        const std::size_t bytes = std::size_t{3} << ((flags & 7) + 1);
        copy(bytes);
        out.resize(out.size() + (768 - bytes), 0);
    };
    copy(13);  // signature, screen size, flags, background, aspect
    if (out.size() == 13) table(10);
    while (at < f.size()) {
        const std::uint32_t tag = f[at];
        if (tag == 0x2C) {
            const std::size_t flagsAt = out.size() + 9;
            copy(10);  // separator, place, size, flags
            if (out.size() > flagsAt) table(flagsAt);
            break;
        }
        if (tag != 0x21) break;
        const std::uint32_t label = byteAt(f, at + 1);
        copy(2);
        if (label == 0xF9) {
            const std::uint32_t length = byteAt(f, at);
            copy(1 + length);
            if (length != 4) continue;  // stb_image reads no sub-blocks after such a control block
        }
        for (std::uint32_t length = 0; at < f.size() && (length = f[at]) != 0;) copy(1 + length);
        copy(1);
    }
    copy(f.size() - at);
    return out;
}

}  // namespace

DecodeStatus decodeBmp(const Bytes& file, const ImageHeader& header, DecodedImage& out) {
    return isPaletteBmp(file) ? decodePaletteBmp(file, header, out) : decodeWithStb(file, header, out);
}

DecodeStatus decodeTga(const Bytes& file, const ImageHeader& header, DecodedImage& out) {
    return isColourMappedTga(file) ? decodeColourMappedTga(file, header, out) : decodeWithStb(file, header, out);
}

DecodeStatus decodeGif(const Bytes& file, const ImageHeader& header, DecodedImage& out) {
    return decodeWithStb(withFullColourTables(file), header, out);
}

}  // namespace Orvek::ImageCodecs
