/*
 * Gives tests a private X display, a Vulkan loader set to the software driver, a window that
 * records debug messages, and a way to read back a rendered frame. Constructing a `Window` first
 * makes sure the display server runs, then sets the loader's environment, and only then starts SDL
 * and creates the instance, because both read those variables. The server is started once per
 * process and shared by all windows, while each window has its own message log. `renderAndCapture`
 * then drives a renderer until its pixels arrive.
 */
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "support/BuildPaths.hpp"

#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace VulkanTest {
namespace {

constexpr const char* SoftwareIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int DisplayWaitMs = 10000;
// The descriptor Xvfb reports its display number on.
constexpr int DisplayFd = 3;

// The test's own X server. It runs in a process group of its own with none of our
// descriptors (so it never holds the pipes ctest reads), and the kernel kills it when the
// test process ends in any way, a crash included; a normal exit also stops it here.
struct Xvfb {
    pid_t pid = -1;
    std::string runtimeDir;
    std::string failure;
    bool started = false;

    // The check on `pid` matters: `kill` with -1 would signal every process it may reach. Waiting
    // reaps the child, and `rmdir` removes the folder only if it is empty.
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
        if (!runtimeDir.empty()) rmdir(runtimeDir.c_str());
    }

    bool start() {
        char dirTemplate[] = "/tmp/velmoradin-xdg-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) return fail("cannot make a runtime directory");
        runtimeDir = dirTemplate;
        int fds[2];
        // Close-on-exec keeps both ends out of any other program the process starts.
        if (pipe2(fds, O_CLOEXEC) != 0) return fail("cannot make a pipe");
        // Everything the child needs is prepared before the fork: only async-signal-safe
        // calls run between fork and exec.
        const std::string fd = std::to_string(DisplayFd);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        // `argv` points into the strings of `args`, so `args` must not change from here until the
        // exec.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Read before the fork, so the child can tell whether its parent has since died.
        const pid_t parent = getpid();
        pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            pid = -1;
            return fail("cannot start Xvfb");
        }
        // `runChild` never returns; otherwise a second copy of the test process would go on from
        // here.
        if (pid == 0) runChild(fds[1], parent, argv.data());
        // With the parent's write end closed, a server that dies early shows up as end of file
        // instead of using up the whole time-out.
        close(fds[1]);
        std::string number;
        pollfd waitFor{fds[0], POLLIN, 0};
        while (number.find('\n') == std::string::npos) {
            // The limit applies to each wait, not to the loop as a whole. The number may come in
            // pieces, such as "9" and then "9\n", so reading goes on until the newline. After a
            // failure `pid` stays set, and the destructor still stops the child.
            if (poll(&waitFor, 1, DisplayWaitMs) <= 0) break;
            char buffer[16];
            const ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n <= 0) break;
            number.append(buffer, static_cast<std::size_t>(n));
        }
        close(fds[0]);
        if (number.find('\n') == std::string::npos) return fail("Xvfb did not report a display");
        number.erase(number.find('\n'));
        // A reported 99 becomes the display name ":99". These variables steer SDL to this server
        // even when the tests run inside a desktop session.
        setenv("DISPLAY", (":" + number).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        setenv("SDL_VIDEO_DRIVER", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        started = true;
        return true;
    }

    // Leaves by `_exit` on failure, so the parent's exit handlers and buffered output, copied by
    // the fork, do not run a second time in the child.
    [[noreturn]] static void runChild(int displayWriter, pid_t parent, char* const* argv) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before the line above took effect.
        if (getppid() != parent) _exit(127);
        // Lifted above the low numbers first, so no dup2 below overwrites one of them.
        const int writer = fcntl(displayWriter, F_DUPFD_CLOEXEC, 100);
        const int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
        const int devNull = opened < 0 ? -1 : fcntl(opened, F_DUPFD_CLOEXEC, 100);
        if (writer < 0 || devNull < 0) _exit(127);
        // `dup2` makes copies without close-on-exec, so descriptors 0 to 3 survive the exec while
        // the raised originals do not.
        for (int target = 0; target <= 2; ++target) dup2(devNull, target);
        if (dup2(writer, DisplayFd) < 0) _exit(127);
        // Every other descriptor goes, whatever the test process had open.
        syscall(SYS_close_range, DisplayFd + 1, ~0U, 0);
        execvp(argv[0], argv);
        // Reached only if the exec failed. Exiting closes the pipe, which the parent sees as end
        // of file.
        _exit(127);
    }

    bool fail(const char* message) {
        failure = message;
        return false;
    }
};

VKAPI_ATTR VkBool32 VKAPI_CALL collect(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    // The layer calls in from the renderer's present thread too.
    static std::mutex pushing;
    std::lock_guard<std::mutex> lock(pushing);
    auto* messages = static_cast<std::vector<std::string>*>(user);
    messages->push_back(data != nullptr && data->pMessage != nullptr ? data->pMessage : "(no text)");
    // False lets the Vulkan call that triggered the message go ahead.
    return VK_FALSE;
}

Xvfb& display() {
    // Built on first use and destroyed at normal process exit, which is when the server is
    // stopped.
    static Xvfb server;
    return server;
}

}  // namespace

bool ensureDisplay(std::string& error) {
    Xvfb& server = display();
    // A failed start is not tried again: later calls report the stored failure at once, without
    // another wait.
    if (!server.started && server.failure.empty()) server.start();
    error = server.failure;
    return server.started;
}

pid_t displayServerPid() { return display().started ? display().pid : -1; }

// Changes the environment of the whole process, so the latest call decides for instances created
// after it. With both layers the list is the validation layer, a colon and the present-wait layer;
// with neither, the variable is removed so that an earlier list does not linger.
void configureLoader(bool withPresentWaitLayer, bool withValidation) {
    withValidation = withValidation && ValidationLayer;
    pinDriverLibraries();
    setenv("VK_ICD_FILENAMES", SoftwareIcd, 1);
    setenv("VK_DRIVER_FILES", SoftwareIcd, 1);
    setenv("VK_ADD_LAYER_PATH", TestSupport::presentWaitLayerDir().c_str(), 1);
    // The first layer listed sits closest to the application, so validation sees our calls.
    std::string layers = withValidation ? "VK_LAYER_KHRONOS_validation" : "";
    if (withPresentWaitLayer) layers += layers.empty() ? "VK_LAYER_VELMORADIN_present_wait" : ":VK_LAYER_VELMORADIN_present_wait";
    if (layers.empty())
        unsetenv("VK_INSTANCE_LAYERS");
    else
        setenv("VK_INSTANCE_LAYERS", layers.c_str(), 1);
}

// Each failing step stores its reason in `error` and returns, leaving later steps undone, so
// callers must check `ok()` before using the window.
Window::Window(int width, int height, bool withPresentWaitLayer, bool withValidation)
    : collected(std::make_shared<std::vector<std::string>>()) {
    withValidation = withValidation && ValidationLayer;
    if (!ensureDisplay(error)) return;
    configureLoader(withPresentWaitLayer, withValidation);
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        error = std::string("SDL video: ") + SDL_GetError();
        return;
    }
    window = SDL_CreateWindow("renderer test", width, height, SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        error = std::string("SDL window: ") + SDL_GetError();
        return;
    }
    Uint32 count = 0;
    const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
    std::vector<const char*> extensions;
    for (Uint32 i = 0; i < count; ++i)
        if (std::strcmp(names[i], "VK_KHR_surface") != 0) extensions.push_back(names[i]);
    extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    // The messenger is chained into instance creation too, so messages about creating and
    // destroying the instance count; synchronization validation reports hazards between
    // the renderer's own commands and submissions.
    VkDebugUtilsMessengerCreateInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
    info.pfnUserCallback = collect;
    // Vulkan keeps this raw pointer, so the vector must live until the instance is destroyed.
    // `collected` is a member and outlasts the destructor's body.
    info.pUserData = collected.get();
    const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    features.pNext = &info;
    if (withValidation) extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    // The validation features struct already links to the messenger info through `pNext`; without
    // validation the messenger info is passed alone.
    instance = Orvek::VulkanRenderer::create_default_instance(
        extensions, withValidation ? static_cast<const void*>(&features) : static_cast<const void*>(&info));
    if (instance == VK_NULL_HANDLE) {
        error = "no Vulkan instance";
        return;
    }
    // The entry point belongs to an extension, so it is looked up through the instance.
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (create == nullptr || create(instance, &info, nullptr, &messenger) != VK_SUCCESS) {
        error = "no debug messenger";
        return;
    }
    if (!SDL_Vulkan_CreateSurface(window, instance, nullptr, &surface)) {
        error = std::string("SDL surface: ") + SDL_GetError();
        return;
    }
}

// Surface and messenger are children of the instance and go before it. Messages from destroying
// the instance itself still arrive through the info chained in at creation.
Window::~Window() {
    if (surface != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (messenger != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    if (window != nullptr) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Hands ownership to the caller. A second call returns a null handle, and the destructor then has
// no surface to destroy.
VkSurfaceKHR Window::takeSurface() { return std::exchange(surface, VK_NULL_HANDLE); }

Orvek::VulkanRenderer::SurfaceFactory Window::surfaceFactory() {
    // The function captures the SDL window, not this object, and must not be called once that
    // window is destroyed.
    SDL_Window* target = window;
    return [target](VkInstance forInstance) {
        VkSurfaceKHR made = VK_NULL_HANDLE;
        if (!SDL_Vulkan_CreateSurface(target, forInstance, nullptr, &made)) return VkSurfaceKHR{VK_NULL_HANDLE};
        return made;
    };
}

void Window::resizeWindow(int width, int height) {
    SDL_SetWindowSize(window, width, height);
    // A resize is only requested by the call above; this waits for the window system to apply it,
    // up to SDL's time limit.
    SDL_SyncWindow(window);
}

const std::vector<std::string>& Window::messages() const { return *collected; }

std::shared_ptr<const std::vector<std::string>> Window::messageLog() const { return collected; }

std::shared_ptr<vkr::Model> quad(float x, float y, float width, float height, const glm::vec4& colour) {
    auto model = std::make_shared<vkr::Model>();
    model->vertices = {
        {{x, y, 0.0f}, colour, {0.0f, 0.0f}},
        {{x + width, y, 0.0f}, colour, {1.0f, 0.0f}},
        {{x + width, y + height, 0.0f}, colour, {1.0f, 1.0f}},
        {{x, y + height, 0.0f}, colour, {0.0f, 1.0f}},
    };
    // Two triangles that share the diagonal from corner 0 to corner 2.
    model->indices = {0, 1, 2, 2, 3, 0};
    return model;
}

std::array<int, 4> Pixels::at(int x, int y) const {
    // Four bytes per pixel, row after row: in an image 200 wide, (3, 2) starts at (2 * 200 + 3) *
    // 4 = 1612. The coordinates are not checked and must lie inside the image.
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

bool renderAndCapture(Orvek::VulkanRenderer& renderer, Pixels& out, std::string& error) {
    return renderAndCapture(renderer, out, error, {});
}

bool renderAndCapture(Orvek::VulkanRenderer& renderer, Pixels& out, std::string& error,
                      const std::function<void()>& queueDraws) {
    if (!renderer.request_swapchain_capture()) {
        error = "capture request refused: " + renderer.take_swapchain_capture_error();
        return false;
    }
    // The capture may arrive some frames after the request, so up to 30 are rendered. Only a fatal
    // result ends the loop early; after any other result the capture is polled and the next frame
    // tried.
    for (int frame = 0; frame < 30; ++frame) {
        // The first frame shows what the caller queued beforehand; the callback queues draws for
        // the frames after it.
        if (queueDraws && frame > 0) queueDraws();
        const Orvek::RendererResult result = renderer.render();
        if (result.kind == Orvek::RendererResultKind::FatalFailure) {
            error = "render failed: " + result.message;
            return false;
        }
        if (renderer.poll_swapchain_capture(out.rgba, out.width, out.height)) return true;
    }
    error = "no capture arrived: " + renderer.take_swapchain_capture_error();
    return false;
}

}  // namespace VulkanTest
