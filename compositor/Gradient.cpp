/*
 * Turns a gradient description into RGBA bytes on the CPU. For each pixel centre the geometry
 * gives a position t along the gradient, the spread rule folds it into 0 to 1, and the colour is
 * interpolated between the neighbouring stops and rounded to bytes. The size and area checks are
 * separate functions that the rasteriser does not call, so callers run them first and supply at
 * least one stop and a buffer of width × height × 4 bytes.
 */
#include "compositor/Gradient.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {
namespace {

constexpr float Epsilon = 1e-8f;

std::uint8_t quantise(float x) {
    // Written as a negation so that NaN also gives 0; converting NaN to an integer is undefined.
    if (!(x >= 0.0f)) return 0;
    if (x > 1.0f) return 255;
    // Adding a half rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    return static_cast<std::uint8_t>(x * 255.0f + 0.5f);
}

float spreadT(float t, GradientSpread spread) {
    switch (spread) {
        case GradientSpread::Repeat:
            t = std::fmod(t, 1.0f);
            // `fmod` keeps the sign of its input, so -0.25 needs the added period to become 0.75.
            if (t < 0.0f) t += 1.0f;
            return t;
        case GradientSpread::Reflect:
            t = std::fmod(t, 2.0f);
            if (t < 0.0f) t += 2.0f;
            // The second half of each period runs backwards: 1.25 becomes 0.75.
            if (t > 1.0f) t = 2.0f - t;
            return t;
        case GradientSpread::Pad:
            break;
    }
    return t < 0.0f ? 0.0f : std::min(1.0f, t);
}

void writePixel(const std::vector<ImageOps::GradientStop>& s, float t, std::uint8_t* px, bool premultiply) {
    const std::size_t n = s.size();
    float r, g, b, a;
    if (t <= s[0].offset) {
        r = s[0].r, g = s[0].g, b = s[0].b, a = s[0].a;
    } else if (t >= s[n - 1].offset) {
        r = s[n - 1].r, g = s[n - 1].g, b = s[n - 1].b, a = s[n - 1].a;
    } else {
        // Finds the first stop at or after t. With stops at 0 and 0.5, t = 0.25 gives f = 0.5,
        // halfway between the colours.
        std::size_t k = 1;
        while (k < n - 1 && s[k].offset < t) ++k;
        const float span = s[k].offset - s[k - 1].offset;
        const float f = span > 0.0f ? (t - s[k - 1].offset) / span : 0.0f;
        r = s[k - 1].r + (s[k].r - s[k - 1].r) * f;
        g = s[k - 1].g + (s[k].g - s[k - 1].g) * f;
        b = s[k - 1].b + (s[k].b - s[k - 1].b) * f;
        a = s[k - 1].a + (s[k].a - s[k - 1].a) * f;
    }
    const float alpha = std::clamp(a, 0.0f, 1.0f);
    const float scale = premultiply ? alpha : 1.0f;
    px[0] = quantise(std::clamp(r, 0.0f, 1.0f) * scale);
    px[1] = quantise(std::clamp(g, 0.0f, 1.0f) * scale);
    px[2] = quantise(std::clamp(b, 0.0f, 1.0f) * scale);
    px[3] = quantise(alpha);
}

}  // namespace

std::string gradientSizeError(std::int32_t width, std::int32_t height, std::uint32_t maxSide) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (static_cast<std::uint32_t>(width) > maxSide || static_cast<std::uint32_t>(height) > maxSide) {
        return "Gradient size " + size + " exceeds the device's largest image side of " + std::to_string(maxSide);
    }
    // Multiplied in 64 bits, as 65536 × 65536 would wrap to 0 in 32. A size of 8192 × 8192 meets
    // the limit exactly and passes.
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > MaxGradientPixels) {
        return "Gradient size " + size + " exceeds the limit of " + std::to_string(MaxGradientPixels) +
               " pixels (256 MiB)";
    }
    return {};
}

bool gradientHasArea(const GradientSpec& spec) {
    if (spec.radial) return spec.radius > Epsilon;
    const float dx = spec.toX - spec.fromX;
    const float dy = spec.toY - spec.fromY;
    // This is the squared distance, so the ends must lie more than 0.0001 apart.
    return dx * dx + dy * dy > Epsilon;
}

bool gradientOpaque(const GradientSpec& spec) {
    return std::all_of(spec.stops.begin(), spec.stops.end(), [](const auto& stop) { return stop.a >= 1.0f; });
}

void rasterizeGradient(GradientSpec& spec, std::uint8_t* out, bool premultiply) {
    ImageOps::sort_gradient_stops(spec.stops);
    const float w = static_cast<float>(spec.width);
    const float h = static_cast<float>(spec.height);
    const float dx = spec.toX - spec.fromX;
    const float dy = spec.toY - spec.fromY;
    const float length = dx * dx + dy * dy;
    // An inner radius that reaches the outer one leaves a tiny depth instead of zero, which makes
    // a hard edge.
    const float depth = spec.radius - spec.innerRadius > Epsilon ? spec.radius - spec.innerRadius : Epsilon;
    std::uint8_t* px = out;
    for (std::int32_t j = 0; j < spec.height; ++j) {
        const float v = (static_cast<float>(j) + 0.5f) / h;
        // The part of t that depends only on the row, worked out once per row.
        const float row = spec.radial ? (v - spec.centreY) * (v - spec.centreY) : (v - spec.fromY) * dy;
        for (std::int32_t i = 0; i < spec.width; ++i, px += 4) {
            const float u = (static_cast<float>(i) + 0.5f) / w;
            float t;
            if (spec.radial) {
                const float du = u - spec.centreX;
                t = (std::sqrt(du * du + row) - spec.innerRadius) / depth;
            } else {
                // Projects the pixel onto the axis. From (0, 0) to (1, 1) in a 4 × 4 image, the
                // first pixel has u = v = 0.125, so t = 0.25 / 2 = 0.125.
                t = ((u - spec.fromX) * dx + row) / length;
            }
            writePixel(spec.stops, spreadT(t, spec.spread), px, premultiply);
        }
    }
}

}  // namespace Orvek
