#include "compositor/Compositor.hpp"

// The renderer's Vulkan records are written as {sType} with the other members zeroed on
// purpose, as in renderer/.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <SDL3/SDL.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>

#include "assets/Assets.hpp"
#include "compositor/X11ErrorFilter.hpp"
#include "renderer/PresentWaitFallback.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
Window::Window(std::uint32_t id) : id(id) {}
Window::~Window() = default;
}  // namespace Orvek

namespace Velmoradin {
namespace {

bool absolutePath(const char* path) { return path != nullptr && path[0] == '/'; }

// Whether a Wayland client could find a compositor from this environment at all: a socket
// handed over, an absolute socket path, or a runtime directory to look in. Without any,
// the Wayland library only prints "XDG_RUNTIME_DIR is invalid or not set" when SDL probes
// it, a line that reads like a fault of ours.
bool waylandReachable() {
    const char* socket = std::getenv("WAYLAND_SOCKET");
    if (socket != nullptr && socket[0] != '\0') return true;
    if (absolutePath(std::getenv("WAYLAND_DISPLAY"))) return true;
    return absolutePath(std::getenv("XDG_RUNTIME_DIR"));
}

// SDL's video drivers in its own order, less Wayland when there is nothing for it to find.
// The drivers SDL tries only when named (offscreen, dummy, evdev) stay out, so a machine
// without a display still fails to start video. An SDL_VIDEO_DRIVER set in the environment
// outranks this hint.
void skipUnreachableWayland() {
    if (waylandReachable()) return;
    std::string order;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const std::string name = SDL_GetVideoDriver(i) ? SDL_GetVideoDriver(i) : "";
        if (name.empty() || name == "wayland" || name == "offscreen" || name == "dummy" || name == "evdev") continue;
        order += (order.empty() ? "" : ",") + name;
    }
    if (!order.empty()) SDL_SetHint(SDL_HINT_VIDEO_DRIVER, order.c_str());
}

}  // namespace

Compositor::~Compositor() { cleanup(); }

bool Compositor::initialize() {
    if (initialized) return true;
    uiRegistry.referenceSize = Point(1920, 1080);
    uiRegistry.scaleMode = Orvek::UiRegistry::UiScaleMode::Expand;
    SDL_SetHint("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1");
    SDL_SetHint("SDL_TOUCH_MOUSE_EVENTS", "0");
    SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "0");
    // X11: the pointer is read from core events only. With XInput2 on, SDL delivered each
    // click made under a window manager's click-to-focus grab (openbox) as two presses,
    // the second a few milliseconds after the first release; core events alone give one.
    // The cost is X11 multi-touch; the environment variable of the same name (it outranks
    // this default) turns XInput2 back on.
    SDL_SetHint("SDL_VIDEO_X11_XINPUT2", "0");
    // The console owns SIGINT and SIGTERM (interrupt raises "closed", then a timed
    // shutdown); SDL's handlers would turn them into a quit event instead. Closing the
    // last window is the scripts' business, not a reason to quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Before SDL's and the scripts' threads start: it may extend the loader's layer path.
    Orvek::preparePresentWaitFallback(assets.getExecutablePath());
    skipUnreachableWayland();
    if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
        std::cerr << "SDL_Init failed: " << SDL_GetError() << std::endl;
        return false;
    }
    installX11ErrorFilter();
    initialized = true;
    screenshots.reopen();
    return true;
}

void Compositor::releaseWindow(std::uint32_t id, WindowInfo& info) {
    if (auto it = windows.find(id); it != windows.end()) {
        Orvek::Window& window = *it->second;
        if (window.renderer) {
            window.renderer->cleanup();
            window.renderer.reset();
        }
        if (window.instance != VK_NULL_HANDLE) vkDestroyInstance(window.instance, nullptr);
        window.instance = VK_NULL_HANDLE;
    }
    if (info.window) {
        windowIdsBySdlId.erase(SDL_GetWindowID(info.window));
        SDL_StopTextInput(info.window);
        SDL_DestroyWindow(info.window);
        info.window = nullptr;
    }
}

void Compositor::cleanup() {
    destroyRetiredPendingWindows();
    screenshots.close();
    uiRegistry.clearState();
    for (const std::uint32_t id : listWindows()) clearWindowSceneBackground(id);
    for (auto& [id, info] : windowInfos) releaseWindow(id, info);
    windows.clear();
    windowInfos.clear();
    windowOpeners.clear();
    cameras.clear();
    windowIdsBySdlId.clear();
    if (initialized) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        initialized = false;
    }
}

Orvek::Window* Compositor::getWindow(std::uint32_t id) {
    const auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second.get();
}

const Orvek::Window* Compositor::getWindow(std::uint32_t id) const {
    const auto it = windows.find(id);
    return it == windows.end() ? nullptr : it->second.get();
}

std::vector<std::uint32_t> Compositor::listWindows() const {
    std::vector<std::uint32_t> ids;
    ids.reserve(windows.size());
    for (const auto& entry : windows) ids.push_back(entry.first);
    return ids;
}

void Compositor::setWindowRenderingEnabled(std::uint32_t id, bool enabled) {
    if (Orvek::Window* window = getWindow(id)) window->renderingEnabled = enabled;
}

Compositor::WindowInfo* Compositor::getWindowInfo(std::uint32_t id) {
    const auto it = windowInfos.find(id);
    return it == windowInfos.end() ? nullptr : &it->second;
}

const Compositor::WindowInfo* Compositor::getWindowInfo(std::uint32_t id) const {
    const auto it = windowInfos.find(id);
    return it == windowInfos.end() ? nullptr : &it->second;
}

Game::Camera* Compositor::getWindowCamera(std::uint32_t id) {
    const auto it = cameras.find(id);
    return it == cameras.end() ? nullptr : &it->second;
}

const Game::Camera* Compositor::getWindowCamera(std::uint32_t id) const {
    const auto it = cameras.find(id);
    return it == cameras.end() ? nullptr : &it->second;
}

std::uint32_t Compositor::getWindowOpener(std::uint32_t id) const {
    const auto it = windowOpeners.find(id);
    return it == windowOpeners.end() ? 0 : it->second;
}

void Compositor::setWindowOpener(std::uint32_t id, std::uint32_t board) {
    if (windowExists(id)) windowOpeners[id] = board;
}

int Compositor::getWindowRefreshHz(std::uint32_t id) const {
    const WindowInfo* info = getWindowInfo(id);
    if (!info || !info->window) return 60;
    const SDL_DisplayMode* mode = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(info->window));
    if (!mode || !(mode->refresh_rate > 0)) return 60;
    return static_cast<int>(mode->refresh_rate);
}

std::string windowSizeError(int width, int height) {
    if (width < 1 || height < 1 || width > Compositor::MaxWindowSide || height > Compositor::MaxWindowSide) {
        return "Window size must be between 1 and " + std::to_string(Compositor::MaxWindowSide) +
               " pixels on each side, got " + std::to_string(width) + " by " + std::to_string(height);
    }
    return {};
}

}  // namespace Velmoradin
