#pragma once
// Sizes of RGBA images that plug-ins hand over: width and height come from outside, so
// the byte counts are computed in 64 bits and the sides limited before anything is
// allocated or copied.
//
// Threads: any; no state.
#include <cstdint>

namespace Orvek {

// The largest side accepted, as for windows.
inline constexpr int MaxTextureSide = 16384;

inline bool validTextureSize(int width, int height) {
    return width >= 1 && height >= 1 && width <= MaxTextureSide && height <= MaxTextureSide;
}

// The bytes an image of rows `strideBytes` apart spans, or 0 when the size is not valid or
// the stride is shorter than a row of 4-byte pixels.
inline std::uint64_t rgbaImageBytes(int width, int height, int strideBytes) {
    if (!validTextureSize(width, height) || strideBytes <= 0) return 0;
    const std::uint64_t row = static_cast<std::uint64_t>(width) * 4u;
    if (static_cast<std::uint64_t>(strideBytes) < row) return 0;
    return static_cast<std::uint64_t>(strideBytes) * static_cast<std::uint64_t>(height - 1) + row;
}

}  // namespace Orvek
