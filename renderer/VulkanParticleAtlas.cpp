// The particle texture atlas: 8 layers of 1024 x 1024 sRGB texels, filled by shelf packing
// with premultiplied, one-texel-bordered images (large files read and decoded off the
// process thread), and the frame table that maps each emitter's rectangles to atlas coordinates.
#include "renderer/VulkanParticleBackend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>

#include "assets/AssetPaths.hpp"
#include "assets/Assets.hpp"
#include "core/TextEscape.hpp"
#include "renderer/ImageDecode.hpp"
#include "renderer/OneShotSubmit.hpp"
#include "renderer/RendererTypes.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanFrameBackend.hpp"
#include "renderer/VulkanMemory.hpp"

namespace Orvek {
namespace {

// Turns texture paths and pixel rectangles into entries of a frame table. resolveFrames asks
// registerTexture for a path's region in the atlas: a small image is decoded and placed within
// that call, a larger one goes to a decode queue and is placed by finishTextureDecodes during a
// later call for a path still waiting. placeTexture takes space with placeRegion, then copies the
// pixels with uploadAtlasPixels, which waits for the GPU. createAtlas has to run first, with the
// frame table already mapped, since it sets the image layout that uploads start from and writes
// entry 0, the white texel used whenever a texture cannot be shown.
constexpr std::uint32_t Side = ParticleGpu::AtlasSize;
// An image's side without its border.
constexpr std::uint32_t MaxImageSide = Side - 2;
// An image that fits the atlas (Side x Side pixels, 4 MiB as RGBA) is far smaller as a file.
constexpr std::uint64_t MaxTextureFileBytes = 64ull * 1024 * 1024;
// Half a texel in atlas coordinates, 0.5 / 1024 = 0.00048828125. As a coordinate it is the centre
// of the texel at (0, 0), where linear filtering gives that texel alone with no share of its
// neighbours.
constexpr float HalfTexel = 0.5f / static_cast<float>(Side);

// Premultiplies in linear light: the colour is decoded from sRGB, scaled by alpha and encoded
// again, because the sampler decodes the sRGB image before it filters. White at alpha 128 becomes
// 188: 128 / 255 = 0.502 in linear light encodes to 0.737, and 0.737 * 255 rounds to 188.
// Multiplying the stored bytes directly would give 128, which is too dark once decoded.
std::uint8_t premultipliedSrgb(std::uint8_t colour, std::uint8_t alpha) {
    const double c = colour / 255.0;
    const double a = alpha / 255.0;
    const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    const double p = linear * a;
    const double e = p <= 0.0031308 ? p * 12.92 : 1.055 * std::pow(p, 0.41666666) - 0.055;
    if (e < 0.0) return 0;
    if (e > 1.0) return 255;
    return static_cast<std::uint8_t>(std::lround(e * 255.0));
}

// Reads the whole of a texture file on the decode thread. A file replaced since its head was
// read by one too large for a layer is not decoded at all.
ImageDecodeQueue::Reader wholeFileReader(const Assets& assets, std::string treePath) {
    // The closure owns its copy of the path but holds the assets by reference, so they must
    // outlive any job still waiting or running in the decode queue.
    return [&assets, treePath = std::move(treePath)](std::vector<std::uint8_t>& file,
                                                      const std::function<bool()>& stopped, std::string& error) {
        ReadLimits limits;
        limits.maxBytes = MaxTextureFileBytes;
        // Passing the queue's stop check on lets a long read be given up part way, not just
        // between jobs.
        limits.stopRequested = stopped;
        if (!assets.getFromTree(file, treePath, limits) || file.empty()) {
            error = "the file could not be read";
            return false;
        }
        if (inspectImage(file, static_cast<int>(MaxImageSide)).status != DecodeStatus::Ok) {
            error = "the image does not fit the atlas";
            return false;
        }
        return true;
    };
}

}  // namespace

// Submits on this back end's queue and waits, up to the upload timeout. Only a completed
// submission gives true, so after false the GPU may still be using whatever the commands refer to,
// and the caller must not free it at once.
bool VulkanParticleBackend::submitOneShot(const std::function<void(VkCommandBuffer)>& record) {
    if (frameBackend == nullptr) return false;
    return Orvek::submitOneShot(*frameBackend, device, queue, record, true,
                                 vk::Texture::DefaultUploadTimeoutNs) ==
           OneShotResult::Completed;
}

// Creates the image, its memory, the view and the sampler, then makes the atlas usable by setting
// its layout and writing the white texel. A failure returns at once and leaves the earlier objects
// in the members for destroyAtlas. Handles whose creation failed are set back to null, as Vulkan
// does not promise their value.
bool VulkanParticleBackend::createAtlas() {
    VkImageCreateInfo info = image2DCreateInfo(VK_FORMAT_R8G8B8A8_SRGB, Side, Side, 1, VK_SAMPLE_COUNT_1_BIT,
                                               VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    info.arrayLayers = ParticleGpu::AtlasLayers;
    if (vkCreateImage(device, &info, nullptr, &atlasImage) != VK_SUCCESS) {
        atlasImage = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, atlasImage, &requirements);
    const auto type =
        lowestMemoryType(physicalDevice, requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type) return false;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = *type;
    if (vkAllocateMemory(device, &allocate, nullptr, &atlasMemory) != VK_SUCCESS) {
        atlasMemory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindImageMemory(device, atlasImage, atlasMemory, 0) != VK_SUCCESS) return false;
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = atlasImage;
    // An array view even for one frame's texture, since the layer is chosen per frame entry and
    // not per descriptor.
    view.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    view.format = VK_FORMAT_R8G8B8A8_SRGB;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, ParticleGpu::AtlasLayers};
    if (vkCreateImageView(device, &view, nullptr, &atlasView) != VK_SUCCESS) {
        atlasView = VK_NULL_HANDLE;
        return false;
    }
    VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Linear filtering reads up to half a texel beyond a rectangle's edge, which is why
    // placeTexture surrounds each image with a copy of its outer texels. The image has a single
    // mip level, so the mipmap mode has nothing to blend.
    sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (vkCreateSampler(device, &sampler, nullptr, &atlasSampler) != VK_SUCCESS) {
        atlasSampler = VK_NULL_HANDLE;
        return false;
    }
    const bool laidOut = submitOneShot([this](VkCommandBuffer cmd) {
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        // An undefined old layout lets the driver discard the contents, which is fine as nothing
        // has been written. All layers must leave here readable by shaders, because
        // uploadAtlasPixels names that layout as the old one, and a draw may bind the view while
        // most layers are still empty.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = atlasImage;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, ParticleGpu::AtlasLayers};
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                             nullptr, 0, nullptr, 1, &barrier);
    });
    if (!laidOut) return false;
    // One opaque white texel at the corner of layer 0. It has to follow the layout change above.
    if (!uploadAtlasPixels({0, 0, 0, 1, 1}, {255, 255, 255, 255})) return false;
    // Moves packing past the white texel, so that the first image in layer 0 starts at x = 1.
    layerCursors[0].x = 1;
    // Both corners of entry 0 are the same point, the centre of the white texel, so every pixel of
    // an untextured particle samples pure white.
    writeFrameEntry(0, {glm::vec4(HalfTexel), ParticleGpu::uvec4(0)});
    return true;
}

// Drops the decode queue along with the records of what it was decoding, and forgets failures too,
// so a path refused before is tried again after the next createAtlas. The frame count returns to 1
// and not 0 because entry 0 belongs to the white texel.
void VulkanParticleBackend::destroyAtlas() {
    destroySampledImage(device, atlasSampler, atlasView, atlasImage, atlasMemory);
    textureDecoder.reset();
    decodingTextures.clear();
    textures.clear();
    frameSets.clear();
    failedTextures.clear();
    frameCount = 1;
    layerCursors = {};
}

// Writes straight into the mapped table. The memory is host coherent, so no flush is needed. An
// index past the table or a table that is not mapped is ignored without an error.
void VulkanParticleBackend::writeFrameEntry(std::uint32_t index, const ParticleGpu::FrameEntry& entry) {
    if (frameTableBuffer.mapped == nullptr || index >= ParticleGpu::FrameTableEntries) return;
    std::memcpy(static_cast<char*>(frameTableBuffer.mapped) + index * sizeof(entry), &entry, sizeof(entry));
}

// Copies tightly packed RGBA bytes into one rectangle of one layer through a temporary staging
// buffer, and returns once the GPU has done so or the wait has failed. The byte count must be
// exactly width * height * 4, and an empty region is refused.
bool VulkanParticleBackend::uploadAtlasPixels(const AtlasRegion& region, const std::vector<std::uint8_t>& rgba) {
    const VkDeviceSize bytes = VkDeviceSize{region.width} * region.height * 4;
    // A region past the layer's edge would be copied outside the image.
    if (bytes == 0 || rgba.size() != bytes || region.layer >= ParticleGpu::AtlasLayers ||
        region.x + region.width > Side || region.y + region.height > Side)
        return false;
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    if (!createBoundBuffer(device, physicalDevice, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, staging,
                           stagingMemory))
        return false;
    void* mapped = nullptr;
    bool ok = vkMapMemory(device, stagingMemory, 0, bytes, 0, &mapped) == VK_SUCCESS;
    if (ok) {
        std::memcpy(mapped, rgba.data(), rgba.size());
        vkUnmapMemory(device, stagingMemory);
        ok = submitOneShot([&](VkCommandBuffer cmd) {
            VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
            // The wait on the fragment stage keeps the copy from overwriting texels that earlier
            // draws still read. Only the target layer changes layout; the others stay readable.
            barrier.oldLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = atlasImage;
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, region.layer, 1};
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
            VkBufferImageCopy copy{};
            copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, region.layer, 1};
            copy.imageOffset = {static_cast<std::int32_t>(region.x), static_cast<std::int32_t>(region.y), 0};
            copy.imageExtent = {region.width, region.height, 1};
            vkCmdCopyBufferToImage(cmd, staging, atlasImage, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
            // Swapping the two ends turns the same barrier round: the transfer write is made
            // visible to fragment reads and the layer returns to the layout the next upload
            // expects.
            std::swap(barrier.oldLayout, barrier.newLayout);
            std::swap(barrier.srcAccessMask, barrier.dstAccessMask);
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
        });
    }
    if (ok) {
        vkDestroyBuffer(device, staging, nullptr);
        vkFreeMemory(device, stagingMemory, nullptr);
    } else if (frameBackend != nullptr) {
        // A timed-out copy may still read the staging buffer.
        const VkDevice owner = device;
        // The handles and the device are captured by value because the clean-up may run after this
        // call has returned, when the locals are gone and the device member may have been cleared
        // by shutdown.
        frameBackend->retire(frameBackend->lastSubmittedValue, [owner, staging, stagingMemory] {
            vkDestroyBuffer(owner, staging, nullptr);
            vkFreeMemory(owner, stagingMemory, nullptr);
        });
    }
    return ok;
}

// Shelf packing: each layer fills a row from left to right, and a row is as high as its tallest
// region. From the start of layer 0, a 302 x 202 region goes to (1, 0) and moves x to 303. An 802
// x 102 region then needs 303 + 802 = 1105 > 1024, so a row opens at y = 202 and it goes to (1,
// 202). When no layer has room the cursors are put back as they were.
bool VulkanParticleBackend::placeRegion(std::array<LayerCursor, ParticleGpu::AtlasLayers>& cursors, std::uint32_t w,
                                        std::uint32_t h, AtlasRegion& out) {
    const auto saved = cursors;
    for (std::uint32_t layer = 0; layer < cursors.size(); ++layer) {
        LayerCursor& c = cursors[layer];
        if (c.x + w > Side) {
            c.y += c.rowHeight;
            c.rowHeight = 0;
            // Layer 0 skips its first column in every row, since closing a row that is still empty
            // leaves y at 0, where column 0 holds the white texel. A region 1024 wide therefore
            // cannot go in layer 0 and moves on to layer 1.
            c.x = layer == 0 ? 1 : 0;
            // A new row may still be too narrow (layer 0 keeps its first column for white).
            if (c.x + w > Side) continue;
        }
        if (c.y + h > Side) continue;
        out = {layer, c.x, c.y, w, h};
        c.x += w;
        c.rowHeight = std::max(c.rowHeight, h);
        return true;
    }
    cursors = saved;
    return false;
}

// Answers from what is already known before touching the disk: placed, still decoding, then
// failed. A failure found here is not recorded here; resolveFrames does that through
// refuseTexture, which is what stops the file from being read again on each call.
VulkanParticleBackend::TextureState VulkanParticleBackend::registerTexture(const std::string& path,
                                                                          AtlasRegion& out) {
    if (decodingTextures.count(path) != 0) finishTextureDecodes();
    if (const auto found = textures.find(path); found != textures.end()) {
        out = found->second;
        return TextureState::Placed;
    }
    if (decodingTextures.count(path) != 0) return TextureState::Loading;
    if (const auto failed = failedTextures.find(path); failed != failedTextures.end() && failed->second)
        return TextureState::Failed;
    if (assets == nullptr) return TextureState::Failed;
    // A script's texture, read as every loader reads one: from the tree, a relative path
    // under its root. Only the head is read here, as the texture pool reads one: the rest of a
    // larger file (a large image, an archive member that expands a thousandfold) is read on the
    // decode thread, so that no file holds up the frame.
    const std::string treePath = AssetPaths::underScriptRoot(path);
    std::vector<std::uint8_t> file;
    std::uint64_t size = 0;
    ReadLimits limits;
    limits.maxBytes = MaxTextureFileBytes;
    limits.headBytes = vk::TexturePool::HeadBytes;
    limits.wholeSize = &size;
    if (!assets->getFromTree(file, treePath, limits) || file.empty()) return TextureState::Failed;
    // Fewer bytes than the reported size means only the head was read, so the image cannot be
    // decoded from this buffer.
    const bool whole = file.size() >= size;
    // The header decides the size before any pixel is decoded.
    const ImageHeader header = inspectImage(file, size, static_cast<int>(MaxImageSide));
    if (header.status != DecodeStatus::Ok) return TextureState::Failed;
    // The texture pool's rule for what is decoded at once; the header has bounded the size.
    if (!whole || std::int64_t{header.width} * header.height > vk::TexturePool::InlineDecodePixels) {
        if (!textureDecoder) textureDecoder = std::make_unique<ImageDecodeQueue>();
        // A complete file is handed over as bytes, while a partial one is read afresh by the job.
        // The job number is kept under the path so that finishTextureDecodes can match the result
        // to it.
        decodingTextures.emplace(path, whole ? textureDecoder->submit(std::move(file))
                                             : textureDecoder->submit(wholeFileReader(*assets, treePath)));
        return TextureState::Loading;
    }
    DecodedImage image;
    if (decodeImageRgba(file, image, static_cast<int>(MaxImageSide)) != DecodeStatus::Ok) return TextureState::Failed;
    return placeTexture(path, image, out) ? TextureState::Placed : TextureState::Failed;
}

// Places every decode that has finished, whichever path prompted the call. The region is not
// passed back: a placed image is found in the textures map by the lookup that follows in
// registerTexture.
void VulkanParticleBackend::finishTextureDecodes() {
    if (!textureDecoder) return;
    for (ImageDecodeQueue::Result& result : textureDecoder->takeFinished()) {
        const auto job = std::find_if(decodingTextures.begin(), decodingTextures.end(),
                                      [&](const auto& entry) { return entry.second == result.job; });
        if (job == decodingTextures.end()) continue;
        // The path is copied because erasing the entry destroys the key it refers to.
        const std::string path = job->first;
        decodingTextures.erase(job);
        AtlasRegion region;
        if (result.status != DecodeStatus::Ok || !placeTexture(path, result.image, region)) refuseTexture(path);
    }
}

// Remembers the path as failed. The insertion succeeds only the first time, so the message is
// printed once per path, however many emitters ask for it.
void VulkanParticleBackend::refuseTexture(const std::string& path) {
    if (failedTextures.emplace(path, true).second)
        std::cerr << "[particles] Failed to register texture '" << escapeControlCharacters(shortenedForMessage(path))
                  << "'; using white fallback" << std::endl;
}

// Adds the border, premultiplies and uploads, and records the region only after the upload has
// succeeded. The region handed out includes the border, so it is two texels wider and higher than
// the image.
bool VulkanParticleBackend::placeTexture(const std::string& path, const DecodedImage& image, AtlasRegion& out) {
    const auto width = static_cast<std::uint32_t>(image.width);
    const auto height = static_cast<std::uint32_t>(image.height);
    if (image.width <= 0 || image.height <= 0 || width > MaxImageSide || height > MaxImageSide ||
        image.pixels.size() != std::size_t{width} * height * 4)
        return false;
    const auto saved = layerCursors;
    AtlasRegion region;
    if (!placeRegion(layerCursors, width + 2, height + 2, region)) return false;
    std::vector<std::uint8_t> bordered(std::size_t{region.width} * region.height * 4);
    for (std::uint32_t j = 0; j < region.height; ++j) {
        // Maps a bordered row to its image row, with the first and last repeated. For an image 4
        // high the six rows read 0, 0, 1, 2, 3, 3; columns work the same way.
        const std::uint32_t sy = std::min(j == 0 ? 0 : j - 1, height - 1);
        for (std::uint32_t i = 0; i < region.width; ++i) {
            const std::uint32_t sx = std::min(i == 0 ? 0 : i - 1, width - 1);
            const std::uint8_t* s = &image.pixels[(std::size_t{sy} * width + sx) * 4];
            std::uint8_t* d = &bordered[(std::size_t{j} * region.width + i) * 4];
            for (int k = 0; k < 3; ++k) d[k] = premultipliedSrgb(s[k], s[3]);
            d[3] = s[3];
        }
    }
    if (!uploadAtlasPixels(region, bordered)) {
        // Gives the reserved space back, as no entry refers to it.
        layerCursors = saved;
        return false;
    }
    textures.emplace(path, region);
    out = region;
    return true;
}

// Identifies a texture with its ordered rectangles, for example "a.png:0,0,16,16:16,0,32,16", so
// that emitters with the same look share one run of table entries.
std::string VulkanParticleBackend::frameKey(const ParticleVisualConfig& visual) {
    std::ostringstream key;
    key << visual.textureAsset;
    for (const ParticleFrame& f : visual.frames)
        key << ':' << f.minX << ',' << f.minY << ',' << f.maxX << ',' << f.maxY;
    return key.str();
}

// Returns the first table index and the number of frames. The white set {0, 1} is returned without
// being stored under the key, so a texture that is still loading is looked up again on the next
// call and takes over once placed.
VulkanParticleBackend::FrameSet VulkanParticleBackend::resolveFrames(const ParticleVisualConfig& visual) {
    if (visual.textureAsset.empty()) return {0, 1};
    AtlasRegion region;
    const TextureState state = registerTexture(visual.textureAsset, region);
    if (state == TextureState::Failed) refuseTexture(visual.textureAsset);
    if (state != TextureState::Placed) return {0, 1};
    std::string key = frameKey(visual);
    if (const auto found = frameSets.find(key); found != frameSets.end()) return found->second;
    // A texture without rectangles still needs one entry, covering the whole image.
    const auto n = static_cast<std::uint32_t>(std::max<std::size_t>(visual.frames.size(), 1));
    if (visual.frames.size() > ParticleGpu::FrameTableEntries || frameCount + n > ParticleGpu::FrameTableEntries)
        return {0, 1};
    const float cw = static_cast<float>(region.width - 2);
    const float ch = static_cast<float>(region.height - 2);
    for (std::uint32_t i = 0; i < n; ++i) {
        ParticleFrame f = visual.frames.empty() ? ParticleFrame{} : visual.frames[i];
        // Keeps the rectangle inside the image and its far corner no nearer than its near one. In
        // an image 64 wide, minX = -5 and maxX = 80 become 0 and 64.
        float x0 = std::clamp(f.minX, 0.0f, cw);
        float y0 = std::clamp(f.minY, 0.0f, ch);
        float x1 = std::min(cw, std::max(x0, f.maxX));
        float y1 = std::min(ch, std::max(y0, f.maxY));
        // NaN compares false everywhere: such a rectangle takes the whole image too.
        if (visual.frames.empty() || !(x0 < x1) || !(y0 < y1)) {
            x0 = y0 = 0.0f;
            x1 = cw;
            y1 = ch;
        }
        // The extra 1 steps over the border. A 300 x 200 image whose region starts at (1, 0) has
        // its pixels from (2, 1), so its full rectangle runs from (2, 1) to (302, 201), each
        // divided by 1024.
        const float ox = static_cast<float>(region.x + 1);
        const float oy = static_cast<float>(region.y + 1);
        const glm::vec4 uv((x0 + ox) / Side, (y0 + oy) / Side, (x1 + ox) / Side, (y1 + oy) / Side);
        writeFrameEntry(frameCount + i, {uv, ParticleGpu::uvec4(region.layer, 0, 0, 0)});
    }
    const FrameSet set{frameCount, n};
    // Entries are appended, so indices already handed to emitters keep their meaning.
    frameCount += n;
    frameSets.emplace(std::move(key), set);
    return set;
}

}  // namespace Orvek
