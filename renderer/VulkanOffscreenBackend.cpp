/*
 * Takes one screenshot through a chain of states: requestCapture arms it, recordCapture adds the
 * copy to a frame's command buffer and marks it in flight, onFrameSubmitted stamps it with that
 * frame's timeline value, collectCapture reads the bytes back once that value has completed, and
 * takeCapture hands them out. A submittedValue of 0 means recorded but not yet submitted, and in
 * that state alone cancelUnsubmittedCapture may drop the capture. Failures end the capture and
 * leave a message for takeCaptureError. The calls must follow this order, since each does nothing
 * when its state has not been reached.
 */
#include "renderer/VulkanOffscreenBackend.hpp"

#include <cstring>
#include <utility>

#include "renderer/VulkanMemory.hpp"

namespace Orvek {

// The entries fill the struct by position, so their order must match the order in which the fields
// are declared.
VulkanOffscreenDispatch VulkanOffscreenDispatch::loader() {
    return {vkCreateBuffer,      vkDestroyBuffer,
            vkGetBufferMemoryRequirements, vkGetPhysicalDeviceMemoryProperties,
            vkAllocateMemory,    vkFreeMemory,
            vkBindBufferMemory,  vkMapMemory,
            vkUnmapMemory,       vkCmdPipelineBarrier,
            vkCmdCopyImageToBuffer, vkCreateRenderPass,
            vkDestroyRenderPass, vkCreateFramebuffer,
            vkDestroyFramebuffer, vkCreateImage,
            vkDestroyImage,      vkGetImageMemoryRequirements,
            vkBindImageMemory,   vkCreateImageView,
            vkDestroyImageView};
}

std::uint32_t VulkanOffscreenBackend::captureBytesPerPixel(VkFormat format) {
    switch (format) {
        case VK_FORMAT_B8G8R8A8_UNORM:
        case VK_FORMAT_B8G8R8A8_SRGB:
        case VK_FORMAT_R8G8B8A8_UNORM:
        case VK_FORMAT_R8G8B8A8_SRGB:
        // On a little-endian host this packed word lies in memory as R, G, B, A, so collectCapture
        // does not swap it. A format added here needs its byte order handled there too.
        case VK_FORMAT_A8B8G8R8_UNORM_PACK32:
        case VK_FORMAT_A8B8G8R8_SRGB_PACK32: return 4;
        default: return 0;
    }
}

bool VulkanOffscreenBackend::requestCapture(bool enabled) {
    // A finished capture that nobody has taken also blocks a new one, so its pixels are not
    // overwritten.
    if (!enabled || !captureSupported || captureRequested || captureInFlight || captureReady) return false;
    captureError.clear();
    captureRequested = true;
    return true;
}

// Dropping the request keeps the next frame from trying again. The staging members are not set yet
// at this point, so recordCapture destroys its local handles itself before calling this.
void VulkanOffscreenBackend::fail(const char* message) {
    captureRequested = false;
    captureError = message;
}

bool VulkanOffscreenBackend::recordCapture(VkDevice newDevice, VkPhysicalDevice physicalDevice,
                                           VkCommandBuffer commandBuffer, VkImage image, VkExtent2D extent,
                                           VkFormat imageFormat) {
    // False is also the plain answer when nothing was requested; only a real failure sets
    // captureError.
    if (!captureRequested || captureInFlight) return false;
    // Kept so that releaseCaptureStorage can still free the buffer when it is given a null device,
    // as from the destructor.
    device = newDevice;
    // The buffer and the conversion handle four bytes per pixel; a wider format would be
    // copied past the end of the buffer.
    if (captureBytesPerPixel(imageFormat) != 4) {
        fail(UnsupportedFormat);
        return false;
    }
    // Widened before multiplying: 40000 x 30000 pixels need 4,800,000,000 bytes, more than 32 bits
    // hold.
    const std::uint64_t bytes = static_cast<std::uint64_t>(extent.width) * extent.height * 4;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buffer = VK_NULL_HANDLE;
    // Vulkan does not allow a buffer of size 0, so an empty extent fails here before the call.
    if (bytes == 0 || vk.createBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
        fail("Failed to create screenshot transfer buffer");
        return false;
    }
    VkMemoryRequirements requirements;
    vk.getBufferMemoryRequirements(device, buffer, &requirements);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    // Coherent memory lets collectCapture read the mapping without invalidating it first.
    if (!findMemoryType(physicalDevice, requirements.memoryTypeBits,
                        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        alloc.memoryTypeIndex)) {
        vk.destroyBuffer(device, buffer, nullptr);
        fail("No compatible screenshot transfer memory type");
        return false;
    }
    VkDeviceMemory memory = VK_NULL_HANDLE;
    if (vk.allocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        vk.destroyBuffer(device, buffer, nullptr);
        fail("Failed to allocate screenshot transfer memory");
        return false;
    }
    if (vk.bindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) {
        vk.freeMemory(device, memory, nullptr);
        vk.destroyBuffer(device, buffer, nullptr);
        fail("Failed to bind screenshot transfer memory");
        return false;
    }

    // The image must arrive in the present layout with its colour writes made by earlier commands;
    // the copy waits for those writes.
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vk.cmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          0, 0, nullptr, 0, nullptr, 1, &barrier);
    // Row length and image height stay 0, which means tightly packed rows of width x 4 bytes, just
    // what `bytes` counts.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {extent.width, extent.height, 1};
    vk.cmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // The image goes back to the present layout, because the frame still has to be presented after
    // the copy.
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    barrier.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT;
    // The copied bytes are made visible to the host, which maps the buffer once the frame's
    // timeline value has completed.
    VkBufferMemoryBarrier toHost{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    toHost.srcQueueFamilyIndex = toHost.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    toHost.buffer = buffer;
    toHost.offset = 0;
    toHost.size = VK_WHOLE_SIZE;
    // The host stage has to be in the mask for the host-read access of `toHost` to be valid.
    vk.cmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                          VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT | VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &toHost, 1,
                          &barrier);

    // The members change only after every step that can fail, so a failed recording leaves no
    // half-set capture.
    captureRequested = false;
    captureInFlight = true;
    captureReady = false;
    width = static_cast<int>(extent.width);
    height = static_cast<int>(extent.height);
    format = imageFormat;
    captureBytes = bytes;
    stagingBuffer = buffer;
    stagingMemory = memory;
    submittedValue = 0;
    pixels.clear();
    return true;
}

void VulkanOffscreenBackend::onFrameSubmitted(std::uint64_t value) {
    // Only the first value counts: if the capture's frame is 41, the submission of 42 does not
    // delay it.
    if (captureInFlight && submittedValue == 0) submittedValue = value;
}

// Once a value is stamped the GPU may be writing the buffer, so this then leaves it alone.
void VulkanOffscreenBackend::cancelUnsubmittedCapture(VkDevice cancelDevice) {
    if (!captureInFlight || submittedValue != 0) return;
    releaseCaptureStorage(cancelDevice);
    captureReady = false;
    width = height = 0;
    captureError = "Screenshot capture was cancelled before submission";
}

void VulkanOffscreenBackend::collectCapture(VkDevice collectDevice, std::uint64_t completed) {
    // With submittedValue 41, a completed value of 40 returns here and 41 goes on.
    if (!captureInFlight || submittedValue == 0 || submittedValue > completed || stagingBuffer == VK_NULL_HANDLE ||
        stagingMemory == VK_NULL_HANDLE || captureBytes == 0)
        return;
    void* mapped = nullptr;
    if (vk.mapMemory(collectDevice, stagingMemory, 0, captureBytes, 0, &mapped) != VK_SUCCESS) {
        releaseCaptureStorage(collectDevice);
        captureRequested = captureReady = false;
        width = height = 0;
        captureError = "Failed to map screenshot transfer memory";
        return;
    }
    // Copied out before unmapping, which ends the life of the pointer.
    std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(mapped),
                                   static_cast<const std::uint8_t*>(mapped) + captureBytes);
    vk.unmapMemory(collectDevice, stagingMemory);
    if (format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB) {
        // Bytes 10, 20, 30, 255 in B, G, R, A order become 30, 20, 10, 255.
        for (std::size_t i = 0; i + 3 < copy.size(); i += 4) std::swap(copy[i], copy[i + 2]);
    }
    // This clears the in-flight state but keeps width and height, which takeCapture still has to
    // return.
    releaseCaptureStorage(collectDevice);
    pixels = std::move(copy);
    captureReady = true;
}

// When nothing is ready, the output arguments are left untouched.
bool VulkanOffscreenBackend::takeCapture(std::vector<std::uint8_t>& out, int& outWidth, int& outHeight) {
    if (!captureReady) return false;
    out = std::move(pixels);
    pixels = {};
    outWidth = width;
    outHeight = height;
    captureReady = false;
    width = height = 0;
    format = VK_FORMAT_UNDEFINED;
    captureBytes = 0;
    submittedValue = 0;
    return true;
}

// Reading the message clears it, so each failure is reported once.
std::string VulkanOffscreenBackend::takeCaptureError() { return std::exchange(captureError, {}); }

// Does not wait for the GPU, so a submitted copy must have finished. Repeated calls find null
// handles and destroy nothing.
void VulkanOffscreenBackend::releaseCaptureStorage(VkDevice releaseDevice) {
    VkDevice use = releaseDevice != VK_NULL_HANDLE ? releaseDevice : device;
    if (use != VK_NULL_HANDLE) {
        if (stagingBuffer != VK_NULL_HANDLE) vk.destroyBuffer(use, stagingBuffer, nullptr);
        if (stagingMemory != VK_NULL_HANDLE) vk.freeMemory(use, stagingMemory, nullptr);
    }
    captureBytes = 0;
    submittedValue = 0;
    captureInFlight = false;
    stagingBuffer = VK_NULL_HANDLE;
    stagingMemory = VK_NULL_HANDLE;
}

bool VulkanOffscreenBackend::findMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits,
                                            VkMemoryPropertyFlags flags, std::uint32_t& index) const {
    VkPhysicalDeviceMemoryProperties properties;
    vk.getPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    const std::optional<std::uint32_t> found = lowestMemoryType(properties, typeBits, flags);
    // `index` keeps its old value when no type fits.
    if (found) index = *found;
    return found.has_value();
}

// Both releases may fall back on the stored device, so it is nulled last. After an explicit
// shutdown, the destructor's second call finds nothing left to destroy.
void VulkanOffscreenBackend::shutdown(VkDevice shutdownDevice) {
    releaseCaptureStorage(shutdownDevice);
    releasePassCache(shutdownDevice);
    // Tracked command buffers come from the frame back end's pool, whose shutdown frees them.
    submissions.clear();
    captureRequested = captureInFlight = captureReady = false;
    captureError.clear();
    pixels = {};
    width = height = 0;
    format = VK_FORMAT_UNDEFINED;
    captureBytes = 0;
    submittedValue = 0;
    captureSupported = false;
    device = VK_NULL_HANDLE;
}

}  // namespace Orvek
