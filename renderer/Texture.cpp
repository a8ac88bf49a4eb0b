// vk::Texture's Vulkan side: image, memory, view, sampler and descriptor set, made as a render
// target or by uploading RGBA pixels through a staging buffer, with a linear mip chain.
//
// Every upload step is a transient command buffer submitted through the frame back end and
// waited for (`uploadTimeoutNs`, 5 s by default). A step whose wait fails leaves its command
// buffer, the staging buffer and, for a new image, the image itself to the frame back end's
// retirements, so nothing the GPU may still use is freed early, and the upload is reported
// as failed. The next upload starts from the layout the submitted steps leave the image in.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "renderer/RendererTypes.hpp"
#include "renderer/OneShotSubmit.hpp"
#include "renderer/TextureFormats.hpp"
#include "renderer/VulkanFrameBackend.hpp"
#include "renderer/VulkanMemory.hpp"

namespace vk {
namespace {

// Turns a failed search into an exception carrying `error`, so callers can use the index
// unchecked. `typeBits` is Vulkan's mask of allowed types: 0b0110 allows types 1 and 2.
std::uint32_t findMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, VkMemoryPropertyFlags flags,
                             const char* error) {
    const std::optional<std::uint32_t> found = Orvek::lowestMemoryType(physicalDevice, typeBits, flags);
    if (!found) throw std::runtime_error(error);
    return *found;
}

// A plain bundle of handles with no destructor: whoever holds it last must call destroy(). That is
// what lets uploadPixels copy it by value into a retirement without the first copy freeing it too.
struct Staging {
    VkDevice device = VK_NULL_HANDLE;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;

    // The buffer goes before the memory bound to it. Clearing the handles makes a second call do
    // nothing, and the null checks let it clean up a half-built staging buffer.
    void destroy() {
        if (buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, buffer, nullptr);
        if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
        buffer = VK_NULL_HANDLE;
        memory = VK_NULL_HANDLE;
    }
};

// Hands an image and its objects to the frame back end, destroyed once everything submitted
// so far is done, and clears the caller's handles.
void retireSampledImage(Orvek::VulkanFrameBackend& frames, VkDevice device, VkSampler& sampler, VkImageView& view,
                        VkImage& image, VkDeviceMemory& memory) {
    // The lambda holds its own copies of the handles, so clearing the caller's references below
    // does not affect what is destroyed later. The retirement is tied to the latest submission,
    // which covers any step already submitted that uses the image.
    frames.retire(frames.lastSubmittedValue, [device, sampler, view, image, memory]() mutable {
        Orvek::destroySampledImage(device, sampler, view, image, memory);
    });
    // With null handles the caller's own cleanup, such as a constructor's catch block or the
    // destructor, cannot free the image a second time.
    sampler = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

// A texture's image with its objects and what describes it, moved as one so that handing an
// image over (`adopt`) or putting the old one back (a failed rebuild) forgets no member.
// `layout` is the texture's private upload layout, which its member functions pass in.
struct ImageObjects {
    VkImage image;
    VkDeviceMemory memory;
    VkImageView view;
    VkSampler sampler;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t mipLevels;
    VkFormat format;
    VkImageLayout layout;

    // The texture's objects; its handles are left null and its layout undefined.
    static ImageObjects take(Texture& texture, VkImageLayout& layout) {
        // The copy is made before anything is reset. The initializers follow the order in which
        // the members are declared, so a new member must be added at the same place in both, and
        // in putInto.
        const ImageObjects objects{texture.image, texture.memory,    texture.view,   texture.sampler, texture.width,
                                   texture.height, texture.mipLevels, texture.format, layout};
        texture.image = VK_NULL_HANDLE;
        texture.memory = VK_NULL_HANDLE;
        texture.view = VK_NULL_HANDLE;
        texture.sampler = VK_NULL_HANDLE;
        layout = VK_IMAGE_LAYOUT_UNDEFINED;
        return objects;
    }
    // Overwrites the texture's handles without freeing them, so whatever they held must already be
    // destroyed, retired or taken.
    void putInto(Texture& texture, VkImageLayout& textureLayout) const {
        texture.image = image;
        texture.memory = memory;
        texture.view = view;
        texture.sampler = sampler;
        texture.width = width;
        texture.height = height;
        texture.mipLevels = mipLevels;
        texture.format = format;
        textureLayout = layout;
    }
};

constexpr const char* StagingBufferError = "Failed to create staging buffer";
constexpr const char* StagingMemoryError = "Failed to allocate staging memory";

// Creates and fills a staging buffer. Returns false, naming the step in `failure`, when the
// buffer or its memory cannot be made; throws when no host-visible, host-coherent memory
// type fits.
bool makeStaging(Staging& staging, VkDevice device, VkPhysicalDevice physicalDevice, const std::uint8_t* pixels,
                 VkDeviceSize bytes, const char*& failure) {
    // Set before the first call that can fail, because destroy() needs the device for any partial
    // cleanup.
    staging.device = device;
    // `failure` is set ahead of each step, so an early return already names the right one. It
    // still holds the last step's text on success and means something only when the result is
    // false.
    failure = StagingBufferError;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // After a failed create the handle's value is not to be relied on, so it is reset to null, the
    // value destroy() skips.
    if (vkCreateBuffer(device, &info, nullptr, &staging.buffer) != VK_SUCCESS) {
        staging.buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, staging.buffer, &requirements);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The driver's size, which may be larger than `bytes` because of alignment, is what must be
    // allocated; only `bytes` are mapped and copied.
    alloc.allocationSize = requirements.size;
    try {
        alloc.memoryTypeIndex = findMemoryType(physicalDevice, requirements.memoryTypeBits,
                                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                               "No suitable memory type for staging");
    } catch (...) {
        // Staging frees nothing by itself, so the buffer made above has to be destroyed before the
        // exception leaves.
        staging.destroy();
        throw;
    }
    void* mapped = nullptr;
    // This text also covers a failed bind or map below.
    failure = StagingMemoryError;
    if (vkAllocateMemory(device, &alloc, nullptr, &staging.memory) != VK_SUCCESS) {
        staging.memory = VK_NULL_HANDLE;
        staging.destroy();
        return false;
    }
    if (vkBindBufferMemory(device, staging.buffer, staging.memory, 0) != VK_SUCCESS ||
        vkMapMemory(device, staging.memory, 0, bytes, 0, &mapped) != VK_SUCCESS) {
        staging.destroy();
        return false;
    }
    // `pixels` must hold at least `bytes` bytes. The memory was chosen host-coherent, so the write
    // needs no explicit flush before the GPU reads it.
    std::memcpy(mapped, pixels, static_cast<std::size_t>(bytes));
    vkUnmapMemory(device, staging.memory);
    return true;
}

}  // namespace

// Builds a texture without pixels, to be drawn into through the caller's extra `usage` bits. The
// image starts in the undefined layout, while its descriptor set names the shader-read layout, so
// whatever renders to it must leave it in that layout before it is sampled.
Texture::Texture(VkDevice newDevice, VkPhysicalDevice physicalDevice, VkDescriptorPool pool,
                 VkDescriptorSetLayout layout, int newWidth, int newHeight, bool mipmaps, std::uint32_t usage,
                 VkFormat newFormat)
    : device(newDevice), descriptorPool(pool), width(newWidth), height(newHeight), format(newFormat) {
    mipLevels = mipmaps ? Orvek::mipLevelCount(width, height) : 1;
    try {
        createImage(physicalDevice,
                    usage | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    "Failed to create renderable image", "Failed to allocate renderable image memory");
        createViewAndSampler("Failed to create renderable image view", "Failed to create renderable sampler");
        allocateDescriptorSet(layout);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the objects made so far are freed
        // here. The descriptor set is the last thing made, and a failed allocation leaves none to
        // free.
        destroyImageObjects();
        throw;
    }
}

// Builds a texture from tightly packed four-byte pixels and blocks until each upload step is done
// or its wait runs out. The upload comes before the view, sampler and descriptor set, so these are
// made only for an image whose pixels have arrived.
Texture::Texture(VkDevice newDevice, VkPhysicalDevice physicalDevice, VkQueue queue, Orvek::VulkanFrameBackend& frames,
                 VkDescriptorPool pool, VkDescriptorSetLayout layout, const std::uint8_t* pixels, int newWidth,
                 int newHeight, bool mipmaps, vkr::TextureSemantic semantic, std::uint64_t timeoutNs)
    : device(newDevice), descriptorPool(pool), width(newWidth), height(newHeight),
      format(Orvek::formatForSemantic(semantic)), frameBackend(&frames), uploadTimeoutNs(timeoutNs) {
    mipLevels = mipmaps ? Orvek::mipLevelCount(width, height) : 1;
    try {
        createImage(physicalDevice,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    "Failed to create image", "Failed to allocate image memory");
        if (!uploadPixels(physicalDevice, queue, pixels, true)) {
            // The steps that timed out may still be writing the image.
            retireSampledImage(frames, device, sampler, view, image, memory);
            // The handles are null by now, so the catch block below finds nothing of this image to
            // destroy while the GPU may still be writing it.
            throw std::runtime_error("Texture upload did not complete");
        }
        createViewAndSampler("Failed to create image view", "Failed to create sampler");
        allocateDescriptorSet(layout);
    } catch (...) {
        destroyImageObjects();
        throw;
    }
}

// Frees at once rather than through the frame back end, so no submitted work may still use the
// texture. Freeing a single set also requires a pool created with the free-descriptor-set flag.
Texture::~Texture() {
    // The state adopt() leaves its source in: everything has moved to another texture and there is
    // nothing to free.
    if (device == VK_NULL_HANDLE) return;
    if (descriptorSet != VK_NULL_HANDLE && descriptorPool != VK_NULL_HANDLE)
        vkFreeDescriptorSets(device, descriptorPool, 1, &descriptorSet);
    descriptorSet = VK_NULL_HANDLE;
    destroyImageObjects();
}

// Takes over everything `source` owns, including its descriptor set, so code that stored this
// texture's old set handle must fetch the new one. The old objects are destroyed immediately,
// which requires that the GPU has finished with them.
void Texture::adopt(Texture& source) {
    // Without this check a texture adopting itself would destroy its own image first and then take
    // the null handles.
    if (this == &source) return;
    if (device != VK_NULL_HANDLE) {
        if (descriptorSet != VK_NULL_HANDLE && descriptorPool != VK_NULL_HANDLE)
            vkFreeDescriptorSets(device, descriptorPool, 1, &descriptorSet);
        destroyImageObjects();
    }
    ImageObjects::take(source, source.uploadLayout).putInto(*this, uploadLayout);
    // The null device is what makes the source's destructor return early; the descriptor set and
    // its pool move together because the set can only be freed from the pool it came from.
    device = std::exchange(source.device, VK_NULL_HANDLE);
    descriptorPool = std::exchange(source.descriptorPool, VK_NULL_HANDLE);
    descriptorSet = std::exchange(source.descriptorSet, VK_NULL_HANDLE);
    frameBackend = source.frameBackend;
    uploadTimeoutNs = source.uploadTimeoutNs;
    // This texture's own counter goes up instead of taking the source's value, so anyone comparing
    // it with an earlier value sees a change.
    ++contentVersion;
}


// Destroys immediately. Where a submitted step may still use the image, retireSampledImage has to
// be used instead.
void Texture::destroyImageObjects() {
    if (device == VK_NULL_HANDLE) return;
    Orvek::destroySampledImage(device, sampler, view, image, memory);
}

// Reads size, format and mip count from the members, so they must be set before the call. On a
// throw, whatever was created stays in the members for the caller to destroy or retire.
void Texture::createImage(VkPhysicalDevice physicalDevice, VkImageUsageFlags usage, const char* imageError,
                          const char* memoryError) {
    const VkImageCreateInfo info = Orvek::image2DCreateInfo(format, static_cast<std::uint32_t>(width),
                                                            static_cast<std::uint32_t>(height), mipLevels,
                                                            VK_SAMPLE_COUNT_1_BIT, usage);
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        throw std::runtime_error(imageError);
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = findMemoryType(physicalDevice, requirements.memoryTypeBits,
                                           VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "No suitable memory type");
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        throw std::runtime_error(memoryError);
    }
    vkBindImageMemory(device, image, memory, 0);
    // A new image has no defined layout, and the first barrier in uploadPixels must name that as
    // its old layout.
    uploadLayout = VK_IMAGE_LAYOUT_UNDEFINED;
}

// Runs staging, a transition to transfer-destination, the copy into level 0, and then either the
// mip pass or a plain transition to shader-read. `initial` chooses how a failed staging buffer is
// reported: by exception for a new image, by false for an update. A step that fails or times out
// gives false in both cases.
bool Texture::uploadPixels(VkPhysicalDevice physicalDevice, VkQueue queue, const std::uint8_t* pixels, bool initial) {
    // Four bytes per texel, widened before multiplying so that large sizes do not overflow int:
    // 256 by 128 gives 131072 bytes.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height) * 4;
    Staging staging;
    const char* failure = nullptr;
    if (!makeStaging(staging, device, physicalDevice, pixels, bytes, failure)) {
        if (initial) throw std::runtime_error(failure);
        return false;
    }
    // submitOneShot sets this flag but does not clear it, so it is reset before each step that
    // changes the layout.
    stepSubmitted = false;
    bool ok = transitionImageLayout(queue, image, uploadLayout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Follows submission, not completion: a step whose wait timed out is still in the queue and
    // will change the layout. If the copy then times out, `uploadLayout` stays at
    // transfer-destination, which is where the next attempt or restoreSampleLayout starts from.
    if (stepSubmitted) uploadLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    ok = ok && copyBufferToImage(queue, staging.buffer, image, static_cast<std::uint32_t>(width),
                                 static_cast<std::uint32_t>(height));
    if (ok) {
        // The first transition and the copy have set the flag; without this reset, a last step
        // that was not submitted would be recorded as done.
        stepSubmitted = false;
        ok = mipLevels > 1 ? generateMipmaps(queue, physicalDevice, image, format, width, height, mipLevels)
                           : transitionImageLayout(queue, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                                   VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        if (stepSubmitted) uploadLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    }
    if (ok) {
        // Each step was waited for and completed, so the GPU no longer reads the buffer.
        staging.destroy();
    } else {
        // The copy may still be running: the staging buffer goes when its submission is done.
        Staging pending = staging;
        // The lambda is mutable because destroy() clears the handles of its captured copy.
        frameBackend->retire(frameBackend->lastSubmittedValue, [pending]() mutable { pending.destroy(); });
    }
    return ok;
}

// If the sampler fails, the finished view stays in its member, and the caller's failure path
// disposes of it with the image.
void Texture::createViewAndSampler(const char* viewError, const char* samplerError) {
    const VkImageViewCreateInfo viewInfo = Orvek::image2DViewCreateInfo(image, format, VK_IMAGE_ASPECT_COLOR_BIT, mipLevels);
    if (vkCreateImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        throw std::runtime_error(viewError);
    }
    const VkSamplerCreateInfo samplerInfo = Orvek::textureSamplerCreateInfo(mipLevels);
    if (vkCreateSampler(device, &samplerInfo, nullptr, &sampler) != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        throw std::runtime_error(samplerError);
    }
}

void Texture::allocateDescriptorSet(VkDescriptorSetLayout layout) {
    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &layout;
    if (vkAllocateDescriptorSets(device, &info, &descriptorSet) != VK_SUCCESS) {
        descriptorSet = VK_NULL_HANDLE;
        throw std::runtime_error("Failed to allocate descriptor set");
    }
    writeDescriptorSet();
}

// Points the existing set at the current view and sampler, so its handle stays valid for code that
// stored it. Vulkan forbids updating an ordinary set that pending command buffers use, hence the
// wait in reupload_from_rgba before this is reached. Binding 0 must be a combined image sampler in
// the set's layout.
void Texture::writeDescriptorSet() {
    VkDescriptorImageInfo imageInfo{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = descriptorSet;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// Overwrites the pixels while keeping size, format, mip count, view and descriptor set. `pixels`
// must hold width * height * 4 bytes. After a failure the content version is unchanged, though a
// step that timed out may still change the image.
bool Texture::update_rgba_inplace(VkPhysicalDevice physicalDevice, VkQueue queue, const std::uint8_t* pixels) {
    if (device == VK_NULL_HANDLE || image == VK_NULL_HANDLE || frameBackend == nullptr) return false;
    if (!uploadPixels(physicalDevice, queue, pixels, false)) {
        // The descriptor set names the shader-read layout; a later submission on the queue
        // must find the image there whether or not this update is ever tried again.
        restoreSampleLayout(queue);
        return false;
    }
    ++contentVersion;
    return true;
}

bool Texture::reupload_from_rgba(VkPhysicalDevice physicalDevice, VkQueue queue, const std::uint8_t* pixels,
                                 int newWidth, int newHeight, bool mipmaps, vkr::TextureSemantic semantic) {
    const VkFormat newFormat = Orvek::formatForSemantic(semantic);
    // Same size and format: the image can be reused, along with its present mip chain. `mipmaps`
    // therefore matters only when a new image is made below.
    if (image != VK_NULL_HANDLE && newWidth == width && newHeight == height && newFormat == format)
        return update_rgba_inplace(physicalDevice, queue, pixels);
    if (device == VK_NULL_HANDLE || frameBackend == nullptr) return false;
    // Draws of earlier frames may still sample the old image.
    VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    // Waiting for an empty submission also waits for the work submitted to this queue before it.
    // That frees the descriptor set for rewriting, and a timeout here returns with the texture
    // untouched.
    if (frameBackend->submitAndWait(device, queue, empty, uploadTimeoutNs) != VK_SUCCESS) return false;

    // The new image is built beside the old one; the descriptor set moves to it only once it
    // is complete, so a failure leaves the texture drawing its old pixels.
    ImageObjects old = ImageObjects::take(*this, uploadLayout);
    // createImage and uploadPixels work from the members, so these describe the new image while it
    // is built; `old` holds the previous values in case of failure.
    width = newWidth;
    height = newHeight;
    mipLevels = mipmaps ? Orvek::mipLevelCount(width, height) : 1;
    format = newFormat;
    bool built = false;
    try {
        // Being a transfer source is needed just for the mip pass, which blits each level from the
        // one above it.
        VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        if (mipLevels > 1) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        createImage(physicalDevice, usage, "Failed to create image for reupload",
                    "Failed to allocate image memory for reupload");
        // Passing true turns a staging failure into an exception, which the handler below turns
        // back into a plain failure.
        built = uploadPixels(physicalDevice, queue, pixels, true);
        if (built) createViewAndSampler("Failed to create image view for reupload", "Failed to create sampler for reupload");
    } catch (const std::exception&) {
        built = false;
    }
    if (built) {
        // The set moves to the new view and sampler before the old ones are handed over for
        // destruction.
        writeDescriptorSet();
        ++contentVersion;
        retireSampledImage(*frameBackend, device, old.sampler, old.view, old.image, old.memory);
        return true;
    }
    // A failed upload may still be running on the new image: its objects go once it is done.
    retireSampledImage(*frameBackend, device, sampler, view, image, memory);
    // The members were nulled by the retirement just above, so this overwrites nothing that is
    // still owned. Size, mip count, format and layout return along with the handles.
    old.putInto(*this, uploadLayout);
    return false;
}

bool Texture::restoreSampleLayout(VkQueue queue) {
    // Nothing to undo when staging failed or the first transition was not submitted: the image is
    // still in the layout it had before the update.
    if (uploadLayout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) return true;
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    // Level 0 is enough: the steps before the mip pass touch no other level, and once that pass is
    // submitted the recorded layout is already shader-read.
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // Not waited for: the queue orders it after the unfinished steps and before any draw.
    stepSubmitted = false;
    submitOneShot(
        queue,
        [&](VkCommandBuffer cmd) {
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
        },
        false);
    if (stepSubmitted) uploadLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    // Judged by submission, because this step is not waited for and so cannot be judged by
    // completion.
    return stepSubmitted;
}

// Returns true only for work that was submitted and finished. Work submitted without finishing
// returns false but sets `stepSubmitted`, and uploadPixels needs both answers: one to decide
// whether to go on, the other to track the layout.
bool Texture::submitOneShot(VkQueue queue, const std::function<void(VkCommandBuffer)>& record, bool wait) {
    if (frameBackend == nullptr) return false;
    const Orvek::OneShotResult result =
        Orvek::submitOneShot(*frameBackend, device, queue, record, wait, uploadTimeoutNs);
    if (result != Orvek::OneShotResult::NotSubmitted) stepSubmitted = true;
    return result == Orvek::OneShotResult::Completed;
}

// Moves mip level 0 between layouts and waits for it. The branches cover the four pairs used by
// uploads; another pair would get a barrier without access masks, so a new use needs its own
// branch.
bool Texture::transitionImageLayout(VkQueue queue, VkImage target, VkImageLayout from, VkImageLayout to) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = target;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkPipelineStageFlags srcStage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    VkPipelineStageFlags dstStage = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    // The old contents are discarded and nothing earlier has to be waited for, so the source
    // access stays empty.
    if (from == VK_IMAGE_LAYOUT_UNDEFINED && to == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        dstStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    } else if (from == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL && to == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
        // Earlier draws may still sample the image, so the transition waits for their fragment
        // shaders before the copy overwrites it.
        barrier.srcAccessMask = VK_ACCESS_SHADER_READ_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        srcStage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        dstStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    } else if (from == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL && to == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL) {
        // A retry after a step that timed out: its copy may still be writing.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        srcStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dstStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    } else if (from == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL && to == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL) {
        // Makes the copied texels visible to later fragment shader reads; without it a draw could
        // sample stale data.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        srcStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        dstStage = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    }
    return submitOneShot(queue, [&](VkCommandBuffer cmd) {
        vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    });
}

bool Texture::copyBufferToImage(VkQueue queue, VkBuffer buffer, VkImage target, std::uint32_t copyWidth,
                                std::uint32_t copyHeight) {
    // The zeroed fields mean offset 0 and a row length and height of 0, which Vulkan reads as
    // tightly packed rows, matching how makeStaging fills the buffer.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {copyWidth, copyHeight, 1};
    return submitOneShot(queue, [&](VkCommandBuffer cmd) {
        vkCmdCopyBufferToImage(cmd, buffer, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    });
}

// Expects level 0 in the transfer-destination layout with its pixels written, and `levels` above
// 1, which uploadPixels checks. The whole chain is recorded into one command buffer, so it
// completes or times out as one step.
bool Texture::generateMipmaps(VkQueue queue, VkPhysicalDevice physicalDevice, VkImage target, VkFormat imageFormat,
                              int mipWidth, int mipHeight, std::uint32_t levels) {
    VkFormatProperties properties;
    vkGetPhysicalDeviceFormatProperties(physicalDevice, imageFormat, &properties);
    // A blit with a linear filter is valid only for formats that offer this feature, so without it
    // no blit is recorded.
    if ((properties.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0)
        return transitionImageLayout(queue, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                     VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return submitOneShot(queue, [&](VkCommandBuffer cmd) {
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = target;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 1, levels - 1, 0, 1};
        // Undefined is accepted as the old layout whatever the levels are really in, so this works
        // for a new image and for an update alike. Losing their contents does not matter, since
        // the blits overwrite each of these levels completely.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &barrier);
        // At the top of each pass `w` and `h` are the size of level - 1. For 5 by 3 with three
        // levels, the first pass blits 5x3 to 2x1 and the second 2x1 to 1x1.
        std::int32_t w = mipWidth;
        std::int32_t h = mipHeight;
        for (std::uint32_t level = 1; level < levels; ++level) {
            // The source level was just written by the copy or by the previous pass's blit; this
            // barrier makes the blit below wait for that write before reading.
            barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 1, 0, 1};
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                                 nullptr, 1, &barrier);
            VkImageBlit blit{};
            blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level - 1, 0, 1};
            blit.srcOffsets[1] = {w, h, 1};
            blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, level, 0, 1};
            // Clamped to 1 because a long, thin image reaches one texel on its short side first,
            // and a blit extent of 0 would write nothing.
            blit.dstOffsets[1] = {std::max(w / 2, 1), std::max(h / 2, 1), 1};
            vkCmdBlitImage(cmd, target, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           1, &blit, VK_FILTER_LINEAR);
            // The level has served as source for the next one and is not needed again in this
            // pass, so it can go to its final layout.
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0,
                                 nullptr, 0, nullptr, 1, &barrier);
            if (w > 1) w /= 2;
            if (h > 1) h /= 2;
        }
        // The last level is not a source for any blit, so the loop leaves it in the
        // transfer-destination layout. With three levels the loop finishes levels 0 and 1, and
        // this barrier finishes level 2.
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, levels - 1, 1, 0, 1};
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0,
                             nullptr, 1, &barrier);
    });
}

}  // namespace vk
