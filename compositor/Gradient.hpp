#pragma once
// The gradient rasteriser of the image module: a linear or radial gradient over colour
// stops, in coordinates normalised to the image ((0, 0) top left, (1, 1) bottom right),
// sampled at pixel centres in 32-bit floats.
//
// Size limits: a side may not pass the device's largest image side, and an image may
// not hold more than MaxGradientPixels pixels (256 MiB of RGBA), so a script number never
// turns into a multi-gigabyte allocation.
//
// Threads: pure functions.
#include <cstdint>
#include <string>
#include <vector>

#include "compositor/ImageOps.hpp"

namespace Orvek {

enum class GradientSpread : std::int32_t { Pad = 0, Repeat = 1, Reflect = 2 };

struct GradientSpec {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool radial = false;
    float fromX = 0, fromY = 0, toX = 1, toY = 1;
    float centreX = 0.5f, centreY = 0.5f, radius = 0.5f, innerRadius = 0;
    GradientSpread spread = GradientSpread::Pad;
    std::vector<ImageOps::GradientStop> stops;  // sorted by `rasterizeGradient`
};

inline constexpr std::uint64_t MaxGradientPixels = std::uint64_t{64} << 20;

// Empty when a width × height gradient may be drawn on a device whose largest image side
// is `maxSide`, else the refusal.
std::string gradientSizeError(std::int32_t width, std::int32_t height, std::uint32_t maxSide);
// False when the geometry is degenerate (from equal to to, or no radius): nothing to draw.
bool gradientHasArea(const GradientSpec& spec);
// Sorts the stops and writes width × height RGBA pixels into `out`: colour premultiplied
// by alpha when `premultiply`, straight otherwise (for uploads that premultiply).
void rasterizeGradient(GradientSpec& spec, std::uint8_t* out, bool premultiply);
// True when every stop is opaque, so both forms of the pixels are the same.
bool gradientOpaque(const GradientSpec& spec);

}  // namespace Orvek
