// The software driver, the validation layer, SDL's X11 back end and fontconfig (FcInit alone)
// keep process-lifetime allocations that the leak checker reports. The libraries are kept
// loaded (so their frames can be named) and their allocations are not counted as ours.
#include <dlfcn.h>

#include "renderer/support/VulkanTestEnvironment.hpp"

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvulkan_lvp.so\n"
           "leak:libLLVM\n"
           "leak:libVkLayer_khronos_validation.so\n"
           "leak:libX11.so\n"
           "leak:libxcb\n"
           "leak:libdrm\n"
           "leak:libvulkan.so\n"
           "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n";
}

namespace VulkanTest {

void pinDriverLibraries() {
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so", "libX11.so.6", "libX11-xcb.so.1",
                                "libxcb.so.1"})
        dlopen(library, RTLD_NOW | RTLD_NODELETE);
}

}  // namespace VulkanTest
