#pragma once
// Pixel checks of the windowed tests: a colour expected at a place, compared with `near`
// (RendererFixture.hpp), and the colours the scenes use (a clear colour of (0.5, 0.5, 0.5, 1) given in sRGB reads back as 128).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <initializer_list>

#include "renderer/support/RendererFixture.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "support/CaptureProbes.hpp"

namespace VulkanTest {

using Rgba = std::array<int, 4>;
inline const Rgba Red{255, 0, 0, 255};
inline const Rgba Green{0, 255, 0, 255};
inline const Rgba Blue{0, 0, 255, 255};
inline const Rgba Grey{128, 128, 128, 255};

struct Probe {
    int x;
    int y;
    Rgba colour;
    const char* what;
};

// `front` at opacity `alpha` over `back`, blended in linear light; opaque.
inline Rgba blendOver(const Rgba& front, const Rgba& back, float alpha) {
    const CaptureProbes::Rgb rgb = CaptureProbes::blendOver({front[0], front[1], front[2]}, {back[0], back[1], back[2]}, alpha);
    return {rgb[0], rgb[1], rgb[2], 255};
}

inline void expectProbes(const Pixels& pixels, std::initializer_list<Probe> probes) {
    for (const Probe& p : probes)
        EXPECT_TRUE(near(pixels.at(p.x, p.y), p.colour)) << p.what << " at " << p.x << ", " << p.y;
}

}  // namespace VulkanTest
