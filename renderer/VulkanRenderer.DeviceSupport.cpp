// Questions the renderer asks of the physical device and the surface: surface format,
// present mode, extent, required extensions and features, usable sample counts.
#include <algorithm>
#include <cstring>
#include <iostream>
#include <set>
#include <string>

#include "core/Debug.hpp"
#include "renderer/VulkanDeviceSelection.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {

// Each preference gets its own pass over the whole list, so the order of the passes outranks the
// driver's order. If the driver lists R8G8B8A8_UNORM first and B8G8R8A8_UNORM with SRGB_NONLINEAR
// second, the second is returned. An empty list gives VK_FORMAT_UNDEFINED, which the caller has to
// treat as failure.
VkSurfaceFormatKHR VulkanRenderer::choose_swap_surface_format(const std::vector<VkSurfaceFormatKHR>& formats) const {
    if (formats.empty()) {
        std::cerr << "No available surface formats provided to choose_swap_surface_format" << std::endl;
        return {VK_FORMAT_UNDEFINED, static_cast<VkColorSpaceKHR>(0)};
    }
    std::ostream& out = Debug::stream(Debug::Vulkan);
    out << "[vulkan] Available surface formats:" << std::endl;
    for (const VkSurfaceFormatKHR& f : formats)
        out << "[vulkan] Format: " << f.format << ", ColorSpace: " << f.colorSpace << std::endl;
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_SRGB && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            out << "[vulkan] Selected format: B8G8R8A8_SRGB with SRGB_NONLINEAR" << std::endl;
            return f;
        }
    }
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_B8G8R8A8_UNORM && f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR) {
            out << "[vulkan] Selected format: B8G8R8A8_UNORM with SRGB_NONLINEAR (sRGB unavailable)" << std::endl;
            return f;
        }
    }
    // The three formats rank equally here, so the driver's order decides between them, and
    // whatever colour space comes with the entry is returned along with it.
    for (const VkSurfaceFormatKHR& f : formats) {
        if (f.format == VK_FORMAT_R8G8B8A8_SRGB || f.format == VK_FORMAT_A8B8G8R8_UNORM_PACK32 ||
            f.format == VK_FORMAT_R8G8B8A8_UNORM) {
            out << "[vulkan] Selected format with alpha: " << f.format << std::endl;
            return f;
        }
    }
    out << "[vulkan] Falling back to first available format: " << formats.front().format << std::endl;
    return formats.front();
}

// FIFO needs no search, because Vulkan requires every presentable surface to support it. An empty
// list therefore also gives FIFO.
VkPresentModeKHR VulkanRenderer::choose_swap_present_mode(const std::vector<VkPresentModeKHR>& modes) const {
    return std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end() ? VK_PRESENT_MODE_MAILBOX_KHR
                                                                                            : VK_PRESENT_MODE_FIFO_KHR;
}

// Works out the size in pixels as logical size times buffer scale, then clamps each side to the
// surface limits. A 1280x720 window at scale 2 asks for 2560x1440; with a maximum of 1920x1080 it
// gets 1920x1080. The driver's current extent is logged but plays no part in the result.
VkExtent2D VulkanRenderer::choose_swap_extent(const VkSurfaceCapabilitiesKHR& capabilities) const {
    std::ostream& out = Debug::stream(Debug::Vulkan);
    out << "[vulkan] Choosing swap extent:" << std::endl
        << "[vulkan] Current extent (driver): " << capabilities.currentExtent.width << "x"
        << capabilities.currentExtent.height << std::endl
        << "[vulkan] Desired extent (logical): " << surfaceWidth << "x" << surfaceHeight << std::endl
        << "[vulkan] Buffer scale: " << bufferScale << std::endl;
    // The product is formed in 64 bits so that two large ints cannot wrap before the clamp. Scales
    // below 1 count as 1.
    const std::uint64_t scale = static_cast<std::uint64_t>(std::max(1, bufferScale));
    const auto clampSide = [](std::uint64_t value, std::uint32_t low, std::uint32_t high) {
        if (value < low) return low;
        if (value > high) return high;
        return static_cast<std::uint32_t>(value);
    };
    // Zero or negative sides are raised to 1 before scaling. The clamp has the last word, though:
    // a surface whose maximum is 0 still gives 0.
    VkExtent2D extent{
        clampSide(scale * static_cast<std::uint64_t>(std::max(1, surfaceWidth)), capabilities.minImageExtent.width,
                  capabilities.maxImageExtent.width),
        clampSide(scale * static_cast<std::uint64_t>(std::max(1, surfaceHeight)), capabilities.minImageExtent.height,
                  capabilities.maxImageExtent.height)};
    out << "[vulkan] Final extent: " << extent.width << "x" << extent.height << std::endl;
    return extent;
}

// Strikes each offered name from the set of required ones; whatever remains is missing. Erasing a
// name that was never required does nothing, and an empty requirement list passes on any device.
bool VulkanRenderer::check_device_extension_support(VkPhysicalDevice device) const {
    std::uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> offered(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, offered.data());
    // The second call writes back how many entries it really filled, so the list is trimmed to
    // drop blank ones.
    offered.resize(count);
    std::set<std::string> required(deviceExtensions.begin(), deviceExtensions.end());
    for (const VkExtensionProperties& e : offered) required.erase(e.extensionName);
    return required.empty();
}

bool VulkanRenderer::is_device_suitable(VkPhysicalDevice device) const {
    // One description and one rule set for both questions, without the surface checks.
    VulkanDeviceCandidate candidate;
    candidate.physicalDevice = device;
    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    vkGetPhysicalDeviceProperties2(device, &properties);
    candidate.properties = properties.properties;
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // One query fills the whole chain: core, 1.2, 1.3, present id, present wait. The links point
    // into `candidate` itself, so it must stay where it is until the call returns.
    features.pNext = &candidate.vulkan12Features;
    candidate.vulkan12Features.pNext = &candidate.vulkan13Features;
    candidate.vulkan13Features.pNext = &candidate.presentIdFeatures;
    candidate.presentIdFeatures.pNext = &candidate.presentWaitFeatures;
    vkGetPhysicalDeviceFeatures2(device, &features);
    std::uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr);
    candidate.extensions.resize(count);
    vkEnumerateDeviceExtensionProperties(device, nullptr, &count, candidate.extensions.data());
    candidate.extensions.resize(count);
    std::uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &familyCount, families.data());
    // The index is stored beside the properties, since Vulkan identifies a family by its position
    // in this list. No surface is queried here, so the last value is a fixed false.
    for (std::uint32_t i = 0; i < familyCount; ++i) candidate.queueFamilies.push_back({i, families[i], false});
    applyVulkanDeviceRules(candidate, particleCapacity, VK_NULL_HANDLE, true);
    return candidate.suitable;
}

// Only counts supported for both colour and depth attachments qualify. With colour counts 1, 2, 4,
// 8 (mask 0xF) and depth counts 1, 2, 4 (mask 0x7), the common mask is 0x7 and the result is 4. A
// physical device must already be selected.
VkSampleCountFlagBits VulkanRenderer::get_max_usable_sample_count() const {
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(windowBackend->physicalDevice, &properties);
    const VkSampleCountFlags counts =
        properties.limits.framebufferColorSampleCounts & properties.limits.framebufferDepthSampleCounts;
    // Runs from high to low, so the first bit found is the largest common count.
    for (VkSampleCountFlagBits bits : {VK_SAMPLE_COUNT_64_BIT, VK_SAMPLE_COUNT_32_BIT, VK_SAMPLE_COUNT_16_BIT,
                                       VK_SAMPLE_COUNT_8_BIT, VK_SAMPLE_COUNT_4_BIT, VK_SAMPLE_COUNT_2_BIT})
        if ((counts & bits) != 0) return bits;
    return VK_SAMPLE_COUNT_1_BIT;
}

// Returns 0 while no physical device is selected, so callers must read 0 as "not known yet" and
// not as a limit to clamp to.
std::uint32_t VulkanRenderer::max_image_dimension() const {
    if (!windowBackend || windowBackend->physicalDevice == VK_NULL_HANDLE) return 0;
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(windowBackend->physicalDevice, &properties);
    return properties.limits.maxImageDimension2D;
}

// Asks the Vulkan loader, not a device, so it can run before any instance exists. With no layers
// installed the list is empty and the answer is false.
bool VulkanRenderer::check_validation_layer_support() {
    std::uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    layers.resize(count);
    return std::any_of(layers.begin(), layers.end(), [](const VkLayerProperties& layer) {
        return std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;
    });
}

}  // namespace Orvek
