// Window creation in two halves, and destruction.
// The renderer's Vulkan records are written as {sType} with the other members zeroed on
// purpose, as in renderer/.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <iostream>
#include <string_view>

#include "compositor/Compositor.hpp"
#include "compositor/StartupError.hpp"
#include "core/Logger.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/VulkanDeviceSelection.hpp"

namespace Velmoradin {
namespace {

// Passed to the device enumeration in `prepareWindow`, so the candidates are gathered with this
// particle count in mind.
constexpr std::uint32_t ParticleCapacity = 65536;
constexpr const char* PendingUndoneElsewhere = "A half-made window was undone outside the process thread";
constexpr double WorldUnitsPerPixel = 0.01;
constexpr const char* HeadlessNoWindow = "Cannot open a window: the program runs with --headless, which starts no video";

// Gives a failure found before any renderer exists the same shape as one from the renderer, so
// both take the same way through `reportStartupFailure`.
Orvek::RendererResult fatal(Orvek::RendererStage stage, VkResult code, std::string message) {
    return {Orvek::RendererResultKind::FatalFailure, stage, code, std::move(message)};
}

// The required device extensions that no candidate offers, as "A, B", or an empty text.
std::string extensionsNoDeviceOffers(const std::vector<Orvek::VulkanDeviceCandidate>& candidates) {
    // With no candidate at all, every required name would count as missing; the empty text keeps
    // the message from blaming extensions when there is simply no device.
    if (candidates.empty()) return {};
    std::string missing;
    for (const char* name : Orvek::requiredExtensions) {
        // One candidate offering the name is enough, even if no single candidate offers them all:
        // with A on one device and B on another, nothing is listed.
        bool offered = false;
        for (const Orvek::VulkanDeviceCandidate& candidate : candidates)
            for (const VkExtensionProperties& extension : candidate.extensions)
                offered = offered || std::string_view(extension.extensionName) == name;
        if (!offered) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    return missing;
}

// The start-up error for `result`: logged, shown where someone can answer, and handed
// to the caller.
void reportStartupFailure(const std::string& title, const Orvek::RendererResult& result, SDL_Window* parent,
                          std::string* error) {
    const RendererStartupError startup = rendererStartupError(title, result);
    // `error` may be null; the failure is then still shown.
    if (error) *error = startup.message;
    showRendererStartupError(startup, parent);
}

}  // namespace

Compositor::PendingWindowCreation::PendingWindowCreation() = default;

// Releases whatever the creation got as far as making. Each handle is tested first, so
// `prepareWindow` can return from any step, and `finishWindow` nulls the handles it has passed on
// to keep them alive.
Compositor::PendingWindowCreation::~PendingWindowCreation() {
    // SDL and the window's Vulkan objects belong to the process thread: undoing them
    // elsewhere races the main loop. Callers hand such a window to `retirePendingWindow`.
    if (processThread != std::thread::id{} && processThread != std::this_thread::get_id()) {
        // Only logged: the release below still goes ahead. A `processThread` that was never set
        // skips the check.
        Logger::error(PendingUndoneElsewhere);
    }
    // Vulkan wants a surface destroyed before its instance, and the surface presents to the SDL
    // window, so the window goes last.
    if (surface != VK_NULL_HANDLE && instance != VK_NULL_HANDLE) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (target && target->renderer) target->renderer->cleanup();
    target.reset();
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
    if (window) SDL_DestroyWindow(window);
}

// First half of window creation: makes the SDL window, the Vulkan instance and the surface, then
// lists the devices and leaves the choice to the caller. Nothing is entered in the compositor's
// window maps yet, so dropping the result undoes the native objects; the id taken from `ids` is
// not handed back here.
std::unique_ptr<Compositor::PendingWindowCreation> Compositor::prepareWindow(int width, int height,
                                                                             const std::string& title, bool fullscreen,
                                                                             bool resizable, std::string* error) {
    if (error) error->clear();
    // Refused before SDL sees them: SDL and the swapchain would accept, clamp or fail on
    // sizes like these in ways of their own.
    if (std::string sizeError = windowSizeError(width, height); !sizeError.empty()) {
        if (error) *error = sizeError;
        return {};
    }
    auto pending = std::make_unique<PendingWindowCreation>();
    // Recorded before anything is created, so the destructor's thread check covers every later
    // return.
    pending->processThread = std::this_thread::get_id();
    // Reports while `pending` still owns the SDL window, which serves as the parent of the
    // message; the destructor undoes the half-made window only when the caller's `return` leaves
    // the function. The parent is null if window creation itself failed.
    const auto fail = [&](Orvek::RendererResult result) {
        std::cerr << result.message << std::endl;
        reportStartupFailure(title, result, pending->window, error);
        return std::unique_ptr<PendingWindowCreation>{};
    };
    // SDL would start video by itself here; a headless process keeps it off. Nothing is
    // wrong with the driver then, so no start-up error is shown.
    if (!initialized) {
        if (error) *error = HeadlessNoWindow;
        return {};
    }
    // Taken before the SDL window is made, so running out of ids costs no native work.
    const std::optional<std::uint32_t> id = ids.take();
    if (!id) {
        if (error) *error = "No window ids are left in this process";
        return {};
    }
    // The Vulkan flag is what allows a surface to be made later. High pixel density lets the pixel
    // size differ from the request: 800 × 600 may become 1600 × 1200 on a display scaled by two.
    SDL_WindowFlags flags = SDL_WINDOW_VULKAN | SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN;
    if (resizable) flags |= SDL_WINDOW_RESIZABLE;
    pending->window = SDL_CreateWindow(title.c_str(), width, height, flags);
    if (!pending->window) {
        // No Vulkan call has failed yet, so the code is merely one that fits the record; the
        // actual reason is in SDL's text.
        return fail(fatal(Orvek::RendererStage::Surface, VK_ERROR_INITIALIZATION_FAILED,
                          std::string("SDL could not create a window: ") + SDL_GetError()));
    }
    int pixelWidth = width, pixelHeight = height;
    SDL_GetWindowSizeInPixels(pending->window, &pixelWidth, &pixelHeight);
    // A size of zero or less falls back to the requested one, each axis by itself.
    if (pixelWidth <= 0) pixelWidth = width;
    if (pixelHeight <= 0) pixelHeight = height;
    pending->target = std::make_unique<Orvek::Window>(*id);
    // Fullscreen renders at the requested size, a normal window at its real pixel size. Asking for
    // 1280 × 720 on a 2560 × 1440 screen keeps a 1280 × 720 target, while `pixelWidth` and
    // `pixelHeight` hold what SDL reported.
    pending->target->width = fullscreen ? width : pixelWidth;
    pending->target->height = fullscreen ? height : pixelHeight;

    Uint32 count = 0;
    // The extensions SDL needs for its surfaces must be enabled when the instance is created, so
    // they are asked for first.
    const char* const* names = SDL_Vulkan_GetInstanceExtensions(&count);
    if (!names || count == 0) {
        return fail(fatal(Orvek::RendererStage::Device, VK_ERROR_INITIALIZATION_FAILED,
                          std::string("SDL could not load Vulkan: ") + SDL_GetError()));
    }
    const std::vector<const char*> extensions(names, names + count);
    pending->instance = Orvek::VulkanRenderer::create_default_instance(extensions);
    if (pending->instance == VK_NULL_HANDLE) {
        return fail(fatal(Orvek::RendererStage::Device, VK_ERROR_INITIALIZATION_FAILED, "Vulkan could not be initialized"));
    }
    // A second copy of the handle; `pending` remains the one that destroys it.
    pending->target->instance = pending->instance;
    if (!SDL_Vulkan_CreateSurface(pending->window, pending->instance, nullptr, &pending->surface)) {
        // Keeps the destructor from destroying a surface that was never made.
        pending->surface = VK_NULL_HANDLE;
        return fail(fatal(Orvek::RendererStage::Surface, VK_ERROR_SURFACE_LOST_KHR,
                          std::string("Vulkan could not create a window surface: ") + SDL_GetError()));
    }
    // Enumerated against this surface, because whether a device can present depends on the
    // surface.
    pending->candidates =
        Orvek::enumerateVulkanDeviceCandidates(pending->instance, pending->surface, ParticleCapacity, VK_NULL_HANDLE, false);
    // The request travels along since `finishWindow` is given only a device and a policy. Both
    // sizes are kept so that it can tell whether they differ.
    pending->title = title;
    pending->fullscreen = fullscreen;
    pending->resizable = resizable;
    pending->width = width;
    pending->height = height;
    pending->pixelWidth = pixelWidth;
    pending->pixelHeight = pixelHeight;
    return pending;
}

// Second half: starts the renderer on the chosen device and, unless that fails fatally, enters the
// window in the compositor's maps. Until the handover near the end, `pending` still owns the SDL
// window and the instance and releases them on return. Returns the window's id, or 0 on failure.
std::uint32_t Compositor::finishWindow(std::unique_ptr<PendingWindowCreation> pending, VkPhysicalDevice device,
                                       const char* policy, std::string* error) {
    if (error) error->clear();
    if (!pending || !pending->target || !pending->window || pending->instance == VK_NULL_HANDLE ||
        pending->surface == VK_NULL_HANDLE) {
        if (error) *error = "Invalid pending window creation";
        return 0;
    }
    SDL_Window* sdlWindow = pending->window;
    const std::uint32_t id = pending->target->id;
    // Lets the renderer make another surface for the same window. It holds the raw SDL pointer, so
    // it may be called only while that window lives.
    const auto surfaceFactory = [sdlWindow](VkInstance instance) {
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        if (!SDL_Vulkan_CreateSurface(sdlWindow, instance, nullptr, &surface)) return VkSurfaceKHR{VK_NULL_HANDLE};
        return surface;
    };

    // As a local, `window` is destroyed before the parameter `pending`, so on a fatal return the
    // record goes before the instance and the SDL window.
    std::unique_ptr<Orvek::Window> window = std::move(pending->target);
    window->renderer = std::make_unique<Orvek::VulkanRenderer>();
    Orvek::VulkanRenderer& renderer = *window->renderer;
    renderer.set_assets(&assets);
    renderer.set_scene_lighting_enabled(true);
    renderer.request_swapchain_rebuild();
    renderer.set_transparent_composite(false);
    renderer.set_render_size(window->width, window->height);
    // The surface leaves `pending` before the call, so its destructor cannot destroy a handle the
    // renderer has been given.
    const VkSurfaceKHR surface = std::exchange(pending->surface, VK_NULL_HANDLE);
    const Orvek::RendererResult result = renderer.initialize(pending->instance, surface, surfaceFactory, pending->pixelWidth,
                                                             pending->pixelHeight, 1, device, policy);
    window->hasRendererState = true;
    window->rendererKind = result.kind;
    window->rendererStage = result.stage;
    // A result that is neither success nor fatal is logged and the window still opens, with the
    // kind and stage kept on its record.
    if (result.kind != Orvek::RendererResultKind::Success) {
        std::cerr << "VulkanRenderer window " << id << " " << Orvek::renderer_result_kind_name(result.kind) << " at "
                  << Orvek::renderer_stage_name(result.stage) << ": " << result.message
                  << " (VkResult=" << static_cast<std::int32_t>(result.result) << ")" << std::endl;
    }
    if (result.kind == Orvek::RendererResultKind::FatalFailure) {
        Orvek::RendererResult told = result;
        // Where the driver lacks an extension (present wait, most often), the person can act
        // on its name: a newer driver or one that offers it.
        if (const std::string missing = extensionsNoDeviceOffers(pending->candidates);
            result.stage == Orvek::RendererStage::Device && !missing.empty())
            told.message += " (missing device extensions: " + missing + ")";
        reportStartupFailure(pending->title, told, sdlWindow, error);
        // The renderer lets go of its objects while the instance still exists; `pending` destroys
        // the instance and the SDL window on return, so the record's copy is cleared.
        renderer.cleanup();
        window->renderer.reset();
        window->instance = VK_NULL_HANDLE;
        return 0;
    }
    renderer.set_clear_color(0, 0, 0, 1);

    // SDL events carry SDL's own window id; the event pump translates it through this map.
    windowIdsBySdlId[SDL_GetWindowID(sdlWindow)] = id;
    windows[id] = std::move(window);
    windowInfos[id] = WindowInfo{sdlWindow, pending->fullscreen, pending->pixelWidth, pending->pixelHeight};
    // One world unit spans 100 of the window's pixels at first; a resize keeps that scale
    // (the frame follows the render size).
    const Orvek::Window& record = *windows[id];
    Game::Camera& camera = cameras[id] = Game::Camera{};
    // A 1280 × 720 record gives a view of 12.8 × 7.2 units.
    camera.initialize(static_cast<float>(record.width * WorldUnitsPerPixel),
                      static_cast<float>(record.height * WorldUnitsPerPixel));
    // The window and instance now belong to the registered window. Left set, these would be
    // destroyed with `pending` while in use.
    pending->instance = VK_NULL_HANDLE;
    pending->window = nullptr;
    // SDL 3 sends text events only to windows where text input was started.
    SDL_StartTextInput(sdlWindow);
    // Tells the listener at once when the pixels differ from the request, for example 1600 × 1200
    // for 800 × 600. It comes last, so the callback finds the window in every map.
    if (!pending->fullscreen && (pending->pixelWidth != pending->width || pending->pixelHeight != pending->height) &&
        windowResizedCallback) {
        windowResizedCallback(id, pending->pixelWidth, pending->pixelHeight);
    }
    return id;
}

// The way for another thread to give up a pending window: it is only queued here, and
// `processInputEvents` has it destroyed later.
void Compositor::retirePendingWindow(std::unique_ptr<PendingWindowCreation> pending) {
    if (!pending) return;
    std::lock_guard lock(retiredMutex);
    retiredPending.push_back(std::move(pending));
}

void Compositor::destroyRetiredPendingWindows() {
    std::vector<std::unique_ptr<PendingWindowCreation>> retired;
    {
        std::lock_guard lock(retiredMutex);
        // Swapping empties the list under the lock, but the destructors run when `retired` leaves
        // scope, after the unlock, so slow SDL and Vulkan work never holds up a thread that is
        // retiring a window.
        retired.swap(retiredPending);
    }
}

std::uint32_t Compositor::createWindow(int width, int height, const std::string& title, bool fullscreen, bool resizable,
                                       std::string* error) {
    std::unique_ptr<PendingWindowCreation> pending = prepareWindow(width, height, title, fullscreen, resizable, error);
    if (!pending) return 0;
    const Orvek::VulkanDeviceCandidate* preferred = Orvek::preferredVulkanDeviceCandidate(pending->candidates);
    // Read before `pending` is moved away, since `preferred` points into its candidates. With no
    // preferred candidate a null device is passed on.
    const VkPhysicalDevice device = preferred ? preferred->physicalDevice : VK_NULL_HANDLE;
    return finishWindow(std::move(pending), device, "native", error);
}

// Takes a window down from the outside in: screenshots, listener, input, scene background, native
// objects, then the records. The records go last so that the earlier steps can still look the
// window up.
void Compositor::destroyWindow(std::uint32_t id) {
    if (!windowExists(id) || destroying == id) return;
    // A callback may destroy a second window from in here, so the outer id is saved and put back:
    // `destroying` goes 1, 2, 1. A repeated call for the id being destroyed returns above.
    const std::optional<std::uint32_t> outer = destroying;
    destroying = id;
    if (!screenshots.isClosed() && !screenshots.isClosedWindow(id)) {
        screenshots.cancel(id, ScreenshotQueue::WindowClosed, true);
    }
    if (windowDestroyedCallback) windowDestroyedCallback(id);
    if (const auto it = uiRegistry.interfaces.find(id); it != uiRegistry.interfaces.end()) {
        // The copy keeps the interface alive while its handlers run. The erase goes by id, since a
        // handler may have changed the map and made `it` invalid.
        const std::shared_ptr<Orvek::UserInterface> ui = it->second;
        ui->cancelInput("window-closed", -1, nullptr);
        uiRegistry.interfaces.erase(id);
    }
    clearWindowSceneBackground(id);
    WindowInfo* info = getWindowInfo(id);
    // An empty record is passed when none is stored.
    WindowInfo none;
    releaseWindow(id, info ? *info : none);
    windowInfos.erase(id);
    windowOpeners.erase(id);
    cameras.erase(id);
    windows.erase(id);
    destroying = outer;
}

}  // namespace Velmoradin
