#pragma once
// Pixel preparation and format rules shared by textures and the texture pool.
//
// Threads: pure functions.
#include <cstdint>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/RendererTypes.hpp"

namespace Orvek {

// R8G8B8A8_UNORM for data, R8G8B8A8_SRGB for everything else.
VkFormat formatForSemantic(vkr::TextureSemantic semantic);
// floor(log2(max(width, height))) + 1.
std::uint32_t mipLevelCount(int width, int height);
// width x height RGBA pixels prepared for the semantic: data untouched, colour premultiplied
// in linear space and encoded back to sRGB.
std::vector<std::uint8_t> prepareUploadPixels(const std::uint8_t* pixels, int width, int height,
                                              vkr::TextureSemantic semantic);
// The same on pixels the caller owns, without a copy.
void prepareUploadPixelsInPlace(std::vector<std::uint8_t>& pixels, vkr::TextureSemantic semantic);

}  // namespace Orvek
