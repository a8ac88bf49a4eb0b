#pragma once
// The two renderer records that renderables hold: `vk::Texture` (read for its size and
// content version) and `vk::ShaderHandle` (a custom pipeline, copied freely).
//
// The renderer owns every texture through its pool; renderables keep plain pointers and
// never free them. Only what renderables read lives here; the renderer adds the Vulkan
// objects of a texture beside these fields.
//
// Threads: textures are created, updated and read on the process thread.
#include <cstdint>
#include <vulkan/vulkan_core.h>

#include "core/Point.hpp"

namespace vk {

class Texture {
public:
    Texture() = default;
    Texture(std::int32_t widthPixels, std::int32_t heightPixels) : width(widthPixels), height(heightPixels) {}
    virtual ~Texture() = default;

    Point getSize() const { return Point(static_cast<float>(width), static_cast<float>(height)); }

    std::int32_t width = 0;
    std::int32_t height = 0;
    // Increases after every completed pixel update and every render into the texture.
    std::uint64_t contentVersion = 0;
};

struct ShaderHandle {
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The blend mode the pipeline was built with, as the renderer numbers them.
    std::int32_t blendMode = 0;
};

}  // namespace vk
