/*
 * Hands out descriptor sets that pair a texture's view with one shared single-level sampler, from
 * a pool of 256. `find` looks a set up by the texture's address or allocates it; a set that goes
 * stale is tagged by `retire` with the last submitted timeline value, and `sweep` frees it when
 * that value has completed. Until then it still takes a place in the pool.
 */
#include "renderer/SingleLevelSets.hpp"

#include <algorithm>

#include "renderer/RendererTypes.hpp"
#include "renderer/VulkanFrameBackend.hpp"
#include "renderer/VulkanMemory.hpp"

namespace Orvek {
namespace {

// Enough for the textures of a busy scene; past it draws keep their textures' own sets.
constexpr std::uint32_t PoolSets = 256;

}  // namespace

// `device` is set last, so after a failure it stays null and `find` and `sweep` do nothing.
bool SingleLevelSets::initialize(VkDevice newDevice, VkDescriptorSetLayout layout, VulkanFrameBackend& frameBackend) {
    shutdown();
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, PoolSets};
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Lets `sweep` free sets one by one; without this flag only the whole pool can be reset.
    info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    info.maxSets = PoolSets;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    if (vkCreateDescriptorPool(newDevice, &info, nullptr, &pool) != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        return false;
    }
    const VkSamplerCreateInfo samplerSettings = samplerInfo();
    if (vkCreateSampler(newDevice, &samplerSettings, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        vkDestroyDescriptorPool(newDevice, pool, nullptr);
        pool = VK_NULL_HANDLE;
        return false;
    }
    device = newDevice;
    setLayout = layout;
    frames = &frameBackend;
    return true;
}

void SingleLevelSets::shutdown() {
    entries.clear();
    retired.clear();
    // The pool's sets go with it.
    if (pool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, pool, nullptr);
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, nullptr);
    pool = VK_NULL_HANDLE;
    sampler = VK_NULL_HANDLE;
    device = VK_NULL_HANDLE;
    frames = nullptr;
}

// A texture's own sampler with one level: on a not-minified draw it samples exactly as the
// full chain does.
VkSamplerCreateInfo SingleLevelSets::samplerInfo() { return textureSamplerCreateInfo(1); }

void SingleLevelSets::sweep() {
    if (device == VK_NULL_HANDLE) return;
    if (!retired.empty()) {
        const std::uint64_t done = frames->completedValue;
        // Sets still in use go to the front. With `done` at 7, a set tagged 7 is freed and one
        // tagged 8 stays.
        const auto finished = std::partition(retired.begin(), retired.end(),
                                             [done](const auto& item) { return item.first > done; });
        for (auto at = finished; at != retired.end(); ++at) vkFreeDescriptorSets(device, pool, 1, &at->second);
        retired.erase(finished, retired.end());
    }
    for (auto at = entries.begin(); at != entries.end();) {
        if (!at->second.lifetime.expired()) {
            ++at;
            continue;
        }
        // Tagged after the freeing above, so this set is freed by a later sweep at the earliest.
        retire(at->second.set);
        at = entries.erase(at);
    }
}

VkDescriptorSet SingleLevelSets::find(const vk::Texture& texture) {
    if (device == VK_NULL_HANDLE || texture.mipLevels <= 1 || texture.view == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    auto found = entries.find(&texture);
    if (found != entries.end()) {
        Entry& entry = found->second;
        // The lifetime check is needed because a new texture may sit at the old address, and even
        // have an equal view handle.
        if (entry.view == texture.view && !entry.lifetime.expired()) return entry.set;
        // Rebuilt (or freed, and its address given to a new texture): made anew.
        retire(entry.set);
        entries.erase(found);
    }
    // A fresh set rather than a rewrite of the old one, which submitted frames may still read.
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = pool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &setLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    // The failure is not stored, so a later `find` tries again once a sweep has made room.
    if (vkAllocateDescriptorSets(device, &allocate, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    const VkDescriptorImageInfo image{sampler, texture.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
    entries.emplace(&texture, Entry{texture.lifetimeWatch(), texture.view, set});
    return set;
}

void SingleLevelSets::retire(VkDescriptorSet set) { retired.emplace_back(frames->lastSubmittedValue, set); }

}  // namespace Orvek
