#pragma once
// Decodes image files into 8-bit RGBA: PNG through libpng, JPEG through libjpeg-turbo, BMP of
// up to 8 bits and colour-mapped TGA by our own reader, GIF and other BMP and TGA through
// stb_image built for those three only. A palette index past the palette is opaque black. PNM, Radiance HDR, PSD and
// Softimage PIC files are refused as unsupported. The header is read first: an image whose
// claimed size exceeds the limits, or more pixels than its file's length can encode (for a
// JPEG: its scan data), is refused before any pixel memory is allocated.
//
// Threads: pure; callable on any thread.
#include <cstdint>
#include <string>
#include <vector>

namespace Orvek {

struct DecodedImage {
    std::vector<std::uint8_t> pixels;  // width x height x 4 bytes, rows top first
    int width = 0;
    int height = 0;
};

inline constexpr int MaxDecodedImageSide = 16384;
inline constexpr std::uint64_t MaxDecodedImageBytes = 256ull * 1024 * 1024;
// No image file larger than this is read: the largest image decoded (an uncompressed 32-bit
// BMP or TGA of MaxDecodedImageBytes) plus a mebibyte for headers, palettes and metadata.
inline constexpr std::uint64_t MaxImageFileBytes = MaxDecodedImageBytes + 1024 * 1024;

enum class DecodeStatus { Ok, Corrupt, TooLarge, Unsupported };

// The header's verdict and claimed size, without decoding any pixel. `Ok` promises nothing
// about the pixel data; `decodeImageRgba` may still find it corrupt.
struct ImageHeader {
    DecodeStatus status = DecodeStatus::Corrupt;
    int width = 0;
    int height = 0;
};

// `maxSide` lowers the side limit for callers with smaller targets (at most the default).
ImageHeader inspectImage(const std::vector<std::uint8_t>& file, int maxSide = MaxDecodedImageSide);
// The same from the head of a file of `fileSize` bytes. A JPEG's frame header and the tables up
// to its first scan must lie within the head (when the frame header does not, the image is
// judged corrupt).
ImageHeader inspectImage(const std::vector<std::uint8_t>& head, std::uint64_t fileSize,
                         int maxSide = MaxDecodedImageSide);

// The library that decodes such a file: "libpng", "libjpeg-turbo" or "stb_image".
const char* decoderName(const std::vector<std::uint8_t>& head);

DecodeStatus decodeImageRgba(const std::vector<std::uint8_t>& file, DecodedImage& out,
                             int maxSide = MaxDecodedImageSide);

}  // namespace Orvek
