// Linked into the program in the sanitized build only. The program makes a Vulkan instance to
// learn what the devices offer before its windows exist; when that instance goes, the loader
// unloads the software driver, and the driver's process-lifetime allocations are left without
// a module to name them, so the leak check at exit reports them as the program's own (128
// bytes of lavapipe's on Mesa 22.3.6-1+deb12u2, with no display). Keeping the driver loaded
// for the whole process keeps those allocations reachable, as the test binaries do.
#include <dlfcn.h>

namespace {

[[maybe_unused]] const bool driverPinned = [] {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    return true;
}();

}  // namespace
