/*
 * Builds complete image files in memory and returns them as byte vectors. libpng and stb hand over
 * their output in pieces through the two append callbacks, libjpeg fills a buffer of its own that
 * is copied out at the end, and the GIF, palette BMP and colour-mapped TGA layouts are put
 * together byte by byte. GIF codes pass through the bit packer first and are then cut into
 * length-prefixed blocks. The functions don't call each other; the one setting that persists
 * between calls is stb's run-length switch, which `tga` sets each time.
 */
#include "renderer/support/ImageFiles.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace ImageFiles {
namespace {

// libpng calls this many times per file, with chunk headers, data and checksums in order. The
// bytes are copied at once because the buffer belongs to libpng.
void appendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void appendStb(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    auto* bytes = static_cast<std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// LSB-first bit packing of GIF's LZW codes.
struct BitWriter {
    Bytes bytes;
    std::uint32_t buffer = 0;
    int count = 0;
    // Fewer than 8 bits are pending on entry, so a 9-bit code fits the 32-bit buffer with room to
    // spare. A code must have no bits above `width`, or they would mix into the next one. Three
    // 3-bit codes 4, 1, 2 give 4 | 1 << 3 | 2 << 6 = 140: one byte goes out and one bit stays
    // pending.
    void put(unsigned code, int width) {
        buffer |= code << count;
        count += width;
        while (count >= 8) {
            bytes.push_back(static_cast<std::uint8_t>(buffer));
            buffer >>= 8;
            count -= 8;
        }
    }
    // Writes the last partial byte with zeros in its unused high bits, and nothing when the codes
    // ended on a byte boundary.
    void flush() {
        if (count > 0) bytes.push_back(static_cast<std::uint8_t>(buffer));
        buffer = 0;
        count = 0;
    }
};

}  // namespace

Bytes png(const PngSpec& spec) {
    Bytes out;
    std::vector<png_color> palette;
    std::vector<png_bytep> rows(static_cast<std::size_t>(spec.height));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The vectors, `png` and `info` are all set up
    // before this point, so the error path can free the structs and throw with everything in a
    // known state.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("PNG not written");
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_check_for_invalid_index(png, 0);  // tests write indices past the palette on purpose
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec.width), static_cast<png_uint_32>(spec.height), spec.bitDepth,
                 spec.colourType, spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Takes whole triples only: 7 bytes give two colours and the last byte is ignored.
    for (std::size_t i = 0; i + 2 < spec.palette.size(); i += 3)
        palette.push_back({spec.palette[i], spec.palette[i + 1], spec.palette[i + 2]});
    if (spec.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    // Rows start on byte boundaries: 5 pixels of 4 bits are 20 bits, so 3 bytes. `pixels` must
    // hold this many bytes for each row.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    for (int y = 0; y < spec.height; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(spec.pixels.data()) + rowBytes * static_cast<std::size_t>(y);
    // Needs pointers to all the rows at once, because an interlaced image goes over them in seven
    // passes.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes jpeg(int width, int height, const Bytes& rgb, bool progressive, int quality, bool fullChroma) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error manager has to be in place before the compressor is created, since creation can
    // already report errors. The standard one prints the message and exits the process, so nothing
    // below checks for failure.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and zero size, libjpeg allocates the memory and grows it as needed;
    // freeing it is left to this function.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Derives its settings from the colour space and component count above, and resets the rest,
    // so quality, sampling and progression must come after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (fullChroma)
        for (int c = 0; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // `jpeg_write_scanlines` advances `next_scanline`, which both ends the loop and picks the next
    // row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(cinfo.next_scanline) * width * 3);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The pointer and size are final only after `jpeg_finish_compress`, and the copy must be made
    // before the buffer is freed.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

Bytes gif(int width, int height, const Bytes& palette, const Bytes& indices, int codeBits) {
    // Finds the smallest table of 2^n colours, n at least 2, that holds the palette. 16 colours
    // are 48 bytes: 12 and 24 are too small, 48 fits, so n is 4.
    int tableBits = 2;
    while ((3 << tableBits) < static_cast<int>(palette.size())) ++tableBits;
    const int bits = std::max(tableBits, codeBits);
    Bytes out{'G', 'I', 'F', '8', '9', 'a'};
    const auto le16 = [&out](int v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    le16(width), le16(height);
    // The high bit announces a global colour table and the low three bits hold its size as n - 1,
    // so 16 colours give 0x83.
    out.push_back(static_cast<std::uint8_t>(0x80 | (tableBits - 1))), out.push_back(0), out.push_back(0);
    out.insert(out.end(), palette.begin(), palette.end());
    out.insert(out.end(), static_cast<std::size_t>(3 << tableBits) - palette.size(), 0);
    out.push_back(','), le16(0), le16(0), le16(width), le16(height), out.push_back(0);
    // Literal codes only, with a clear code before the table would need wider codes.
    out.push_back(static_cast<std::uint8_t>(bits));
    const unsigned clear = 1u << bits;
    const int width0 = bits + 1;
    // A decoder adds a table entry for each code after the first one following a clear, and widens
    // its codes once the table fills. With 2-bit literals, codes are 3 bits and the room is 8 - 4
    // - 2 = 2 literals, so the clear code comes while the width is still 3.
    const unsigned room = (1u << width0) - clear - 2;
    BitWriter lzw;
    // Starting as if the room were used up makes the first code written a clear code.
    unsigned since = room;
    for (std::uint8_t index : indices) {
        if (since == room) {
            lzw.put(clear, width0);
            since = 0;
        }
        lzw.put(index, width0);
        ++since;
    }
    lzw.put(clear + 1, width0);
    lzw.flush();
    // A data block holds at most 255 bytes after its length byte: 600 bytes become blocks of 255,
    // 255 and 90. The zero length written afterwards ends the sequence.
    for (std::size_t at = 0; at < lzw.bytes.size(); at += 255) {
        const std::size_t n = std::min<std::size_t>(255, lzw.bytes.size() - at);
        out.push_back(static_cast<std::uint8_t>(n));
        out.insert(out.end(), lzw.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   lzw.bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0), out.push_back(';');
    return out;
}

Bytes paletteBmp(int width, int height, int bits, const Bytes& palette, const Bytes& indices) {
    const std::size_t entries = palette.size() / 3;
    // Rows are padded to a multiple of 4 bytes: 9 pixels of 8 bits are 72 bits, and (72 + 31) / 32
    // * 4 gives 12 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    const std::size_t pixelsAt = 14 + 40 + 4 * entries;
    // Zero-filled up front: header fields not set below, row padding and the OR-ing of pixels all
    // rely on it.
    Bytes out(pixelsAt + stride * static_cast<std::size_t>(height), 0);
    const auto le = [&out](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    out[0] = 'B', out[1] = 'M';
    le(2, static_cast<std::uint32_t>(out.size()), 4), le(10, static_cast<std::uint32_t>(pixelsAt), 4), le(14, 40, 4);
    le(18, static_cast<std::uint32_t>(width), 4), le(22, static_cast<std::uint32_t>(height), 4), le(26, 1, 2);
    le(28, static_cast<std::uint32_t>(bits), 2), le(34, static_cast<std::uint32_t>(stride * height), 4);
    le(46, static_cast<std::uint32_t>(entries), 4);
    for (std::size_t i = 0; i < entries; ++i) {  // blue, green, red, reserved
        out[54 + 4 * i] = palette[3 * i + 2], out[55 + 4 * i] = palette[3 * i + 1], out[56 + 4 * i] = palette[3 * i];
    }
    for (int y = 0; y < height; ++y) {  // bottom row first, high bits first
        const std::size_t row = pixelsAt + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::size_t bit = static_cast<std::size_t>(x) * bits;
            // An index must fit in `bits` bits or it spills into its neighbour. With 4 bits and x
            // = 3, `bit` is 12, so the index lands in byte 1 with shift 8 - 4 - 4 = 0, the low
            // half.
            out[row + bit / 8] |= static_cast<std::uint8_t>(indices[static_cast<std::size_t>(y * width + x)] << (8 - bits - bit % 8));
        }
    }
    return out;
}

Bytes colourMappedTga(int width, int height, const Bytes& palette, const Bytes& indices, bool runLength) {
    const std::size_t entries = palette.size() / 3;
    Bytes out(18, 0);
    out[1] = 1, out[2] = runLength ? 9 : 1;
    out[5] = static_cast<std::uint8_t>(entries), out[6] = static_cast<std::uint8_t>(entries >> 8), out[7] = 24;
    out[12] = static_cast<std::uint8_t>(width), out[13] = static_cast<std::uint8_t>(width >> 8);
    out[14] = static_cast<std::uint8_t>(height), out[15] = static_cast<std::uint8_t>(height >> 8);
    out[16] = 8, out[17] = 0x20;  // rows top first
    for (std::size_t i = 0; i < entries; ++i) out.insert(out.end(), {palette[3 * i + 2], palette[3 * i + 1], palette[3 * i]});
    if (!runLength) {
        out.insert(out.end(), indices.begin(), indices.end());
        return out;
    }
    // Equal neighbours go in run packets, the rest in literal packets.
    for (std::size_t at = 0; at < indices.size();) {
        // A packet's count is stored minus one in 7 bits, hence the limit of 128. Five equal
        // indices give the byte 0x84 and the index once.
        std::size_t run = 1;
        while (at + run < indices.size() && run < 128 && indices[at + run] == indices[at]) ++run;
        if (run > 1) {
            out.insert(out.end(), {static_cast<std::uint8_t>(0x80 | (run - 1)), indices[at]});
            at += run;
            continue;
        }
        // The literal packet stops before a pixel that equals its successor, leaving that pair to
        // a run. For 7 8 9 9 9 it holds 7 and 8, and the next pass writes a run of three 9s.
        std::size_t literal = 1;
        while (at + literal < indices.size() && literal < 128 &&
               (at + literal + 1 >= indices.size() || indices[at + literal + 1] != indices[at + literal]))
            ++literal;
        out.push_back(static_cast<std::uint8_t>(literal - 1));
        out.insert(out.end(), indices.begin() + static_cast<std::ptrdiff_t>(at),
                   indices.begin() + static_cast<std::ptrdiff_t>(at + literal));
        at += literal;
    }
    return out;
}

Bytes bmp(int width, int height, const Bytes& rgba) {
    Bytes out;
    stbi_write_bmp_to_func(appendStb, &out, width, height, 4, rgba.data());
    return out;
}

Bytes tga(int width, int height, const Bytes& rgba, bool runLength) {
    Bytes out;
    // This is a global of stb, so it is set on each call; otherwise the choice of an earlier call
    // would carry over.
    stbi_write_tga_with_rle = runLength ? 1 : 0;
    stbi_write_tga_to_func(appendStb, &out, width, height, 4, rgba.data());
    return out;
}

}  // namespace ImageFiles
