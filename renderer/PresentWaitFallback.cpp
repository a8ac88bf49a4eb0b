#include "renderer/PresentWaitFallback.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>
#include <vulkan/vulkan.h>

#include "core/Debug.hpp"

namespace Orvek {
namespace {

bool prepared = false;
bool layerNeeded = false;

bool hasExtension(const std::vector<VkExtensionProperties>& extensions, const char* name) {
    for (const VkExtensionProperties& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0) return true;
    return false;
}

// Whether some device of a plain instance offers both extensions (a layer named in
// VK_INSTANCE_LAYERS, ours included, counts: it is enabled for windows too). Null when no
// instance or no device can be had: the window's own attempt then says what is missing.
std::optional<bool> someDeviceOffersPresentWait() {
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return std::nullopt;
    std::uint32_t count = 0;
    std::vector<VkPhysicalDevice> devices;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
        devices.resize(count);
        if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) != VK_SUCCESS) count = 0;
        devices.resize(count);
    }
    std::optional<bool> offered;
    for (VkPhysicalDevice device : devices) {
        std::uint32_t extensionCount = 0;
        vkEnumerateDeviceExtensionProperties(device, nullptr, &extensionCount, nullptr);
        std::vector<VkExtensionProperties> extensions(extensionCount);
        vkEnumerateDeviceExtensionProperties(device, nullptr, &extensionCount, extensions.data());
        extensions.resize(extensionCount);
        const bool both = hasExtension(extensions, VK_KHR_PRESENT_ID_EXTENSION_NAME) &&
                          hasExtension(extensions, VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
        offered = offered.value_or(false) || both;
    }
    vkDestroyInstance(instance, nullptr);
    return offered;
}

}  // namespace

void preparePresentWaitFallback(const std::string& executablePath) {
    if (prepared) return;
    prepared = true;
    if (executablePath.empty()) return;
    const std::filesystem::path folder =
        std::filesystem::path(executablePath).parent_path() / PresentWaitLayerFolder;
    std::error_code error;
    if (!std::filesystem::is_regular_file(folder / "VkLayer_velmoradin_present_wait.json", error)) {
        Debug::stream(Debug::Vulkan) << "[vulkan] no present-wait layer in " << folder.string() << std::endl;
        return;
    }
    const std::optional<bool> offered = someDeviceOffersPresentWait();
    if (!offered || *offered) return;
    // Only this folder is added in front of what the user set: the layer is enabled by name
    // for window instances, nothing else in the folder is.
    std::string path = folder.string();
    if (const char* existing = std::getenv("VK_ADD_LAYER_PATH"); existing != nullptr && *existing != '\0')
        path += std::string(":") + existing;
    setenv("VK_ADD_LAYER_PATH", path.c_str(), 1);
    layerNeeded = true;
    Debug::stream(Debug::Vulkan) << "[vulkan] no device offers present wait natively; using "
                                 << PresentWaitLayerName << " from " << folder.string() << std::endl;
}

const char* presentWaitFallbackLayer() { return layerNeeded ? PresentWaitLayerName : nullptr; }

}  // namespace Orvek
