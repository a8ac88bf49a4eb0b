// Swapchain generations: the five operations that fill one, the render pass, the builder
// that runs them in order, recreation at run time and the suspension of presentation.
#include <algorithm>
#include <iostream>
#include <utility>

#include "core/Debug.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {
// Five seconds in nanoseconds, applied separately to the graphics wait and the present wait, so a
// recreation can block for up to about ten seconds before it gives up.
constexpr std::uint64_t GpuWaitNs = 5'000'000'000ull;

// The builder steps report a bool and print the details themselves, so the result carries one
// general Vulkan code; kind and stage tell the caller what to do about it.
RendererResult builderFailure(RendererResultKind kind, RendererStage stage, const char* message) {
    return {kind, stage, VK_ERROR_INITIALIZATION_FAILED, message};
}
}  // namespace

// Chooses format, mode, extent, image count and alpha from what the surface offers, then fills the
// generation's swapchain, images, format and extent. The later steps read those fields, so this
// one has to run first. handedOver stays as the caller set it if the function returns before the
// create call is prepared.
bool VulkanRenderer::create_window_swapchain(SwapchainGeneration& generation, VkSwapchainKHR oldSwapchain,
                                             bool& handedOver) {
    VulkanWindowBackend& wb = *windowBackend;
    VkSurfaceCapabilitiesKHR caps;
    const VkResult capsResult = dispatch.getSurfaceCapabilities(wb.physicalDevice, wb.surface, &caps);
    if (capsResult != VK_SUCCESS) {
        std::cerr << "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: " << capsResult << std::endl;
        return false;
    }
    std::ostream& out = Debug::stream(Debug::Vulkan);
    out << "[vulkan] Surface capabilities:" << std::endl
        << "[vulkan] Current extent: " << caps.currentExtent.width << "x" << caps.currentExtent.height << std::endl
        << "[vulkan] Min extent: " << caps.minImageExtent.width << "x" << caps.minImageExtent.height << std::endl
        << "[vulkan] Max extent: " << caps.maxImageExtent.width << "x" << caps.maxImageExtent.height << std::endl
        << "[vulkan] Min image count: " << caps.minImageCount << std::endl
        << "[vulkan] Max image count: " << caps.maxImageCount << std::endl;
    // The usual two calls: one for the count, one for the data. The count can shrink between them,
    // so the vector is cut to what the second call really wrote.
    std::uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(wb.physicalDevice, wb.surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(wb.physicalDevice, wb.surface, &formatCount, formats.data());
    formats.resize(formatCount);
    if (formats.empty()) {
        std::cerr << "No swapchain surface formats available" << std::endl;
        return false;
    }
    std::uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(wb.physicalDevice, wb.surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(wb.physicalDevice, wb.surface, &modeCount, modes.data());
    modes.resize(modeCount);

    const VkSurfaceFormatKHR format = choose_swap_surface_format(formats);
    const VkPresentModeKHR mode = choose_swap_present_mode(modes);
    const VkExtent2D extent = choose_swap_extent(caps);
    // One image more than the minimum, so that acquiring need not wait for the presentation engine
    // to let go of one. A maximum of 0 means no limit: minimum 2 with maximum 0 gives 3, minimum 2
    // with maximum 2 gives 2.
    std::uint32_t imageCount = caps.minImageCount + 1;
    if (caps.maxImageCount != 0 && caps.maxImageCount < imageCount) imageCount = caps.maxImageCount;
    out << "[vulkan] Creating swapchain with:" << std::endl
        << "[vulkan] Surface format: " << format.format << std::endl
        << "[vulkan] Color space: " << format.colorSpace << std::endl
        << "[vulkan] Extent: " << extent.width << "x" << extent.height << std::endl
        << "[vulkan] Image count: " << imageCount << std::endl
        << "[vulkan] Present mode: " << mode << std::endl;

    // Opaque is the answer both for an opaque window and for a transparent one whose surface
    // offers none of the three blending modes. Premultiplied is preferred, then postmultiplied,
    // then inherit.
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    const char* alphaLine = "[vulkan] Composite alpha: OPAQUE (fallback)";
    if (transparentComposite) {
        if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR) {
            alpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
            alphaLine = "[vulkan] Composite alpha: PRE_MULTIPLIED";
        } else if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR) {
            alpha = VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
            alphaLine = "[vulkan] Composite alpha: POST_MULTIPLIED";
        } else if (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
            alpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
            alphaLine = "[vulkan] Composite alpha: INHERIT";
        }
    }
    out << alphaLine << std::endl;

    VkImageUsageFlags usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // Reading from the images is optional for a surface, so the usage is requested only if it is
    // offered. The same answer tells the offscreen backend whether swapchain capture can work;
    // without it the window still draws.
    const bool transferSource = (caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) != 0;
    if (transferSource) usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    offscreenBackend->captureSupported = transferSource;

    // Set before the create call because Vulkan retires the old swapchain even when creating the
    // new one fails. recreate_swapchain relies on this to know whether the current generation can
    // still be presented from.
    handedOver = oldSwapchain != VK_NULL_HANDLE;
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = wb.surface;
    info.minImageCount = imageCount;
    info.imageFormat = format.format;
    info.imageColorSpace = format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Taking the surface's current transform asks the presentation engine for no extra rotation.
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = alpha;
    info.presentMode = mode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = oldSwapchain;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    if (dispatch.createSwapchain(generation.device, &info, nullptr, &swapchain) != VK_SUCCESS) {
        std::cerr << "Failed to create swapchain" << std::endl;
        return false;
    }
    // Stored at once, so that a failure in a later step leaves the swapchain with the generation
    // that is then discarded.
    generation.swapchain = swapchain;
    std::uint32_t imageTotal = 0;
    // The driver may create more images than minImageCount asked for, so the real number is
    // queried. Views, framebuffers and semaphores are sized from it.
    vkGetSwapchainImagesKHR(generation.device, swapchain, &imageTotal, nullptr);
    generation.images.resize(imageTotal);
    vkGetSwapchainImagesKHR(generation.device, swapchain, &imageTotal, generation.images.data());
    generation.images.resize(imageTotal);
    generation.colourFormat = format.format;
    generation.extent = extent;
    return true;
}

bool VulkanRenderer::create_window_image_views(SwapchainGeneration& generation) {
    // Filled with null handles first, so a failure at image 2 of 3 leaves two real views and one
    // null rather than undefined values for cleanup to meet.
    generation.imageViews.assign(generation.images.size(), VK_NULL_HANDLE);
    for (std::size_t i = 0; i < generation.images.size(); ++i) {
        const VkImageViewCreateInfo info =
            image2DViewCreateInfo(generation.images[i], generation.colourFormat, VK_IMAGE_ASPECT_COLOR_BIT, 1);
        if (vkCreateImageView(generation.device, &info, nullptr, &generation.imageViews[i]) != VK_SUCCESS) {
            generation.imageViews[i] = VK_NULL_HANDLE;
            std::cerr << "Failed to create image views!" << std::endl;
            return false;
        }
    }
    return true;
}

namespace {
// Makes an image with its own device-local memory and a view. The handles are references to the
// caller's fields, so after a failure halfway they hold what was already made, with null for the
// call that failed. Releasing that is left to the owner of the fields.
bool createImage(VulkanRenderer& renderer, VkDevice device, VkFormat format, VkExtent2D extent,
                 VkSampleCountFlagBits samples, VkImageUsageFlags usage, VkImageAspectFlags aspect, VkImage& image,
                 VkDeviceMemory& memory, VkImageView& view, const char* imageError, const char* memoryError,
                 const char* viewError) {
    const VkImageCreateInfo info = image2DCreateInfo(format, extent.width, extent.height, 1, samples, usage);
    if (vkCreateImage(device, &info, nullptr, &image) != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        std::cerr << imageError << std::endl;
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device, image, &requirements);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = renderer.find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        std::cerr << memoryError << std::endl;
        return false;
    }
    vkBindImageMemory(device, image, memory, 0);
    const VkImageViewCreateInfo viewInfo = image2DViewCreateInfo(image, format, aspect, 1);
    if (vkCreateImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS) {
        view = VK_NULL_HANDLE;
        std::cerr << viewError << std::endl;
        return false;
    }
    return true;
}
}  // namespace

// Settles the sample count of the generation, which the render pass, depth image and framebuffers
// then follow. Only powers of two from 2 to 64 are accepted; a request such as 3 becomes 1.
bool VulkanRenderer::create_window_msaa_resources(SwapchainGeneration& generation, int requested) {
    int request = 1;
    for (int allowed : {2, 4, 8, 16, 32, 64})
        if (requested == allowed) request = allowed;
    const int maximum = static_cast<int>(get_max_usable_sample_count());
    // A count the device does not offer (a power of two below the maximum need not be
    // supported) falls back to the largest supported one below it.
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(windowBackend->physicalDevice, &properties);
    // Colour and depth attachments share one count in the pass, so a count is usable only if both
    // masks have its bit.
    const VkSampleCountFlags counts =
        properties.limits.framebufferColorSampleCounts & properties.limits.framebufferDepthSampleCounts;
    // Sample counts equal their own flag bits, so the number can be tested against the mask
    // directly. A request for 8 with a maximum of 16 and a mask of 1, 4 and 16 finds no bit 8 and
    // is halved to 4. The loop ends at 1 at the latest.
    int samples = std::min(request, maximum);
    while (samples > 1 && (counts & static_cast<VkSampleCountFlags>(samples)) == 0) samples /= 2;
    generation.sampleCount = static_cast<VkSampleCountFlagBits>(samples);
    Debug::stream(Debug::Vulkan) << "[vulkan] msaa: Requested " << requested << "x, max supported " << maximum
                                 << ", using " << samples << std::endl;
    // With a single sample the pass draws straight into the swapchain image, and the multisample
    // fields stay unset.
    if (samples == 1) return true;
    // The transient usage fits an image whose samples are resolved within the pass and not stored,
    // which allows tiled GPUs to avoid writing it to memory.
    return createImage(*this, generation.device, generation.colourFormat, generation.extent, generation.sampleCount,
                       VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, generation.msaaImage, generation.msaaMemory, generation.msaaView,
                       "Failed to create MSAA color image!", "Failed to allocate MSAA color image memory!",
                       "Failed to create MSAA color image view!");
}

bool VulkanRenderer::create_presentation_sync_objects(SwapchainGeneration& generation) {
    // One semaphore for each image rather than each frame in flight: a present may still be
    // waiting on a semaphore after the frame's fence has signalled, and the image coming round
    // again is what shows it is free. No image has a fence attached yet, hence the nulls.
    generation.renderFinishedSemaphores.assign(generation.images.size(), VK_NULL_HANDLE);
    generation.imagesInFlight.assign(generation.images.size(), VK_NULL_HANDLE);
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    for (VkSemaphore& semaphore : generation.renderFinishedSemaphores) {
        if (vkCreateSemaphore(generation.device, &info, nullptr, &semaphore) != VK_SUCCESS) {
            semaphore = VK_NULL_HANDLE;
            std::cerr << "Failed to create image-based render finished semaphore!" << std::endl;
            return false;
        }
    }
    return true;
}

// A null render pass means the generation's own; when the previous pass is reused, the caller
// hands it in because the generation does not own it yet. Needs the extent, sample count, depth
// format and views from the earlier steps.
bool VulkanRenderer::create_framebuffers(SwapchainGeneration& generation, VkRenderPass renderPass) {
    if (renderPass == VK_NULL_HANDLE) renderPass = generation.renderPass;
    // One depth/stencil image serves all the framebuffers. Its content need not outlast a pass,
    // whereas each swapchain image must keep its own pixels until they are presented.
    if (generation.depthImage == VK_NULL_HANDLE &&
        !createImage(*this, generation.device, generation.depthStencilFormat, generation.extent, generation.sampleCount,
                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, stencilAspects(generation.depthStencilFormat),
                     generation.depthImage, generation.depthMemory, generation.depthView,
                     "Failed to create depth/stencil image!", "Failed to allocate depth/stencil image memory!",
                     "Failed to create depth/stencil image view!"))
        return false;
    generation.framebuffers.assign(generation.imageViews.size(), VK_NULL_HANDLE);
    for (std::size_t i = 0; i < generation.imageViews.size(); ++i) {
        // The order has to match the attachment list of create_render_pass: multisampled colour,
        // resolve target and depth/stencil, or just colour and depth/stencil.
        std::vector<VkImageView> attachments;
        if (generation.sampleCount != VK_SAMPLE_COUNT_1_BIT)
            attachments = {generation.msaaView, generation.imageViews[i], generation.depthView};
        else
            attachments = {generation.imageViews[i], generation.depthView};
        VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
        info.renderPass = renderPass;
        info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
        info.pAttachments = attachments.data();
        info.width = generation.extent.width;
        info.height = generation.extent.height;
        info.layers = 1;
        if (vkCreateFramebuffer(generation.device, &info, nullptr, &generation.framebuffers[i]) != VK_SUCCESS) {
            generation.framebuffers[i] = VK_NULL_HANDLE;
            std::cerr << "Failed to create framebuffer!" << std::endl;
            return false;
        }
    }
    return true;
}

// Returns the first candidate that can be a depth/stencil attachment with optimal tiling, or
// UNDEFINED if none can. render_element_to_texture asks here as well, so window and offscreen
// passes agree on the format.
VkFormat VulkanRenderer::findDepthStencilFormat() const {
    // Only the stencil is ever tested: a stencil-only format is the smallest to clear each
    // frame (a software rasterizer clears the stencil of a packed depth format pixel by pixel).
    for (VkFormat candidate : {VK_FORMAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT, VK_FORMAT_D32_SFLOAT_S8_UINT,
                               VK_FORMAT_D16_UNORM_S8_UINT}) {
        VkFormatProperties properties;
        vkGetPhysicalDeviceFormatProperties(windowBackend->physicalDevice, candidate, &properties);
        if (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return candidate;
    }
    return VK_FORMAT_UNDEFINED;
}

// Needs the colour format and sample count to be settled. It also records the depth/stencil
// format, which create_framebuffers needs for its image.
bool VulkanRenderer::create_render_pass(SwapchainGeneration& generation) {
    generation.depthStencilFormat = findDepthStencilFormat();
    if (generation.depthStencilFormat == VK_FORMAT_UNDEFINED) {
        std::cerr << "Failed to find supported depth/stencil format!" << std::endl;
        return false;
    }
    const bool multisampled = generation.sampleCount != VK_SAMPLE_COUNT_1_BIT;
    std::vector<VkAttachmentDescription> attachments;
    VkAttachmentDescription colour{};
    colour.format = generation.colourFormat;
    colour.samples = generation.sampleCount;
    colour.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    // Multisampled colour is of no use once resolved, so it is not stored. Without multisampling
    // this attachment is the swapchain image itself and must be kept for presentation.
    colour.storeOp = multisampled ? VK_ATTACHMENT_STORE_OP_DONT_CARE : VK_ATTACHMENT_STORE_OP_STORE;
    colour.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    colour.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Former contents are not needed because the attachment is cleared, and starting from
    // UNDEFINED also covers a swapchain image that has not been drawn to before.
    colour.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    colour.finalLayout = multisampled ? VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL : VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    attachments.push_back(colour);
    if (multisampled) {
        // Starts as a copy of the colour attachment and takes over its role towards the display:
        // single-sampled, stored and left in the present layout. It is not cleared, since the
        // resolve overwrites it.
        VkAttachmentDescription resolve = colour;
        resolve.samples = VK_SAMPLE_COUNT_1_BIT;
        resolve.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        resolve.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        resolve.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        attachments.push_back(resolve);
    }
    attachments.push_back(stencilAttachment(generation.depthStencilFormat, generation.sampleCount));

    if (createColourDepthRenderPass(vkCreateRenderPass, generation.device, attachments.data(),
                                    static_cast<std::uint32_t>(attachments.size()), generation.renderPass) != VK_SUCCESS) {
        std::cerr << "Failed to create render pass!" << std::endl;
        return false;
    }
    return true;
}

// Runs the steps in order of need: the swapchain gives format and images, the multisample step
// gives the count, and both decide whether the old render pass still fits. Nothing is taken from
// the previous generation apart from handing over its swapchain, so the caller can still keep the
// rest after a failure.
RendererResult VulkanRenderer::build_swapchain_generation(SwapchainGeneration& generation,
                                                          SwapchainGeneration* previous, bool& oldSwapchainReplaced,
                                                          bool& renderPassReused) {
    generation.device = windowBackend->device;
    oldSwapchainReplaced = false;
    renderPassReused = false;
    // Null on a first build and also after a suspension, because the kept generation then holds
    // pipelines but no swapchain.
    const VkSwapchainKHR old = previous != nullptr ? previous->swapchain : VK_NULL_HANDLE;
    if (!create_window_swapchain(generation, old, oldSwapchainReplaced))
        return builderFailure(RendererResultKind::RetryableFailure, RendererStage::Swapchain, "failed to create the swapchain");
    if (!create_window_image_views(generation))
        return builderFailure(RendererResultKind::RetryableFailure, RendererStage::Swapchain,
                              "failed to create swapchain image views");
    if (!create_window_msaa_resources(generation, requestedMsaaSamples))
        return builderFailure(RendererResultKind::FatalFailure, RendererStage::Targets, "failed to create multisample targets");
    VkRenderPass renderPass = VK_NULL_HANDLE;
    // A render pass and its pipelines depend on colour format and sample count but not on extent,
    // so a plain resize keeps them. Newly arrived built-in shaders force a rebuild, since the old
    // pipelines contain the former ones.
    if (previous != nullptr && previous->renderPass != VK_NULL_HANDLE && !builtInShadersArrived &&
        previous->colourFormat == generation.colourFormat && previous->sampleCount == generation.sampleCount) {
        renderPassReused = true;
        // Copied because create_render_pass, which would have chosen it, is skipped on this path
        // while create_framebuffers still needs it.
        generation.depthStencilFormat = previous->depthStencilFormat;
        renderPass = previous->renderPass;
    } else {
        if (!create_render_pass(generation))
            return builderFailure(RendererResultKind::FatalFailure, RendererStage::Pipelines, "failed to create the render pass");
        if (!create_graphics_pipeline(generation))
            return builderFailure(RendererResultKind::FatalFailure, RendererStage::Pipelines,
                                  "failed to create graphics pipelines");
        renderPass = generation.renderPass;
    }
    // In the reuse case generation.renderPass is still null, so the pass is given explicitly. The
    // handles change owner in recreate_swapchain, after the whole build has succeeded.
    if (!create_framebuffers(generation, renderPass))
        return builderFailure(RendererResultKind::FatalFailure, RendererStage::Targets, "failed to create swapchain framebuffers");
    if (!create_presentation_sync_objects(generation))
        return builderFailure(RendererResultKind::RetryableFailure, RendererStage::Frames,
                              "failed to create image-based presentation synchronization");
    return {RendererResultKind::Success, RendererStage::Swapchain, VK_SUCCESS, {}};
}

// Waits for the GPU and the last present, builds a complete new generation beside the old one and
// then commits it. Zero extents and a missing surface come back as Deferred, a lost device goes to
// handle_device_lost, and timeouts are retryable.
RendererResult VulkanRenderer::recreate_swapchain() {
    // Even a recreation that finds nothing to do leaves the swapchain to this thread: a
    // minimised window's frames count on no present still being made.
    finishPresent();
    presentedBlank.valid = false;
    VulkanWindowBackend& wb = *windowBackend;
    if (wb.device == VK_NULL_HANDLE || wb.surface == VK_NULL_HANDLE)
        return {RendererResultKind::Deferred, RendererStage::Swapchain, VK_SUCCESS, "renderer is waiting for a usable surface"};
    // A minimised window has no pixels to present into: hold presentation, keep the current
    // generation as it is, and let frames return at once until the extent is non-zero again.
    const auto holdForZeroExtent = [this] {
        // The message is printed on entering the held state alone, not each time a recreation is
        // tried while the window stays minimised.
        if (!zeroExtentHeld)
            Debug::stream(Debug::Vulkan) << "[vulkan] Surface extent is zero, presentation held." << std::endl;
        zeroExtentHeld = true;
        return RendererResult{RendererResultKind::Deferred, RendererStage::Swapchain, VK_SUCCESS,
                              "waiting for a non-zero surface extent"};
    };
    if (surfaceWidth < 1 || surfaceHeight < 1) return holdForZeroExtent();
    VkSurfaceCapabilitiesKHR caps;
    const VkResult queried = dispatch.getSurfaceCapabilities(wb.physicalDevice, wb.surface, &caps);
    if (queried == VK_ERROR_DEVICE_LOST) return handle_device_lost();
    if (queried != VK_SUCCESS) {
        std::cerr << "Failed to query surface capabilities during swapchain recreation. VkResult=" << queried
                  << std::endl;
        return {RendererResultKind::RetryableFailure, RendererStage::Surface, queried,
                "failed to query surface capabilities during recreation"};
    }
    // The size the window was told can be non-zero while the surface itself allows none, so both
    // are checked.
    if (caps.maxImageExtent.width == 0 || caps.maxImageExtent.height == 0) return holdForZeroExtent();
    zeroExtentHeld = false;
    const VkExtent2D extent = choose_swap_extent(caps);
    // Skipping needs each condition at once: a live swapchain, no requested rebuild, a
    // presentationState of 2 as set by the last successful recreation, and an equal extent. A
    // failed attempt leaves another state behind, so the same size then still gets a new
    // swapchain.
    if (wb.current.swapchain != VK_NULL_HANDLE && !swapchainRebuildRequested && presentationState == 2 &&
        extent.width == wb.current.extent.width && extent.height == wb.current.extent.height) {
        Debug::stream(Debug::Vulkan) << "[vulkan] Swapchain extent unchanged (" << extent.width << "x" << extent.height
                                     << "), skipping recreation." << std::endl;
        return {RendererResultKind::Success, RendererStage::Swapchain, VK_SUCCESS, {}};
    }
    Debug::stream(Debug::Vulkan) << "[vulkan] Recreating swapchain..." << std::endl;
    // The old generation's framebuffers may still be drawn into and its render-finished
    // semaphores still be waited on by the last present: both waits must end first. What the
    // last present reported is moot: its swapchain is being replaced.
    failedPresent.reset();
    // Waits for the highest value submitted, which covers offscreen submissions as well as frames.
    const VkResult idle = frameBackend->wait(wb.device, frameBackend->lastSubmittedValue, GpuWaitNs);
    if (idle == VK_ERROR_DEVICE_LOST) return handle_device_lost();
    if (idle != VK_SUCCESS) {
        presentationState = 1;
        return {RendererResultKind::RetryableFailure, RendererStage::Swapchain, idle,
                "timed out waiting for graphics work that references the current swapchain"};
    }
    const VkResult presented = wb.waitForLastPresent(GpuWaitNs);
    if (presented == VK_ERROR_DEVICE_LOST) return handle_device_lost();
    // An out-of-date result is accepted, as it says that the present has ended and that the
    // swapchain needs replacing, which is what happens next.
    if (presented != VK_SUCCESS && presented != VK_ERROR_OUT_OF_DATE_KHR) {
        presentationState = 1;
        return {RendererResultKind::RetryableFailure, RendererStage::Presentation, presented,
                "targeted wait for the current presentation did not complete"};
    }
    // A live generation comes first, as its swapchain can be handed over. Otherwise the one kept
    // by suspend_presentation offers its pipelines. As a last resort, a current generation without
    // a swapchain but with a render pass is used.
    SwapchainGeneration* previous = wb.current.swapchain != VK_NULL_HANDLE ? &wb.current : retiredGeneration.get();
    if (previous == nullptr && wb.current.renderPass != VK_NULL_HANDLE) previous = &wb.current;
    SwapchainGeneration generation(wb.generationDispatch());
    bool handedOver = false;
    bool reused = false;
    RendererResult built = build_swapchain_generation(generation, previous, handedOver, reused);
    if (!built.ok()) {
        // Only a current generation whose swapchain was handed over is lost with the failed build.
        // If the build failed earlier, or the predecessor was the kept one, the current generation
        // stays.
        const bool currentRetired = handedOver && previous == &wb.current;
        if (currentRetired) {
            // The current render pass goes with the current generation below.
            postFxBackend->shutdown(*this);
            shutdownParticleBackend();
        }
        wb.discardFailedGeneration(std::move(generation), currentRetired);
        presentationState = 1;
        return built;
    }
    // The handles move by exchange, leaving null behind, so destroying the previous generation
    // does not destroy pipelines that the new one now owns. All six must move together, because
    // the pipelines are tied to this pass and layout.
    if (reused) {
        generation.renderPass = std::exchange(previous->renderPass, VK_NULL_HANDLE);
        generation.pipelineLayout = std::exchange(previous->pipelineLayout, VK_NULL_HANDLE);
        generation.defaultPipeline = std::exchange(previous->defaultPipeline, VK_NULL_HANDLE);
        generation.maskIncrementPipeline = std::exchange(previous->maskIncrementPipeline, VK_NULL_HANDLE);
        generation.maskDecrementPipeline = std::exchange(previous->maskDecrementPipeline, VK_NULL_HANDLE);
        generation.layeredPipeline = std::exchange(previous->layeredPipeline, VK_NULL_HANDLE);
        // The effects keep their pipelines, as the render pass is the same, but give up their
        // render targets.
        postFxBackend->releaseRenderTargets();
    } else {
        // Their pipelines belong to the render pass that the commit below destroys; handles
        // of the shader pool resolve to the rebuilt ones.
        postFxBackend->shutdown(*this);
        shutdownParticleBackend();
        // An existing pool is pointed at the new pass, layout and sample count; a first one is
        // created only if there are assets to load shaders from.
        if (shaderPool)
            shaderPool->retarget(wb.device, generation.renderPass, generation.pipelineLayout, generation.sampleCount);
        else if (assets != nullptr)
            shaderPool = std::make_unique<vk::ShaderPool>(*assets, wb.device, generation.renderPass,
                                                          generation.pipelineLayout, generation.sampleCount);
    }
    // The new generation becomes current here, after the effects and particles have let go of the
    // old pass. The generation's handles are read above this line because the move takes them
    // away.
    wb.commitGeneration(std::move(generation));
    // Cleared only after a full rebuild has been committed. Had it been cleared before, a failed
    // build would let the next attempt reuse pipelines with the former shaders.
    if (!reused) builtInShadersArrived = false;
    if (!reused && sceneLightingEnabled) initialize_lighting_resources();
    // Whatever was worth keeping has been moved out or replaced by now, so the generation held
    // since a suspension can go.
    retiredGeneration.reset();
    physicalWidth = static_cast<int>(wb.current.extent.width);
    physicalHeight = static_cast<int>(wb.current.extent.height);
    swapchainRebuildRequested = false;
    // The particle backend is missing on the first build and after a full rebuild, where it was
    // shut down above. After a reuse it is normally still there and is kept.
    if (!particleBackend && !buildParticleBackend()) {
        presentationState = 3;
        return {RendererResultKind::FatalFailure, RendererStage::Frames, VK_ERROR_INITIALIZATION_FAILED,
                "failed to rebuild generation-dependent particle pipelines"};
    }
    frameBackend->currentFrame = 0;
    presentationState = 2;
    Debug::stream(Debug::Vulkan) << "[vulkan] Swapchain recreation complete." << std::endl;
    return {RendererResultKind::Success, RendererStage::Swapchain, VK_SUCCESS, {}};
}

// Takes the surface away but keeps the render pass and pipelines, so that resuming need not
// compile them again. Repeating the call is harmless. A failed wait returns before anything is
// destroyed and leaves presentationSuspended false, so the caller can try again.
RendererResult VulkanRenderer::suspend_presentation() {
    presentedBlank.valid = false;
    VulkanWindowBackend& wb = *windowBackend;
    if (presentationSuspended) return {RendererResultKind::Success, RendererStage::Surface, VK_SUCCESS, {}};
    if (wb.device != VK_NULL_HANDLE) {
        // Nothing may still draw into or present from what is destroyed below.
        finishPresent();
        failedPresent.reset();
        const VkResult idle = frameBackend->wait(wb.device, frameBackend->lastSubmittedValue, GpuWaitNs);
        if (idle == VK_ERROR_DEVICE_LOST) return handle_device_lost();
        if (idle != VK_SUCCESS)
            return {RendererResultKind::RetryableFailure, RendererStage::Frames, idle,
                    "presentation suspension is waiting for graphics"};
        const VkResult presented = wb.waitForLastPresent(GpuWaitNs);
        if (presented == VK_ERROR_DEVICE_LOST) return handle_device_lost();
        // A lost surface is accepted here, unlike in recreate_swapchain, because the surface is
        // about to be destroyed anyway.
        if (presented != VK_SUCCESS && presented != VK_ERROR_OUT_OF_DATE_KHR && presented != VK_ERROR_SURFACE_LOST_KHR)
            return {RendererResultKind::RetryableFailure, RendererStage::Presentation, presented,
                    "presentation suspension wait failed"};
        postFxBackend->releaseRenderTargets();
        auto kept = std::make_unique<SwapchainGeneration>(wb.generationDispatch());
        kept->device = wb.device;
        // Exchanged for null so that the reset of the current generation below destroys the
        // swapchain and its framebuffers but leaves these handles to the kept one.
        kept->renderPass = std::exchange(wb.current.renderPass, VK_NULL_HANDLE);
        kept->pipelineLayout = std::exchange(wb.current.pipelineLayout, VK_NULL_HANDLE);
        kept->defaultPipeline = std::exchange(wb.current.defaultPipeline, VK_NULL_HANDLE);
        kept->maskIncrementPipeline = std::exchange(wb.current.maskIncrementPipeline, VK_NULL_HANDLE);
        kept->maskDecrementPipeline = std::exchange(wb.current.maskDecrementPipeline, VK_NULL_HANDLE);
        kept->layeredPipeline = std::exchange(wb.current.layeredPipeline, VK_NULL_HANDLE);
        // Format and sample count go along because build_swapchain_generation compares them to
        // decide on reuse; the depth/stencil format is what it copies when they match.
        kept->colourFormat = wb.current.colourFormat;
        kept->sampleCount = wb.current.sampleCount;
        kept->depthStencilFormat = wb.current.depthStencilFormat;
        // With no render pass there is nothing to keep, and a generation already held from before
        // is not overwritten by an empty one.
        if (kept->renderPass != VK_NULL_HANDLE) retiredGeneration = std::move(kept);
        wb.current.reset();
    }
    // Comes after the reset above, since Vulkan requires a surface's swapchains to be destroyed
    // before the surface.
    wb.destroySurface();
    presentationSuspended = true;
    return {RendererResultKind::Success, RendererStage::Surface, VK_SUCCESS, {}};
}

// Makes a surface if there is none, then builds the whole device stack or just a swapchain,
// depending on whether a device exists. Until a surface is there it returns with
// presentationSuspended untouched, so the call can be repeated when the output is back.
RendererResult VulkanRenderer::resume_presentation(int width, int height) {
    presentedBlank.valid = false;
    // A zero size is kept as it is: the recreation below then holds presentation until the
    // window has pixels again rather than building a 1 x 1 swapchain.
    surfaceWidth = width;
    surfaceHeight = height;
    // The logical size is raised to at least 1 x 1, unlike the surface size, so that it stays
    // usable as a divisor while the window has no pixels.
    logicalWidth = std::max(logicalWidth, 1);
    logicalHeight = std::max(logicalHeight, 1);
    VulkanWindowBackend& wb = *windowBackend;
    if (wb.surface == VK_NULL_HANDLE) {
        if (!surfaceFactory || wb.instance == VK_NULL_HANDLE)
            return {RendererResultKind::Deferred, RendererStage::Surface, VK_SUCCESS, "waiting for a surface factory"};
        wb.surface = surfaceFactory(wb.instance);
        if (wb.surface == VK_NULL_HANDLE)
            return {RendererResultKind::RetryableFailure, RendererStage::Surface, VK_ERROR_SURFACE_LOST_KHR,
                    "output is unavailable"};
    }
    presentationSuspended = false;
    // Forces a rebuild even if the extent is the same as before, which recreate_swapchain would
    // otherwise take as a reason to skip.
    swapchainRebuildRequested = true;
    if (wb.device == VK_NULL_HANDLE) return build_device_stack();
    return recreate_swapchain();
}

}  // namespace Orvek
