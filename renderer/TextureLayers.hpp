#pragma once
// Copies of small textures as layers of array textures, so that a run of draws whose
// textures differ can still be drawn as one batch: each vertex names the layer of its
// draw's texture. A layer holds every mip level of its texture and is sampled with the
// texture's own sampler settings, so a batch looks as its draws would one by one; a second
// set samples the first level alone, for batches that shrink none of their textures (see
// SingleLevelSets.hpp).
//
// Only textures that interleave in the draw queue get layers (a queue of one texture batches
// without them), and only small sampled ones: render targets and textures too large for an
// array of a few megabytes keep drawing on their own. A texture whose pixels change is
// copied again before its next batch; one that is freed gives its layer back.
//
// Threads: process thread only, inside the renderer's frame recording; no locks.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace vk {
class Texture;
}

namespace Orvek {

class TextureLayers {
public:
    // Where a texture's copy lies: the array's descriptor sets (every level, the first
    // alone) and the layer.
    struct Place {
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkDescriptorSet singleLevelSet = VK_NULL_HANDLE;
        std::uint32_t layer = 0;
    };

    TextureLayers() = default;
    ~TextureLayers() { shutdown(); }
    TextureLayers(const TextureLayers&) = delete;
    TextureLayers& operator=(const TextureLayers&) = delete;

    // `setLayout` is the renderer's texture layout (binding 0, a combined image sampler).
    bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, VkDescriptorSetLayout setLayout);
    // Destroys every array; the caller has waited for the device.
    void shutdown();

    // Whether a texture may have a layer at all (sampled, uploaded, small).
    static bool fits(const vk::Texture& texture);
    // Outside a render pass: gives each texture of `wanted` (all of them fitting, sampled
    // through the pool) a current layer, recording the copies and layout changes into `cmd`
    // ahead of the frame's draws. Textures it cannot place (no room left) get none.
    void prepare(VkCommandBuffer cmd, const std::vector<const vk::Texture*>& wanted);
    // The current layer of a texture that `prepare` placed in this recording, or null.
    const Place* find(const vk::Texture* texture) const;

private:
    struct Array {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkSampler sampler = VK_NULL_HANDLE;
        VkSampler singleLevelSampler = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
        VkDescriptorSet singleLevelSet = VK_NULL_HANDLE;
        std::int32_t width = 0;
        std::int32_t height = 0;
        VkFormat format = VK_FORMAT_UNDEFINED;
        std::uint32_t mipLevels = 1;
        std::uint32_t capacity = 0;
        std::uint32_t next = 0;  // layers below were handed out at least once
        std::vector<std::uint32_t> freed;
        bool initialised = false;  // its layers have left the undefined layout
    };
    struct Entry {
        std::weak_ptr<const int> lifetime;
        VkImage image = VK_NULL_HANDLE;
        std::uint64_t contentVersion = 0;
        std::size_t array = 0;
        Place place;
        std::uint64_t recording = 0;  // the last `prepare` that placed it
    };

    // An array for the texture's shape with a free layer (made when none has one); false
    // when none can be had.
    bool takeLayer(const vk::Texture& texture, std::size_t& array, std::uint32_t& layer);
    bool makeArray(const vk::Texture& texture, Array& array);
    void release(const Entry& entry);
    void destroy(Array& array);
    // Records the copies of `copies` and the layout changes around them.
    void recordCopies(VkCommandBuffer cmd);

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    std::vector<Array> arrays;
    std::unordered_map<const vk::Texture*, Entry> entries;
    std::uint64_t recording = 0;  // counts the calls of `prepare`
    // Scratch of `prepare`, kept for its capacity.
    std::vector<std::pair<const vk::Texture*, Entry*>> copies;
};

}  // namespace Orvek
