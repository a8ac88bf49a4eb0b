// Our present-wait layer loaded by hand above a fake driver, as the loader would chain it:
// on a driver without the extensions it waits on a fence of its own per present (never
// idling the application's queue) and honours the time-out; on a driver that has them it
// passes creation, presents and waits through untouched.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>
#include <vulkan/vk_layer.h>

namespace {

// Dispatchable handles: the loader's dispatch key is their first word.
struct Dispatchable {
    void* key;
};
// Instance and physical device share one key, device and queue the other, so a table indexed by a
// handle's first word finds a queue's entry under its device. Only the addresses of the two ints
// matter; their values are never read here.
int instanceKey = 0, deviceKey = 0;
Dispatchable fakeInstance{&instanceKey}, fakePhysical{&instanceKey}, fakeDevice{&deviceKey}, fakeQueue{&deviceKey};

// Single record shared by the fake entry points and the tests: the fakes write down what reaches
// the driver, and a test changes offersPresentWait or signalled to steer their answers. It is
// global because Vulkan entry points carry no user pointer.
struct FakeDriver {
    bool offersPresentWait = false;
    std::vector<std::string> enabledExtensions;
    int waitIdles = 0;
    int nativeWaits = 0;
    bool presentIdSeen = false;
    std::vector<VkFence> submittedFences;
    std::vector<VkFence> signalled;
    std::uint64_t lastFenceTimeout = 0;
    // Starts above zero so that no fence handed out equals VK_NULL_HANDLE, and counts up so that
    // handles stay distinct: 0x1000, then 0x1001.
    std::uintptr_t nextFence = 0x1000;
} driver;

// A fence counts as signalled once a test has pushed it into the list. resetFences leaves the list
// alone, so it stays signalled until SetUp clears the record.
bool isSignalled(VkFence fence) {
    return std::find(driver.signalled.begin(), driver.signalled.end(), fence) != driver.signalled.end();
}

VKAPI_ATTR VkResult VKAPI_CALL createInstance(const VkInstanceCreateInfo*, const VkAllocationCallbacks*, VkInstance* out) {
    *out = reinterpret_cast<VkInstance>(&fakeInstance);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyInstance(VkInstance, const VkAllocationCallbacks*) {}
// Follows Vulkan's two-call pattern: a null out asks for the count, a second call fetches the
// entries. The count is 1 without present-wait support and 3 with it.
VKAPI_ATTR VkResult VKAPI_CALL enumerateExtensions(VkPhysicalDevice, const char*, std::uint32_t* count,
                                                   VkExtensionProperties* out) {
    std::vector<VkExtensionProperties> all{{VK_KHR_SWAPCHAIN_EXTENSION_NAME, 70}};
    if (driver.offersPresentWait) {
        all.push_back({VK_KHR_PRESENT_ID_EXTENSION_NAME, 1});
        all.push_back({VK_KHR_PRESENT_WAIT_EXTENSION_NAME, 1});
    }
    if (out == nullptr) {
        *count = static_cast<std::uint32_t>(all.size());
        return VK_SUCCESS;
    }
    *count = std::min<std::uint32_t>(*count, static_cast<std::uint32_t>(all.size()));
    // By now count is the smaller of the caller's capacity and the number offered, so the copy
    // stays within both arrays: room for 5 with 3 offered copies 3.
    std::copy_n(all.begin(), *count, out);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL features2(VkPhysicalDevice, VkPhysicalDeviceFeatures2*) {}
VKAPI_ATTR VkResult VKAPI_CALL createDevice(VkPhysicalDevice, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks*, VkDevice* out) {
    // Copies the names into strings, because the pointer array belongs to the caller and need not
    // outlive the call, while the tests read the list afterwards.
    driver.enabledExtensions.assign(info->ppEnabledExtensionNames,
                                    info->ppEnabledExtensionNames + info->enabledExtensionCount);
    *out = reinterpret_cast<VkDevice>(&fakeDevice);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyDevice(VkDevice, const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL queuePresent(VkQueue, const VkPresentInfoKHR* info) {
    // Walks the whole pNext chain, since a present id may sit behind other structures. Each Vulkan
    // structure in a chain begins with sType and pNext, which makes the cast to the base structure
    // valid.
    for (auto* s = static_cast<const VkBaseInStructure*>(info->pNext); s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_PRESENT_ID_KHR) driver.presentIdSeen = true;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL queueWaitIdle(VkQueue) {
    ++driver.waitIdles;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL queueSubmit(VkQueue, std::uint32_t count, const VkSubmitInfo*, VkFence fence) {
    // Records only submits that carry no work but do carry a fence. Such a fence signals once the
    // earlier work on the queue is done, which is how a present can be tracked without idling the
    // queue.
    if (count == 0 && fence != VK_NULL_HANDLE) driver.submittedFences.push_back(fence);
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL createFence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*, VkFence* out) {
    *out = reinterpret_cast<VkFence>(driver.nextFence++);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyFence(VkDevice, VkFence, const VkAllocationCallbacks*) {}
// Answers at once instead of sleeping: success if the first fence is signalled, a time-out
// otherwise. The time-out is stored so a test can compare it with the one it asked for.
VKAPI_ATTR VkResult VKAPI_CALL waitForFences(VkDevice, std::uint32_t, const VkFence* fences, VkBool32, std::uint64_t timeout) {
    driver.lastFenceTimeout = timeout;
    return isSignalled(fences[0]) ? VK_SUCCESS : VK_TIMEOUT;
}
VKAPI_ATTR VkResult VKAPI_CALL fenceStatus(VkDevice, VkFence fence) { return isSignalled(fence) ? VK_SUCCESS : VK_NOT_READY; }
VKAPI_ATTR VkResult VKAPI_CALL resetFences(VkDevice, std::uint32_t, const VkFence*) { return VK_SUCCESS; }
VKAPI_ATTR void VKAPI_CALL destroySwapchain(VkDevice, VkSwapchainKHR, const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL nativeWait(VkDevice, VkSwapchainKHR, std::uint64_t, std::uint64_t) {
    ++driver.nativeWaits;
    return VK_SUCCESS;
}

// Resolves a name for both the instance and the device lookup below; unknown names give null. The
// native present wait depends on the flag at the time of the call, so a test has to set the flag
// before the layer looks the function up.
PFN_vkVoidFunction lookup(const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
#define FAKE(n, f) {n, reinterpret_cast<PFN_vkVoidFunction>(f)}
    // Static, so it is filled once for the whole process. An entry that depends on the driver flag
    // must stay out of it, or the first test's setting would hold for the later ones.
    static const Entry entries[] = {
        FAKE("vkCreateInstance", createInstance),         FAKE("vkDestroyInstance", destroyInstance),
        FAKE("vkEnumerateDeviceExtensionProperties", enumerateExtensions),
        FAKE("vkGetPhysicalDeviceFeatures2", features2),  FAKE("vkCreateDevice", createDevice),
        FAKE("vkDestroyDevice", destroyDevice),           FAKE("vkQueuePresentKHR", queuePresent),
        FAKE("vkQueueWaitIdle", queueWaitIdle),           FAKE("vkQueueSubmit", queueSubmit),
        FAKE("vkCreateFence", createFence),               FAKE("vkDestroyFence", destroyFence),
        FAKE("vkWaitForFences", waitForFences),           FAKE("vkGetFenceStatus", fenceStatus),
        FAKE("vkResetFences", resetFences),               FAKE("vkDestroySwapchainKHR", destroySwapchain),
    };
#undef FAKE
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    if (driver.offersPresentWait && std::strcmp(name, "vkWaitForPresentKHR") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(nativeWait);
    return nullptr;
}
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL driverInstanceProcAddr(VkInstance, const char* name) { return lookup(name); }
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL driverDeviceProcAddr(VkDevice, const char* name) { return lookup(name); }

// Any non-null number serves as the swapchain, because the fakes never look behind the handle.
const VkSwapchainKHR Swapchain = reinterpret_cast<VkSwapchainKHR>(std::uintptr_t{0x77});

// SetUp loads the layer and takes its two lookup functions, createDevice builds the instance and
// device through them, and present and waitFor then call the layer as an application would.
// createDevice has to come before those two, which need the device handle.
class PresentWaitLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The record is global and would otherwise carry fences and counters over from the test
        // before. It also clears offersPresentWait, so a test sets that flag in its own body.
        driver = {};
        const std::string path = TestSupport::presentWaitLayerDir() + "/libVkLayer_velmoradin_present_wait.so";
        // RTLD_NOW resolves the functions the library needs here, so a missing one fails the load
        // and not some later call. RTLD_LOCAL keeps the library's symbols from satisfying lookups
        // of libraries loaded later.
        library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto negotiate = reinterpret_cast<PFN_vkNegotiateLoaderLayerInterfaceVersion>(
            dlsym(library, "vkNegotiateLoaderLayerInterfaceVersion"));
        ASSERT_NE(negotiate, nullptr);
        // The layer writes its lookup functions into this structure during negotiation, so the two
        // pointers start null and are read only after the call has succeeded.
        VkNegotiateLayerInterface version{LAYER_NEGOTIATE_INTERFACE_STRUCT, nullptr, 2, nullptr, nullptr, nullptr};
        ASSERT_EQ(negotiate(&version), VK_SUCCESS);
        gipa = version.pfnGetInstanceProcAddr;
        gdpa = version.pfnGetDeviceProcAddr;
    }
    // Runs even when SetUp stopped at a failed assertion, hence the null checks. The order
    // matters: the device goes before its instance, and the library last because the destroy
    // functions live in it.
    void TearDown() override {
        if (device != VK_NULL_HANDLE) get<PFN_vkDestroyDevice>("vkDestroyDevice")(device, nullptr);
        if (instance != VK_NULL_HANDLE) get<PFN_vkDestroyInstance>("vkDestroyInstance")(instance, nullptr);
        if (library != nullptr) dlclose(library);
    }
    template <typename F>
    F get(const char* name) {
        // The instance is still null when vkCreateInstance is looked up, which Vulkan permits for
        // that function. Later lookups pass the created instance.
        return reinterpret_cast<F>(gipa(instance, name));
    }
    // Creates the instance and a device that asks for both extensions, through the layer.
    void createDevice() {
        // The link's next pointer is null because the driver sits directly below the layer. The
        // link and the chain structure are locals, valid only until this function returns.
        VkLayerInstanceLink instanceLink{nullptr, driverInstanceProcAddr, nullptr};
        VkLayerInstanceCreateInfo instanceChain{VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO, nullptr, VK_LAYER_LINK_INFO, {}};
        instanceChain.u.pLayerInfo = &instanceLink;
        VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
        instanceInfo.pNext = &instanceChain;
        ASSERT_EQ(get<PFN_vkCreateInstance>("vkCreateInstance")(&instanceInfo, nullptr, &instance), VK_SUCCESS);
        VkLayerDeviceLink deviceLink{nullptr, driverInstanceProcAddr, driverDeviceProcAddr};
        VkLayerDeviceCreateInfo deviceChain{VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO, nullptr, VK_LAYER_LINK_INFO, {}};
        deviceChain.u.pLayerInfo = &deviceLink;
        const char* names[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_PRESENT_ID_EXTENSION_NAME,
                               VK_KHR_PRESENT_WAIT_EXTENSION_NAME};
        VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
        deviceInfo.pNext = &deviceChain;
        deviceInfo.enabledExtensionCount = 3;
        deviceInfo.ppEnabledExtensionNames = names;
        const auto physical = reinterpret_cast<VkPhysicalDevice>(&fakePhysical);
        ASSERT_EQ(get<PFN_vkCreateDevice>("vkCreateDevice")(physical, &deviceInfo, nullptr, &device), VK_SUCCESS);
    }
    // Passes a null array to get the count alone. Both drivers must lead to 3: one extension of
    // the driver plus two from the layer, or three from the driver with none listed twice.
    std::uint32_t extensionCount() {
        std::uint32_t count = 0;
        get<PFN_vkEnumerateDeviceExtensionProperties>("vkEnumerateDeviceExtensionProperties")(
            reinterpret_cast<VkPhysicalDevice>(&fakePhysical), nullptr, &count, nullptr);
        return count;
    }
    // Presents image 0 of the one swapchain with the id chained behind the present info. The id
    // and the structures live on the stack, so they can be read only during the call.
    VkResult present(std::uint64_t id) {
        const std::uint32_t image = 0;
        VkPresentIdKHR ids{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
        ids.swapchainCount = 1;
        ids.pPresentIds = &id;
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.pNext = &ids;
        info.swapchainCount = 1;
        info.pSwapchains = &Swapchain;
        info.pImageIndices = &image;
        auto call = reinterpret_cast<PFN_vkQueuePresentKHR>(gdpa(device, "vkQueuePresentKHR"));
        return call(reinterpret_cast<VkQueue>(&fakeQueue), &info);
    }
    VkResult waitFor(std::uint64_t id, std::uint64_t timeout) {
        auto call = reinterpret_cast<PFN_vkWaitForPresentKHR>(gdpa(device, "vkWaitForPresentKHR"));
        return call(device, Swapchain, id, timeout);
    }

    void* library = nullptr;
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
};

TEST_F(PresentWaitLayerTest, WithoutDriverSupportAPresentWaitsOnItsOwnFenceAndHonoursTheTimeOut) {
    createDevice();
    EXPECT_EQ(extensionCount(), 3u) << "the layer offers both extensions";
    EXPECT_EQ(driver.enabledExtensions, std::vector<std::string>{VK_KHR_SWAPCHAIN_EXTENSION_NAME});
    ASSERT_EQ(present(1), VK_SUCCESS);
    EXPECT_FALSE(driver.presentIdSeen) << "the driver never sees a record it does not know";
    ASSERT_EQ(driver.submittedFences.size(), 1u) << "one fence of the layer's own per present";
    EXPECT_EQ(waitFor(1, 1'000'000), VK_TIMEOUT) << "the fence has not signalled";
    EXPECT_LE(driver.lastFenceTimeout, 1'000'000u) << "the fence wait keeps within the caller's time-out";
    // Signals the fence after a wait has already timed out on it, which shows that a time-out does
    // not use up the id: the same wait then succeeds.
    driver.signalled.push_back(driver.submittedFences[0]);
    EXPECT_EQ(waitFor(1, 1'000'000), VK_SUCCESS);
    EXPECT_EQ(waitFor(9, 1'000), VK_TIMEOUT) << "an id never presented times out";
    ASSERT_EQ(present(2), VK_SUCCESS);
    EXPECT_EQ(driver.submittedFences.size(), 2u);
    EXPECT_EQ(driver.waitIdles, 0) << "the application's queue is never idled behind its back";
}

TEST_F(PresentWaitLayerTest, WithDriverSupportEverythingPassesThrough) {
    // Comes after SetUp's reset and before createDevice, since the extension list and the native
    // wait are both answered from this flag.
    driver.offersPresentWait = true;
    createDevice();
    EXPECT_EQ(extensionCount(), 3u);
    EXPECT_EQ(driver.enabledExtensions,
              (std::vector<std::string>{VK_KHR_SWAPCHAIN_EXTENSION_NAME, VK_KHR_PRESENT_ID_EXTENSION_NAME,
                                        VK_KHR_PRESENT_WAIT_EXTENSION_NAME}));
    ASSERT_EQ(present(1), VK_SUCCESS);
    EXPECT_TRUE(driver.presentIdSeen) << "the driver gets the present id";
    // No fence of the layer's own may appear here: the driver tracks the present itself.
    EXPECT_TRUE(driver.submittedFences.empty());
    EXPECT_EQ(waitFor(1, 1'000), VK_SUCCESS);
    EXPECT_EQ(driver.nativeWaits, 1) << "the driver's own present wait answers";
    EXPECT_EQ(driver.waitIdles, 0);
}

}  // namespace
