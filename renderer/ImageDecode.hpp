#pragma once
// Decodes image files (PNG, JPEG, ...) into 8-bit RGBA. The header is read first and an
// image whose size exceeds the limits is refused before any pixel memory is allocated.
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

enum class DecodeStatus { Ok, Corrupt, TooLarge };

// `maxSide` lowers the side limit for callers with smaller targets (at most the default).
DecodeStatus decodeImageRgba(const std::vector<std::uint8_t>& file, DecodedImage& out,
                             int maxSide = MaxDecodedImageSide);

}  // namespace Orvek
