// The texture descriptor pool with the 1 x 1 white default texture, and the font cache.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "assets/AssetPaths.hpp"
#include "assets/Assets.hpp"
#include "core/Debug.hpp"
#include "core/TextEscape.hpp"
#include "renderer/Font.hpp"
#include "renderer/FontNames.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {
// Serves as both the set limit and the descriptor count, which fits because a texture set such as
// the default one takes a single combined image sampler.
constexpr std::uint32_t DescriptorSets = 512;
constexpr std::uint64_t UploadWaitNs = 5'000'000'000ull;
// 64 MiB, or 67108864 bytes: the limit passed to the asset tree when a font is read into memory.
constexpr std::uint64_t MaxFontBytes = 64ull * 1024 * 1024;

// The file fontconfig matches best for a family name, or an empty text.
std::string fontconfigLookup(const std::string& name) {
    if (name.empty() || FcInit() == FcFalse) return {};
    // The name is parsed as a fontconfig pattern, so it may carry properties after the family, as
    // in "Sans:bold". The config and default substitutions must both run before FcFontMatch, which
    // expects a completed pattern.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
    if (pattern == nullptr) return {};
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    FcChar8* file = nullptr;
    // The string belongs to the match pattern, so it is copied into path before that pattern is
    // destroyed.
    if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
        path = reinterpret_cast<const char*>(file);
    if (match != nullptr) FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    return path;
}

// fontconfigLookup, asked once per name: a match costs milliseconds on the process thread, and
// a name that found no font (which the font cache does not keep) may be asked for every frame.
// Process-wide, as fontconfig's own configuration is; a full table starts again.
std::string fontconfigMatch(const std::string& name) {
    constexpr std::size_t MaxRemembered = 256;
    static std::mutex mutex;
    static std::unordered_map<std::string, std::string> matches;
    // The lock is held through the lookup as well, so two threads asking for one name cost a
    // single match. In exchange, a thread asking for another name waits until that match is done.
    std::lock_guard lock(mutex);
    if (const auto known = matches.find(name); known != matches.end()) return known->second;
    if (matches.size() >= MaxRemembered) matches.clear();
    // An empty path is stored like any other answer. A font installed later is therefore not found
    // under a remembered name until the table is emptied: the 257th distinct name clears the first
    // 256.
    return matches.emplace(name, fontconfigLookup(name)).first->second;
}

// A name that reads as a file rather than a fontconfig pattern: it has a folder or ends in a
// font file's extension.
bool namesFontFile(const std::string& name) {
    if (name.find('/') != std::string::npos) return true;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    // The cast to unsigned char is needed because std::tolower is undefined for the negative
    // values a char of a UTF-8 name can have.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {"ttf", "otf", "ttc", "otc", "woff", "woff2", "pfa", "pfb", "pcf", "bdf"}) {
        if (extension == known) return true;
    }
    return false;
}

bool isRegularFile(const std::string& path) {
    // The overload with an error code reports a missing or unreadable path as false instead of
    // throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}
}  // namespace

// Can be called again on a live renderer: the old texture and pool go first. Destroying a pool
// frees each set allocated from it, so descriptor sets that other textures took from the old pool
// are invalid afterwards.
bool VulkanRenderer::create_default_texture_resources(const std::string& label) {
    destroy_default_texture_resources();
    VulkanWindowBackend& wb = *windowBackend;
    const VkDevice device = wb.device;
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
    descriptorPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    // Undoes whatever exists so far and returns false, so each step can end with "return
    // fail(...)". The default set is freed before the pool it came from. This works only if a
    // failed create call has put its handle back to null, as the steps below do.
    const auto fail = [&](const char* message) {
        std::cerr << label << ": " << message << std::endl;
        if (commandBuffer != VK_NULL_HANDLE) frameBackend->freeTransientCommandBuffer(commandBuffer);
        destroy_default_texture_resources();
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
        descriptorPool = VK_NULL_HANDLE;
        return false;
    };

    const VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, DescriptorSets};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Needed for vkFreeDescriptorSets, which destroy_default_texture_resources calls; without this
    // flag sets could be released only by resetting or destroying the pool.
    poolInfo.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    poolInfo.maxSets = DescriptorSets;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &descriptorPool) != VK_SUCCESS) {
        descriptorPool = VK_NULL_HANDLE;
        return fail("Failed to create texture descriptor pool");
    }
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(wb.physicalDevice, &properties);
    std::ostream& out = Debug::stream(Debug::Vulkan);
    out << "[vulkan] Descriptor pool created: maxSets=" << DescriptorSets
        << ", sampledImageDescriptors=" << DescriptorSets << std::endl
        << "[vulkan] Device descriptor limits: maxDescriptorSetSamplers=" << properties.limits.maxDescriptorSetSamplers
        << ", maxDescriptorSetSampledImages=" << properties.limits.maxDescriptorSetSampledImages
        << ", maxPerStageDescriptorSampledImages=" << properties.limits.maxPerStageDescriptorSampledImages << std::endl;

    VkDescriptorSetAllocateInfo setInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    setInfo.descriptorPool = descriptorPool;
    setInfo.descriptorSetCount = 1;
    setInfo.pSetLayouts = &defaultDescriptorSetLayout;
    if (vkAllocateDescriptorSets(device, &setInfo, &defaultDescriptorSet) != VK_SUCCESS) {
        defaultDescriptorSet = VK_NULL_HANDLE;
        return fail("Failed to allocate default texture descriptor set");
    }
    out << "[vulkan] Descriptor pool usage: allocatedSets=1, estimatedRemainingSets=" << 511 << std::endl;

    const VkImageCreateInfo imageInfo = image2DCreateInfo(VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1, VK_SAMPLE_COUNT_1_BIT,
                                                          VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    if (vkCreateImage(device, &imageInfo, nullptr, &defaultImage) != VK_SUCCESS) {
        defaultImage = VK_NULL_HANDLE;
        return fail("Failed to create default texture image");
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, defaultImage, &requirements);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (vkAllocateMemory(device, &alloc, nullptr, &defaultImageMemory) != VK_SUCCESS) {
        defaultImageMemory = VK_NULL_HANDLE;
        return fail("Failed to allocate default texture memory");
    }
    if (vkBindImageMemory(device, defaultImage, defaultImageMemory, 0) != VK_SUCCESS)
        return fail("Failed to bind default texture image memory");
    const VkImageViewCreateInfo viewInfo =
        image2DViewCreateInfo(defaultImage, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_ASPECT_COLOR_BIT, 1);
    if (vkCreateImageView(device, &viewInfo, nullptr, &defaultImageView) != VK_SUCCESS) {
        defaultImageView = VK_NULL_HANDLE;
        return fail("Failed to create default texture image view");
    }
    VkSamplerCreateInfo samplerInfo{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // One texel looks the same under each filter, so the cheapest is chosen; clamping keeps
    // coordinates outside 0 to 1 on that texel.
    samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_NEAREST;
    samplerInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(device, &samplerInfo, nullptr, &defaultSampler) != VK_SUCCESS) {
        defaultSampler = VK_NULL_HANDLE;
        return fail("Failed to create default texture sampler");
    }

    if (frameBackend->allocateTransientCommandBuffer(commandBuffer) != VK_SUCCESS)
        return fail("Failed to allocate command buffer for default texture upload");
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (vkBeginCommandBuffer(commandBuffer, &begin) != VK_SUCCESS)
        return fail("Failed to begin command buffer for default texture upload");
    // The image starts in UNDEFINED and has to reach the transfer layout before the clear. There
    // is no earlier access to wait for, hence the empty source mask and the top of the pipe.
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = defaultImage;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr,
                         0, nullptr, 1, &barrier);
    // A clear on the GPU fills the single pixel, so no staging buffer is needed. White is the
    // neutral value when a shader multiplies a colour by a texture sample.
    const VkClearColorValue white{{1.0f, 1.0f, 1.0f, 1.0f}};
    vkCmdClearColorImage(commandBuffer, defaultImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &white, 1,
                         &barrier.subresourceRange);
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    if (vkEndCommandBuffer(commandBuffer) != VK_SUCCESS)
        return fail("Failed to end command buffer for default texture upload");
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    VkResult submitted = VK_SUCCESS;
    const std::uint64_t value = frameBackend->submit(wb.queue, submit, VK_NULL_HANDLE, submitted);
    if (submitted != VK_SUCCESS) return fail("Failed to submit default texture upload commands");
    if (frameBackend->wait(device, value, UploadWaitNs) != VK_SUCCESS) {
        // The GPU may still run it: the buffer goes back to the pool once it has.
        VulkanFrameBackend* frames = frameBackend.get();
        // The exchange empties the local handle, so fail() does not free a command buffer that the
        // retire callback will free. The callback captures the backend pointer and the handle by
        // value because it runs after this function has returned.
        VkCommandBuffer pending = std::exchange(commandBuffer, VK_NULL_HANDLE);
        frameBackend->retire(value, [frames, pending] { frames->freeTransientCommandBuffer(pending); });
        return fail("Failed to wait for default texture upload completion");
    }
    frameBackend->freeTransientCommandBuffer(commandBuffer);
    commandBuffer = VK_NULL_HANDLE;

    VkDescriptorImageInfo imageDescriptor{defaultSampler, defaultImageView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = defaultDescriptorSet;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &imageDescriptor;
    // The set is written once the upload has completed, and no earlier command buffer in this
    // function uses it, so the update cannot collide with pending work.
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);

    // The texture object is given the descriptor set and its size but not the image handles, which
    // stay in the renderer's own default fields and are destroyed from there.
    defaultTexture = std::make_unique<vk::Texture>(1, 1);
    defaultTexture->descriptorSet = defaultDescriptorSet;
    defaultTexture->mipLevels = 1;
    return true;
}

// Drops the texture object first, since it refers to the set freed next. The set goes back only
// while its pool still exists, so callers destroy the pool after this call. The pool itself is
// left alone.
void VulkanRenderer::destroy_default_texture_resources() {
    defaultTexture.reset();
    const VkDevice device = windowBackend->device;
    if (device == VK_NULL_HANDLE) return;
    if (defaultDescriptorSet != VK_NULL_HANDLE && descriptorPool != VK_NULL_HANDLE)
        vkFreeDescriptorSets(device, descriptorPool, 1, &defaultDescriptorSet);
    defaultDescriptorSet = VK_NULL_HANDLE;
    destroySampledImage(device, defaultSampler, defaultImageView, defaultImage, defaultImageMemory);
}

// The pointer is borrowed: it stays valid as long as the font map or a share_font holder keeps the
// font. It is null when no font could be loaded.
vkr::Font* VulkanRenderer::ensure_font(const std::string& name) { return share_font(name).get(); }

// Tries the cache, the asset tree, a host file if allowed, and last fontconfig, stopping at the
// first font that loads. Successes are cached under the name as asked, not under the matched path.
// Failures are not cached, so the next call walks the steps again.
std::shared_ptr<vkr::Font> VulkanRenderer::share_font(const std::string& name, bool hostFiles) {
    auto cached = fonts.find(name);
    if (cached != fonts.end()) return cached->second;
    if (!texturePool) return nullptr;
    // The larger of the two scales wins, with a floor of 1. A buffer scale of 2 and a raster scale
    // of 1.5 give 2; a buffer scale of 0 counts as 1.
    const float scale = std::max(static_cast<float>(std::max(1, bufferScale)), fontRasterScale);
    const auto make = [&] {
        auto font = std::make_shared<vkr::Font>(*texturePool);
        font->setRasterScale(scale);
        return font;
    };
    const auto failed = [&] {
        std::cerr << "[orvek] font resolution failed for '" << escapeControlCharacters(shortenedForMessage(name)) << "'"
                  << std::endl;
        return nullptr;
    };
    if (!isAcceptedFontName(name)) return failed();
    // A script's relative name lies under the scripts' root, as every loader takes it.
    const std::string treeName = hostFiles ? name : AssetPaths::underScriptRoot(name);
    std::vector<std::uint8_t> bytes;
    bool tooLarge = false;
    // tooLarge keeps "present but over the limit" apart from "absent". Both leave inTree false,
    // yet the check further down treats the first as a failure and lets the second go on to
    // fontconfig if the name is not a file's.
    const bool inTree = assets != nullptr && assets->getFromTree(bytes, treeName, MaxFontBytes, &tooLarge);
    if (inTree) {
        auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
        auto font = make();
        // The font keeps the bytes too: it may outlive this map.
        if (font->loadFromMemory(std::shared_ptr<const std::vector<std::uint8_t>>(buffer), name)) {
            fontData[name] = buffer;
            return fonts[name] = std::move(font);
        }
    }
    // A broken font file a script named is a failure, not a cue to draw with whatever font
    // fontconfig would match for its name; so is a file path that is not there.
    if (!hostFiles && (inTree || tooLarge || namesFontFile(name))) return failed();
    // A real file only when it is a regular file: a directory, device or pipe of that name
    // would hang or fail inside the font library.
    if (hostFiles && isRegularFile(name)) {
        auto font = make();
        if (font->loadFromFile(name)) return fonts[name] = std::move(font);
    }
    const std::string matched = fontconfigMatch(name);
    // An empty match fails this check too, so a name fontconfig cannot resolve ends in the message
    // below.
    if (isRegularFile(matched)) {
        auto font = make();
        if (font->loadFromFile(matched)) return fonts[name] = std::move(font);
    }
    return failed();
}

void VulkanRenderer::set_font_raster_scale(float scale) {
    const float s = std::isnan(scale) ? 1.0f : std::max(scale, 1.0f);
    if (std::fabs(fontRasterScale - s) < 0.0001f) return;
    fontRasterScale = s;
    for (auto& [name, font] : fonts) font->setRasterScale(s);
}

// Zero and negative scales count as 1 before the conversion to float.
void VulkanRenderer::update_cached_font_scales(int scale) { set_font_raster_scale(static_cast<float>(scale <= 0 ? 1 : scale)); }

}  // namespace Orvek
