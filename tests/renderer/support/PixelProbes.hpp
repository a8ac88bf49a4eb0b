#pragma once
// Pixel checks for frames read back from the software driver: a colour at a place, within
// 3 of each expected 8-bit channel (the rasteriser's sRGB rounding).
#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>

#include "renderer/support/VulkanTestEnvironment.hpp"

namespace VulkanTest {

using Rgba = std::array<int, 4>;

inline ::testing::AssertionResult near(const Rgba& actual, const Rgba& expected) {
    for (int i = 0; i < 4; ++i)
        if (std::abs(actual[i] - expected[i]) > 3)
            return ::testing::AssertionFailure() << "pixel (" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                                 << ", " << actual[3] << ") expected near (" << expected[0] << ", "
                                                 << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
    return ::testing::AssertionSuccess();
}

struct Probe {
    int x;
    int y;
    Rgba colour;
    const char* what;
};

inline void expectProbes(const Pixels& pixels, std::initializer_list<Probe> probes) {
    for (const Probe& p : probes)
        EXPECT_TRUE(near(pixels.at(p.x, p.y), p.colour)) << p.what << " at " << p.x << ", " << p.y;
}

}  // namespace VulkanTest
