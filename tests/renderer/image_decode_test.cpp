// The image decoder against unusual and hostile files: formats that are refused, claimed
// sizes a file's length cannot hold, every PNG colour type, bit depth and interlacing,
// palette indices past the palette, JPEG (baseline, progressive), GIF, BMP and TGA; and a
// seeded mutation loop over all of them. Short by default; a long run sets the count:
//   VELMORADIN_FUZZ_ITERATIONS=200000 ./velmoradin_tests --gtest_filter='ImageFuzz.*'
// (VELMORADIN_FUZZ_SEED picks another seed).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include <zlib.h>

#include "network/FuzzSupport.hpp"
#include "renderer/ImageDecode.hpp"
#include "renderer/support/ImageFiles.hpp"

namespace {

using ImageFiles::Bytes;
using Orvek::DecodeStatus;

// Builds small image files in memory, damages chosen header fields, and checks what
// Orvek::inspectImage and Orvek::decodeImageRgba make of them. Hand-typed headers with filler
// bytes come from here, while the ImageFiles writers supply valid files whose sizes are then
// overwritten in place. Results are compared as a status, a size and RGBA bytes, and a refused
// file must leave the pixel buffer empty. The fuzz test at the end mutates copies of valid samples
// and decodes each copy twice over differently filled stack memory, so that a result depending on
// leftover memory shows up as a difference.
Bytes text(const std::string& header, std::size_t padding = 0, std::uint8_t fill = 0x7f) {
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), padding, fill);
    return bytes;
}

// Deterministic, non-flat pixels, so that decoded images show where they came from.
Bytes pattern(int width, int height, int channels) {
    Bytes bytes(static_cast<std::size_t>(width * height * channels));
    // Byte 0 is 0, byte 1 is 37, and byte 7 is 7 * 37 + 1 = 260, which the mask cuts to 4. The i /
    // 7 term keeps the sequence from being a plain multiple of 37.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xff);
    return bytes;
}

// The length of the colour list sets the channel count: three values feed the JPEG writer, four
// give RGBA.
Bytes solid(int width, int height, std::initializer_list<std::uint8_t> colour) {
    Bytes bytes;
    for (int i = 0; i < width * height; ++i) bytes.insert(bytes.end(), colour);
    return bytes;
}

// These four helpers overwrite bytes in place and never grow the file, so the whole field must
// already lie inside it. Big-endian 4096 is written as 10 00.
void putBe16(Bytes& b, std::size_t at, unsigned v) { b[at] = static_cast<std::uint8_t>(v >> 8), b[at + 1] = static_cast<std::uint8_t>(v); }
// Low byte first: 4000 is 0x0FA0 and is written as A0 0F.
void putLe16(Bytes& b, std::size_t at, unsigned v) { b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8); }
// High half first, so 8000 becomes 00 00 1F 40.
void putBe32(Bytes& b, std::size_t at, unsigned v) { putBe16(b, at, v >> 16), putBe16(b, at + 2, v & 0xffff); }
void putLe32(Bytes& b, std::size_t at, unsigned v) { putLe16(b, at, v & 0xffff), putLe16(b, at + 2, v >> 16); }

// Offset of the first JPEG segment with this marker, or 0.
std::size_t jpegSegment(const Bytes& b, std::uint8_t marker) {
    // Starts behind the two-byte start marker. Requiring four readable bytes keeps the marker and
    // the length field inside the buffer.
    for (std::size_t at = 2; at + 4 <= b.size();) {
        if (b[at + 1] == marker) return at;
        // Compressed data follows the scan header and has no segment lengths to follow, so the
        // walk ends here. The match is tested first, so a search for 0xDA itself still succeeds.
        if (b[at + 1] == 0xDA) return 0;
        // The stored length counts its own two bytes but not the two marker bytes, hence the extra
        // 2: a length of 16 at offset 2 leads to offset 20. Even a length of 0 moves on, so the
        // loop ends.
        at += 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
    }
    return 0;
}

// Offsets of every JPEG header segment's length and, for frames, its size fields.
std::vector<std::size_t> jpegFields(const Bytes& b) {
    std::vector<std::size_t> fields;
    for (std::size_t at = 2; at + 4 <= b.size();) {
        fields.push_back(at + 2);
        // In a frame segment one precision byte follows the length, so height lies at + 5 and
        // width at + 7. 0xC0 is a baseline frame and 0xC2 a progressive one.
        if (b[at + 1] == 0xC0 || b[at + 1] == 0xC2) fields.insert(fields.end(), {at + 5, at + 7});
        // Leaves after the push above, so the scan header's own length is among the fields to
        // mutate.
        if (b[at + 1] == 0xDA) break;
        at += 2 + ((std::size_t{b[at + 2]} << 8) | b[at + 3]);
    }
    return fields;
}

::testing::AssertionResult decodesTo(const Bytes& file, int width, int height, const Bytes& rgba, int tolerance = 0) {
    // Checks run from status to size to byte count to single bytes, so a failure names the first
    // thing that differs, and the loop never indexes past the decoded pixels. A tolerance of 4
    // around 200 accepts 196 to 204.
    Orvek::DecodedImage image;
    const DecodeStatus status = Orvek::decodeImageRgba(file, image);
    if (status != DecodeStatus::Ok) return ::testing::AssertionFailure() << "refused (" << static_cast<int>(status) << ")";
    if (image.width != width || image.height != height)
        return ::testing::AssertionFailure() << "size " << image.width << " x " << image.height;
    if (image.pixels.size() != rgba.size()) return ::testing::AssertionFailure() << image.pixels.size() << " bytes";
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (std::abs(int{image.pixels[i]} - int{rgba[i]}) > tolerance)
            return ::testing::AssertionFailure() << "byte " << i << " is " << int{image.pixels[i]} << ", expected "
                                                 << int{rgba[i]};
    }
    return ::testing::AssertionSuccess();
}

// Leaves `value` in the stack below the caller, where a decoder's uninitialised locals will lie.
[[gnu::noinline]] void scribbleStack(std::uint8_t value) {
    // Volatile keeps the writes from being dropped as dead stores, and the function is not inlined
    // so that the array has a frame of its own, released on return for the next call to reuse.
    volatile std::uint8_t scribble[16384];
    for (std::size_t i = 0; i < sizeof scribble; ++i) scribble[i] = value;
}

TEST(ImageDecoding, FormatsNobodyShipsAsTexturesAreRefusedUnread) {
    // A run-length scanline of 64 pixels whose second channel ends after 10 of them.
    Bytes hdr = text("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 64\n");
    // The scanline opens with 2, 2 and its width, 0 * 256 + 64. A count above 128 is a run of
    // count - 128 bytes: the first channel gets 64 nines, the second gets ten ones, and then the
    // file ends.
    hdr.insert(hdr.end(), {2, 2, 0, 64, 0x80 + 64, 9, 0x80 + 10, 1});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"16-bit PPM", text("P6\n1 1\n65535\n", 6)},
        {"large 16-bit PPM", text("P6\n2000 2000\n65535\n", 4096)},
        {"PGM with a maximum of 257", text("P5\n4 4\n257\n", 16)},
        {"ASCII PBM", text("P1\n2 2\n0 1 1 0\n")},
        {"truncated run-length Radiance HDR", hdr},
        {"RGBE HDR", text("#?RGBE\n\n-Y 1 +X 1\n", 4)},
        {"Photoshop", text("8BPS\x00\x01", 40)},
        {"Softimage PIC", text("\x53\x80\xF6\x34", 100)},
    };
    for (const auto& c : cases) {
        Orvek::DecodedImage image;
        EXPECT_EQ(Orvek::decodeImageRgba(c.file, image), DecodeStatus::Unsupported) << c.name;
        EXPECT_TRUE(image.pixels.empty()) << c.name;
        // The header check must give the same answer as the decoder, so a caller that only
        // inspects a file learns just as much.
        EXPECT_EQ(Orvek::inspectImage(c.file).status, DecodeStatus::Unsupported) << c.name;
    }
}

TEST(ImageDecoding, ClaimedSizesTheFileCannotHoldAreRefusedBeforeDecoding) {
    // All the files start out valid at 16 by 16, except the palette TGA, which is assembled by
    // hand further down. The changes below enlarge a claim or shift the pixels without adding
    // data.
    Bytes baseline = ImageFiles::jpeg(16, 16, pattern(16, 16, 3), false);
    Bytes progressive = ImageFiles::jpeg(16, 16, pattern(16, 16, 3), true);
    Bytes gif = ImageFiles::gif(16, 16, pattern(4, 1, 3), Bytes(256, 1));
    Bytes bmp = ImageFiles::bmp(16, 16, pattern(16, 16, 4));
    Bytes tga = ImageFiles::tga(16, 16, solid(16, 16, {1, 2, 3, 255}), true);
    // Unpacked, its pixels exactly filling the file, until a longer ID field pushes their start on.
    Bytes unpackedTga = ImageFiles::tga(16, 16, solid(16, 16, {1, 2, 3, 255}), false);
    Bytes png = ImageFiles::png({.width = 16, .height = 16, .colourType = 0, .pixels = Bytes(256, 9)});
    for (Bytes* jpeg : {&baseline, &progressive}) {
        const std::size_t frame = jpegSegment(*jpeg, jpeg == &baseline ? 0xC0 : 0xC2);
        ASSERT_NE(frame, 0u);
        // Height at + 5 and width at + 7 now claim 4096 * 4096, about 16.8 million pixels, from a
        // file compressed from 256.
        putBe16(*jpeg, frame + 5, 4096), putBe16(*jpeg, frame + 7, 4096);
    }
    // Changes the GIF's overall screen size; the size stored with the frame itself keeps its 16 by
    // 16.
    putLe16(gif, 6, 4096), putLe16(gif, 8, 4096);
    putLe32(bmp, 18, 4000), putLe32(bmp, 22, 4000);
    putLe16(tga, 12, 4000), putLe16(tga, 14, 4000);
    // Byte 0 is the length of the ID field behind the 18-byte header. Setting it to 8 moves the
    // pixel start from 18 to 26, so the last 8 bytes of pixel data would lie beyond the end of the
    // file.
    unpackedTga[0] = 8;
    // Colour-mapped, 16 by 16 indices after a palette of 256 RGB entries, the last 200 indices
    // missing: the palette must not count as pixels.
    Bytes mappedTga(18 + 256 * 3 + 256 - 200, 0);
    // Declares a palette, an uncompressed colour-mapped image, 24-bit palette entries and 8-bit
    // indices. The file holds 56 of its 256 indices; if the 768 palette bytes counted as well, 824
    // bytes would seem ample.
    mappedTga[1] = 1, mappedTga[2] = 1, mappedTga[7] = 24, mappedTga[16] = 8, mappedTga[17] = 0x20;
    putLe16(mappedTga, 5, 256), putLe16(mappedTga, 12, 16), putLe16(mappedTga, 14, 16);
    // The header chunk's data follows 8 signature bytes, 4 length bytes and 4 type bytes, so width
    // lies at 16 and height at 20.
    putBe32(png, 16, 8000), putBe32(png, 20, 8000);
    const struct {
        const char* name;
        // A reference to the local above, so each case sees the patched bytes.
        const Bytes& file;
    } cases[] = {{"baseline JPEG", baseline}, {"progressive JPEG", progressive}, {"GIF", gif},
                 {"BMP", bmp},                {"run-length TGA", tga},           {"PNG", png},
                 {"unpacked TGA", unpackedTga}, {"colour-mapped TGA", mappedTga}};
    for (const auto& c : cases) {
        Orvek::DecodedImage image;
        // Inspection alone has to notice the mismatch, which lets a caller refuse the file before
        // memory for the claimed size is set aside.
        EXPECT_EQ(Orvek::inspectImage(c.file).status, DecodeStatus::Corrupt) << c.name << " of " << c.file.size() << " bytes";
        EXPECT_EQ(Orvek::decodeImageRgba(c.file, image), DecodeStatus::Corrupt) << c.name;
        EXPECT_TRUE(image.pixels.empty()) << c.name;
    }
    // Within what the file can hold, the claim stands.
    const Orvek::ImageHeader header = Orvek::inspectImage(ImageFiles::gif(300, 200, pattern(4, 1, 3), Bytes(60000, 2)));
    EXPECT_EQ(header.status, DecodeStatus::Ok);
    EXPECT_EQ(header.width, 300);
    EXPECT_EQ(header.height, 200);
}

TEST(ImageDecoding, EveryPngKindBecomesRgba8) {
    const Bytes rgba9 = pattern(9, 9, 4);
    Bytes grey16(9 * 9 * 2);
    Bytes grey16Rgba;
    // The high byte reaches at most 80 * 3 = 240, so adding 1 below cannot overflow. For pixel 1
    // the sample is 0x03ff, or 1023, and 1023 * 255 / 65535 is about 3.98, which rounds to 4.
    for (std::size_t i = 0; i < 81; ++i) {
        grey16[2 * i] = static_cast<std::uint8_t>(i * 3), grey16[2 * i + 1] = 0xff;  // high byte first
        const auto v = static_cast<std::uint8_t>(i * 3 + 1);  // 0xXXff scales up to XX + 1
        grey16Rgba.insert(grey16Rgba.end(), {v, v, v, 255});
    }
    // Nine by nine is large enough for all seven interlacing passes to hold pixels, and it is no
    // multiple of 8, so some passes end unevenly. Packed samples start at the high bits:
    // 0b10100000 over three pixels reads white, black, white, and 0x10 in the 4-bit palette case
    // is index 1, then index 0.
    const struct {
        const char* name;
        ImageFiles::PngSpec spec;
        Bytes expected;
    } cases[] = {
        {"RGBA 8-bit", {.width = 9, .height = 9, .pixels = rgba9}, rgba9},
        {"RGBA 8-bit interlaced", {.width = 9, .height = 9, .interlaced = true, .pixels = rgba9}, rgba9},
        {"grey 16-bit interlaced", {.width = 9, .height = 9, .colourType = 0, .bitDepth = 16, .interlaced = true, .pixels = grey16},
         grey16Rgba},
        {"RGB 16-bit", {.width = 1, .height = 1, .colourType = 2, .bitDepth = 16, .pixels = {0xff, 0xff, 0x80, 0x00, 0, 0}},
         {255, 128, 0, 255}},
        {"grey 1-bit", {.width = 3, .height = 1, .colourType = 0, .bitDepth = 1, .pixels = {0b10100000}},
         {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255}},
        {"grey and alpha 16-bit", {.width = 1, .height = 1, .colourType = 4, .bitDepth = 16, .pixels = {0x40, 0, 0x80, 0}},
         {64, 64, 64, 128}},
        {"palette 4-bit", {.width = 2, .height = 1, .colourType = 3, .bitDepth = 4, .palette = {10, 20, 30, 40, 50, 60}, .pixels = {0x10}},
         {40, 50, 60, 255, 10, 20, 30, 255}},
    };
    // A tolerance of 1 leaves room for either way of rounding 16-bit samples to 8 bits.
    for (const auto& c : cases) EXPECT_TRUE(decodesTo(ImageFiles::png(c.spec), c.spec.width, c.spec.height, c.expected, 1)) << c.name;
}

// Every format with a palette: two colours defined, every other index of the format drawn.
TEST(ImageDecoding, PaletteIndicesPastThePaletteAreOpaqueBlack) {
    const Bytes two = {200, 10, 20, 30, 220, 40};
    // Lists 0 to count - 1, each value repeated in a row. every(2, 9) fills one nine-pixel row
    // with 0 and the next with 1, while every(256, 2) yields 512 indices in pairs for a 16 by 32
    // image.
    const auto every = [](int count, int repeat = 1) {
        Bytes indices;
        for (int i = 0; i < count * repeat; ++i) indices.push_back(static_cast<std::uint8_t>(i / repeat));
        return indices;
    };
    Bytes nibbles = every(16);
    // Brings the 16 nibbles to the 20 that 5 by 4 pixels need, mixing indices inside and outside
    // the palette in the last row.
    nibbles.insert(nibbles.end(), {15, 2, 0, 1});
    const struct {
        const char* name;
        int width, height;
        // Palette and indices stay beside the encoded file so that the expected pixels are worked
        // out from them, independently of any decoder.
        Bytes palette, indices, file;
    } rows[] = {
        {"PNG 8-bit", 16, 16, two, every(256),
         ImageFiles::png({.width = 16, .height = 16, .colourType = 3, .palette = two, .pixels = every(256)})},
        {"BMP 8-bit", 16, 16, two, every(256), ImageFiles::paletteBmp(16, 16, 8, two, every(256))},
        {"BMP 4-bit, rows of odd width", 5, 4, two, nibbles, ImageFiles::paletteBmp(5, 4, 4, two, nibbles)},
        {"BMP 1-bit", 9, 2, {90, 80, 70}, every(2, 9), ImageFiles::paletteBmp(9, 2, 1, {90, 80, 70}, every(2, 9))},
        {"TGA colour-mapped", 16, 16, two, every(256), ImageFiles::colourMappedTga(16, 16, two, every(256), false)},
        {"TGA colour-mapped run-length", 16, 32, two, every(256, 2),
         ImageFiles::colourMappedTga(16, 32, two, every(256, 2), true)},
        {"GIF", 16, 16, two, every(256), ImageFiles::gif(16, 16, two, every(256), 8)},
    };
    for (const auto& row : rows) {
        Bytes expected;
        for (const std::uint8_t index : row.indices) {
            // The index is valid when its third colour byte lies inside the palette. With six
            // bytes, index 1 ends at byte 5 and passes; index 2 would end at byte 8 and must come
            // out as opaque black.
            if (index * 3u + 2 < row.palette.size()) {
                expected.insert(expected.end(), {row.palette[index * 3u], row.palette[index * 3u + 1], row.palette[index * 3u + 2], 255});
            } else {
                expected.insert(expected.end(), {0, 0, 0, 255});
            }
        }
        // Twice, with the stack scribbled on in between: nothing depends on what was left there.
        for (int round = 0; round < 2; ++round) {
            // The two rounds fill the stack with 0xA5 and 0xA6, so a pixel taken from leftover
            // memory cannot match the expected value in both.
            scribbleStack(static_cast<std::uint8_t>(0xA5 + round));
            EXPECT_TRUE(decodesTo(row.file, row.width, row.height, expected)) << row.name << ", round " << round;
        }
    }
}

TEST(ImageDecoding, JpegGifBmpAndTgaBecomeRgba8) {
    // Unequal sides and varied bytes make flipped rows, swapped channels or a wrong row stride
    // visible.
    const Bytes rgba = pattern(5, 3, 4);
    Bytes opaque = rgba;
    // The BMP check expects full opacity, so its source gets alpha 255 throughout; the TGA checks
    // keep the varied alpha and expect it back.
    for (std::size_t i = 3; i < opaque.size(); i += 4) opaque[i] = 255;
    const Bytes palette = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    // JPEG is lossy, so it is tested with flat colours and a tolerance of 4 instead of the
    // pattern.
    EXPECT_TRUE(decodesTo(ImageFiles::jpeg(16, 16, solid(16, 16, {200, 100, 50}), false), 16, 16,
                          solid(16, 16, {200, 100, 50, 255}), 4)) << "baseline JPEG";
    EXPECT_TRUE(decodesTo(ImageFiles::jpeg(16, 16, solid(16, 16, {20, 180, 90}), true), 16, 16,
                          solid(16, 16, {20, 180, 90, 255}), 4)) << "progressive JPEG";
    // The palette holds black, red, green and blue, so indices 1, 2, 3 must give red, green, blue.
    // Index 0 is left out, so a palette read one entry off shows.
    EXPECT_TRUE(decodesTo(ImageFiles::gif(3, 1, palette, {1, 2, 3}), 3, 1, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}))
        << "GIF";
    Orvek::DecodedImage bmp;
    ASSERT_EQ(Orvek::decodeImageRgba(ImageFiles::bmp(5, 3, opaque), bmp), DecodeStatus::Ok);
    EXPECT_EQ(bmp.pixels, opaque) << "BMP";
    EXPECT_TRUE(decodesTo(ImageFiles::tga(5, 3, rgba, false), 5, 3, rgba)) << "TGA";
    EXPECT_TRUE(decodesTo(ImageFiles::tga(5, 3, rgba, true), 5, 3, rgba)) << "run-length TGA";
}

struct Seed {
    const char* name;
    Bytes bytes;
    std::vector<std::size_t> fields;  // offsets of sizes, counts and format fields
    bool png = false;                 // chunks get their checksums back after a mutation
};

// Recomputes each whole chunk's CRC, so that mutants reach libpng's decoding rather than
// all being refused at the checksum.
void fixPngChunkCrcs(Bytes& b) {
    // Chunks begin after the 8-byte signature, and each adds 12 bytes to its data: length, type
    // and checksum.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::size_t length = (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) |
                                   (std::size_t{b[at + 2]} << 8) | b[at + 3];
        // The loop condition keeps this subtraction from going below zero. A mutated length that
        // runs past the end stops the repair, as there is no telling where the next chunk would
        // begin.
        if (length > b.size() - at - 12) return;
        // The checksum covers the four type bytes and the data but not the length field, hence the
        // start at + 4 and the length + 4. For an empty chunk it is taken over the type alone.
        const auto crc = static_cast<unsigned>(::crc32(0, b.data() + at + 4, static_cast<uInt>(length + 4)));
        putBe32(b, at + 8 + length, crc);
        at += 12 + length;
    }
}

std::vector<Seed> seeds() {
    // Offsets of the first chunk's length, the width, the height, the bit depth, and the length of
    // the second chunk, which begins at 8 + 12 + 13 = 33.
    const std::vector<std::size_t> pngFields = {8, 16, 20, 24, 33};
    const auto png = [&](const char* name, ImageFiles::PngSpec spec) {
        return Seed{name, ImageFiles::png(spec), pngFields, true};
    };
    Bytes indices = pattern(12, 10, 1);
    // Keeps the indices within the palette of four; the wide GIF sample below leaves them unmasked
    // so that they run past it.
    for (std::uint8_t& i : indices) i &= 3;
    const Bytes baseline = ImageFiles::jpeg(20, 12, pattern(20, 12, 3), false, 80);
    const Bytes progressive = ImageFiles::jpeg(20, 12, pattern(20, 12, 3), true, 80);
    const Bytes gif = ImageFiles::gif(12, 10, pattern(4, 1, 3), indices);
    const Bytes gifWide = ImageFiles::gif(12, 10, pattern(4, 1, 3), pattern(12, 10, 1), 8);
    // Each sample carries the offsets its own format gives to sizes and counts. In the GIFs the
    // frame begins after 13 header bytes and a 12-byte palette, at 25, so its width is at 30, its
    // height at 32 and the code size at 35. Pixel buffers are given in packed form: 12 pixels of 2
    // bits are 3 bytes a row, and a 16-bit RGB pixel takes 6.
    return {
        png("PNG RGBA 8-bit", {.width = 12, .height = 10, .pixels = pattern(12, 10, 4)}),
        png("PNG RGB 16-bit", {.width = 12, .height = 10, .colourType = 2, .bitDepth = 16, .pixels = pattern(12, 10, 6)}),
        png("PNG palette 2-bit", {.width = 12, .height = 10, .colourType = 3, .bitDepth = 2, .palette = pattern(4, 1, 3),
                                  .pixels = pattern(3, 10, 1)}),
        png("PNG grey 8-bit interlaced", {.width = 12, .height = 10, .colourType = 0, .interlaced = true, .pixels = pattern(12, 10, 1)}),
        png("PNG grey and alpha 16-bit interlaced",
            {.width = 12, .height = 10, .colourType = 4, .bitDepth = 16, .interlaced = true, .pixels = pattern(12, 10, 4)}),
        {"JPEG baseline", baseline, jpegFields(baseline)},
        {"JPEG progressive", progressive, jpegFields(progressive)},
        {"GIF", gif, {6, 8, 10, 13 + 12 + 5, 13 + 12 + 7, 13 + 12 + 10}},
        {"GIF past its palette", gifWide, {6, 8, 10, 13 + 12 + 5, 13 + 12 + 7, 13 + 12 + 10}},
        {"BMP", ImageFiles::bmp(12, 10, pattern(12, 10, 4)), {2, 10, 14, 18, 22, 28, 30, 34}},
        {"BMP 8-bit palette", ImageFiles::paletteBmp(12, 10, 8, pattern(3, 1, 3), pattern(12, 10, 1)),
         {2, 10, 14, 18, 22, 28, 30, 34, 46}},
        {"BMP 4-bit palette", ImageFiles::paletteBmp(13, 10, 4, pattern(16, 1, 3), [] {
             Bytes nibbles = pattern(13, 10, 1);
             // A 4-bit BMP can store values up to 15, so the pattern is cut to that range; the
             // width of 13 also leaves half a byte over in each row.
             for (std::uint8_t& i : nibbles) i &= 15;
             return nibbles;
         }()),
         {2, 10, 14, 18, 22, 28, 30, 34, 46}},
        {"TGA colour-mapped", ImageFiles::colourMappedTga(12, 10, pattern(5, 1, 3), pattern(12, 10, 1), false),
         {0, 1, 2, 3, 5, 7, 12, 14, 16}},
        {"TGA colour-mapped run-length", ImageFiles::colourMappedTga(12, 10, pattern(5, 1, 3), indices, true),
         {0, 1, 2, 3, 5, 7, 12, 14, 16}},
        {"TGA", ImageFiles::tga(12, 10, pattern(12, 10, 4), false), {0, 2, 12, 14, 16}},
        {"TGA run-length", ImageFiles::tga(12, 10, solid(12, 10, {9, 8, 7, 255}), true), {0, 2, 12, 14, 16}},
    };
}

TEST(ImageFuzz, MutatedImagesAreRefusedOrDecodedWithinTheLimits) {
    const std::uint64_t iterations = NetworkTest::fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 3'000);
    const std::uint64_t seed = NetworkTest::fromEnvironment("VELMORADIN_FUZZ_SEED", 0x1a'6e'5eed);
    const std::vector<Seed> samples = seeds();
    std::vector<NetworkTest::Mutator> mutators;
    // Each sample has its own mutator, seeded differently and given that sample's offsets. The
    // separate generator below picks the sample, so one seed and iteration count replay the same
    // run.
    for (std::size_t i = 0; i < samples.size(); ++i) mutators.emplace_back(seed + i, samples[i].fields);
    NetworkTest::Mutator pick(seed ^ 0xffff, {});
    for (const Seed& s : samples) {
        Orvek::DecodedImage image;
        // Each sample must decode before it is mutated; otherwise its refusals would say nothing
        // about the mutations.
        ASSERT_EQ(Orvek::decodeImageRgba(s.bytes, image), DecodeStatus::Ok) << s.name << " (unmutated)";
    }
    std::vector<std::uint64_t> decoded(samples.size()), refused(samples.size());
    // Reported, not asserted: a long run's slowest decode of each kind, for spotting hangs.
    std::vector<double> slowestMs(samples.size());
    for (std::uint64_t i = 0; i < iterations; ++i) {
        const std::size_t which = pick.below(samples.size());
        // Works on a copy, so mutations do not build up from one iteration to the next and the
        // samples stay valid.
        Bytes bytes = samples[which].bytes;
        mutators[which].mutate(bytes);
        // About three in four PNG mutants get matching checksums and go deeper into the decoder;
        // the rest keep whatever the mutation left, so the checksum refusal is exercised too.
        if (samples[which].png && pick.below(4) != 0) fixPngChunkCrcs(bytes);
        // Twice, with the stack scribbled on differently before each: what was not read from
        // the file (memory left uninitialised, which the sanitizers let through) shows.
        Orvek::DecodedImage image;
        Orvek::DecodedImage again;
        scribbleStack(0x5A);
        const auto started = std::chrono::steady_clock::now();
        const DecodeStatus status = Orvek::decodeImageRgba(bytes, image);
        // Times the first of the two decodes and keeps the largest value for the report.
        slowestMs[which] = std::max(
            slowestMs[which], std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        scribbleStack(0xC3);
        // A refusal has to be repeatable as well: the same bytes must give the same status, not
        // just the same pixels.
        ASSERT_EQ(Orvek::decodeImageRgba(bytes, again), status) << samples[which].name << " at iteration " << i;
        ASSERT_TRUE(again.pixels == image.pixels) << samples[which].name << " at iteration " << i << " decodes differently";
        if (status == DecodeStatus::Ok) {
            ++decoded[which];
            ASSERT_GT(image.width, 0) << samples[which].name << " at iteration " << i;
            ASSERT_GT(image.height, 0) << samples[which].name << " at iteration " << i;
            // Both sides are widened before multiplying, so a large decoded size cannot overflow
            // int in the check itself.
            ASSERT_EQ(image.pixels.size(), std::size_t(image.width) * std::size_t(image.height) * 4)
                << samples[which].name << " at iteration " << i;
            ASSERT_LE(image.pixels.size(), Orvek::MaxDecodedImageBytes);
        } else {
            ++refused[which];
            ASSERT_TRUE(image.pixels.empty()) << samples[which].name << " at iteration " << i;
        }
    }
    for (std::size_t i = 0; i < samples.size(); ++i)
        std::cout << "[image fuzz] " << samples[i].name << ": " << decoded[i] << " decoded, " << refused[i]
                  << " refused, slowest " << slowestMs[i] << " ms\n";
    // Most mutants keep a valid header and still decode; others are refused.
    for (std::size_t i = 0; i < samples.size() && iterations >= 3'000; ++i) {
        EXPECT_GT(decoded[i], 0u) << samples[i].name;
        EXPECT_GT(refused[i], 0u) << samples[i].name;
    }
}

}  // namespace
