// Device candidates: the selection rules and ranking on fake devices behind the selection
// dispatch, and the software driver's real rejection lines when our layer is not enabled.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Debug.hpp"
#include "renderer/VulkanDeviceSelection.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

using Orvek::VulkanDeviceCandidate;

// The defaults describe a device that passes every rule, so a test changes just what it wants to
// fail.
struct FakeDevice {
    std::uint32_t apiVersion = VK_API_VERSION_1_3;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    // Feature bits are kept apart from the extension names below, because a driver can list an
    // extension without its feature and the rules look at both.
    bool timeline = true, sync2 = true, presentId = true, presentWait = true;
    std::vector<std::string> extensions{"VK_KHR_swapchain", "VK_KHR_present_id", "VK_KHR_present_wait"};
    VkDeviceSize localHeap = 1ull << 30;
    VkQueueFlags familyFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
    bool presentSupport = true;
    std::uint32_t formats = 2, modes = 1;
    std::uint32_t storageRange = 1u << 30;
    std::uint32_t arrayLayers = 256;
    std::uint32_t stageStorageBuffers = 16, setStorageBuffers = 16;
    std::uint32_t workGroupSize = 1024, workGroupInvocations = 1024;
};

// What the fakes below answer from. It is global because Vulkan entry points carry no user data.
std::vector<FakeDevice> fakes;
bool failDeviceQuery = false;

// Handles are the index plus one, so that device 0 does not become VK_NULL_HANDLE.
std::size_t indexOf(VkPhysicalDevice device) { return reinterpret_cast<std::uintptr_t>(device) - 1; }

// Follows Vulkan's two calls: a null array asks for the count, the second call fills that many
// handles. When told to fail it returns before touching the count.
VKAPI_ATTR VkResult VKAPI_CALL fakeEnumerate(VkInstance, std::uint32_t* count, VkPhysicalDevice* devices) {
    if (failDeviceQuery) return VK_ERROR_INITIALIZATION_FAILED;
    if (devices == nullptr) {
        *count = static_cast<std::uint32_t>(fakes.size());
        return VK_SUCCESS;
    }
    for (std::uint32_t i = 0; i < *count; ++i) devices[i] = reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{i} + 1);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fakeProperties(VkPhysicalDevice device, VkPhysicalDeviceProperties2* out) {
    const FakeDevice& f = fakes[indexOf(device)];
    out->properties.apiVersion = f.apiVersion;
    out->properties.deviceType = f.type;
    // The name carries the index, so a log or a failed check shows which fake it came from.
    std::snprintf(out->properties.deviceName, sizeof(out->properties.deviceName), "fake %zu", indexOf(device));
    VkPhysicalDeviceLimits& limits = out->properties.limits;
    limits.maxStorageBufferRange = f.storageRange;
    limits.maxPerStageDescriptorStorageBuffers = f.stageStorageBuffers;
    limits.maxDescriptorSetStorageBuffers = f.setStorageBuffers;
    limits.maxComputeWorkGroupSize[0] = f.workGroupSize;
    limits.maxComputeWorkGroupInvocations = f.workGroupInvocations;
    // These limits are the same for every fake; no test here varies them.
    limits.maxComputeWorkGroupCount[0] = 65535;
    limits.maxPerStageDescriptorSamplers = 1;
    limits.maxImageDimension2D = 4096;
    limits.maxImageArrayLayers = f.arrayLayers;
    // The caller may chain its structures in any order, so each is found by its sType. The casts
    // work because every chained structure starts with sType and pNext. The first UUID byte is the
    // index plus one, which keeps the fakes apart when looked up by UUID.
    for (auto* s = static_cast<VkBaseOutStructure*>(out->pNext); s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES)
            reinterpret_cast<VkPhysicalDeviceIDProperties*>(s)->deviceUUID[0] = static_cast<std::uint8_t>(indexOf(device) + 1);
}
VKAPI_ATTR void VKAPI_CALL fakeFeatures(VkPhysicalDevice device, VkPhysicalDeviceFeatures2* out) {
    const FakeDevice& f = fakes[indexOf(device)];
    // Only structures the caller chained are filled in; a feature it did not ask about is passed
    // over.
    for (auto* s = static_cast<VkBaseOutStructure*>(out->pNext); s != nullptr; s = s->pNext) {
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES)
            reinterpret_cast<VkPhysicalDeviceVulkan12Features*>(s)->timelineSemaphore = f.timeline;
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES)
            reinterpret_cast<VkPhysicalDeviceVulkan13Features*>(s)->synchronization2 = f.sync2;
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR)
            reinterpret_cast<VkPhysicalDevicePresentIdFeaturesKHR*>(s)->presentId = f.presentId;
        if (s->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR)
            reinterpret_cast<VkPhysicalDevicePresentWaitFeaturesKHR*>(s)->presentWait = f.presentWait;
    }
}
VKAPI_ATTR void VKAPI_CALL fakeMemory(VkPhysicalDevice device, VkPhysicalDeviceMemoryProperties* out) {
    *out = {};
    out->memoryHeapCount = 2;
    // Far larger than the second heap but without the device-local flag. A heap size taken without
    // looking at the flag would come from here.
    out->memoryHeaps[0] = {1ull << 40, 0};
    out->memoryHeaps[1] = {fakes[indexOf(device)].localHeap, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
}
VKAPI_ATTR VkResult VKAPI_CALL fakeExtensions(VkPhysicalDevice device, const char*, std::uint32_t* count,
                                              VkExtensionProperties* out) {
    const auto& names = fakes[indexOf(device)].extensions;
    if (out == nullptr) {
        *count = static_cast<std::uint32_t>(names.size());
        return VK_SUCCESS;
    }
    // Bounded by the caller's count and by the list, so a smaller array is not overrun.
    for (std::uint32_t i = 0; i < *count && i < names.size(); ++i) {
        // Zeroing first keeps the name terminated, since strncpy adds no NUL when it stops at the
        // limit.
        out[i] = {};
        std::strncpy(out[i].extensionName, names[i].c_str(), VK_MAX_EXTENSION_NAME_SIZE - 1);
    }
    return VK_SUCCESS;
}
// One family only, so the queue rule depends on its flags and on the present answer alone.
VKAPI_ATTR void VKAPI_CALL fakeFamilies(VkPhysicalDevice device, std::uint32_t* count, VkQueueFamilyProperties* out) {
    if (out == nullptr) {
        *count = 1;
        return;
    }
    out[0] = {};
    out[0].queueFlags = fakes[indexOf(device)].familyFlags;
    out[0].queueCount = 1;
}
// The answer belongs to the device; family and surface are ignored.
VKAPI_ATTR VkResult VKAPI_CALL fakeSupport(VkPhysicalDevice device, std::uint32_t, VkSurfaceKHR, VkBool32* supported) {
    *supported = fakes[indexOf(device)].presentSupport ? VK_TRUE : VK_FALSE;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fakeFormats(VkPhysicalDevice device, VkSurfaceKHR, std::uint32_t* count,
                                           VkSurfaceFormatKHR* out) {
    // The count query gives the full number. The fill writes no more than the caller has room for
    // and reports how many it wrote.
    const std::uint32_t n = fakes[indexOf(device)].formats;
    if (out != nullptr)
        for (std::uint32_t i = 0; i < std::min(*count, n); ++i) out[i] = {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    *count = out == nullptr ? n : std::min(*count, n);
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL fakeModes(VkPhysicalDevice device, VkSurfaceKHR, std::uint32_t* count,
                                         VkPresentModeKHR* out) {
    // Works as fakeFormats does; a count of 0 stands for a surface that offers no mode.
    const std::uint32_t n = fakes[indexOf(device)].modes;
    if (out != nullptr)
        for (std::uint32_t i = 0; i < std::min(*count, n); ++i) out[i] = VK_PRESENT_MODE_FIFO_KHR;
    *count = out == nullptr ? n : std::min(*count, n);
    return VK_SUCCESS;
}

// Positional like any aggregate, so the order must follow the dispatch struct's fields.
const Orvek::VulkanSelectionDispatch FakeDispatch{fakeEnumerate, fakeProperties, fakeFeatures,  fakeMemory, fakeExtensions,
                                                  fakeFamilies,  fakeSupport,    fakeFormats,   fakeModes};
// Any value but null will do, since the fakes never look at the instance or the surface.
const VkInstance AnyInstance = reinterpret_cast<VkInstance>(std::uintptr_t{0x1000});
const VkSurfaceKHR AnySurface = reinterpret_cast<VkSurfaceKHR>(std::uintptr_t{0x2000});

// Installs the fakes and runs one enumeration. The defaults give a plain surface with no fixed
// output device and the presentation checks on.
std::vector<VulkanDeviceCandidate> enumerate(std::vector<FakeDevice> devices, VkPhysicalDevice rawOutput = VK_NULL_HANDLE,
                                             VkSurfaceKHR surface = AnySurface, bool skipPresentation = false) {
    // The list stays in place after the call, so a test can call the enumeration directly
    // afterwards and still find the same devices.
    fakes = std::move(devices);
    // Clears a failure an earlier test may have switched on.
    failDeviceQuery = false;
    return Orvek::enumerateVulkanDeviceCandidates(FakeDispatch, AnyInstance, surface, 65536, rawOutput, skipPresentation);
}

// Joins code and message into one string per rule and keeps their order, so a single comparison
// checks wording, order and number.
std::vector<std::string> rejections(const VulkanDeviceCandidate& candidate) {
    std::vector<std::string> out;
    for (const auto& r : candidate.rejections) out.push_back(r.code + ": " + r.message);
    return out;
}

TEST(DeviceSelection, EveryFailedRuleIsListedInRuleOrder) {
    struct Case {
        const char* what;
        // Applied to a fresh default device, so rows do not affect each other.
        std::function<void(FakeDevice&)> change;
        std::vector<std::string> expected;
    };
    // The second row breaks several rules at once to show that checking goes on after the first
    // failure. With no extensions but all features on, only the required-extension rule speaks,
    // once per name. Limits are tested on both sides: a storage range of 18874368 passes and one
    // byte less fails. All limits share one message, so a device failing any of them gets a single
    // line.
    const std::vector<Case> cases{
        {"a complete device", [](FakeDevice&) {}, {}},
        {"Vulkan 1.2 without synchronization2 and present wait",
         [](FakeDevice& d) {
             // The older version alone would give one line; the other changes add the three that
             // follow it.
             d.apiVersion = VK_API_VERSION_1_2;
             d.sync2 = false;
             d.presentWait = false;
             d.extensions = {"VK_KHR_swapchain", "VK_KHR_present_id"};
         },
         {"api-version: Vulkan 1.3 is required", "synchronization2: synchronization2 is required",
          "present-wait: VK_KHR_present_wait and its feature are required",
          "required-extension: Missing required extension VK_KHR_present_wait"}},
        {"no required extension at all", [](FakeDevice& d) { d.extensions = {}; },
         {"required-extension: Missing required extension VK_KHR_present_id",
          "required-extension: Missing required extension VK_KHR_present_wait",
          "required-extension: Missing required extension VK_KHR_swapchain"}},
        {"no timeline semaphores", [](FakeDevice& d) { d.timeline = false; },
         {"timeline-semaphore: timelineSemaphore is required"}},
        {"a graphics family without compute", [](FakeDevice& d) { d.familyFlags = VK_QUEUE_GRAPHICS_BIT; },
         {"queue-family: No graphics+compute queue family can present to this surface"}},
        {"a family that cannot present", [](FakeDevice& d) { d.presentSupport = false; },
         {"queue-family: No graphics+compute queue family can present to this surface"}},
        {"no surface formats or modes",
         [](FakeDevice& d) {
             // Formats and modes are judged separately, so both lines must appear.
             d.formats = 0;
             d.modes = 0;
         },
         {"surface-formats: The surface exposes no usable formats",
          "present-modes: The surface exposes no presentation modes"}},
        {"storage range one byte short", [](FakeDevice& d) { d.storageRange = 18'874'367; },
         {"renderer-limits: Device limits do not satisfy Orvek renderer requirements"}},
        {"storage range exactly enough", [](FakeDevice& d) { d.storageRange = 18'874'368; }, {}},
        {"seven array layers", [](FakeDevice& d) { d.arrayLayers = 7; },
         {"renderer-limits: Device limits do not satisfy Orvek renderer requirements"}},
        // The particle compute stage binds eight storage buffers, the set nine, in groups of 256.
        {"seven storage buffers per stage", [](FakeDevice& d) { d.stageStorageBuffers = 7; },
         {"renderer-limits: Device limits do not satisfy Orvek renderer requirements"}},
        {"eight storage buffers per set", [](FakeDevice& d) { d.setStorageBuffers = 8; },
         {"renderer-limits: Device limits do not satisfy Orvek renderer requirements"}},
        {"exactly the storage buffers the particles bind",
         [](FakeDevice& d) {
             // The smallest counts that pass: one fewer of either is a rejection, as the two rows
             // above show.
             d.stageStorageBuffers = 8;
             d.setStorageBuffers = 9;
         },
         {}},
        {"work groups of 128", [](FakeDevice& d) { d.workGroupSize = 128; },
         {"renderer-limits: Device limits do not satisfy Orvek renderer requirements"}},
        {"128 invocations per group", [](FakeDevice& d) { d.workGroupInvocations = 128; },
         {"renderer-limits: Device limits do not satisfy Orvek renderer requirements"}},
    };
    for (const Case& c : cases) {
        FakeDevice device;
        c.change(device);
        const auto candidates = enumerate({device});
        ASSERT_EQ(candidates.size(), 1u);
        EXPECT_EQ(rejections(candidates[0]), c.expected) << c.what;
        // A candidate is suitable exactly when its list of rejections is empty.
        EXPECT_EQ(candidates[0].suitable, c.expected.empty()) << c.what;
    }
}

TEST(DeviceSelection, SurfaceRulesFollowTheSurfaceAndTheRawOutput) {
    // Without a surface none of the three surface rules can be met, although the device itself is
    // complete.
    auto noSurface = enumerate({FakeDevice{}}, VK_NULL_HANDLE, VK_NULL_HANDLE);
    EXPECT_EQ(noSurface[0].rejections.size(), 3u) << "queue-family, surface-formats, present-modes";
    // The same null surface, but with the presentation checks skipped the three rules are not
    // applied.
    auto skipped = enumerate({FakeDevice{}}, VK_NULL_HANDLE, VK_NULL_HANDLE, true);
    EXPECT_TRUE(skipped[0].suitable) << "presentation checks off";
    // Handle 1 is the fake at index 0, so the second device is the one that does not drive the
    // output.
    auto raw = enumerate({FakeDevice{}, FakeDevice{}}, reinterpret_cast<VkPhysicalDevice>(std::uintptr_t{1}));
    EXPECT_TRUE(raw[0].suitable);
    ASSERT_FALSE(raw[1].rejections.empty());
    EXPECT_EQ(raw[1].rejections[0].code, "output-mismatch");
    // The mismatch plus the three surface rules: the device would have passed those had it been
    // asked.
    EXPECT_EQ(raw[1].rejections.size(), 4u) << "its surface is not queried either";
}

TEST(DeviceSelection, IdsCarryOneSerialPerEnumeration) {
    const auto first = enumerate({FakeDevice{}, FakeDevice{}});
    // The prefix "vk-device-" is 10 characters long and the serial runs to the next dash. It is
    // read, not assumed, because other tests in the same process take serials too.
    const std::string serial = first[0].id.substr(10, first[0].id.find('-', 10) - 10);
    EXPECT_EQ(first[0].id, "vk-device-" + serial + "-0");
    EXPECT_EQ(first[1].id, "vk-device-" + serial + "-1");
    // Set directly, and the enumeration called directly, because the helper would switch the
    // failure off again.
    failDeviceQuery = true;
    EXPECT_TRUE(Orvek::enumerateVulkanDeviceCandidates(FakeDispatch, AnyInstance, AnySurface, 65536, VK_NULL_HANDLE, false)
                    .empty());
    EXPECT_TRUE(Orvek::enumerateVulkanDeviceCandidates(FakeDispatch, VK_NULL_HANDLE, AnySurface, 65536, VK_NULL_HANDLE, false)
                    .empty());
    const auto next = enumerate({FakeDevice{}});
    EXPECT_EQ(next[0].id, "vk-device-" + std::to_string(std::stoull(serial) + 1) + "-0")
        << "failed enumerations take no serial";
    // The result points into the list that was searched, so it lives only as long as that list is
    // neither changed nor destroyed.
    EXPECT_EQ(Orvek::findVulkanDeviceCandidate(first, first[1].id), &first[1]);
    EXPECT_EQ(Orvek::findVulkanDeviceCandidateByUuid(first, first[1].deviceUuid()), &first[1]);
}

TEST(DeviceSelection, RankingPrefersTypeThenHeapThenIndex) {
    FakeDevice integrated;
    integrated.type = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    // Eight times the memory of the discrete device below, and still second: the heap is compared
    // only between devices of one type.
    integrated.localHeap = 16ull << 30;
    FakeDevice discrete;
    discrete.localHeap = 2ull << 30;
    auto candidates = enumerate({integrated, discrete});
    EXPECT_EQ(Orvek::preferredVulkanDeviceCandidate(candidates), &candidates[1]);

    // Same type and same heap, so only the index is left to decide.
    candidates = enumerate({discrete, discrete});
    EXPECT_EQ(Orvek::preferredVulkanDeviceCandidate(candidates), &candidates[0]) << "equal: the lower index";

    FakeDevice cpu;
    cpu.type = VK_PHYSICAL_DEVICE_TYPE_CPU;
    FakeDevice brokenDiscrete;
    // Unsuitable, so it is passed over although its type ranks highest.
    brokenDiscrete.sync2 = false;
    FakeDevice odd;
    // A type value no Vulkan header names. It must still get a rank, and that rank lies above CPU.
    odd.type = static_cast<VkPhysicalDeviceType>(42);
    candidates = enumerate({brokenDiscrete, cpu, odd});
    EXPECT_EQ(Orvek::preferredVulkanDeviceCandidate(candidates), &candidates[2]) << "unknown types rank with OTHER";
    candidates = enumerate({brokenDiscrete, cpu});
    EXPECT_EQ(Orvek::preferredVulkanDeviceCandidate(candidates), &candidates[1]) << "a CPU device only when alone";
    candidates = enumerate({brokenDiscrete});
    // Null when no candidate is suitable, so callers have to check before using the result.
    EXPECT_EQ(Orvek::preferredVulkanDeviceCandidate(candidates), nullptr);
}

TEST(DeviceSelection, UuidHexAndTypeNames) {
    const std::uint8_t bytes[] = {0x00, 0x0F, 0xAB};
    // Two lower-case digits for each byte, with the leading zero kept: 0x0F is 0f, not f.
    EXPECT_EQ(Orvek::vulkanUuidHex(bytes, 3), "000fab");
    EXPECT_EQ(Orvek::vulkanUuidHex(bytes, 0), "");
    EXPECT_STREQ(Orvek::vulkanDeviceTypeName(VK_PHYSICAL_DEVICE_TYPE_CPU), "cpu");
    EXPECT_STREQ(Orvek::vulkanDeviceTypeName(static_cast<VkPhysicalDeviceType>(42)), "other");
}

// A driver that fills the whole name array leaves no NUL: the log stops at the array's end
// and reads nothing past it.
TEST(DeviceSelection, LogLinesEndUnterminatedNamesWithTheirArrays) {
    VulkanDeviceCandidate candidate;
    candidate.id = "vk-device-5-0";
    candidate.suitable = true;
    // Every byte is used, so no terminator is left inside the array.
    std::memset(candidate.properties.deviceName, 'N', sizeof(candidate.properties.deviceName));
    // This array follows the name in the Vulkan structure, so reading past the name would put an X
    // into the log.
    std::memset(candidate.properties.pipelineCacheUUID, 'X', sizeof(candidate.properties.pipelineCacheUUID));
    std::string error;
    ASSERT_TRUE(Orvek::Debug::configure_verbose("vulkan", error));
    testing::internal::CaptureStdout();
    Orvek::logVulkanDeviceCandidates({candidate}, "javascript", &candidate);
    const std::string captured = testing::internal::GetCapturedStdout();
    // Switched off again before the checks, so later tests print nothing extra even if a check
    // here fails.
    ASSERT_TRUE(Orvek::Debug::configure_verbose("", error));
    // The full array length, which also shows that the last character is not cut off.
    const std::string name = std::string(VK_MAX_PHYSICAL_DEVICE_NAME_SIZE, 'N');
    EXPECT_EQ(captured, "[vulkan] candidate id=vk-device-5-0 index=0 name=\"" + name +
                                  "\" type=other localHeap=0 suitable=yes\n"
                                  "[vulkan] selected policy=javascript id=vk-device-5-0 name=\"" + name + "\"\n");
}

// Without our layer the software driver offers neither extension, and the renderer refuses it.
TEST(DeviceSelection, TheSoftwareDriverIsRejectedWithoutThePresentWaitLayer) {
    VulkanTest::Window window(160, 120, false);
    ASSERT_TRUE(window.ok()) << window.failure();
    // The same surface serves the enumeration here and the renderer below, so both judge the same
    // pair of device and surface.
    VkSurfaceKHR surface = window.takeSurface();
    const auto candidates = Orvek::enumerateVulkanDeviceCandidates(window.instanceHandle(), surface, 65536,
                                                                   VK_NULL_HANDLE, false);
    ASSERT_EQ(candidates.size(), 1u) << "only the pinned software driver";
    // The features are absent as well as the extensions, so each name is reported by two rules.
    // VK_KHR_swapchain is not in the list, so the driver does offer that one.
    EXPECT_EQ(rejections(candidates[0]),
              (std::vector<std::string>{"present-id: VK_KHR_present_id and its feature are required",
                                        "present-wait: VK_KHR_present_wait and its feature are required",
                                        "required-extension: Missing required extension VK_KHR_present_id",
                                        "required-extension: Missing required extension VK_KHR_present_wait"}));
    Orvek::VulkanRenderer renderer;
    // The renderer applies the same rules itself and must stop at choosing a device, before it
    // creates anything on one.
    const Orvek::RendererResult result =
        renderer.initialize(window.instanceHandle(), surface, window.surfaceFactory(), 160, 120, 1);
    EXPECT_EQ(result.kind, Orvek::RendererResultKind::FatalFailure);
    EXPECT_EQ(result.stage, Orvek::RendererStage::Device);
    // Differs from the code for a null instance, so a caller can tell an unsuitable machine from a
    // wrong call.
    EXPECT_EQ(result.result, VK_ERROR_FEATURE_NOT_PRESENT);
    EXPECT_EQ(result.message, "no suitable Vulkan device is available");
    EXPECT_EQ(internals(renderer).presentationState, 3);
    // A refusal is an ordinary outcome and must leave no messages behind.
    EXPECT_TRUE(window.messages().empty()) << VulkanTest::joinMessages(window.messages());
}

}  // namespace
