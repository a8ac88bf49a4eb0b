// GIF, BMP and TGA through stb_image, built for those three formats only: its decoders of
// the others (PNG, JPEG, PNM, HDR, PSD, PIC) are not part of the program.
#include <climits>

// Private to this file, so another copy of stb_image elsewhere in the program cannot clash with it.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS Orvek::MaxDecodedImageSide
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include "renderer/ImageCodecs.hpp"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace Orvek::ImageCodecs {

DecodeStatus decodeWithStb(const std::vector<std::uint8_t>& file, const ImageHeader& header, DecodedImage& out) {
    if (file.size() > static_cast<std::size_t>(INT_MAX)) return DecodeStatus::Corrupt;
    int width = 0;
    int height = 0;
    int channels = 0;
    stbi_uc* decoded = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width, &height, &channels, 4);
    if (decoded == nullptr) return DecodeStatus::Corrupt;
    if (width != header.width || height != header.height) {
        stbi_image_free(decoded);
        return DecodeStatus::Corrupt;
    }
    out.pixels.assign(decoded, decoded + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    out.width = width;
    out.height = height;
    stbi_image_free(decoded);
    return DecodeStatus::Ok;
}

}  // namespace Orvek::ImageCodecs
