#pragma once
// Probes of a window capture: a colour expected at a pixel within a stated tolerance, and
// the colour a translucent picture over another gives when blended in linear light, as the
// renderer blends (sRGB targets decode on read and encode on write).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "support/WindowCapture.hpp"

namespace CaptureProbes {

using Rgb = std::array<int, 3>;

inline double decodeSrgb(int byte) {
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

inline int encodeSrgb(double linear) {
    const double l = linear < 0.0 ? 0.0 : (linear > 1.0 ? 1.0 : linear);
    const double c = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
    return static_cast<int>(std::lround(c * 255.0));
}

// `front` at opacity `alpha` over `back`, both given as the bytes they show on their own.
inline Rgb blendOver(const Rgb& front, const Rgb& back, double alpha) {
    Rgb out{};
    for (int i = 0; i < 3; ++i)
        out[i] = encodeSrgb(alpha * decodeSrgb(front[i]) + (1.0 - alpha) * decodeSrgb(back[i]));
    return out;
}

// Pixel of world (x, y) on an 800 x 600 capture whose camera sits at the origin with 100
// pixels a unit.
inline int worldPixelX(float x) { return 400 + static_cast<int>(x * 100.0f); }
inline int worldPixelY(float y) { return 300 + static_cast<int>(y * 100.0f); }

struct Probe {
    int x;
    int y;
    Rgb rgb;
    const char* what;
};

// Each probe's colour within `tolerance` per channel.
inline void expectProbes(const WindowCapture::Image& image, std::initializer_list<Probe> probes, int tolerance = 4) {
    for (const Probe& p : probes) {
        const Rgb seen = image.at(p.x, p.y);
        bool close = true;
        for (int i = 0; i < 3; ++i) close = close && std::abs(seen[i] - p.rgb[i]) <= tolerance;
        EXPECT_TRUE(close) << p.what << " at " << p.x << "," << p.y << ": expected " << p.rgb[0] << "," << p.rgb[1]
                           << "," << p.rgb[2] << " within " << tolerance << ", seen " << seen[0] << "," << seen[1]
                           << "," << seen[2];
    }
}

}  // namespace CaptureProbes
