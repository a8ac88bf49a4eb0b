#include "compositor/PngEncode.hpp"

#include <cstdlib>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace Orvek {

bool encodePng(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& out) {
    out.clear();
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels, width * 4, width, height, 4, &length);
    if (!png) return false;
    if (length > 0) out.assign(png, png + length);
    std::free(png);
    return true;
}

}  // namespace Orvek
