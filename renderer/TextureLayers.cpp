/*
 * Copies small sampled textures into layers of shared array images, so that draws with different
 * textures can use one descriptor set. `prepare` runs ahead of the draws: it drops the entries of
 * freed textures, matches each wanted texture to its entry or a new layer, and queues those with
 * new pixels, whose copies `recordCopies` writes into the command buffer. `find` answers only for
 * textures placed by the latest `prepare`. Arrays are referred to by index, as their vector may
 * grow, and live until `shutdown`; layers given back wait in their array's `freed` list for
 * another texture of the same shape.
 */
#include "renderer/TextureLayers.hpp"

#include <algorithm>
#include <optional>

#include "renderer/RendererTypes.hpp"
#include "renderer/SingleLevelSets.hpp"
#include "renderer/VulkanMemory.hpp"

namespace Orvek {
namespace {

// The largest texture side that gets a layer, and what one array may take at most: small
// textures (sprites, tiles, icons) interleave; large ones rarely do and would cost more to
// copy than the batch saves.
constexpr std::int32_t MaxSide = 256;
constexpr VkDeviceSize ArrayBudget = 4 * 1024 * 1024;
constexpr std::uint32_t MinLayers = 4;
constexpr std::uint32_t MaxLayers = 256;  // every device offers at least this many
constexpr std::uint32_t MaxArrays = 64;

// The layers of an array image share one size, format and mip count, and the copies neither scale
// nor convert, so a texture goes only into an array that equals it in all four.
bool sameShape(const vk::Texture& texture, std::int32_t width, std::int32_t height, VkFormat format,
               std::uint32_t mipLevels) {
    return texture.width == width && texture.height == height && texture.format == format &&
           texture.mipLevels == mipLevels;
}

VkImageSubresourceRange colourLevels(std::uint32_t mipLevels, std::uint32_t layer, std::uint32_t layers) {
    return {VK_IMAGE_ASPECT_COLOR_BIT, 0, mipLevels, layer, layers};
}

}  // namespace

bool TextureLayers::initialize(VkDevice newDevice, VkPhysicalDevice newPhysicalDevice, VkDescriptorSetLayout layout) {
    shutdown();
    // Two sets per array: every level, and the first alone.
    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * MaxArrays};
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    info.maxSets = 2 * MaxArrays;
    info.poolSizeCount = 1;
    info.pPoolSizes = &size;
    // The members are set only once the pool exists: after a failure `device` stays null, on which
    // `prepare` returns early.
    if (vkCreateDescriptorPool(newDevice, &info, nullptr, &descriptorPool) != VK_SUCCESS) {
        descriptorPool = VK_NULL_HANDLE;
        return false;
    }
    device = newDevice;
    physicalDevice = newPhysicalDevice;
    setLayout = layout;
    return true;
}

void TextureLayers::shutdown() {
    // Destroying the arrays and the pool needs `device`, so it is cleared last. The entries go
    // too, since their indices would point at nothing.
    for (Array& array : arrays) destroy(array);
    arrays.clear();
    entries.clear();
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
    descriptorPool = VK_NULL_HANDLE;
    device = VK_NULL_HANDLE;
}

// Admits just two formats, both with four bytes a pixel, which the size reckoning in `makeArray`
// relies on.
bool TextureLayers::fits(const vk::Texture& texture) {
    // Render targets have no frame back end and change layouts as they are drawn into.
    return texture.image != VK_NULL_HANDLE && texture.frameBackend != nullptr && texture.readyToSample() &&
           texture.width > 0 && texture.height > 0 && texture.width <= MaxSide && texture.height <= MaxSide &&
           (texture.format == VK_FORMAT_R8G8B8A8_SRGB || texture.format == VK_FORMAT_R8G8B8A8_UNORM);
}

void TextureLayers::prepare(VkCommandBuffer cmd, const std::vector<const vk::Texture*>& wanted) {
    // Counted up before the early return, so that places from an earlier call stop being current
    // at once: `find` compares against this number.
    ++recording;
    if (device == VK_NULL_HANDLE) return;
    // Freed textures give their layers back (their address may come again with new pixels).
    for (auto at = entries.begin(); at != entries.end();) {
        if (!at->second.lifetime.expired()) {
            ++at;
            continue;
        }
        // Done before any texture is placed, so the layer can be taken again within this same
        // call.
        release(at->second);
        at = entries.erase(at);
    }
    // The pairs point into `entries`. They stay valid while the loop adds more, because an
    // unordered_map does not move its elements, and an entry erased in the loop is never in the
    // list: it was not yet placed in this recording.
    copies.clear();
    for (const vk::Texture* texture : wanted) {
        auto found = entries.find(texture);
        if (found != entries.end()) {
            Entry& entry = found->second;
            if (entry.recording == recording) continue;
            const Array& array = arrays[entry.array];
            // A texture can get a new image while its own address stays the same, so finding the
            // address is not enough to keep the layer.
            if (entry.image == texture->image &&
                sameShape(*texture, array.width, array.height, array.format, array.mipLevels)) {
                entry.recording = recording;
                if (entry.contentVersion != texture->contentVersion) copies.emplace_back(texture, &entry);
                continue;
            }
            // Rebuilt with another image or shape: placed anew.
            release(entry);
            entries.erase(found);
        }
        std::size_t array = 0;
        std::uint32_t layer = 0;
        // With no room, or after a failed allocation, the texture gets no entry and `find` returns
        // null for it; the next `prepare` that wants it tries again.
        if (!takeLayer(*texture, array, layer)) continue;
        Entry& entry = entries[texture];
        // The watch expires with the texture, which is how the sweep above notices a freed one
        // without touching it.
        entry.lifetime = texture->lifetimeWatch();
        entry.image = texture->image;
        entry.array = array;
        entry.place = {arrays[array].set, arrays[array].singleLevelSet, layer};
        entry.recording = recording;
        copies.emplace_back(texture, &entry);
    }
    if (!copies.empty()) recordCopies(cmd);
}

const TextureLayers::Place* TextureLayers::find(const vk::Texture* texture) const {
    const auto found = entries.find(texture);
    // Points into the entry, so the result is good only until the next `prepare` or `shutdown`.
    return found != entries.end() && found->second.recording == recording ? &found->second.place : nullptr;
}

bool TextureLayers::takeLayer(const vk::Texture& texture, std::size_t& index, std::uint32_t& layer) {
    // Takes the first array of the shape with room, and there a layer given back before an
    // untouched one: with `next` = 5 and `freed` = {2}, three textures get layers 2, 5 and 6.
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        Array& array = arrays[i];
        if (!sameShape(texture, array.width, array.height, array.format, array.mipLevels)) continue;
        if (!array.freed.empty()) {
            layer = array.freed.back();
            array.freed.pop_back();
        } else if (array.next < array.capacity) {
            layer = array.next++;
        } else {
            continue;
        }
        index = i;
        return true;
    }
    if (arrays.size() >= MaxArrays) return false;
    Array array;
    if (!makeArray(texture, array)) return false;
    layer = array.next++;
    index = arrays.size();
    // `Array` holds plain handles and has no destructor that frees them, so the local one going
    // out of scope destroys nothing.
    arrays.push_back(std::move(array));
    return true;
}

bool TextureLayers::makeArray(const vk::Texture& texture, Array& array) {
    array.width = texture.width;
    array.height = texture.height;
    array.format = texture.format;
    array.mipLevels = texture.mipLevels;
    // A mip chain adds at most a third to the first level.
    const VkDeviceSize layerBytes = static_cast<VkDeviceSize>(texture.width) * texture.height * 4 * 4 / 3 + 1;
    // A 64 x 64 texture takes 16384 bytes, 21846 with its mips, so 191 layers fit the budget. 256
    // x 256 takes 349526 bytes and gets 11 layers; 32 x 32 would get 767 and is held to 256.
    array.capacity = static_cast<std::uint32_t>(std::clamp<VkDeviceSize>(ArrayBudget / layerBytes, MinLayers, MaxLayers));
    VkImageCreateInfo image = image2DCreateInfo(array.format, static_cast<std::uint32_t>(array.width),
                                                static_cast<std::uint32_t>(array.height), array.mipLevels,
                                                VK_SAMPLE_COUNT_1_BIT,
                                                VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    image.arrayLayers = array.capacity;
    // Declared ahead of the first `goto failed`, because C++ forbids a jump past an initialisation
    // into its scope; the block near the end has braces for the same reason.
    VkMemoryRequirements needs{};
    std::optional<std::uint32_t> type;
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    VkSamplerCreateInfo single{};
    VkDescriptorSetAllocateInfo set{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    const VkDescriptorSetLayout layouts[2] = {setLayout, setLayout};
    VkDescriptorSet sets[2] = {VK_NULL_HANDLE, VK_NULL_HANDLE};
    if (vkCreateImage(device, &image, nullptr, &array.image) != VK_SUCCESS) {
        // Nothing else exists yet, so there is nothing to destroy. Further down a failing call
        // nulls its own handle and goes to `failed`, where `destroy` then gets null for whatever
        // was not made.
        array.image = VK_NULL_HANDLE;
        return false;
    }
    vkGetImageMemoryRequirements(device, array.image, &needs);
    type = lowestMemoryType(physicalDevice, needs.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) goto failed;
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = *type;
    if (vkAllocateMemory(device, &allocation, nullptr, &array.memory) != VK_SUCCESS) {
        array.memory = VK_NULL_HANDLE;
        goto failed;
    }
    if (vkBindImageMemory(device, array.image, array.memory, 0) != VK_SUCCESS) goto failed;
    view.image = array.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    view.format = array.format;
    view.subresourceRange = colourLevels(array.mipLevels, 0, array.capacity);
    if (vkCreateImageView(device, &view, nullptr, &array.view) != VK_SUCCESS) {
        array.view = VK_NULL_HANDLE;
        goto failed;
    }
    sampler = textureSamplerCreateInfo(array.mipLevels);
    if (vkCreateSampler(device, &sampler, nullptr, &array.sampler) != VK_SUCCESS) {
        array.sampler = VK_NULL_HANDLE;
        goto failed;
    }
    single = SingleLevelSets::samplerInfo();
    if (vkCreateSampler(device, &single, nullptr, &array.singleLevelSampler) != VK_SUCCESS) {
        array.singleLevelSampler = VK_NULL_HANDLE;
        goto failed;
    }
    // The last step that can fail: the pool was made without the flag for freeing single sets, so
    // sets taken for an array that failed afterwards would stay used until `shutdown`.
    set.descriptorPool = descriptorPool;
    set.descriptorSetCount = 2;
    set.pSetLayouts = layouts;
    if (vkAllocateDescriptorSets(device, &set, sets) != VK_SUCCESS) goto failed;
    array.set = sets[0];
    array.singleLevelSet = sets[1];
    {
        const VkDescriptorImageInfo imageInfo[2] = {{array.sampler, array.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                                    {array.singleLevelSampler, array.view,
                                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
        VkWriteDescriptorSet writes[2];
        for (int k = 0; k < 2; ++k) {
            writes[k] = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[k].dstSet = sets[k];
            writes[k].descriptorCount = 1;
            writes[k].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
            writes[k].pImageInfo = &imageInfo[k];
        }
        vkUpdateDescriptorSets(device, 2, writes, 0, nullptr);
    }
    return true;
failed:
    destroy(array);
    return false;
}

// Only marks the layer as free; its pixels stay until another texture is copied over them. The
// caller must erase the entry afterwards, since releasing it twice would give one layer to two
// textures.
void TextureLayers::release(const Entry& entry) { arrays[entry.array].freed.push_back(entry.place.layer); }

// An array's sets go with the pool.
void TextureLayers::destroy(Array& array) {
    if (array.singleLevelSampler != VK_NULL_HANDLE) vkDestroySampler(device, array.singleLevelSampler, nullptr);
    array.singleLevelSampler = VK_NULL_HANDLE;
    destroySampledImage(device, array.sampler, array.view, array.image, array.memory);
}

void TextureLayers::recordCopies(VkCommandBuffer cmd) {
    std::vector<VkImageMemoryBarrier> before;
    std::vector<VkImageMemoryBarrier> after;
    before.reserve(copies.size() * 2 + arrays.size());
    after.reserve(copies.size() * 2);
    // A new array's layers leave the undefined layout together, before any copy into one.
    std::vector<VkImageMemoryBarrier> fresh;
    for (Array& array : arrays) {
        // A texture that causes an array to be made is also queued for copying, so a new array
        // passes through here in the same `prepare`.
        if (array.initialised) continue;
        fresh.push_back(imageMemoryBarrier(array.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0,
                                           VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT,
                                           colourLevels(array.mipLevels, 0, array.capacity)));
        // Set on recording, not on execution: this command buffer has to reach the queue before a
        // later one that uses the array.
        array.initialised = true;
    }
    if (!fresh.empty())
        // The draws sample the whole array, its layers not yet written included.
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                             nullptr, static_cast<std::uint32_t>(fresh.size()), fresh.data());
    for (const auto& [texture, entry] : copies) {
        const VkImageSubresourceRange source = colourLevels(texture->mipLevels, 0, 1);
        // Only the layer to be written changes layout; the others in the array stay readable and
        // keep their pixels.
        const VkImageSubresourceRange target = colourLevels(texture->mipLevels, entry->place.layer, 1);
        const VkImage array = arrays[entry->array].image;
        before.push_back(imageMemoryBarrier(texture->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, 0, VK_ACCESS_TRANSFER_READ_BIT, source));
        before.push_back(imageMemoryBarrier(array, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                 VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, target));
        // The copy only read the texture, so there is no write to make available and the source
        // access is 0. The layer was written, and its barrier names that write.
        after.push_back(imageMemoryBarrier(texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, 0, VK_ACCESS_SHADER_READ_BIT, source));
        after.push_back(imageMemoryBarrier(array, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                                VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, target));
    }
    // Earlier frames may still sample the layers and the textures: the copies wait for them.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         static_cast<std::uint32_t>(before.size()), before.data());
    for (const auto& [texture, entry] : copies) {
        const VkImage array = arrays[entry->array].image;
        // The shapes are equal, so one extent serves both images. A side shrunk to zero is held at
        // 1: 100 x 30 at level 5 gives 3 x 0, copied as 3 x 1.
        for (std::uint32_t level = 0; level < texture->mipLevels; ++level) {
            VkImageCopy region{};
            region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, entry->place.layer, 1};
            region.extent = {std::max(1u, static_cast<std::uint32_t>(texture->width) >> level),
                             std::max(1u, static_cast<std::uint32_t>(texture->height) >> level), 1};
            vkCmdCopyImage(cmd, texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, array,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
        }
        // Marks the layer as current; a later `prepare` copies again only if the texture's version
        // differs.
        entry->contentVersion = texture->contentVersion;
    }
    // Returns every image to the layout the descriptor sets name, before the draws that follow
    // sample them.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, static_cast<std::uint32_t>(after.size()), after.data());
}

}  // namespace Orvek
