// The offscreen pass cache and the tracking of offscreen submissions (see the class comment).
// Nothing of the cache is destroyed for a new target or key before every tracked submission
// has finished; only the teardown discards them, after the renderer's final wait.
#include <algorithm>
#include <iostream>

#include "renderer/RendererTypes.hpp"
#include "renderer/VulkanFrameBackend.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanOffscreenBackend.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {
// Five seconds. When they run out, ensurePassCache returns false and keeps the old cache as it
// was.
constexpr std::uint64_t SubmissionWaitNs = 5'000'000'000ull;
}  // namespace

// Every handle made so far sits in a member, so one release undoes a partly built cache. The key
// is reset with it, and the next ensurePassCache starts from nothing. The null argument selects
// the stored device.
bool VulkanOffscreenBackend::passFailure(const char* message) {
    std::cerr << message << std::endl;
    releasePassCache(VK_NULL_HANDLE);
    return false;
}

bool VulkanOffscreenBackend::createPassRenderPass() {
    const bool multisampled = samples != VK_SAMPLE_COUNT_1_BIT;
    VkAttachmentDescription target{};
    target.format = colorFormat;
    target.samples = VK_SAMPLE_COUNT_1_BIT;
    // With multisampling the target only receives the resolve, which overwrites it, so its old
    // contents need no load. With one sample it is drawn into directly and must be cleared.
    target.loadOp = multisampled ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR;
    target.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    target.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    target.stencilStoreOp = VK_ATTACHMENT_STORE_OP_STORE;
    target.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    target.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    const VkAttachmentDescription depth = stencilAttachment(depthStencilFormat, samples);
    std::vector<VkAttachmentDescription> attachments;
    if (multisampled) {
        VkAttachmentDescription colour = target;
        colour.samples = samples;
        colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        // The samples are needed only until they are resolved into the target, so they are not
        // stored.
        colour.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The clear discards the old contents, so the image can start undefined and needs no
        // barrier before the pass.
        colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        // ensurePassCache must list the framebuffer's views in this same order.
        attachments = {colour, target, depth};
    } else {
        attachments = {target, depth};
    }
    return createColourDepthRenderPass(vk.createRenderPass, device, attachments.data(),
                                       static_cast<std::uint32_t>(attachments.size()), renderPass) == VK_SUCCESS;
}

// messages: image, memory, bind, view.
bool VulkanOffscreenBackend::createPassImage(VulkanRenderer& renderer, VkFormat format, VkImageUsageFlags usage,
                                             VkImageAspectFlags aspect, VkImage& image, VkDeviceMemory& memory,
                                             VkImageView& view, const char* const messages[4]) {
    // Size and sample count come from the members, so ensurePassCache sets the new key before
    // calling this. The image, memory and view arguments refer to members as well, which lets
    // passFailure free whatever was made before a later step failed.
    const VkImageCreateInfo info = image2DCreateInfo(format, static_cast<std::uint32_t>(passWidth),
                                                     static_cast<std::uint32_t>(passHeight), 1, samples, usage);
    if (vk.createImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        // Reset so that the release in passFailure does not destroy a handle that was never
        // created. The memory and view below are treated alike.
        image = VK_NULL_HANDLE;
        return passFailure(messages[0]);
    }
    VkMemoryRequirements requirements;
    vk.getImageMemoryRequirements(device, image, &requirements);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    // Only the GPU touches these attachments, so device-local memory is asked for.
    alloc.memoryTypeIndex = renderer.find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (vk.allocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return passFailure(messages[1]);
    }
    if (vk.bindImageMemory(device, image, memory, 0) != VK_SUCCESS) return passFailure(messages[2]);
    const VkImageViewCreateInfo viewInfo = image2DViewCreateInfo(image, format, aspect, 1);
    if (vk.createImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        return passFailure(messages[3]);
    }
    return true;
}

// An unchanged key and target return early; the other two routes, a new target or a full rebuild,
// meet at the code that makes the target view and framebuffer. The parameters width and height
// hide the capture's members of the same names, which this method does not touch.
bool VulkanOffscreenBackend::ensurePassCache(VulkanRenderer& renderer, vk::Texture& texture, int width, int height,
                                             VkFormat newColorFormat, VkFormat newDepthStencilFormat,
                                             VkSampleCountFlagBits newSamples) {
    device = renderer.windowBackend->device;
    VulkanFrameBackend& frames = *renderer.frameBackend;
    // Refused before anything is changed, so an existing cache survives a bad call.
    if (width < 1 || height < 1 || texture.image == VK_NULL_HANDLE) {
        std::cerr << "Offscreen pass needs a target texture of at least 1 x 1 pixels" << std::endl;
        return false;
    }
    // releasePassCache nulls the render pass, so a set handle means that a cache exists for the
    // stored key.
    const bool sameKey = renderPass != VK_NULL_HANDLE && width == passWidth && height == passHeight &&
                         newColorFormat == colorFormat && newDepthStencilFormat == depthStencilFormat &&
                         newSamples == samples;
    if (sameKey) {
        if (texture.image == targetImage && framebuffer != VK_NULL_HANDLE) return true;
        if (texture.image != targetImage) {
            // The framebuffer and view of the former target may still be in use.
            if (!waitForSubmissions(frames, device, SubmissionWaitNs)) return false;
            if (framebuffer != VK_NULL_HANDLE) vk.destroyFramebuffer(device, framebuffer, nullptr);
            if (targetView != VK_NULL_HANDLE) vk.destroyImageView(device, targetView, nullptr);
            framebuffer = VK_NULL_HANDLE;
            // A null view is what makes the shared code below create one for the new texture.
            targetView = VK_NULL_HANDLE;
            targetImage = VK_NULL_HANDLE;
        }
    } else {
        // The old attachments may still be in use by a tracked submission. If the wait fails, the
        // cache and its key stay unchanged and a later call can try again.
        if (!waitForSubmissions(frames, device, SubmissionWaitNs)) return false;
        destroyPassCache(renderer);
        device = renderer.windowBackend->device;
        // Stored after destroyPassCache, which resets these fields, and before the create calls,
        // which read them. Going from 800 x 600 to 1024 x 600 is enough to come this way.
        passWidth = width;
        passHeight = height;
        colorFormat = newColorFormat;
        depthStencilFormat = newDepthStencilFormat;
        samples = newSamples;
        // createPassRenderPass neither reports nor cleans up, so that is done here;
        // createPassImage calls passFailure itself, and its failures below just return false.
        if (!createPassRenderPass()) return passFailure("Failed to create offscreen render pass");
        // With one sample the pass draws straight into the target and needs no separate colour
        // image.
        if (samples != VK_SAMPLE_COUNT_1_BIT) {
            static const char* const msaa[4] = {
                "Failed to create offscreen MSAA color image", "Failed to allocate offscreen MSAA color memory",
                "Failed to bind offscreen MSAA color memory", "Failed to create offscreen MSAA color view"};
            if (!createPassImage(renderer, colorFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                                 msaaColorImage, msaaColorMemory, msaaColorView, msaa))
                return false;
        }
        static const char* const depth[4] = {
            "Failed to create offscreen depth/stencil image", "Failed to allocate offscreen depth/stencil memory",
            "Failed to bind offscreen depth/stencil memory", "Failed to create offscreen depth/stencil view"};
        if (!createPassImage(renderer, depthStencilFormat, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                             stencilAspects(depthStencilFormat), depthStencilImage,
                             depthStencilMemory, depthStencilView, depth))
            return false;
    }
    if (targetView == VK_NULL_HANDLE) {
        // Mip 0 only: the texture may carry a mip chain, and a framebuffer takes one level.
        const VkImageViewCreateInfo info = image2DViewCreateInfo(texture.image, colorFormat, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (vk.createImageView(device, &info, nullptr, &targetView) != VK_SUCCESS) {
            targetView = VK_NULL_HANDLE;
            return passFailure("Failed to create offscreen target attachment view");
        }
    }
    std::vector<VkImageView> attachments;
    // The order follows the attachments of createPassRenderPass: three views with multisampling,
    // two without.
    if (samples != VK_SAMPLE_COUNT_1_BIT)
        attachments = {msaaColorView, targetView, depthStencilView};
    else
        attachments = {targetView, depthStencilView};
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    // Every attached view must be at least this large, so mip 0 of the texture may not be smaller
    // than the requested size.
    info.width = static_cast<std::uint32_t>(passWidth);
    info.height = static_cast<std::uint32_t>(passHeight);
    info.layers = 1;
    if (vk.createFramebuffer(device, &info, nullptr, &framebuffer) != VK_SUCCESS) {
        framebuffer = VK_NULL_HANDLE;
        return passFailure("Failed to create offscreen framebuffer");
    }
    // Set last, so that the early return above matches a texture only once its view and
    // framebuffer exist.
    targetImage = texture.image;
    return true;
}

// Waits for nothing: ensurePassCache waits for the tracked submissions before it destroys or
// rebuilds, and other callers must see to it that the GPU is done. The submission list is not
// touched. A null argument falls back on the stored device, and a second call finds only null
// handles.
void VulkanOffscreenBackend::releasePassCache(VkDevice given) {
    const VkDevice owner = given != VK_NULL_HANDLE ? given : device;
    if (owner != VK_NULL_HANDLE) {
        // The framebuffer goes before the views it refers to, and each image before the memory
        // bound to it.
        if (framebuffer != VK_NULL_HANDLE) vk.destroyFramebuffer(owner, framebuffer, nullptr);
        if (depthStencilView != VK_NULL_HANDLE) vk.destroyImageView(owner, depthStencilView, nullptr);
        if (depthStencilImage != VK_NULL_HANDLE) vk.destroyImage(owner, depthStencilImage, nullptr);
        if (depthStencilMemory != VK_NULL_HANDLE) vk.freeMemory(owner, depthStencilMemory, nullptr);
        if (msaaColorView != VK_NULL_HANDLE) vk.destroyImageView(owner, msaaColorView, nullptr);
        if (msaaColorImage != VK_NULL_HANDLE) vk.destroyImage(owner, msaaColorImage, nullptr);
        if (msaaColorMemory != VK_NULL_HANDLE) vk.freeMemory(owner, msaaColorMemory, nullptr);
        if (renderPass != VK_NULL_HANDLE) vk.destroyRenderPass(owner, renderPass, nullptr);
        if (targetView != VK_NULL_HANDLE) vk.destroyImageView(owner, targetView, nullptr);
    }
    // The key is cleared with the handles, so no later call can match a cache that is gone.
    passWidth = passHeight = 0;
    colorFormat = depthStencilFormat = VK_FORMAT_UNDEFINED;
    samples = VK_SAMPLE_COUNT_1_BIT;
    targetImage = VK_NULL_HANDLE;
    targetView = VK_NULL_HANDLE;
    renderPass = VK_NULL_HANDLE;
    framebuffer = VK_NULL_HANDLE;
    msaaColorImage = depthStencilImage = VK_NULL_HANDLE;
    msaaColorMemory = depthStencilMemory = VK_NULL_HANDLE;
    msaaColorView = depthStencilView = VK_NULL_HANDLE;
}

void VulkanOffscreenBackend::destroyPassCache(VulkanRenderer& renderer) {
    releasePassCache(renderer.windowBackend->device);
}

void VulkanOffscreenBackend::trackSubmission(VkCommandBuffer commandBuffer, std::uint64_t value) {
    // A value of 0 names no submission: the buffer is freed at the next collection rather than
    // forgotten.
    if (commandBuffer == VK_NULL_HANDLE) return;
    // Values need not arrive in rising order: collection tests each entry, and the wait looks for
    // the greatest.
    submissions.push_back({commandBuffer, value});
}

// With tracked values 5, 7 and 9 and a completed value of 7, the first two buffers are freed and 9
// stays.
void VulkanOffscreenBackend::collectSubmissions(VulkanFrameBackend& frameBackend, VkDevice owner) {
    if (submissions.empty()) return;
    const std::uint64_t completed = frameBackend.completed(owner);
    // The predicate also frees the buffer. That works because erase_if calls it exactly once per
    // element, so no buffer is freed twice.
    std::erase_if(submissions, [&](const Submission& submission) {
        if (submission.timelineValue > completed) return false;
        frameBackend.freeTransientCommandBuffer(submission.commandBuffer);
        return true;
    });
}

// Unlike collectSubmissions this does not ask what has completed, so the GPU must already be done
// with every tracked buffer.
void VulkanOffscreenBackend::discardSubmissions(VulkanFrameBackend& frameBackend) {
    for (const Submission& submission : submissions) frameBackend.freeTransientCommandBuffer(submission.commandBuffer);
    submissions.clear();
}

bool VulkanOffscreenBackend::waitForSubmissions(VulkanFrameBackend& frameBackend, VkDevice owner,
                                                std::uint64_t timeoutNs) {
    if (submissions.empty()) return true;
    std::uint64_t latest = 0;
    // A timeline only rises, so reaching the greatest value covers all the others: for 5, 9 and 7
    // it waits for 9.
    for (const Submission& submission : submissions) latest = std::max(latest, submission.timelineValue);
    // A timeout or error frees nothing and keeps the whole list, so the wait can be repeated.
    if (frameBackend.wait(owner, latest, timeoutNs) != VK_SUCCESS) return false;
    // Frees the finished buffers at once, so that the list does not carry them into the next wait.
    collectSubmissions(frameBackend, owner);
    return true;
}

}  // namespace Orvek
