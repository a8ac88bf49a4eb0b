#pragma once
// The renderer records that renderables hold: `vk::Texture` (read for its size and content
// version) and `vk::ShaderHandle` (a custom pipeline, copied freely), with the enumerations
// that describe them.
//
// The renderer owns every texture through its pool (renderer/TexturePool.hpp); renderables
// keep plain pointers and never free them. A texture made with the size-only constructor
// holds no Vulkan object; the renderer's constructors and updates live in
// renderer/Texture.cpp.
//
// Threads: textures are created, updated and read on the process thread.
#include <cstdint>
#include <memory>
#include <functional>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "core/Point.hpp"

namespace Orvek {
class VulkanFrameBackend;
}

namespace vkr {

// How RGBA pixels are prepared before upload, and the format that stores them.
enum class TextureSemantic : std::int32_t { Color = 0, Data = 1, LinearPremultiplied = 2 };

enum class BlendMode : std::int32_t { PremultipliedAlpha = 0, Opaque = 1, Additive = 2, StraightAlpha = 3 };

}  // namespace vkr

namespace vk {

class Texture {
public:
    // A software driver on a loaded machine can take seconds to reach an upload behind the
    // frames queued before it; a lost device is reported by the wait itself, sooner.
    static constexpr std::uint64_t DefaultUploadTimeoutNs = 30'000'000'000ull;

    Texture() = default;
    Texture(std::int32_t widthPixels, std::int32_t heightPixels) : width(widthPixels), height(heightPixels) {}
    // A render target: no pixels, no frame back end, left in the undefined layout.
    Texture(VkDevice device, VkPhysicalDevice physicalDevice, VkDescriptorPool pool, VkDescriptorSetLayout layout,
            int width, int height, bool mipmaps, std::uint32_t usage, VkFormat format);
    // An uploaded texture: `pixels` are width x height RGBA bytes already prepared for the semantic.
    // Each upload step that is not done within `uploadTimeoutNs` fails the upload.
    Texture(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue, Orvek::VulkanFrameBackend& frames,
            VkDescriptorPool pool, VkDescriptorSetLayout layout, const std::uint8_t* pixels, int width, int height,
            bool mipmaps, vkr::TextureSemantic semantic, std::uint64_t uploadTimeoutNs = DefaultUploadTimeoutNs);
    virtual ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    Point getSize() const { return Point(static_cast<float>(width), static_cast<float>(height)); }
    // False while an update that did not complete leaves mip 0 in the transfer layout rather
    // than the shader-read layout its descriptor set names; draws then use the default texture.
    bool readyToSample() const { return uploadLayout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL; }

    // Replaces every pixel of a texture whose size and format stay; false when nothing was
    // uploaded (no staging buffer or the upload did not complete), and the content version
    // then stays.
    bool update_rgba_inplace(VkPhysicalDevice physicalDevice, VkQueue queue, const std::uint8_t* pixels);
    // New pixels, rebuilding the image when the size or format changes; keeps the descriptor
    // set. When the rebuild fails the texture keeps its old image, size and pixels.
    bool reupload_from_rgba(VkPhysicalDevice physicalDevice, VkQueue queue, const std::uint8_t* pixels, int width,
                            int height, bool mipmaps, vkr::TextureSemantic semantic);
    // Takes over every Vulkan object of `source`, which is left holding none, so that a
    // size-only texture becomes a loaded one without changing its address.
    void adopt(Texture& source);
    // One-shot upload steps; each returns false when its submission did not complete.
    bool transitionImageLayout(VkQueue queue, VkImage image, VkImageLayout from, VkImageLayout to);
    bool copyBufferToImage(VkQueue queue, VkBuffer buffer, VkImage image, std::uint32_t width, std::uint32_t height);
    bool generateMipmaps(VkQueue queue, VkPhysicalDevice physicalDevice, VkImage image, VkFormat format, int width,
                         int height, std::uint32_t mipLevels);

    VkDevice device = VK_NULL_HANDLE;
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t mipLevels = 1;
    VkFormat format = VK_FORMAT_UNDEFINED;
    // Increases after every completed pixel update and every render into the texture.
    std::uint64_t contentVersion = 0;
    Orvek::VulkanFrameBackend* frameBackend = nullptr;
    std::uint64_t uploadTimeoutNs = DefaultUploadTimeoutNs;

    // Expires when the texture is destroyed: holders that do not own it (renderables) watch
    // it, so a texture its pool unloads or a closed window's renderer frees is never read.
    std::weak_ptr<const int> lifetimeWatch() const { return lifetime; }

private:
    std::shared_ptr<const int> lifetime = std::make_shared<const int>(0);
    void createImage(VkPhysicalDevice physicalDevice, VkImageUsageFlags usage, const char* imageError,
                     const char* memoryError);
    bool uploadPixels(VkPhysicalDevice physicalDevice, VkQueue queue, const std::uint8_t* pixels, bool initial);
    void createViewAndSampler(const char* viewError, const char* samplerError);
    void allocateDescriptorSet(VkDescriptorSetLayout layout);
    void writeDescriptorSet();
    void destroyImageObjects();
    // `wait` false: the step is queued and its command buffer freed once the GPU is done.
    bool submitOneShot(VkQueue queue, const std::function<void(VkCommandBuffer)>& record, bool wait = true);
    // Queues the transition of mip 0 back to the shader-read layout after a failed update.
    bool restoreSampleLayout(VkQueue queue);

    // The layout mip level 0 is in once every submitted upload step is done: a step that
    // timed out still runs, so a retry starts from where it leaves the image.
    VkImageLayout uploadLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Set by submitOneShot once its command buffer is queued, whether or not its wait succeeds.
    bool stepSubmitted = false;
};

// A pipeline of a renderer's shader pool. `pipeline` is valid only while the pool's
// generation is `poolGeneration`; the renderer resolves a handle through its pool when it
// records a draw, so a handle kept across a swapchain recreation or a device recovery
// draws with the rebuilt pipeline of the same key (`key`, 0 for none).
struct ShaderHandle {
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The `vkr::BlendMode` the pipeline was built with, as its number.
    std::int32_t blendMode = 0;
    std::uint32_t key = 0;
    std::uint64_t poolGeneration = 0;
};

}  // namespace vk
