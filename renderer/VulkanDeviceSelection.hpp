#pragma once
// Device candidates: every physical device of an instance described once, tested against
// the renderer's fixed requirements (each failed rule is a coded rejection), ranked, found
// again by id or device UUID, and logged on the "vulkan" channel.
//
// The Vulkan queries go through `VulkanSelectionDispatch`, so rule tests can describe fake
// devices; `loader()` gives the real entry points.
//
// Threads: stateless apart from the atomic enumeration serial; callable on any thread.
// Candidates belong to the caller.
#include <array>
#include <cstdint>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace Orvek {

struct VulkanQueueFamilyCandidate {
    std::uint32_t index = 0;
    VkQueueFamilyProperties properties{};
    bool presentationSupport = false;
};

struct VulkanDeviceRejection {
    std::string code;
    std::string message;
};

struct VulkanDeviceCandidate {
    std::string id;
    std::uint32_t index = 0;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceDriverProperties driverProperties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceIDProperties idProperties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
    VkPhysicalDeviceFeatures features{};
    VkPhysicalDeviceVulkan11Features vulkan11Features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
    VkPhysicalDeviceVulkan12Features vulkan12Features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceVulkan13Features vulkan13Features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceMemoryProperties memoryProperties{};
    std::vector<VkExtensionProperties> extensions;
    std::vector<VulkanQueueFamilyCandidate> queueFamilies;
    std::vector<VkSurfaceFormatKHR> surfaceFormats;
    std::vector<VkPresentModeKHR> presentModes;
    bool suitable = false;
    std::vector<VulkanDeviceRejection> rejections;

    VkDeviceSize largestDeviceLocalHeap() const;
    std::array<std::uint8_t, VK_UUID_SIZE> deviceUuid() const;
};

// The device extensions every candidate must offer and the renderer enables, in this order.
inline constexpr std::array<const char*, 3> requiredExtensions{"VK_KHR_swapchain", "VK_KHR_present_id",
                                                               "VK_KHR_present_wait"};

struct VulkanSelectionDispatch {
    PFN_vkEnumeratePhysicalDevices enumeratePhysicalDevices = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 getProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 getFeatures2 = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties getMemoryProperties = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerateExtensions = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties getQueueFamilies = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceSupportKHR getSurfaceSupport = nullptr;
    PFN_vkGetPhysicalDeviceSurfaceFormatsKHR getSurfaceFormats = nullptr;
    PFN_vkGetPhysicalDeviceSurfacePresentModesKHR getPresentModes = nullptr;

    static VulkanSelectionDispatch loader();
};

std::vector<VulkanDeviceCandidate> enumerateVulkanDeviceCandidates(VkInstance instance, VkSurfaceKHR surface,
                                                                   std::uint32_t particleCapacity,
                                                                   VkPhysicalDevice rawOutputDevice,
                                                                   bool skipPresentationChecks);
std::vector<VulkanDeviceCandidate> enumerateVulkanDeviceCandidates(const VulkanSelectionDispatch& dispatch,
                                                                   VkInstance instance, VkSurfaceKHR surface,
                                                                   std::uint32_t particleCapacity,
                                                                   VkPhysicalDevice rawOutputDevice,
                                                                   bool skipPresentationChecks);
// Tests every rule in order and sets `rejections` and `suitable`.
void applyVulkanDeviceRules(VulkanDeviceCandidate& candidate, std::uint32_t particleCapacity,
                            VkPhysicalDevice rawOutputDevice, bool skipPresentationChecks);

const VulkanDeviceCandidate* preferredVulkanDeviceCandidate(const std::vector<VulkanDeviceCandidate>& candidates);
const VulkanDeviceCandidate* findVulkanDeviceCandidate(const std::vector<VulkanDeviceCandidate>& candidates,
                                                       const std::string& id);
const VulkanDeviceCandidate* findVulkanDeviceCandidateByUuid(const std::vector<VulkanDeviceCandidate>& candidates,
                                                             const std::array<std::uint8_t, VK_UUID_SIZE>& uuid);
void logVulkanDeviceCandidates(const std::vector<VulkanDeviceCandidate>& candidates, const char* policyLabel,
                               const VulkanDeviceCandidate* selected);
std::string vulkanUuidHex(const std::uint8_t* bytes, std::size_t count);
const char* vulkanDeviceTypeName(VkPhysicalDeviceType type);

}  // namespace Orvek
