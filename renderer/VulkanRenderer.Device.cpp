// Instance creation, device selection (kept on one GPU for the renderer's life), the logical
// device with its one queue, device-loss recovery and memory types.
#include <iostream>
#include <stdexcept>

#include "core/Debug.hpp"
#include "renderer/PresentWaitFallback.hpp"
#include "renderer/VulkanDeviceSelection.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {

// Builds the instance from VK_KHR_surface plus the names in `extensions`, with `next` passed
// through as the head of the create-info chain. Failure is reported by returning VK_NULL_HANDLE,
// not by throwing, so the result needs a check before use. The strings behind `extensions` are
// only borrowed and must stay alive for the length of the call.
VkInstance VulkanRenderer::create_default_instance(const std::vector<const char*>& extensions, const void* next) {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "Orvek Vulkan Renderer";
    app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    app.pEngineName = "Orvek";
    app.engineVersion = VK_MAKE_VERSION(0, 2, 2);
    app.apiVersion = VK_API_VERSION_1_3;
    std::vector<const char*> names{"VK_KHR_surface"};
    names.insert(names.end(), extensions.begin(), extensions.end());
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pNext = next;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<std::uint32_t>(names.size());
    info.ppEnabledExtensionNames = names.data();
    // On drivers without present wait, the program's own layer stands in for it.
    const char* const fallbackLayer = presentWaitFallbackLayer();
    if (fallbackLayer != nullptr) {
        info.enabledLayerCount = 1;
        // Vulkan expects an array of names, and the address of this one local pointer serves as an
        // array of length one. It therefore has to stay in scope for `vkCreateInstance` below.
        info.ppEnabledLayerNames = &fallbackLayer;
    }
    VkInstance instance = VK_NULL_HANDLE;
    VkResult result = vkCreateInstance(&info, nullptr, &instance);
    // Only a missing layer earns a second attempt, and only if one was requested; any other error
    // goes straight to the failure report, since the same call would fail again.
    if (result == VK_ERROR_LAYER_NOT_PRESENT && info.enabledLayerCount > 0) {
        // A layer folder without a loadable library: without it, device selection says
        // what the driver lacks.
        info.enabledLayerCount = 0;
        info.ppEnabledLayerNames = nullptr;
        result = vkCreateInstance(&info, nullptr, &instance);
    }
    if (result != VK_SUCCESS) {
        std::cerr << "Failed to create Vulkan instance. VkResult=" << result << std::endl;
        return VK_NULL_HANDLE;
    }
    return instance;
}

// Picks the GPU by the strongest claim available: the UUID stored by an earlier success, then a
// preselected handle, then the preferred candidate. On failure `lastError` holds the reason and
// `windowBackend->physicalDevice` is left untouched. The instance and surface must already be set,
// as the candidates are enumerated against both.
bool VulkanRenderer::select_physical_device() {
    lastError.clear();
    VulkanWindowBackend& wb = *windowBackend;
    const std::vector<VulkanDeviceCandidate> candidates =
        enumerateVulkanDeviceCandidates(wb.instance, wb.surface, particleCapacity, VK_NULL_HANDLE, false);
    const VulkanDeviceCandidate* candidate = nullptr;
    // A stored UUID never falls through to the other two choices. If that GPU has gone, selection
    // fails even when another suitable one is present.
    if (selectedDeviceUuid) {
        candidate = findVulkanDeviceCandidateByUuid(candidates, *selectedDeviceUuid);
        if (candidate == nullptr) {
            logVulkanDeviceCandidates(candidates, "recovery-uuid", nullptr);
            std::cerr << "Previously selected Vulkan device is no longer available; refusing to switch GPUs" << std::endl;
            lastError = "previously selected Vulkan device UUID is no longer available; recovery will not switch GPUs";
            return false;
        }
    } else if (preselectedPhysicalDevice != VK_NULL_HANDLE) {
        // Without a match `candidate` stays null and selection fails below; the preferred device
        // is not tried in its place.
        for (const VulkanDeviceCandidate& c : candidates) {
            if (c.physicalDevice == preselectedPhysicalDevice) {
                candidate = &c;
                break;
            }
        }
    } else {
        candidate = preferredVulkanDeviceCandidate(candidates);
    }
    // Being found is not enough: a device matched by UUID or handle can still be unsuitable, and
    // that case gets its own error text below.
    if (candidate != nullptr && candidate->suitable) {
        wb.physicalDevice = candidate->physicalDevice;
        // From here on the UUID decides. The preselected handle is cleared because it has done its
        // work, and later calls take the first branch.
        selectedDeviceUuid = candidate->deviceUuid();
        preselectedPhysicalDevice = VK_NULL_HANDLE;
        logVulkanDeviceCandidates(candidates, recoveringDevice ? "recovery-uuid" : deviceSelectionPolicy.c_str(),
                                  candidate);
        return true;
    }
    logVulkanDeviceCandidates(candidates, deviceSelectionPolicy.c_str(), candidate);
    std::cerr << "Failed to find a suitable GPU!" << std::endl;
    lastError = candidate != nullptr ? "selected Vulkan device is unsuitable" : "no suitable Vulkan device is available";
    return false;
}

// Creates the device with a single queue and loads the present-wait entry point. Needs the
// physical device and surface already stored in `windowBackend`. The device, queue and family
// index are written there only after `vkCreateDevice` succeeds, so earlier failures leave them as
// they were.
bool VulkanRenderer::create_logical_device() {
    VulkanWindowBackend& wb = *windowBackend;
    std::uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(wb.physicalDevice, &count, nullptr);
    if (count == 0) return false;
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(wb.physicalDevice, &count, families.data());
    // An out-of-range index marks "none found", because 0 is a valid family.
    std::uint32_t chosen = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < count; ++i) {
        const VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        // Both bits must be in the same family, as one queue does all the work. With family 0
        // compute only, family 1 graphics and compute but unable to present, and family 2 able to
        // do all three, the loop settles on 2.
        if ((families[i].queueFlags & needed) != needed || families[i].queueCount == 0) continue;
        VkBool32 present = VK_FALSE;
        if (vkGetPhysicalDeviceSurfaceSupportKHR(wb.physicalDevice, i, wb.surface, &present) == VK_SUCCESS &&
            present == VK_TRUE) {
            chosen = i;
            break;
        }
    }
    if (chosen == 0xFFFFFFFFu) return false;

    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueFamilyIndex = chosen;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;

    // The feature structs are linked back to front, giving features12, features13, presentId,
    // presentWait. All are locals read through pointers, so they must outlive `vkCreateDevice`,
    // which fails if the driver lacks a requested feature.
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    presentWait.presentWait = VK_TRUE;
    VkPhysicalDevicePresentIdFeaturesKHR presentId{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    presentId.presentId = VK_TRUE;
    presentId.pNext = &presentWait;
    VkPhysicalDeviceVulkan13Features features13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    features13.synchronization2 = VK_TRUE;
    features13.pNext = &presentId;
    VkPhysicalDeviceVulkan12Features features12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    features12.timelineSemaphore = VK_TRUE;
    features12.pNext = &features13;
    // Left all zero: no optional core 1.0 feature is enabled, so code relying on one must switch
    // it on here first.
    VkPhysicalDeviceFeatures core{};

    VkDeviceCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    info.pNext = &features12;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queueInfo;
    info.enabledExtensionCount = static_cast<std::uint32_t>(deviceExtensions.size());
    info.ppEnabledExtensionNames = deviceExtensions.data();
    info.pEnabledFeatures = &core;
    VkDevice device = VK_NULL_HANDLE;
    if (vkCreateDevice(wb.physicalDevice, &info, nullptr, &device) != VK_SUCCESS) {
        std::cerr << "Failed to create logical device!" << std::endl;
        return false;
    }
    wb.device = device;
    vkGetDeviceQueue(device, chosen, 0, &wb.queue);
    wb.queueFamilyIndex = chosen;
    wb.waitForPresent = reinterpret_cast<PFN_vkWaitForPresentKHR>(vkGetDeviceProcAddr(device, "vkWaitForPresentKHR"));
    if (wb.waitForPresent == nullptr) {
        // The handle is kept across `destroyDevice` and put back, so a failure here still leaves
        // the selected GPU in place.
        const VkPhysicalDevice keep = wb.physicalDevice;
        wb.destroyDevice();
        wb.physicalDevice = keep;
        return false;
    }
    return true;
}

// Tears everything down and rebuilds it on the same instance with a fresh surface from the
// factory. The result's kind tells the caller how to go on: success, retry, deferred or fatal.
RendererResult VulkanRenderer::handle_device_lost() {
    presentedBlank.valid = false;
    // Refuses nested recovery: a loss reported while the stack is being rebuilt returns here
    // instead of starting a second teardown.
    if (recoveringDevice)
        return {RendererResultKind::RetryableFailure, RendererStage::Recovery, VK_ERROR_DEVICE_LOST,
                "device recovery is already in progress"};
    recoveringDevice = true;
    std::cerr << "Vulkan device lost detected. Attempting recovery..." << std::endl;
    // Instance and factory are copied out before `cleanup`, because the rebuild needs both
    // afterwards.
    const VkInstance instance = windowBackend->instance;
    SurfaceFactory factory = surfaceFactory;
    const bool possible = instance != VK_NULL_HANDLE && static_cast<bool>(factory);
    // A lost device answers this at once; a device that only reported a loss (a failed call
    // that did not take the device with it) finishes its work first, so nothing destroyed
    // below is still in use.
    finishPresent();
    if (windowBackend->device != VK_NULL_HANDLE) {
        // Vulkan requires that no other thread uses the device's queues during `vkDeviceWaitIdle`,
        // hence the queue lock. The braces release it before `cleanup` runs.
        std::lock_guard<std::mutex> queue(frameBackend->queueLock());
        (void)vkDeviceWaitIdle(windowBackend->device);
    }
    cleanup();
    if (!possible) {
        recoveringDevice = false;
        presentationState = 3;
        return {RendererResultKind::FatalFailure, RendererStage::Recovery, VK_ERROR_DEVICE_LOST,
                "device loss is unrecoverable without a borrowed instance and SurfaceFactory"};
    }
    windowBackend->instance = instance;
    surfaceFactory = std::move(factory);
    windowBackend->surface = surfaceFactory(instance);
    if (windowBackend->surface == VK_NULL_HANDLE) {
        recoveringDevice = false;
        return {RendererResultKind::RetryableFailure, RendererStage::Recovery, VK_ERROR_SURFACE_LOST_KHR,
                "SurfaceFactory returned a null surface during recovery"};
    }
    // `recoveringDevice` stays true until this returns, which keeps the guard at the top active
    // for the whole rebuild.
    RendererResult rebuilt = build_device_stack();
    recoveringDevice = false;
    if (rebuilt.kind == RendererResultKind::Success) {
        frameBackend->currentFrame = 0;
        std::cerr << "Vulkan device recovery completed." << std::endl;
        return {RendererResultKind::Success, RendererStage::Recovery, VK_SUCCESS, {}};
    }
    // A deferred build keeps what it has made so far; the other failures are cleared away so that
    // a later attempt starts from nothing.
    if (rebuilt.kind != RendererResultKind::Deferred) cleanup();
    if (rebuilt.kind == RendererResultKind::RetryableFailure) {
        // Keep the borrowed instance (the factory survives `cleanup`): without a surface the
        // next `render` resumes presentation, which builds the device stack again.
        windowBackend->instance = instance;
    }
    // Only the stage is overwritten; kind, result code and message still describe what went wrong
    // in the build.
    rebuilt.stage = RendererStage::Recovery;
    return rebuilt;
}

// Throws std::runtime_error when nothing matches, so a returned value is a usable index and there
// is no sentinel to test for. A physical device must have been selected first.
std::uint32_t VulkanRenderer::find_memory_type(std::uint32_t typeBits, std::uint32_t properties) {
    Debug::stream(Debug::Vulkan) << "[vulkan] Finding memory type..." << std::endl;
    const std::optional<std::uint32_t> found = lowestMemoryType(windowBackend->physicalDevice, typeBits, properties);
    if (!found) throw std::runtime_error("Failed to find suitable memory type!");
    return *found;
}

}  // namespace Orvek
