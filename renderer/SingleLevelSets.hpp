#pragma once
// Descriptor sets that sample a texture's first mip level only, for the draws that never
// shrink it (see TexelFootprint.hpp): they sample that level alone through the full chain
// too, and look the same through these sets, which spare a software driver the per-pixel
// level-of-detail work. One sampler serves every set: linear, clamped to the edge and to
// level 0, as every uploaded texture's own sampler is but for its levels.
//
// A set names the texture's view as it was when the set was made: a texture rebuilt with
// another view gets a new set, and the sets of rebuilt or freed textures are freed once
// every frame submitted before is done. Textures without a chain have no set here (their
// own set samples one level already); neither does any once the pool is spent: the caller
// then draws with the texture's own set.
//
// Threads: process thread only, inside the renderer's frame recording; no locks.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace vk {
class Texture;
}

namespace Orvek {

class VulkanFrameBackend;

class SingleLevelSets {
public:
    SingleLevelSets() = default;
    ~SingleLevelSets() { shutdown(); }
    SingleLevelSets(const SingleLevelSets&) = delete;
    SingleLevelSets& operator=(const SingleLevelSets&) = delete;

    // `setLayout` is the renderer's texture layout (binding 0, a combined image sampler).
    bool initialize(VkDevice device, VkDescriptorSetLayout setLayout, VulkanFrameBackend& frames);
    // Destroys the pool and the sampler; the caller has waited for the device.
    void shutdown();

    // The settings of a sampler that reads level 0 only (shared with the layer arrays).
    static VkSamplerCreateInfo samplerInfo();

    // Once per recording, before any `find`: frees the sets whose frames are done and
    // forgets those of freed textures.
    void sweep();
    // The set sampling the first level of `texture` (sampled through the pool, with a mip
    // chain), made on first use; null when none can be had.
    VkDescriptorSet find(const vk::Texture& texture);

private:
    struct Entry {
        std::weak_ptr<const int> lifetime;
        VkImageView view = VK_NULL_HANDLE;
        VkDescriptorSet set = VK_NULL_HANDLE;
    };
    // Frees `set` once every frame submitted so far is done.
    void retire(VkDescriptorSet set);

    VkDevice device = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VulkanFrameBackend* frames = nullptr;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    std::unordered_map<const vk::Texture*, Entry> entries;
    // Sets no longer named, with the timeline value after which nothing reads them.
    std::vector<std::pair<std::uint64_t, VkDescriptorSet>> retired;
};

}  // namespace Orvek
