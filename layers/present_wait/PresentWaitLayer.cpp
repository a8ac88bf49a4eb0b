// A Vulkan layer that stands in for VK_KHR_present_id and VK_KHR_present_wait on a driver
// that lacks them (Mesa's software driver among others); on a driver that offers both it
// passes everything through untouched. Standing in, it adds both extensions and their
// features to what the device reports, strips them from device creation and the present-id
// record from presents, and after each present submits an empty batch with a fence of its
// own on the presenting queue (inside the application's present call, so the queue's
// external synchronisation holds). A present wait answers once that fence has signalled:
// the GPU work the present waited for is done. That is a pacing signal, not a report of
// when the image reached the display. Waits honour their time-out.
//
// Enabled through the environment: VK_ADD_LAYER_PATH=<folder of the manifest> and
// VK_INSTANCE_LAYERS=VK_LAYER_VELMORADIN_present_wait.
//
// Threads: Vulkan may call in from any thread; one mutex guards the tables and a condition
// variable tells waiters about new presents. No Vulkan call that may block runs under it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

namespace {

// Compared with the `layerName` argument in EnumerateDeviceExtensionProperties, so it must equal
// the name under which the loader knows this layer.
constexpr const char* LayerName = "VK_LAYER_VELMORADIN_present_wait";
// Used both to extend the reported list and to decide in driverOffersBoth whether the driver needs
// help. CreateDevice and the feature code name the extensions separately, so a change here needs
// matching changes there.
constexpr VkExtensionProperties OfferedExtensions[] = {
    {VK_KHR_PRESENT_ID_EXTENSION_NAME, VK_KHR_PRESENT_ID_SPEC_VERSION},
    {VK_KHR_PRESENT_WAIT_EXTENSION_NAME, VK_KHR_PRESENT_WAIT_SPEC_VERSION},
};

using DispatchKey = void*;
// A dispatchable Vulkan handle points to memory whose first word is the loader's dispatch pointer.
// A device and its queues share that word, so a VkQueue finds the entry stored under its VkDevice.
// The handle must be non-null and dispatchable: a swapchain or a fence cannot be passed here.
template <typename Handle>
DispatchKey keyOf(Handle handle) {
    return *reinterpret_cast<void**>(handle);
}

// Entry points of the next layer or driver, resolved once when the instance is created, so
// intercepted calls can go on down without a lookup by name.
struct InstanceData {
    VkInstance instance = VK_NULL_HANDLE;
    PFN_vkGetInstanceProcAddr next = nullptr;
    PFN_vkDestroyInstance destroyInstance = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties enumerateDeviceExtensions = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 getFeatures2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2KHR getFeatures2Khr = nullptr;
    // Per physical device: whether the driver itself offers both extensions.
    std::unordered_map<VkPhysicalDevice, bool> native;
};

// One accepted present with a nonzero id that has not been collected yet. The fence is null when
// creating or submitting it failed; the present then counts as done once it reaches the front of
// the queue.
struct PendingPresent {
    std::uint64_t id = 0;
    VkFence fence = VK_NULL_HANDLE;  // null: nothing to wait for
};

// Both ids only rise, and `pending` keeps the order of presentation. If ids 1 to 5 were presented
// and the fences up to 3 have signalled, a collection leaves presentedId 5, completedId 3 and
// entries 4 and 5 pending.
struct SwapchainState {
    std::uint64_t presentedId = 0;
    std::uint64_t completedId = 0;
    std::deque<PendingPresent> pending;
};

// The layer's fences rest in one of three places: a swapchain's pending queue, `freeFences`
// (already reset, ready to submit) or `orphanFences`. DestroyDevice gathers all three, so a fence
// kept anywhere else would outlive its device.
struct DeviceData {
    VkDevice device = VK_NULL_HANDLE;
    bool native = false;
    PFN_vkGetDeviceProcAddr next = nullptr;
    PFN_vkDestroyDevice destroyDevice = nullptr;
    PFN_vkQueuePresentKHR queuePresent = nullptr;
    PFN_vkDestroySwapchainKHR destroySwapchain = nullptr;
    PFN_vkWaitForPresentKHR waitForPresent = nullptr;  // the driver's own, when native
    PFN_vkQueueSubmit queueSubmit = nullptr;
    PFN_vkCreateFence createFence = nullptr;
    PFN_vkDestroyFence destroyFence = nullptr;
    PFN_vkWaitForFences waitForFences = nullptr;
    PFN_vkGetFenceStatus getFenceStatus = nullptr;
    PFN_vkResetFences resetFences = nullptr;
    std::unordered_map<VkSwapchainKHR, SwapchainState> swapchains;
    std::vector<VkFence> freeFences;
    std::vector<VkFence> orphanFences;  // of destroyed swapchains, destroyed once signalled
};

// Guards both tables and everything inside them. It is not recursive: driverOffersBoth locks it
// itself and must be called with it free.
std::mutex tablesMutex;
std::condition_variable presented;
std::unordered_map<DispatchKey, InstanceData> instances;
std::unordered_map<DispatchKey, DeviceData> devices;

// The caller holds the lock, and the pointer is good only while it does. With several instances an
// unknown key gives null, since there is no telling which one is meant.
InstanceData* instanceFor(DispatchKey key) {
    auto found = instances.find(key);
    if (found != instances.end()) return &found->second;
    // Physical devices normally share their instance's key; with one instance that suffices.
    return instances.size() == 1 ? &instances.begin()->second : nullptr;
}

// Same locking rule as instanceFor, but only an exact key matches. After the lock has been
// released, even by a condition wait, the device must be looked up again.
DeviceData* deviceFor(DispatchKey key) {
    auto found = devices.find(key);
    return found == devices.end() ? nullptr : &found->second;
}

// Unlinks every structure of the given types from a pNext chain and relinks them on scope exit.
class ChainEdit {
public:
    // Only structures after the head are examined, so the head itself always stays; a null head
    // edits nothing. After a removal `previous` does not move, which catches neighbours: with P,
    // A, B, C and types A and B listed, it records (P, A) and (P, B) and leaves P, C.
    ChainEdit(const void* head, std::initializer_list<VkStructureType> types) {
        auto* previous = static_cast<VkBaseOutStructure*>(const_cast<void*>(head));
        while (previous != nullptr && previous->pNext != nullptr) {
            VkBaseOutStructure* current = previous->pNext;
            if (std::find(types.begin(), types.end(), current->sType) != types.end()) {
                // The removed structure keeps its own pNext, which the destructor depends on to
                // rebuild the chain.
                removed.push_back({previous, current});
                previous->pNext = current->pNext;
            } else {
                previous = current;
            }
        }
    }
    // The order must be the reverse of removal. For P, A, B, C the steps set P to B, then P to A,
    // and A still points to B, so the chain is whole again. Going forwards would end with P
    // pointing to B and A lost.
    ~ChainEdit() {
        for (auto it = removed.rbegin(); it != removed.rend(); ++it) it->first->pNext = it->second;
    }
    // Each pair is the predecessor and the removed structure. The structures belong to the caller
    // of the Vulkan function, so they can still be written while unlinked.
    const std::vector<std::pair<VkBaseOutStructure*, VkBaseOutStructure*>>& items() const { return removed; }

private:
    std::vector<std::pair<VkBaseOutStructure*, VkBaseOutStructure*>> removed;
};

// Finds the loader's link record in the pNext chain, creates the instance through the next layer,
// and stores the entry points the other functions will need. Nothing is registered when creation
// fails.
VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* info, const VkAllocationCallbacks* allocator,
                                              VkInstance* instance) {
    auto* link = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(info->pNext));
    while (link != nullptr && !(link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO &&
                                link->function == VK_LAYER_LINK_INFO))
        link = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(link->pNext));
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr next = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // Must happen before the call down: the next layer searches the same record. Left where it is,
    // the record would give that layer its own entry point as the next one, and it would call
    // itself.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // No instance exists yet, so this lookup uses a null handle; the lookups after creation need
    // the new one.
    auto create = reinterpret_cast<PFN_vkCreateInstance>(next(VK_NULL_HANDLE, "vkCreateInstance"));
    if (create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    const VkResult result = create(info, allocator, instance);
    if (result != VK_SUCCESS) return result;
    InstanceData data;
    data.instance = *instance;
    data.next = next;
    data.destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(next(*instance, "vkDestroyInstance"));
    data.enumerateDeviceExtensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        next(*instance, "vkEnumerateDeviceExtensionProperties"));
    data.getFeatures2 = reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2>(next(*instance, "vkGetPhysicalDeviceFeatures2"));
    data.getFeatures2Khr =
        reinterpret_cast<PFN_vkGetPhysicalDeviceFeatures2KHR>(next(*instance, "vkGetPhysicalDeviceFeatures2KHR"));
    // Taken only now, so that no lock is held while the layers below create the instance. The key
    // is read from the handle they returned.
    std::lock_guard<std::mutex> lock(tablesMutex);
    instances[keyOf(*instance)] = data;
    return VK_SUCCESS;
}

// The table entry goes first, because the key is read from memory the handle points to, which is
// gone after the call down. The function pointer is copied out so that call runs without the lock.
VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance instance, const VkAllocationCallbacks* allocator) {
    PFN_vkDestroyInstance destroy = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        auto found = instances.find(keyOf(instance));
        if (found == instances.end()) return;
        destroy = found->second.destroyInstance;
        instances.erase(found);
    }
    destroy(instance, allocator);
}

// Three cases: asked about this layer, it lists only its own extensions; asked about another
// layer, it passes the question on; asked with no layer name, it merges its extensions into the
// driver's list.
VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice physicalDevice, const char* layerName,
                                                                  std::uint32_t* count, VkExtensionProperties* out) {
    const std::uint32_t offered = static_cast<std::uint32_t>(std::size(OfferedExtensions));
    if (layerName != nullptr && std::strcmp(layerName, LayerName) == 0) {
        if (out == nullptr) {
            *count = offered;
            return VK_SUCCESS;
        }
        // A short array is filled as far as it goes: room for 1 of the 2 extensions writes 1 and
        // returns VK_INCOMPLETE.
        const std::uint32_t written = std::min(*count, offered);
        std::copy_n(OfferedExtensions, written, out);
        *count = written;
        return written < offered ? VK_INCOMPLETE : VK_SUCCESS;
    }
    PFN_vkEnumerateDeviceExtensionProperties next = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        InstanceData* data = instanceFor(keyOf(physicalDevice));
        if (data == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
        next = data->enumerateDeviceExtensions;
    }
    if (layerName != nullptr) return next(physicalDevice, layerName, count, out);
    // The full lower list is needed even when the caller only wants a count, because the total
    // depends on which extensions the driver already has.
    std::uint32_t lowerCount = 0;
    VkResult result = next(physicalDevice, nullptr, &lowerCount, nullptr);
    if (result != VK_SUCCESS) return result;
    std::vector<VkExtensionProperties> all(lowerCount);
    result = next(physicalDevice, nullptr, &lowerCount, all.data());
    if (result != VK_SUCCESS) return result;
    // The second call may report fewer entries than the first; the unused tail would otherwise be
    // listed as extensions with empty names.
    all.resize(lowerCount);
    // Added only when absent, so no name appears twice. A driver with 100 extensions, present_id
    // among them but not present_wait, is reported with 101.
    for (const VkExtensionProperties& extension : OfferedExtensions) {
        const bool present = std::any_of(all.begin(), all.end(), [&](const VkExtensionProperties& e) {
            return std::strcmp(e.extensionName, extension.extensionName) == 0;
        });
        if (!present) all.push_back(extension);
    }
    const std::uint32_t total = static_cast<std::uint32_t>(all.size());
    if (out == nullptr) {
        *count = total;
        return VK_SUCCESS;
    }
    // The count and the array come from the same merged list. With 101 entries and room for 50,
    // the first 50 are copied and the caller gets VK_INCOMPLETE.
    const std::uint32_t written = std::min(*count, total);
    std::copy_n(all.begin(), written, out);
    *count = written;
    return written < total ? VK_INCOMPLETE : VK_SUCCESS;
}

// Whether the driver below offers both extensions itself (asked once per physical device).
bool driverOffersBoth(VkPhysicalDevice physicalDevice) {
    PFN_vkEnumerateDeviceExtensionProperties next = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        InstanceData* data = instanceFor(keyOf(physicalDevice));
        if (data == nullptr) return false;
        auto cached = data->native.find(physicalDevice);
        if (cached != data->native.end()) return cached->second;
        next = data->enumerateDeviceExtensions;
    }
    std::uint32_t count = 0;
    std::vector<VkExtensionProperties> all;
    // A failed query leaves the list empty, so the answer below is false and the layer stands in.
    if (next(physicalDevice, nullptr, &count, nullptr) == VK_SUCCESS) {
        all.resize(count);
        if (next(physicalDevice, nullptr, &count, all.data()) != VK_SUCCESS) count = 0;
        all.resize(count);
    }
    // One of the two is not enough: a driver with only present_id is treated like one with
    // neither, and the layer handles both.
    bool both = true;
    for (const VkExtensionProperties& extension : OfferedExtensions)
        both = both && std::any_of(all.begin(), all.end(), [&](const VkExtensionProperties& e) {
                   return std::strcmp(e.extensionName, extension.extensionName) == 0;
               });
    // The lock was free during the driver calls, so two threads may both have asked; they store an
    // answer for the same device, and the later one stays. The instance is looked up afresh
    // because it may have been removed meanwhile.
    std::lock_guard<std::mutex> lock(tablesMutex);
    if (InstanceData* data = instanceFor(keyOf(physicalDevice))) data->native[physicalDevice] = both;
    return both;
}

// Hides the two feature structures from the driver while it fills in the rest, then sets them
// itself. They return to the caller's chain when `edit` goes out of scope.
void reportFeatures(VkPhysicalDeviceFeatures2* features, PFN_vkGetPhysicalDeviceFeatures2 next,
                    VkPhysicalDevice physicalDevice) {
    ChainEdit edit(features, {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR,
                              VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR});
    next(physicalDevice, features);
    for (const auto& [previous, removed] : edit.items()) {
        // The else branch relies on the list above holding just these two types; a third would be
        // written as if it were the present-wait structure.
        if (removed->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR)
            reinterpret_cast<VkPhysicalDevicePresentIdFeaturesKHR*>(removed)->presentId = VK_TRUE;
        else
            reinterpret_cast<VkPhysicalDevicePresentWaitFeaturesKHR*>(removed)->presentWait = VK_TRUE;
    }
}

// Serves both the core name and the KHR name of this query, as listed in GetInstanceProcAddr.
VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice physicalDevice,
                                                      VkPhysicalDeviceFeatures2* features) {
    PFN_vkGetPhysicalDeviceFeatures2 next = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        InstanceData* data = instanceFor(keyOf(physicalDevice));
        if (data == nullptr) return;
        // The two names share one signature, so whichever is found first can be called through the
        // same pointer type.
        next = data->getFeatures2 != nullptr ? data->getFeatures2 : data->getFeatures2Khr;
    }
    // Asked after the block above has released the lock, since this call takes it again.
    if (driverOffersBoth(physicalDevice))
        next(physicalDevice, features);
    else
        reportFeatures(features, next, physicalDevice);
}

// Creates the device through the next layer, without the two extensions and their features when
// the driver lacks either, and records the choice in `native`. Presents and waits on this device
// follow that flag from then on.
VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice physicalDevice, const VkDeviceCreateInfo* info,
                                            const VkAllocationCallbacks* allocator, VkDevice* device) {
    auto* link = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(info->pNext));
    while (link != nullptr &&
           !(link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO && link->function == VK_LAYER_LINK_INFO))
        link = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(link->pNext));
    if (link == nullptr) return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr nextInstance = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr nextDevice = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // As in CreateInstance, the link moves on before the call down so that the next layer finds
    // its own entry. Both next pointers must be read before this.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    VkInstance instance = VK_NULL_HANDLE;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        InstanceData* data = instanceFor(keyOf(physicalDevice));
        // The instance handle is needed only for the lookup of vkCreateDevice below.
        if (data != nullptr) instance = data->instance;
    }
    auto create = reinterpret_cast<PFN_vkCreateDevice>(nextInstance(instance, "vkCreateDevice"));
    if (create == nullptr) return VK_ERROR_INITIALIZATION_FAILED;

    const bool native = driverOffersBoth(physicalDevice);
    VkResult result;
    if (native) {
        result = create(physicalDevice, info, allocator, device);
    } else {
        // A driver may refuse device creation over an extension it does not know, so both names
        // are filtered out. The vector holds the array that `lowered` points to and must live
        // until `create` returns.
        std::vector<const char*> extensions;
        for (std::uint32_t i = 0; i < info->enabledExtensionCount; ++i) {
            const char* name = info->ppEnabledExtensionNames[i];
            if (std::strcmp(name, VK_KHR_PRESENT_ID_EXTENSION_NAME) != 0 &&
                std::strcmp(name, VK_KHR_PRESENT_WAIT_EXTENSION_NAME) != 0)
                extensions.push_back(name);
        }
        // A shallow copy: the application's own structure keeps its extension list, while the
        // queue records and the pNext chain are still shared with it.
        VkDeviceCreateInfo lowered = *info;
        lowered.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
        lowered.ppEnabledExtensionNames = extensions.empty() ? nullptr : extensions.data();
        // The copy is the head, so a removal right after it changes only the copy. Further along,
        // the application's own structures are relinked, and the destructor puts them back before
        // this function returns.
        ChainEdit edit(&lowered, {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR,
                                  VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR});
        result = create(physicalDevice, &lowered, allocator, device);
    }
    if (result != VK_SUCCESS) return result;
    DeviceData data;
    data.device = *device;
    data.native = native;
    data.next = nextDevice;
    // These pointers come from the next layer down, so the layer's own calls with them do not pass
    // through its intercepting functions again.
    const auto get = [&](const char* name) { return nextDevice(*device, name); };
    data.destroyDevice = reinterpret_cast<PFN_vkDestroyDevice>(get("vkDestroyDevice"));
    data.queuePresent = reinterpret_cast<PFN_vkQueuePresentKHR>(get("vkQueuePresentKHR"));
    data.destroySwapchain = reinterpret_cast<PFN_vkDestroySwapchainKHR>(get("vkDestroySwapchainKHR"));
    data.waitForPresent = reinterpret_cast<PFN_vkWaitForPresentKHR>(get("vkWaitForPresentKHR"));
    data.queueSubmit = reinterpret_cast<PFN_vkQueueSubmit>(get("vkQueueSubmit"));
    data.createFence = reinterpret_cast<PFN_vkCreateFence>(get("vkCreateFence"));
    data.destroyFence = reinterpret_cast<PFN_vkDestroyFence>(get("vkDestroyFence"));
    data.waitForFences = reinterpret_cast<PFN_vkWaitForFences>(get("vkWaitForFences"));
    data.getFenceStatus = reinterpret_cast<PFN_vkGetFenceStatus>(get("vkGetFenceStatus"));
    data.resetFences = reinterpret_cast<PFN_vkResetFences>(get("vkResetFences"));
    // Everything is filled in before the entry becomes visible, so other threads never find a
    // device with half its pointers.
    std::lock_guard<std::mutex> lock(tablesMutex);
    devices[keyOf(*device)] = std::move(data);
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice device, const VkAllocationCallbacks* allocator) {
    // Destroying a null device is allowed in Vulkan and does nothing; keyOf would read through the
    // null handle.
    if (device == VK_NULL_HANDLE) return;
    DeviceData data;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        auto found = devices.find(keyOf(device));
        if (found == devices.end()) return;
        // Moved out and erased first, so the fences and the device can be destroyed without the
        // lock, and while the handle can still be read for its key.
        data = std::move(found->second);
        devices.erase(found);
    }
    // The application has waited for the device: every fence of ours has signalled.
    std::vector<VkFence> fences = std::move(data.freeFences);
    // Free, orphaned and pending fences are all collected, because each child object must be
    // destroyed before its device. Entries with a null fence have nothing to destroy.
    fences.insert(fences.end(), data.orphanFences.begin(), data.orphanFences.end());
    for (auto& [swapchain, state] : data.swapchains)
        for (const PendingPresent& entry : state.pending)
            if (entry.fence != VK_NULL_HANDLE) fences.push_back(entry.fence);
    for (VkFence fence : fences) data.destroyFence(device, fence, nullptr);
    data.destroyDevice(device, allocator);
}

// Marks presents whose fences have signalled as complete and recycles those fences, and
// destroys the signalled fences of destroyed swapchains. Called with the lock held; fence
// status queries do not block.
void collectSignalled(DeviceData& data, SwapchainState* state) {
    // Null when only the orphans are to be swept.
    if (state != nullptr) {
        while (!state->pending.empty()) {
            const PendingPresent& front = state->pending.front();
            // Stops at the first fence not yet signalled, so completion follows presentation
            // order. With (5, signalled), (6, null), (7, unsignalled), entries 5 and 6 are
            // removed, completedId becomes 6 and 7 stays. An error from the status query also
            // stops the loop.
            if (front.fence != VK_NULL_HANDLE && data.getFenceStatus(data.device, front.fence) != VK_SUCCESS) break;
            // The maximum keeps completedId from falling back if an id is lower than an earlier
            // one.
            state->completedId = std::max(state->completedId, front.id);
            // A fence must be reset before it can be submitted again, so only a successful reset
            // puts it on the free list. Otherwise it is destroyed.
            if (front.fence != VK_NULL_HANDLE && data.resetFences(data.device, 1, &front.fence) == VK_SUCCESS)
                data.freeFences.push_back(front.fence);
            else if (front.fence != VK_NULL_HANDLE)
                data.destroyFence(data.device, front.fence, nullptr);
            // Comes last, as `front` refers into the deque until here.
            state->pending.pop_front();
        }
    }
    auto& orphans = data.orphanFences;
    orphans.erase(std::remove_if(orphans.begin(), orphans.end(),
                                 [&](VkFence fence) {
                                     // The test also does the destroying, so returning true must
                                     // go with having destroyed the fence: it then leaves the list
                                     // and cannot be destroyed twice.
                                     if (data.getFenceStatus(data.device, fence) != VK_SUCCESS) return false;
                                     data.destroyFence(data.device, fence, nullptr);
                                     return true;
                                 }),
                  orphans.end());
}

// Forgets the swapchain's ids and hands its fences over before passing the call on. A new
// swapchain that happens to get the same handle value therefore starts with both ids at 0.
VKAPI_ATTR void VKAPI_CALL DestroySwapchainKHR(VkDevice device, VkSwapchainKHR swapchain,
                                               const VkAllocationCallbacks* allocator) {
    PFN_vkDestroySwapchainKHR destroy = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        DeviceData* data = deviceFor(keyOf(device));
        if (data == nullptr) return;
        auto found = data->swapchains.find(swapchain);
        if (found != data->swapchains.end()) {
            // Its fences may still be pending on the queue: they go once they have signalled.
            for (const PendingPresent& entry : found->second.pending)
                if (entry.fence != VK_NULL_HANDLE) data->orphanFences.push_back(entry.fence);
            data->swapchains.erase(found);
        }
        destroy = data->destroySwapchain;
    }
    destroy(device, swapchain, allocator);
}

// Presents first and then queues one fence for each swapchain whose present was accepted with a
// nonzero id. WaitForPresentKHR later picks its fence from those entries.
VKAPI_ATTR VkResult VKAPI_CALL QueuePresentKHR(VkQueue queue, const VkPresentInfoKHR* info) {
    PFN_vkQueuePresentKHR present = nullptr;
    bool native = false;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        DeviceData* data = deviceFor(keyOf(queue));
        if (data == nullptr) return VK_ERROR_DEVICE_LOST;
        present = data->queuePresent;
        native = data->native;
    }
    if (native) return present(queue, info);
    // Found before the record is unlinked below. The pointer remains usable afterwards because the
    // record is the application's and lives for the whole call.
    const VkPresentIdKHR* ids = nullptr;
    for (auto* s = static_cast<const VkBaseInStructure*>(info->pNext); s != nullptr; s = s->pNext)
        if (s->sType == VK_STRUCTURE_TYPE_PRESENT_ID_KHR) ids = reinterpret_cast<const VkPresentIdKHR*>(s);
    VkResult result;
    {
        // The inner scope relinks the record as soon as the present returns, so the early returns
        // after it leave the chain as the application built it.
        ChainEdit edit(info, {VK_STRUCTURE_TYPE_PRESENT_ID_KHR});
        result = present(queue, info);
    }
    if (ids == nullptr || ids->pPresentIds == nullptr) return result;
    std::lock_guard<std::mutex> lock(tablesMutex);
    // Looked up again, since the lock was free during the present and the earlier pointer was not
    // kept.
    DeviceData* data = deviceFor(keyOf(queue));
    if (data == nullptr) return result;
    for (std::uint32_t i = 0; i < info->swapchainCount && i < ids->swapchainCount; ++i) {
        // Per-swapchain results are used when the application asked for them. In a present to two
        // swapchains where one fails, the other is still tracked; without pResults the overall
        // result stands for both.
        const VkResult own = info->pResults != nullptr ? info->pResults[i] : result;
        // Id 0 means the present carries no id. A rejected present records nothing either, so a
        // wait for its id ends only when a later id is accepted or the time runs out.
        if ((own != VK_SUCCESS && own != VK_SUBOPTIMAL_KHR) || ids->pPresentIds[i] == 0) continue;
        // The first tracked present to a swapchain creates its state here, with both ids at 0.
        SwapchainState& state = data->swapchains[info->pSwapchains[i]];
        // Collecting before taking a fence lets one that has just signalled be used again at once,
        // which keeps the number of fences near the number of presents in flight.
        collectSignalled(*data, &state);
        // The application holds the queue for this call, so our submission cannot race its
        // own. A fence submitted with no work signals once everything before it is done.
        VkFence fence = VK_NULL_HANDLE;
        if (!data->freeFences.empty()) {
            fence = data->freeFences.back();
            data->freeFences.pop_back();
        } else {
            VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
            if (data->createFence(data->device, &fenceInfo, nullptr, &fence) != VK_SUCCESS) fence = VK_NULL_HANDLE;
        }
        // The submit must follow the present in queue order, since the fence covers only earlier
        // work. If it fails, the fence would never signal, so it is destroyed and the entry gets a
        // null one, which lets waiters through instead of blocking them.
        if (fence != VK_NULL_HANDLE && data->queueSubmit(queue, 0, nullptr, fence) != VK_SUCCESS) {
            data->destroyFence(data->device, fence, nullptr);
            fence = VK_NULL_HANDLE;
        }
        // Recorded even without a fence, so a waiter for this id is released and not left to time
        // out.
        state.pending.push_back({ids->pPresentIds[i], fence});
        state.presentedId = std::max(state.presentedId, ids->pPresentIds[i]);
    }
    // Wakes every waiter, because they may be waiting for different swapchains or ids; each tests
    // its own condition again.
    presented.notify_all();
    return result;
}

// Waits in two stages against one deadline: first until the id has been presented, then on the
// fence that stands for it. A device with native support is handed to the driver's own function
// instead.
VKAPI_ATTR VkResult VKAPI_CALL WaitForPresentKHR(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t presentId,
                                                 std::uint64_t timeout) {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeout == std::numeric_limits<std::uint64_t>::max();
    // Far deadlines are capped, so the clock arithmetic cannot overflow.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::nanoseconds(std::min<std::uint64_t>(timeout, 1ull << 62));
    PFN_vkWaitForFences waitForFences = nullptr;
    VkFence fence = VK_NULL_HANDLE;
    {
        std::unique_lock<std::mutex> lock(tablesMutex);
        DeviceData* data = deviceFor(keyOf(device));
        if (data == nullptr) return VK_ERROR_DEVICE_LOST;
        if (data->native) {
            PFN_vkWaitForPresentKHR wait = data->waitForPresent;
            // The driver's wait may block for the whole time-out, and other threads need the
            // tables meanwhile. The function pointer is copied before unlocking.
            lock.unlock();
            return wait != nullptr ? wait(device, swapchain, presentId, timeout) : VK_ERROR_EXTENSION_NOT_PRESENT;
        }
        // Until the id has been presented (by another thread) there is nothing to wait on.
        const auto presentedEnough = [&] {
            // Runs with the lock held, on each wake-up. A device that has gone counts as enough,
            // which ends the wait and leads to VK_ERROR_DEVICE_LOST below. An id above the
            // requested one also satisfies it.
            DeviceData* current = deviceFor(keyOf(device));
            if (current == nullptr) return true;
            auto found = current->swapchains.find(swapchain);
            return found != current->swapchains.end() && found->second.presentedId >= presentId;
        };
        // A time-out of 0 tests the condition once and returns VK_TIMEOUT if the id has not been
        // presented.
        if (forever)
            presented.wait(lock, presentedEnough);
        else if (!presented.wait_until(lock, deadline, presentedEnough))
            return VK_TIMEOUT;
        // The condition wait released the lock, so the earlier pointer may refer to an erased
        // entry.
        data = deviceFor(keyOf(device));
        if (data == nullptr) return VK_ERROR_DEVICE_LOST;
        SwapchainState& state = data->swapchains[swapchain];
        collectSignalled(*data, &state);
        if (state.completedId >= presentId) return VK_SUCCESS;
        // Takes the first entry at or above the requested id. With 5, 6 and 8 pending, a wait for
        // 7 uses the fence of 8, as ids may skip values. Lower entries are passed over because
        // they say nothing about this id.
        for (const PendingPresent& entry : state.pending) {
            if (entry.id < presentId) continue;
            fence = entry.fence;
            break;
        }
        // An entry without a fence has nothing to wait on, so the wait succeeds at once.
        if (fence == VK_NULL_HANDLE) return VK_SUCCESS;
        waitForFences = data->waitForFences;
    }
    // The swapchain is externally synchronised with presents and its destruction, so the
    // fence stays ours while we wait on it outside the lock.
    std::uint64_t remaining = timeout;
    // Time spent in the first stage is taken off: a 16 ms wait that used 10 ms before the present
    // arrived leaves at most 6 ms for the fence. A deadline already passed gives 0, which only
    // polls the fence. An endless wait passes its original value on.
    if (!forever) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
        remaining = left > 0 ? static_cast<std::uint64_t>(left) : 0;
    }
    return waitForFences(device, 1, &fence, VK_TRUE, remaining);
}

// Declared ahead because GetDeviceProcAddr calls it, while its table holds the address of
// GetDeviceProcAddr.
PFN_vkVoidFunction deviceFunction(const char* name);

// The layer's own functions come first, so vkWaitForPresentKHR is found even where the driver has
// none. On a native device they are returned too and forward the call themselves. Other names go
// to the next layer.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char* name) {
    if (PFN_vkVoidFunction own = deviceFunction(name)) return own;
    PFN_vkGetDeviceProcAddr next = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        DeviceData* data = deviceFor(keyOf(device));
        if (data == nullptr) return nullptr;
        next = data->next;
    }
    return next(device, name);
}

// Returns null for a name the layer does not intercept, which both lookup functions take as a sign
// to go on. A new device-level function has to be listed here to be reached.
PFN_vkVoidFunction deviceFunction(const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
    static const Entry entries[] = {
        {"vkGetDeviceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetDeviceProcAddr)},
        {"vkDestroyDevice", reinterpret_cast<PFN_vkVoidFunction>(DestroyDevice)},
        {"vkDestroySwapchainKHR", reinterpret_cast<PFN_vkVoidFunction>(DestroySwapchainKHR)},
        {"vkQueuePresentKHR", reinterpret_cast<PFN_vkVoidFunction>(QueuePresentKHR)},
        {"vkWaitForPresentKHR", reinterpret_cast<PFN_vkVoidFunction>(WaitForPresentKHR)},
    };
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    return nullptr;
}

// Searches the instance functions, then the device functions, then asks the next layer. Device
// functions are included because an application may fetch them through its instance.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetInstanceProcAddr(VkInstance instance, const char* name) {
    struct Entry {
        const char* name;
        PFN_vkVoidFunction function;
    };
    static const Entry entries[] = {
        {"vkGetInstanceProcAddr", reinterpret_cast<PFN_vkVoidFunction>(GetInstanceProcAddr)},
        {"vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(CreateInstance)},
        {"vkDestroyInstance", reinterpret_cast<PFN_vkVoidFunction>(DestroyInstance)},
        {"vkEnumerateDeviceExtensionProperties", reinterpret_cast<PFN_vkVoidFunction>(EnumerateDeviceExtensionProperties)},
        {"vkGetPhysicalDeviceFeatures2", reinterpret_cast<PFN_vkVoidFunction>(GetPhysicalDeviceFeatures2)},
        {"vkGetPhysicalDeviceFeatures2KHR", reinterpret_cast<PFN_vkVoidFunction>(GetPhysicalDeviceFeatures2)},
        {"vkCreateDevice", reinterpret_cast<PFN_vkVoidFunction>(CreateDevice)},
    };
    for (const Entry& entry : entries)
        if (std::strcmp(entry.name, name) == 0) return entry.function;
    if (PFN_vkVoidFunction own = deviceFunction(name)) return own;
    // Comes after the tables, since vkCreateInstance is looked up before any instance exists.
    // Other names have no next layer to ask yet.
    if (instance == VK_NULL_HANDLE) return nullptr;
    PFN_vkGetInstanceProcAddr next = nullptr;
    {
        std::lock_guard<std::mutex> lock(tablesMutex);
        InstanceData* data = instanceFor(keyOf(instance));
        if (data == nullptr) return nullptr;
        next = data->next;
    }
    return next(instance, name);
}

}  // namespace

// The loader finds this function by its exported name, hence the C linkage and default visibility;
// it hands the loader the two lookup functions through which the rest is reached.
extern "C" __attribute__((visibility("default"))) VkResult VKAPI_CALL vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* version) {
    if (version == nullptr || version->sType != LAYER_NEGOTIATE_INTERFACE_STRUCT) return VK_ERROR_INITIALIZATION_FAILED;
    // Lowers a newer loader to version 2, the highest this layer agrees to, and leaves an older
    // loader's number as it is.
    if (version->loaderLayerInterfaceVersion > 2) version->loaderLayerInterfaceVersion = 2;
    version->pfnGetInstanceProcAddr = GetInstanceProcAddr;
    version->pfnGetDeviceProcAddr = GetDeviceProcAddr;
    // Null tells the loader that the layer has no separate lookup for physical-device functions.
    version->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}
