#pragma once
// PNG bytes of RGBA8 pixels (8-bit RGBA, rows from the top, the encoder's default
// settings), for the image module's `encode`.
//
// Threads: pure function.
#include <cstdint>
#include <vector>

namespace Orvek {

// False when the encoder fails; `out` then holds nothing.
bool encodePng(const std::uint8_t* pixels, std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& out);

}  // namespace Orvek
