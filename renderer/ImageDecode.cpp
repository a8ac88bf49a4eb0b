#include "renderer/ImageDecode.hpp"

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

DecodeStatus decodeImageRgba(const std::vector<std::uint8_t>& file, DecodedImage& out) {
    out = {};
    if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX)) return DecodeStatus::Corrupt;
    const auto* bytes = reinterpret_cast<const stbi_uc*>(file.data());
    const int length = static_cast<int>(file.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0 || width <= 0 || height <= 0)
        return DecodeStatus::Corrupt;
    if (width > MaxDecodedImageSide || height > MaxDecodedImageSide ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 4 > MaxDecodedImageBytes)
        return DecodeStatus::TooLarge;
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
