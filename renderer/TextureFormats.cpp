/*
 * Picks the Vulkan format and mip count for RGBA8 textures and premultiplies colour pixels by
 * their alpha, the copying variant handing its copy to the in-place one.
 */
#include "renderer/TextureFormats.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {

VkFormat formatForSemantic(vkr::TextureSemantic semantic) {
    return semantic == vkr::TextureSemantic::Data ? VK_FORMAT_R8G8B8A8_UNORM : VK_FORMAT_R8G8B8A8_SRGB;
}

std::uint32_t mipLevelCount(int width, int height) {
    // The 1 keeps log2 defined for empty sizes; 300 x 200 gives log2(300) = 8.2, so 9 levels.
    const int largest = std::max({width, height, 1});
    return static_cast<std::uint32_t>(std::floor(std::log2(static_cast<double>(largest)))) + 1;
}

std::vector<std::uint8_t> prepareUploadPixels(const std::uint8_t* pixels, int width, int height,
                                              vkr::TextureSemantic semantic) {
    // Negative sides count as zero, giving an empty result.
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4;
    std::vector<std::uint8_t> out(pixels, pixels + bytes);
    prepareUploadPixelsInPlace(out, semantic);
    return out;
}

void prepareUploadPixelsInPlace(std::vector<std::uint8_t>& pixels, vkr::TextureSemantic semantic) {
    if (semantic == vkr::TextureSemantic::Data) return;
    // Colour textures are stored as sRGB and blended in linear space, so they are
    // premultiplied in linear space too: white at half alpha over white stays white.
    const std::size_t bytes = pixels.size() / 4 * 4;
    std::uint8_t* const out = pixels.data();
    for (std::size_t i = 0; i < bytes; i += 4) {
        const float a = static_cast<float>(out[i + 3]) / 255.0f;
        // Opaque pixels would come back unchanged, so the costly conversion is skipped.
        if (out[i + 3] == 255) continue;
        // White at alpha 128: a = 0.502, p = 0.502, encoded = 0.737, stored as 188; alpha itself
        // is not changed.
        for (std::size_t c = 0; c < 3; ++c) {
            const float s = static_cast<float>(out[i + c]) / 255.0f;
            const float lin = s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
            const float p = lin * a;
            const float encoded = p <= 0.0031308f ? p * 12.92f : 1.055f * std::pow(p, 0.41666666f) - 0.055f;
            out[i + c] = static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 255.0f));
        }
    }
}

}  // namespace Orvek
