/*
 * Lists the GPUs of a Vulkan instance, decides which of them the renderer can run on and picks the
 * best. Each enumeration first gathers all the facts about a device into a candidate, then applies
 * the rules to those facts without asking Vulkan again. Devices that fail stay in the list with
 * their reasons, so they can be logged or found by id or UUID. The lookups return pointers into
 * the caller's vector, which hold only as long as that vector is left unchanged.
 */
#include "renderer/VulkanDeviceSelection.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string_view>

#include "core/Debug.hpp"

namespace Orvek {
namespace {

// Numbers the enumerations of this process, so that ids from two lists differ even for the same
// GPU. Atomic, so concurrent enumerations get different numbers.
std::atomic<std::uint64_t> nextRequestId{1};

// Adds a reason and lets the rules go on, so one candidate can collect several. `suitable` is
// settled at the end of the rules.
void reject(VulkanDeviceCandidate& candidate, const char* code, std::string message) {
    candidate.rejections.push_back({code, std::move(message)});
}

// Rank by device type, lowest first. A type not named here ranks 3, still ahead of a CPU
// implementation at 4.
int typeOrder(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 1;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 4;
        default: return 3;
    }
}

// What the particle programs need: their compute stage binds eight storage buffers and
// their set nine, and the compute program runs work groups of 256 x 1 x 1.
bool limitsSatisfied(const VkPhysicalDeviceLimits& limits, std::uint32_t capacity) {
    // Worked out in 64 bits, so a huge capacity fails the test instead of wrapping to a small
    // number that passes. The larger product decides: a capacity of 10,000 needs a range of
    // 2,880,000 bytes, and one of 20,000,000 needs 5,760,000,000, more than the 32-bit limit can
    // state.
    const std::uint64_t storageRange = std::max<std::uint64_t>(176ull * capacity, 288ull * capacity);
    return limits.maxStorageBufferRange >= storageRange && limits.maxPerStageDescriptorStorageBuffers >= 8 &&
           limits.maxDescriptorSetStorageBuffers >= 9 && limits.maxPerStageDescriptorSamplers != 0 &&
           limits.maxImageDimension2D >= 1024 && limits.maxImageArrayLayers >= 8 &&
           limits.maxComputeWorkGroupSize[0] >= 256 && limits.maxComputeWorkGroupInvocations >= 256 &&
           limits.maxComputeWorkGroupCount[0] >= 1;
}

// Gathers what the rules and the ranking read, and judges nothing itself. `index`, `id` and
// `suitable` are filled in by the later steps.
VulkanDeviceCandidate describe(const VulkanSelectionDispatch& vk, VkPhysicalDevice device, VkSurfaceKHR surface,
                               VkPhysicalDevice rawOutputDevice) {
    VulkanDeviceCandidate candidate;
    candidate.physicalDevice = device;

    VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    // One query fills the core, id and driver properties, each struct pointing to the next inside
    // this candidate.
    properties.pNext = &candidate.idProperties;
    candidate.idProperties.pNext = &candidate.driverProperties;
    vk.getProperties2(device, &properties);
    candidate.properties = properties.properties;
    // The links point into this local object, which is returned by value and later moved into a
    // vector. Left in place, they would point at the old location.
    candidate.idProperties.pNext = nullptr;
    candidate.driverProperties.pNext = nullptr;

    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // The same chaining for features: 1.1, 1.2, 1.3, present id, then present wait. A struct left
    // out of the chain would not be filled, and the rules would judge its initial values.
    features.pNext = &candidate.vulkan11Features;
    candidate.vulkan11Features.pNext = &candidate.vulkan12Features;
    candidate.vulkan12Features.pNext = &candidate.vulkan13Features;
    candidate.vulkan13Features.pNext = &candidate.presentIdFeatures;
    candidate.presentIdFeatures.pNext = &candidate.presentWaitFeatures;
    vk.getFeatures2(device, &features);
    candidate.features = features.features;
    // Unlinked for the same reason as the properties: the candidate is about to change its
    // address.
    candidate.vulkan11Features.pNext = nullptr;
    candidate.vulkan12Features.pNext = nullptr;
    candidate.vulkan13Features.pNext = nullptr;
    candidate.presentIdFeatures.pNext = nullptr;
    candidate.presentWaitFeatures.pNext = nullptr;

    vk.getMemoryProperties(device, &candidate.memoryProperties);

    // The first call asks for the count and the second fills the array. The second resize drops
    // entries that were not written, should the count have fallen in between.
    std::uint32_t count = 0;
    vk.enumerateExtensions(device, nullptr, &count, nullptr);
    candidate.extensions.resize(count);
    vk.enumerateExtensions(device, nullptr, &count, candidate.extensions.data());
    candidate.extensions.resize(count);

    std::uint32_t familyCount = 0;
    vk.getQueueFamilies(device, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vk.getQueueFamilies(device, &familyCount, families.data());
    families.resize(familyCount);
    // The surface is asked about when there is one and, for a raw output, on the GPU that owns it
    // alone. Elsewhere no family is marked as able to present and both surface lists stay empty,
    // which the presentation rules reject unless they are skipped.
    const bool surfaceApplies = surface != VK_NULL_HANDLE && (rawOutputDevice == VK_NULL_HANDLE || rawOutputDevice == device);
    for (std::uint32_t i = 0; i < familyCount; ++i) {
        // Starts as false, so a family that is not asked about counts as unable to present.
        VkBool32 supported = VK_FALSE;
        if (surfaceApplies) vk.getSurfaceSupport(device, i, surface, &supported);
        candidate.queueFamilies.push_back({i, families[i], supported == VK_TRUE});
    }

    if (surfaceApplies) {
        std::uint32_t formatCount = 0;
        // If the count cannot be read the list stays empty, and the rules then report it as a
        // surface without formats. The modes below work alike.
        if (vk.getSurfaceFormats(device, surface, &formatCount, nullptr) == VK_SUCCESS) {
            candidate.surfaceFormats.resize(formatCount);
            vk.getSurfaceFormats(device, surface, &formatCount, candidate.surfaceFormats.data());
            candidate.surfaceFormats.resize(formatCount);
        }
        std::uint32_t modeCount = 0;
        if (vk.getPresentModes(device, surface, &modeCount, nullptr) == VK_SUCCESS) {
            candidate.presentModes.resize(modeCount);
            vk.getPresentModes(device, surface, &modeCount, candidate.presentModes.data());
            candidate.presentModes.resize(modeCount);
        }
    }
    return candidate;
}

}  // namespace

// The largest single heap, not the sum: device-local heaps of 8 GiB and 256 MiB give 8 GiB.
// Returns 0 when no heap is device-local.
VkDeviceSize VulkanDeviceCandidate::largestDeviceLocalHeap() const {
    VkDeviceSize largest = 0;
    // Keeps the loop inside the fixed-size heap array whatever count was reported.
    const std::uint32_t heaps = std::min<std::uint32_t>(memoryProperties.memoryHeapCount, VK_MAX_MEMORY_HEAPS);
    for (std::uint32_t i = 0; i < heaps; ++i) {
        const VkMemoryHeap& heap = memoryProperties.memoryHeaps[i];
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0) largest = std::max(largest, heap.size);
    }
    return largest;
}

// Copies the C array into a `std::array`, which can be compared by value with `==`.
std::array<std::uint8_t, VK_UUID_SIZE> VulkanDeviceCandidate::deviceUuid() const {
    std::array<std::uint8_t, VK_UUID_SIZE> uuid{};
    std::memcpy(uuid.data(), idProperties.deviceUUID, VK_UUID_SIZE);
    return uuid;
}

// The table is filled by position, so the order here must follow the members of the struct.
// Callers who pass a table of their own replace every Vulkan call made during enumeration.
VulkanSelectionDispatch VulkanSelectionDispatch::loader() {
    return {vkEnumeratePhysicalDevices,         vkGetPhysicalDeviceProperties2,
            vkGetPhysicalDeviceFeatures2,       vkGetPhysicalDeviceMemoryProperties,
            vkEnumerateDeviceExtensionProperties, vkGetPhysicalDeviceQueueFamilyProperties,
            vkGetPhysicalDeviceSurfaceSupportKHR, vkGetPhysicalDeviceSurfaceFormatsKHR,
            vkGetPhysicalDeviceSurfacePresentModesKHR};
}

// Runs every rule even after one has failed, so the log shows all that is wrong with a device at
// once. Reads the gathered facts alone and clears earlier reasons first, so it can be run again on
// a candidate with other settings.
void applyVulkanDeviceRules(VulkanDeviceCandidate& candidate, std::uint32_t particleCapacity,
                            VkPhysicalDevice rawOutputDevice, bool skipPresentationChecks) {
    candidate.rejections.clear();
    // The version is packed with the major number above the minor and the patch lowest, so a plain
    // comparison works: 1.3.0 passes and any 1.2 patch fails.
    if (candidate.properties.apiVersion < VK_API_VERSION_1_3) reject(candidate, "api-version", "Vulkan 1.3 is required");
    if (candidate.vulkan12Features.timelineSemaphore == VK_FALSE)
        reject(candidate, "timeline-semaphore", "timelineSemaphore is required");
    if (candidate.vulkan13Features.synchronization2 == VK_FALSE)
        reject(candidate, "synchronization2", "synchronization2 is required");
    if (candidate.presentIdFeatures.presentId == VK_FALSE)
        reject(candidate, "present-id", "VK_KHR_present_id and its feature are required");
    if (candidate.presentWaitFeatures.presentWait == VK_FALSE)
        reject(candidate, "present-wait", "VK_KHR_present_wait and its feature are required");

    // Starts from all required names and strikes out those the device has; what is left is
    // missing. Being a set, it reports each name once and in sorted order.
    std::set<std::string> missing(requiredExtensions.begin(), requiredExtensions.end());
    for (const VkExtensionProperties& extension : candidate.extensions) {
        // The length is bounded by the array, so a name without a NUL is not read past its end.
        missing.erase(std::string(extension.extensionName, strnlen(extension.extensionName, VK_MAX_EXTENSION_NAME_SIZE)));
    }
    for (const std::string& name : missing) reject(candidate, "required-extension", "Missing required extension " + name);

    // A null handle means that no raw output is in use, and any GPU will do.
    if (rawOutputDevice != VK_NULL_HANDLE && rawOutputDevice != candidate.physicalDevice)
        reject(candidate, "output-mismatch", "The raw output belongs to a different GPU");

    // A single family must do it all: graphics on one family and compute on another does not
    // qualify. Comparing the masked flags with `needed` asks for both bits, where a test for
    // non-zero would accept either.
    const bool familyQualifies =
        std::any_of(candidate.queueFamilies.begin(), candidate.queueFamilies.end(), [&](const auto& family) {
            const VkQueueFlags needed = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
            return family.properties.queueCount != 0 && (family.properties.queueFlags & needed) == needed &&
                   (skipPresentationChecks || family.presentationSupport);
        });
    if (!familyQualifies)
        reject(candidate, "queue-family", "No graphics+compute queue family can present to this surface");
    if (!skipPresentationChecks && candidate.surfaceFormats.empty())
        reject(candidate, "surface-formats", "The surface exposes no usable formats");
    if (!skipPresentationChecks && candidate.presentModes.empty())
        reject(candidate, "present-modes", "The surface exposes no presentation modes");
    if (!limitsSatisfied(candidate.properties.limits, particleCapacity))
        reject(candidate, "renderer-limits", "Device limits do not satisfy Orvek renderer requirements");
    // Must come after the last rule, as it sums up the reasons collected above.
    candidate.suitable = candidate.rejections.empty();
}

std::vector<VulkanDeviceCandidate> enumerateVulkanDeviceCandidates(VkInstance instance, VkSurfaceKHR surface,
                                                                   std::uint32_t particleCapacity,
                                                                   VkPhysicalDevice rawOutputDevice,
                                                                   bool skipPresentationChecks) {
    return enumerateVulkanDeviceCandidates(VulkanSelectionDispatch::loader(), instance, surface, particleCapacity,
                                           rawOutputDevice, skipPresentationChecks);
}

// Returns the devices in the order Vulkan lists them, rejected ones included. The list is empty
// for a null instance, a failed call or a system without GPUs, so callers cannot tell these apart
// from the result.
std::vector<VulkanDeviceCandidate> enumerateVulkanDeviceCandidates(const VulkanSelectionDispatch& dispatch,
                                                                   VkInstance instance, VkSurfaceKHR surface,
                                                                   std::uint32_t particleCapacity,
                                                                   VkPhysicalDevice rawOutputDevice,
                                                                   bool skipPresentationChecks) {
    std::vector<VulkanDeviceCandidate> result;
    if (instance == VK_NULL_HANDLE) return result;
    std::uint32_t count = 0;
    if (dispatch.enumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) return result;
    std::vector<VkPhysicalDevice> devices(count);
    // If more devices turn up between the two calls, Vulkan answers `VK_INCOMPLETE`, which counts
    // as a failure here.
    if (dispatch.enumeratePhysicalDevices(instance, &count, devices.data()) != VK_SUCCESS) return result;
    // With fewer devices than first counted, the tail still holds null handles, which must not
    // reach `describe`.
    devices.resize(count);

    result.reserve(devices.size());
    // One number for the whole list: the third list's devices are `vk-device-3-0`, `vk-device-3-1`
    // and so on.
    const std::uint64_t serial = nextRequestId.fetch_add(1);
    for (std::uint32_t index = 0; index < devices.size(); ++index) {
        VulkanDeviceCandidate candidate = describe(dispatch, devices[index], surface, rawOutputDevice);
        candidate.index = index;
        candidate.id = "vk-device-" + std::to_string(serial) + "-" + std::to_string(index);
        applyVulkanDeviceRules(candidate, particleCapacity, rawOutputDevice, skipPresentationChecks);
        result.push_back(std::move(candidate));
    }
    return result;
}

// Ranks the suitable candidates by type, then by largest device-local heap, then by index; a later
// test counts only on a tie in those before it. A discrete GPU with 4 GiB thus beats an integrated
// one with 16 GiB. Returns null when none is suitable.
const VulkanDeviceCandidate* preferredVulkanDeviceCandidate(const std::vector<VulkanDeviceCandidate>& candidates) {
    const VulkanDeviceCandidate* best = nullptr;
    for (const VulkanDeviceCandidate& candidate : candidates) {
        if (!candidate.suitable) continue;
        if (best == nullptr) {
            best = &candidate;
            continue;
        }
        const int order = typeOrder(candidate.properties.deviceType);
        const int bestOrder = typeOrder(best->properties.deviceType);
        if (order != bestOrder) {
            if (order < bestOrder) best = &candidate;
            continue;
        }
        const VkDeviceSize heap = candidate.largestDeviceLocalHeap();
        const VkDeviceSize bestHeap = best->largestDeviceLocalHeap();
        if (heap != bestHeap) {
            if (heap > bestHeap) best = &candidate;
            continue;
        }
        // Makes the choice between equals independent of the order of the vector.
        if (candidate.index < best->index) best = &candidate;
    }
    return best;
}

// Finds rejected candidates too, so the caller has to look at `suitable`. An id from an earlier
// enumeration matches nothing in a newer list, as its serial differs.
const VulkanDeviceCandidate* findVulkanDeviceCandidate(const std::vector<VulkanDeviceCandidate>& candidates,
                                                       const std::string& id) {
    for (const VulkanDeviceCandidate& candidate : candidates)
        if (candidate.id == id) return &candidate;
    return nullptr;
}

// Unlike the id, the UUID does not carry the enumeration's serial, so it can find the same GPU
// again in a new list. The first match wins, suitable or not.
const VulkanDeviceCandidate* findVulkanDeviceCandidateByUuid(const std::vector<VulkanDeviceCandidate>& candidates,
                                                             const std::array<std::uint8_t, VK_UUID_SIZE>& uuid) {
    for (const VulkanDeviceCandidate& candidate : candidates)
        if (candidate.deviceUuid() == uuid) return &candidate;
    return nullptr;
}

namespace {
// A driver may fill the whole name array and leave no NUL; the name ends with the array.
std::string_view deviceName(const VulkanDeviceCandidate& candidate) {
    // The returned view borrows the candidate's own array and must not outlive it.
    const char* name = candidate.properties.deviceName;
    return {name, strnlen(name, VK_MAX_PHYSICAL_DEVICE_NAME_SIZE)};
}
}  // namespace

// Writes a line for each candidate, one below it for each reason it was rejected, and a last line
// with the choice. A null `selected` is logged as none.
void logVulkanDeviceCandidates(const std::vector<VulkanDeviceCandidate>& candidates, const char* policyLabel,
                               const VulkanDeviceCandidate* selected) {
    std::ostream& out = Debug::stream(Debug::Vulkan);
    for (const VulkanDeviceCandidate& candidate : candidates) {
        out << "[vulkan] candidate id=" << candidate.id << " index=" << candidate.index << " name=\""
            << deviceName(candidate) << "\" type=" << vulkanDeviceTypeName(candidate.properties.deviceType)
            << " localHeap=" << candidate.largestDeviceLocalHeap() << " suitable=" << (candidate.suitable ? "yes" : "no")
            << std::endl;
        for (const VulkanDeviceRejection& rejection : candidate.rejections)
            out << "[vulkan]   rejected " << rejection.code << ": " << rejection.message << std::endl;
    }
    out << "[vulkan] selected policy=" << policyLabel;
    if (selected != nullptr)
        out << " id=" << selected->id << " name=\"" << deviceName(*selected) << "\"";
    else
        out << " none";
    out << std::endl;
}

// Two lower-case digits a byte, high half first and without separators: 0x3F becomes `3f`, and a
// 16-byte UUID 32 characters.
std::string vulkanUuidHex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0xF]);
    }
    return text;
}

// The names are literals, so the pointer stays valid and is never null.
const char* vulkanDeviceTypeName(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete";
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated";
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual";
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return "cpu";
        default: return "other";
    }
}

}  // namespace Orvek
