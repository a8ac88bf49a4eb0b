// The decoders at the edges of their limits: what a JPEG's scan data can hold, the largest
// progressive JPEG the limits promise, and the library each failure names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "renderer/ImageDecode.hpp"
#include "renderer/support/ImageFiles.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A smooth picture: red across, green down.
Bytes gradient(int width, int height) {
    Bytes rgb(static_cast<std::size_t>(width) * height * 3, 128);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
        }
    }
    return rgb;
}

std::size_t segment(const Bytes& b, std::uint8_t marker) {
    for (std::size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == marker) return i;
    return b.size();
}

}  // namespace

// A comment is not scan data: padding a small image with one does not make a header claiming
// 8192 x 8192 pixels plausible (at most 2,048 pixels a byte, so 32 KiB of scan data would).
TEST(ImageLimits, AJpegIsJudgedByItsScanDataNotItsComments) {
    Bytes file = ImageFiles::jpeg(16, 16, Bytes(16 * 16 * 3, 90), false);
    const std::size_t frame = segment(file, 0xC0);
    ASSERT_LT(frame, file.size());
    const auto put16 = [&](std::size_t at, unsigned value) {
        file[at] = static_cast<std::uint8_t>(value >> 8);
        file[at + 1] = static_cast<std::uint8_t>(value);
    };
    put16(frame + 5, 8192);
    put16(frame + 7, 8192);
    constexpr unsigned Padding = 33'000;
    Bytes comment{0xFF, 0xFE, 0, 0};
    comment.resize(4 + Padding, 'c');
    comment[2] = static_cast<std::uint8_t>((Padding + 2) >> 8);
    comment[3] = static_cast<std::uint8_t>(Padding + 2);
    file.insert(file.begin() + 2, comment.begin(), comment.end());
    EXPECT_EQ(Orvek::inspectImage(file).status, Orvek::DecodeStatus::Corrupt);
    // The same claim with that many bytes of scan data instead is believed.
    Bytes scan = file;
    scan.erase(scan.begin() + 2, scan.begin() + 2 + static_cast<std::ptrdiff_t>(comment.size()));
    scan.insert(scan.end() - 2, Padding + 4, 0x11);
    EXPECT_EQ(Orvek::inspectImage(scan).status, Orvek::DecodeStatus::Ok);
}

// The largest image the limits promise, in the form that needs the most memory to decode: every
// coefficient of three full-resolution components kept until the last scan.
TEST(ImageLimits, AProgressiveFullChromaJpegOfTheLargestSizeDecodes) {
    const Bytes file = ImageFiles::jpeg(8192, 8192, gradient(8192, 8192), true, 90, true);
    Orvek::DecodedImage image;
    ASSERT_EQ(Orvek::decodeImageRgba(file, image), Orvek::DecodeStatus::Ok);
    ASSERT_EQ(image.width, 8192);
    ASSERT_EQ(image.height, 8192);
    const auto at = [&](int x, int y) { return image.pixels.data() + (static_cast<std::size_t>(y) * 8192 + x) * 4; };
    EXPECT_NEAR(at(8000, 100)[0], 8000 * 255 / 8192, 3);
    EXPECT_NEAR(at(100, 8000)[1], 8000 * 255 / 8192, 3);
    EXPECT_NEAR(at(4000, 4000)[2], 128, 3);
    EXPECT_EQ(at(4000, 4000)[3], 255);
}

TEST(ImageLimits, EachFormatNamesTheLibraryThatDecodesIt) {
    EXPECT_STREQ(Orvek::decoderName(ImageFiles::png({4, 4, 6, 8, false, {}, Bytes(4 * 4 * 4, 1)})), "libpng");
    EXPECT_STREQ(Orvek::decoderName(ImageFiles::jpeg(8, 8, Bytes(8 * 8 * 3, 1), false)), "libjpeg-turbo");
    EXPECT_STREQ(Orvek::decoderName(ImageFiles::bmp(2, 2, Bytes(2 * 2 * 4, 1))), "stb_image");
    EXPECT_STREQ(Orvek::decoderName(Bytes{1, 2, 3}), "stb_image");
}
