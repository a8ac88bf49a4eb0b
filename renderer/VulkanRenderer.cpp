// Lifecycle of a window's renderer: construction, initialisation, the ordered build of the
// device stack, the size, scale and sample-count setters, and clean-up.
#include "renderer/VulkanRenderer.hpp"

#include <algorithm>
#include <iostream>

#include "core/Debug.hpp"
#include "renderer/Font.hpp"
#include "renderer/GpuPostFxBackend.hpp"

namespace Orvek {
namespace {
// In nanoseconds, so 5 s. cleanup() applies it to two waits, one after the other, so those two can
// take up to 10 s together.
constexpr std::uint64_t FinalWaitNs = 5'000'000'000ull;
// The frame backend, the mesh upload manager and the vertex stream are all set up with this count
// in build_device_stack(), so their per-frame resources agree.
constexpr std::uint32_t FramesInFlight = 2;

// Builds the result for each failing path below. The message is taken by value and moved, so a
// literal or a copy of lastError can be passed alike.
RendererResult failure(RendererResultKind kind, RendererStage stage, VkResult result, std::string message) {
    return {kind, stage, result, std::move(message)};
}
}  // namespace

// Fills the table with the directly linked Vulkan entry points. The values are matched by
// position, so their order has to follow the struct's.
VulkanCommandDispatch VulkanCommandDispatch::loader() {
    return {vkBeginCommandBuffer,   vkEndCommandBuffer,     vkCmdBeginRenderPass, vkCmdEndRenderPass, vkCmdSetViewport,
            vkCmdSetScissor,        vkCmdSetStencilReference, vkCmdBindPipeline,  vkCmdBindDescriptorSets,
            vkCmdPushConstants,     vkCmdBindVertexBuffers, vkCmdBindIndexBuffer, vkCmdDrawIndexed,
            vkCmdDrawIndexed};
}

// Gathers the loader tables of the generation, frame, offscreen and command parts with three
// swapchain entry points used directly. These are positional too.
VulkanRendererDispatch VulkanRendererDispatch::loader() {
    return {VulkanGenerationDispatch::loader(), VulkanFrameDispatch::loader(), VulkanOffscreenDispatch::loader(),
            vkAcquireNextImageKHR, vkQueuePresentKHR, VulkanCommandDispatch::loader(), vkCreateSwapchainKHR,
            vkGetPhysicalDeviceSurfaceCapabilitiesKHR};
}

VulkanRenderer::VulkanRenderer() : VulkanRenderer(VulkanRendererDispatch::loader()) {}

// Takes the entry points as a parameter, so a caller can supply a different table from the one the
// default constructor passes. The four backends are created here, before there is any instance or
// device, because cleanup() dereferences them without a null check, even when initialize() was
// never called.
VulkanRenderer::VulkanRenderer(const VulkanRendererDispatch& entryPoints) : dispatch(entryPoints) {
    windowBackend = std::make_unique<VulkanWindowBackend>(dispatch.generation, vkDestroyDevice, vkDestroySurfaceKHR);
    frameBackend = std::make_unique<VulkanFrameBackend>(dispatch.frame);
    offscreenBackend = std::make_unique<VulkanOffscreenBackend>(dispatch.offscreen);
    postFxBackend = std::make_unique<GpuPostFxBackend>();
}

VulkanRenderer::~VulkanRenderer() { cleanup(); }

// Records the inputs, then runs build_device_stack() and sorts its outcome. Success and Deferred
// keep everything in place. A retryable failure tears down and fetches a new surface for another
// attempt, while a fatal one tears down and leaves presentationState at 3.
RendererResult VulkanRenderer::initialize(VkInstance instance, VkSurfaceKHR surface, SurfaceFactory factory, int width,
                                          int height, int requestedSamples, VkPhysicalDevice preselected,
                                          const char* policyLabel) {
    Debug::stream(Debug::Vulkan) << "[vulkan] Initializing VulkanRenderer for window " << width << "x" << height
                                 << std::endl;
    surfaceWidth = width;
    surfaceHeight = height;
    // A logical size set earlier through resize() or set_render_size() wins; the window size only
    // fills in a dimension that is still below 1.
    if (logicalWidth < 1) logicalWidth = width;
    if (logicalHeight < 1) logicalHeight = height;
    requestedMsaaSamples = requestedSamples;
    preselectedPhysicalDevice = preselected;
    deviceSelectionPolicy = policyLabel != nullptr ? policyLabel : "native";
    // Returning before the surface is stored means the backend does not take it over in this case,
    // so cleanup() will not destroy it.
    if (instance == VK_NULL_HANDLE)
        return failure(RendererResultKind::FatalFailure, RendererStage::Device, VK_ERROR_INITIALIZATION_FAILED,
                       "initialize called with a null borrowed VkInstance");
    windowBackend->instance = instance;
    windowBackend->surface = surface;
    surfaceFactory = std::move(factory);
    // Forgets the instance again, so the backend is not left with an instance but no surface.
    if (surface == VK_NULL_HANDLE) {
        windowBackend->instance = VK_NULL_HANDLE;
        return failure(RendererResultKind::FatalFailure, RendererStage::Surface, VK_ERROR_SURFACE_LOST_KHR,
                       "initialize called with a null VkSurfaceKHR");
    }
    RendererResult result = build_device_stack();
    // Deferred counts as a good outcome: instance and surface stay stored, and resize_surface()
    // finishes the build once the window has an area.
    if (result.kind == RendererResultKind::Success || result.kind == RendererResultKind::Deferred) return result;

    // cleanup() nulls the stored instance and destroys the surface, so the instance is saved
    // first. The instance itself is borrowed and is not destroyed here.
    VkInstance remembered = windowBackend->instance;
    SurfaceFactory factoryCopy = surfaceFactory;
    cleanup();
    if (result.kind == RendererResultKind::FatalFailure) {
        // Has to follow cleanup(), which resets the state to 0.
        presentationState = 3;
        return result;
    }
    presentationState = 0;
    // Without a factory there is no way to get another surface, so the backend stays empty and the
    // caller only receives the original result.
    if (remembered != VK_NULL_HANDLE && factoryCopy) {
        windowBackend->instance = remembered;
        surfaceFactory = std::move(factoryCopy);
        windowBackend->surface = surfaceFactory(remembered);
        if (windowBackend->surface == VK_NULL_HANDLE)
            return failure(RendererResultKind::RetryableFailure, RendererStage::Surface, VK_ERROR_SURFACE_LOST_KHR,
                           "failed to reacquire the surface for a later initialization retry");
    }
    return result;
}

// Builds everything that depends on the device, in dependency order: device, swapchain generation,
// frame resources, then the mesh, texture and particle parts that use them. A failing step returns
// at once and leaves the earlier ones standing; initialize() then removes them through cleanup().
RendererResult VulkanRenderer::build_device_stack() {
    // Present state left from an earlier swapchain is settled and dropped before a new one is
    // built.
    finishPresent();
    failedPresent.reset();
    presentedBlank.valid = false;
    VulkanWindowBackend& wb = *windowBackend;
    if (wb.instance == VK_NULL_HANDLE || wb.surface == VK_NULL_HANDLE)
        return failure(RendererResultKind::FatalFailure, RendererStage::Surface, VK_ERROR_SURFACE_LOST_KHR,
                       "device stack requires a valid instance and owned surface");
    // Checked before a device is created. With a 0x600 window the device stays null, which is the
    // condition resize_surface() tests to call this function again.
    if (surfaceWidth < 1 || surfaceHeight < 1)
        return failure(RendererResultKind::Deferred, RendererStage::Swapchain, VK_SUCCESS,
                       "waiting for a non-zero surface extent");
    // Prefers the specific reason in lastError and falls back to the general list of requirements
    // when it is empty.
    if (!select_physical_device())
        return failure(RendererResultKind::FatalFailure, RendererStage::Device, VK_ERROR_FEATURE_NOT_PRESENT,
                       !lastError.empty() ? lastError
                                          : "UnsupportedDevice: Vulkan 1.3, synchronization2, timeline semaphores, "
                                            "present-id and present-wait are required");
    if (!create_logical_device())
        return failure(RendererResultKind::FatalFailure, RendererStage::Device, VK_ERROR_INITIALIZATION_FAILED,
                       "failed to create the logical device");
    // The surface and queue family are tested as a pair, since a device can support Vulkan fully
    // and still be unable to present to this surface. A failed query may be retried; a clear "no"
    // is fatal.
    VkBool32 supported = VK_FALSE;
    const VkResult support =
        vkGetPhysicalDeviceSurfaceSupportKHR(wb.physicalDevice, wb.queueFamilyIndex, wb.surface, &supported);
    if (support != VK_SUCCESS)
        return failure(RendererResultKind::RetryableFailure, RendererStage::Surface, support,
                       "failed to query presentation support");
    if (supported != VK_TRUE)
        return failure(RendererResultKind::FatalFailure, RendererStage::Surface, VK_ERROR_FEATURE_NOT_PRESENT,
                       "selected device cannot present to the provided surface");
    Debug::stream(Debug::Vulkan) << "[vulkan] Surface present support confirmed" << std::endl;

    // The generation is assembled in a local and handed to the backend only afterwards, so
    // wb.current does not hold a half-built one. Both ways out move it to the backend, either to
    // discard or to commit.
    SwapchainGeneration generation(wb.generationDispatch());
    bool replaced = false;
    bool reused = false;
    RendererResult built = build_swapchain_generation(generation, nullptr, replaced, reused);
    // Only the two failure kinds stop the build; any other kind goes on to be committed.
    if (built.kind == RendererResultKind::RetryableFailure || built.kind == RendererResultKind::FatalFailure) {
        wb.discardFailedGeneration(std::move(generation), false);
        return built;
    }
    wb.commitGeneration(std::move(generation));
    // The size is read back from the committed swapchain, whose extent may differ from the surface
    // size that was asked for.
    physicalWidth = static_cast<int>(wb.current.extent.width);
    physicalHeight = static_cast<int>(wb.current.extent.height);
    // The pool outlives device recoveries, so shader handles taken before one still resolve.
    if (shaderPool)
        shaderPool->retarget(wb.device, wb.current.renderPass, wb.current.pipelineLayout, wb.current.sampleCount);
    else if (assets != nullptr)
        shaderPool = std::make_unique<vk::ShaderPool>(*assets, wb.device, wb.current.renderPass,
                                                      wb.current.pipelineLayout, wb.current.sampleCount);

    // Comes before the single-level sets and the texture pool, which are both given a reference to
    // this backend.
    const VkResult frames = frameBackend->initialize(wb.device, wb.queueFamilyIndex, FramesInFlight);
    if (frames != VK_SUCCESS) {
        std::cerr << "Failed to create frame resources. VkResult=" << frames << std::endl;
        return failure(RendererResultKind::FatalFailure, RendererStage::Frames, frames, "failed to create frame resources");
    }
    if (!create_default_texture_resources("Failed to create default texture resources"))
        return failure(RendererResultKind::FatalFailure, RendererStage::Targets, VK_ERROR_INITIALIZATION_FAILED,
                       "failed to create default texture resources");
    // Must exist before the upload manager, which receives it as a raw pointer. cleanup()
    // therefore takes the two down in the opposite order.
    meshBufferAllocator = std::make_unique<MeshBufferAllocator>();
    if (!meshBufferAllocator->initialize(wb.device, wb.physicalDevice, wb.queueFamilyIndex,
                                         MeshBufferAllocator::DefaultVertexBytes, MeshBufferAllocator::DefaultIndexBytes)) {
        std::cerr << "Failed to initialize mesh buffer allocator" << std::endl;
        return failure(RendererResultKind::FatalFailure, RendererStage::Frames, VK_ERROR_INITIALIZATION_FAILED,
                       "failed to initialize mesh allocation");
    }
    meshUploadManager = std::make_unique<MeshUploadManager>();
    if (!meshUploadManager->initialize(wb.device, wb.physicalDevice, meshBufferAllocator.get(), FramesInFlight,
                                       MeshUploadManager::DefaultVertexStaging, MeshUploadManager::DefaultIndexStaging)) {
        std::cerr << "Failed to initialize mesh upload manager" << std::endl;
        return failure(RendererResultKind::FatalFailure, RendererStage::Frames, VK_ERROR_INITIALIZATION_FAILED,
                       "failed to initialize mesh uploads");
    }
    vertexStream = std::make_unique<VertexStream>();
    if (!vertexStream->initialize(wb.device, wb.physicalDevice, FramesInFlight)) {
        std::cerr << "Failed to initialize the vertex stream" << std::endl;
        return failure(RendererResultKind::FatalFailure, RendererStage::Frames, VK_ERROR_INITIALIZATION_FAILED,
                       "failed to initialize mesh uploads");
    }
    // Without layers batches keep to one texture each: nothing fails.
    textureLayers = std::make_unique<TextureLayers>();
    if (!textureLayers->initialize(wb.device, wb.physicalDevice, defaultDescriptorSetLayout)) textureLayers.reset();
    // Optional like the layers above: on failure the pointer is reset and the build carries on, so
    // users have to expect null.
    singleLevelSets = std::make_unique<SingleLevelSets>();
    if (!singleLevelSets->initialize(wb.device, defaultDescriptorSetLayout, *frameBackend)) singleLevelSets.reset();
    if (!buildParticleBackend()) {
        std::cerr << "Failed to initialize particle backend (capacity=" << particleCapacity << ")" << std::endl;
        return failure(RendererResultKind::FatalFailure, RendererStage::Frames, VK_ERROR_INITIALIZATION_FAILED,
                       "failed to initialize particles");
    }
    // Made only when there are assets to load from and no pool exists yet. It holds on to the
    // device, queue, frame backend and descriptor pool, which is why cleanup() removes it before
    // any of those.
    if (!texturePool && assets != nullptr)
        texturePool = std::make_unique<vk::TexturePool>(*assets, wb.device, wb.physicalDevice, wb.queue, *frameBackend,
                                                        descriptorPool, defaultDescriptorSetLayout);
    if (sceneLightingEnabled) initialize_lighting_resources();
    // Set last, after each required step has succeeded. can_render() asks for exactly this value.
    presentationState = 2;
    Debug::stream(Debug::Vulkan) << "[vulkan] VulkanRenderer initialized successfully surface=" << physicalWidth << "x"
                                 << physicalHeight << " render=" << logicalWidth << "x" << logicalHeight << std::endl;
    return RendererResult::success(RendererStage::Frames);
}

// Undoes build_device_stack() and is used by both the destructor and a failed initialize(). It
// copes with a partly built stack: optional parts are tested for null, and without a device only
// the present state, draw queues, surface and instance are reset. Vulkan wants child objects
// destroyed before their device, so the device goes at the end of the block.
void VulkanRenderer::cleanup() {
    presentedBlank.valid = false;
    VulkanWindowBackend& wb = *windowBackend;
    finishPresent();
    failedPresent.reset();
    if (wb.device != VK_NULL_HANDLE) {
        if (!recoveringDevice) {
            // Waits for the last submitted frame value, so the GPU is done with the resources
            // below. A timeout or error is only reported; teardown continues regardless.
            const VkResult waited = frameBackend->wait(wb.device, frameBackend->lastSubmittedValue, FinalWaitNs);
            if (waited != VK_SUCCESS)
                std::cerr << "Warning: final renderer shutdown wait failed with result: " << waited << std::endl;
            // An out-of-date swapchain is normal while a window is closing, so it gives no
            // warning.
            const VkResult presented = wb.waitForLastPresent(FinalWaitNs);
            if (presented != VK_SUCCESS && presented != VK_ERROR_OUT_OF_DATE_KHR)
                std::cerr << "Warning: final present wait failed with result: " << presented << std::endl;
            // The driver's queue threads (started by the first submission) may still be
            // finishing what signalled the waits above; idle, they no longer touch anything
            // destroyed below. (A device loss has waited for idle already.)
            std::lock_guard<std::mutex> queue(frameBackend->queueLock());
            (void)vkDeviceWaitIdle(wb.device);
        }
        shutdownParticleBackend();
        postFxBackend->shutdown(*this);
        // The upload manager holds a pointer to the allocator and so shuts down first.
        if (meshUploadManager) meshUploadManager->shutdown();
        if (meshBufferAllocator) meshBufferAllocator->shutdown();
        meshUploadManager.reset();
        meshBufferAllocator.reset();
        vertexStream.reset();
        textureLayers.reset();
        singleLevelSets.reset();
        // The pool object is kept and only detached from the device, before the render pass and
        // pipeline layout it was using go away with wb.current. The next build_device_stack()
        // points it at the new ones.
        if (shaderPool) shaderPool->retarget(VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_SAMPLE_COUNT_1_BIT);
        wb.current.reset();
        destroy_default_texture_resources();
        fonts.clear();
        fontData.clear();
        flatNormalTexture = nullptr;
        if (texturePool) texturePool->cleanup();
        texturePool.reset();
        // Submissions are collected first, and whatever remains is discarded. Both calls need the
        // frame backend, so they come before its shutdown.
        offscreenBackend->collectSubmissions(*frameBackend, wb.device);
        if (!offscreenBackend->submissions.empty()) offscreenBackend->discardSubmissions(*frameBackend);
        offscreenBackend->destroyPassCache(*this);
        offscreenBackend->shutdown(wb.device);
        // Destroying a descriptor pool also frees the sets allocated from it, so
        // defaultDescriptorSet is just nulled.
        if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(wb.device, descriptorPool, nullptr);
        descriptorPool = VK_NULL_HANDLE;
        defaultDescriptorSet = VK_NULL_HANDLE;
        if (defaultDescriptorSetLayout != VK_NULL_HANDLE)
            vkDestroyDescriptorSetLayout(wb.device, defaultDescriptorSetLayout, nullptr);
        defaultDescriptorSetLayout = VK_NULL_HANDLE;
        frameBackend->shutdown();
        retiredGeneration.reset();
        presentationOverlayModel.reset();
        presentationSuspended = false;
        wb.destroyDevice();
    }
    // Queued draws may point at textures and pipelines that are gone now.
    pendingDraws.clear();
    scissorStack.clear();
    maskStack.clear();
    // Vulkan requires the swapchain to be gone before its surface, and needs the instance to
    // destroy the surface, hence this position. Being outside the device block, it also releases a
    // surface whose build was still deferred.
    wb.destroySurface();
    wb.instance = VK_NULL_HANDLE;
    presentationState = 0;
}

// Finishes a deferred build if instance and surface are present but no device is; otherwise only
// the swapchain is recreated. The size is stored first because build_device_stack() reads it.
void VulkanRenderer::resize_surface(int width, int height) {
    surfaceWidth = width;
    surfaceHeight = height;
    VulkanWindowBackend& wb = *windowBackend;
    if (wb.device == VK_NULL_HANDLE && wb.instance != VK_NULL_HANDLE && wb.surface != VK_NULL_HANDLE)
        (void)build_device_stack();
    else
        (void)recreate_swapchain();
}

// The logical size is clamped to at least 1, but the surface size is passed on unclamped.
// resize(0, 0) gives a 1x1 logical size and a 0x0 surface, so the zero extent is still noticed
// further down.
void VulkanRenderer::resize(int width, int height) {
    logicalWidth = std::max(width, 1);
    logicalHeight = std::max(height, 1);
    resize_surface(width, height);
}

// Changes only the logical size and leaves the swapchain alone, unlike resize(). Clamping comes
// before the comparison, so a request for 0x0 when the size is already 1x1 changes nothing.
void VulkanRenderer::set_render_size(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == logicalWidth && height == logicalHeight) return;
    logicalWidth = width;
    logicalHeight = height;
}

void VulkanRenderer::update_scale(int newBufferScale, float newFractionalScale) {
    if (newBufferScale == bufferScale && newFractionalScale == fractionalScale) return;
    bufferScale = newBufferScale;
    fractionalScale = newFractionalScale;
    Debug::stream(Debug::Vulkan) << "[vulkan] Scale updated to " << bufferScale << " (buffer) and " << fractionalScale
                                 << " (fractional)" << std::endl;
    // Fonts get a scale of at least 1, even if the stored buffer scale is 0 or negative.
    update_cached_font_scales(std::max(bufferScale, 1));
    // Before the first build there is no swapchain, so the new scales are simply kept.
    if (windowBackend->current.swapchain != VK_NULL_HANDLE) {
        Debug::stream(Debug::Vulkan) << "[vulkan] Scale changed, triggering swapchain recreation..." << std::endl;
        (void)recreate_swapchain();
    }
}

// Does not rebuild anything itself. With 1 sample active, asking for 4 stores 4 as the request and
// raises the rebuild flag, while the current generation keeps its 1 sample for now.
void VulkanRenderer::set_msaa_sample_count(VkSampleCountFlagBits samples) {
    if (windowBackend->current.sampleCount == samples) return;
    requestedMsaaSamples = static_cast<int>(samples);
    swapchainRebuildRequested = true;
    Debug::stream(Debug::Vulkan) << "[vulkan] MSAA sample count set to " << static_cast<int>(samples) << std::endl;
}

// The state alone is not enough: it can be 2 while a zero extent is held or the swapchain is
// missing, so each is tested separately.
bool VulkanRenderer::can_render() const {
    return presentationState == 2 && !zeroExtentHeld && windowBackend->device != VK_NULL_HANDLE &&
           windowBackend->current.swapchain != VK_NULL_HANDLE;
}

// Ignored once a device exists, because build_device_stack() reads the flag when it decides
// whether to create the lighting resources. To change it, call this before initialize() or after
// cleanup().
void VulkanRenderer::set_scene_lighting_enabled(bool enabled) {
    if (windowBackend->device == VK_NULL_HANDLE) sceneLightingEnabled = enabled;
}

}  // namespace Orvek
