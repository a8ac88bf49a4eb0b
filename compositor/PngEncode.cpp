#include "compositor/PngEncode.hpp"

#include <zlib.h>

#include <cstdlib>

namespace {

// stb's own deflate is several times slower than zlib's fastest level, which keeps the
// encoding of an 800x600 capture within 30 ms.
constexpr int DeflateLevel = 1;

unsigned char* deflateWithZlib(unsigned char* data, int length, int* outLength, int) {
    uLongf bound = compressBound(static_cast<uLong>(length));
    auto* out = static_cast<unsigned char*>(std::malloc(bound));
    if (!out) return nullptr;
    if (compress2(out, &bound, data, static_cast<uLong>(length), DeflateLevel) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    *outLength = static_cast<int>(bound);
    return out;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS deflateWithZlib
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace Orvek {
namespace {

// Every row gets the Sub filter: trying all five per row costs more than the deflate
// itself, and Sub suits captures and gradients. Set once, before any encoding.
const bool subFilterChosen = (stbi_write_force_png_filter = 1, true);

}  // namespace

bool encodePng(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& out) {
    (void)subFilterChosen;
    out.clear();
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(pixels, width * 4, width, height, 4, &length);
    if (!png) return false;
    if (length > 0) out.assign(png, png + length);
    std::free(png);
    return true;
}

}  // namespace Orvek
