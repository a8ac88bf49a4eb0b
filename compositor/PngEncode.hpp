#pragma once
// PNG bytes of RGBA8 pixels (8-bit RGBA, colour type 6, rows from the top), for the image
// module's `encode`: stb_image_write's PNG writer with the Sub filter on every row and
// zlib's fastest deflate, which together encode several times faster than its defaults.
//
// Threads: pure function.
#include <cstdint>
#include <vector>

namespace Orvek {

// False when the encoder fails; `out` then holds nothing.
bool encodePng(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& out);

}  // namespace Orvek
