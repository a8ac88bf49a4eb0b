#include "renderer/ImageDecode.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

// Private to this file, so another decoder elsewhere in the program cannot clash with it.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace Orvek {
namespace {

bool exceedsLimits(std::uint64_t width, std::uint64_t height, std::uint64_t maxSide) {
    return width > maxSide || height > maxSide || width * height * 4 > MaxDecodedImageBytes;
}

// stb_image refuses PNG headers past its own size limit the same way it refuses corrupt files,
// so a PNG's claimed size is read from its header first to tell the two apart.
bool pngClaimsTooLarge(const std::vector<std::uint8_t>& file, std::uint64_t maxSide) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 24 || std::memcmp(file.data(), signature, sizeof signature) != 0 ||
        std::memcmp(file.data() + 12, "IHDR", 4) != 0)
        return false;
    const auto bigEndian = [&](std::size_t at) {
        return (std::uint64_t{file[at]} << 24) | (std::uint64_t{file[at + 1]} << 16) | (std::uint64_t{file[at + 2]} << 8) |
               std::uint64_t{file[at + 3]};
    };
    return exceedsLimits(bigEndian(16), bigEndian(20), maxSide);
}

}  // namespace

DecodeStatus decodeImageRgba(const std::vector<std::uint8_t>& file, DecodedImage& out, int maxSide) {
    const auto side = static_cast<std::uint64_t>(std::max(1, std::min(maxSide, MaxDecodedImageSide)));
    out = {};
    if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX)) return DecodeStatus::Corrupt;
    if (pngClaimsTooLarge(file, side)) return DecodeStatus::TooLarge;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
    const int length = static_cast<int>(file.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width <= 0 || height <= 0)
        return DecodeStatus::Corrupt;
    if (exceedsLimits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), side)) return DecodeStatus::TooLarge;
    stbi_uc* decoded = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
    if (decoded == nullptr) return DecodeStatus::Corrupt;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    out.pixels.assign(decoded, decoded + size);
    out.width = width;
    out.height = height;
    stbi_image_free(decoded);
    return DecodeStatus::Ok;
}

}  // namespace Orvek
