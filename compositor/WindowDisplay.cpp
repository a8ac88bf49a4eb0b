// Display modes, visibility and state of a window: windowed, desktop (borderless)
// fullscreen and exclusive fullscreen; restore, minimise and maximise. Every change is
// checked against what the window system really did, and the window's records (its
// fullscreen flag, drawable and render size) follow the real window, also after a change
// that failed half-way.
//
// Threads: process thread only, like the rest of the compositor.
// The renderer's Vulkan records are written as {sType} with the other members zeroed on
// purpose, as in renderer/.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>

#include "compositor/Compositor.hpp"
#include "compositor/RenderSize.hpp"
#include "compositor/ServerWindowSize.hpp"
#include "core/Debug.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {
namespace {

constexpr const char* NotFoundOrInvalid = "Window not found or display size is invalid";
constexpr const char* ModeUnavailable = "Requested exclusive fullscreen mode is not available on this display";
constexpr const char* NotApplied = "Window system did not apply the requested display mode";
constexpr const char* InvalidSurface = "Window system returned an invalid display surface size";
constexpr const char* NotFound = "Window not found";
constexpr const char* NotResizable = "Window is not resizable and cannot be maximised";

PixelSize pixelSizeOf(const SDL_DisplayMode& mode) {
    const float density = mode.pixel_density > 0 ? mode.pixel_density : 1.0f;
    return {static_cast<int>(std::lroundf(static_cast<float>(mode.w) * density)),
            static_cast<int>(std::lroundf(static_cast<float>(mode.h) * density))};
}

bool ratesMatch(float a, float b) { return std::fabs(a - b) < 0.01f; }

bool sdlFailed(std::string& error) {
    error = SDL_GetError();
    return false;
}

const char* stateWord(Compositor::DisplayState state) {
    switch (state) {
        case Compositor::DisplayState::Borderless: return "borderless";
        case Compositor::DisplayState::Fullscreen: return "fullscreen";
        default: return "windowed";
    }
}

void setFullscreenRenderSize(Compositor& compositor, Orvek::Window& window, std::uint32_t id, int width, int height) {
    storeRenderSize(compositor, window, id, width, height, RenderSizeKind::Fullscreen);
}

// Applies the exclusive mode of `display` at (width, height) and, when above 0, `rate`.
bool enterExclusive(SDL_Window* window, int width, int height, float rate, std::string& error) {
    const SDL_DisplayID display = SDL_GetDisplayForWindow(window);
    SDL_DisplayMode** modes = display ? SDL_GetFullscreenDisplayModes(display, nullptr) : nullptr;
    if (!modes) {
        error = ModeUnavailable;
        return false;
    }
    const SDL_DisplayMode* chosen = nullptr;
    for (SDL_DisplayMode** entry = modes; *entry; ++entry) {
        const PixelSize size = pixelSizeOf(**entry);
        if (size.width != width || size.height != height) continue;
        if (rate > 0 && !ratesMatch((*entry)->refresh_rate, rate)) continue;
        chosen = *entry;
        break;
    }
    bool applied = false;
    if (!chosen) {
        error = ModeUnavailable;
    } else {
        applied = SDL_SetWindowFullscreenMode(window, chosen) && SDL_SetWindowFullscreen(window, true) &&
                  SDL_SyncWindow(window);
        if (!applied) error = SDL_GetError();
    }
    SDL_free(modes);
    return applied;
}

// True when the window is in the state asked for (the check after a change).
bool stateApplied(SDL_Window* window, Compositor::DisplayState state, int width, int height, float rate) {
    const bool wanted = state != Compositor::DisplayState::Windowed;
    if (((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0) != wanted) return false;
    const SDL_DisplayMode* mode = SDL_GetWindowFullscreenMode(window);
    if (!mode) return state != Compositor::DisplayState::Fullscreen;
    if (state == Compositor::DisplayState::Borderless) return false;
    if (state != Compositor::DisplayState::Fullscreen) return true;
    const PixelSize size = pixelSizeOf(*mode);
    return size.width == width && size.height == height && (rate <= 0 || ratesMatch(mode->refresh_rate, rate));
}

}  // namespace

bool Compositor::getWindowState(std::uint32_t id, WindowState& out) const {
    const WindowInfo* info = getWindowInfo(id);
    if (!info || !info->window) return false;
    const SDL_WindowFlags flags = SDL_GetWindowFlags(info->window);
    out.visibility = (flags & SDL_WINDOW_MINIMIZED)   ? VisibilityState::Minimised
                     : (flags & SDL_WINDOW_MAXIMIZED) ? VisibilityState::Maximised
                                                      : VisibilityState::Restored;
    out.fullscreen = (flags & SDL_WINDOW_FULLSCREEN) != 0;
    out.resizable = (flags & SDL_WINDOW_RESIZABLE) != 0;
    return true;
}

std::vector<Compositor::DisplayMode> Compositor::getWindowDisplayModes(std::uint32_t id, std::string& error) const {
    const WindowInfo* info = getWindowInfo(id);
    if (!info || !info->window) {
        error = NotFound;
        return {};
    }
    const SDL_DisplayID display = SDL_GetDisplayForWindow(info->window);
    SDL_DisplayMode** modes = display ? SDL_GetFullscreenDisplayModes(display, nullptr) : nullptr;
    if (!modes) {
        error = SDL_GetError();
        return {};
    }
    const SDL_DisplayMode* desktop = SDL_GetDesktopDisplayMode(display);
    const PixelSize desktopSize = desktop ? pixelSizeOf(*desktop) : PixelSize{};
    std::vector<DisplayMode> list;
    bool desktopListed = false;
    for (SDL_DisplayMode** entry = modes; *entry; ++entry) {
        const SDL_DisplayMode& mode = **entry;
        const PixelSize size = pixelSizeOf(mode);
        if (size.width <= 0 || size.height <= 0) continue;
        const bool isDesktop = desktop && size.width == desktopSize.width && size.height == desktopSize.height &&
                               ratesMatch(mode.refresh_rate, desktop->refresh_rate);
        desktopListed = desktopListed || isDesktop;
        // Modes differing only in pixel format are one entry to a script.
        auto same = std::find_if(list.begin(), list.end(), [&](const DisplayMode& listed) {
            return listed.width == size.width && listed.height == size.height &&
                   ratesMatch(listed.refreshRate, mode.refresh_rate);
        });
        if (same != list.end()) {
            same->fullscreen = true;
            same->desktop = same->desktop || isDesktop;
        } else {
            list.push_back({size.width, size.height, mode.refresh_rate, isDesktop, true});
        }
    }
    SDL_free(modes);
    if (desktop && !desktopListed) list.push_back({desktopSize.width, desktopSize.height, desktop->refresh_rate, true, false});
    return list;
}

bool Compositor::setWindowDisplay(std::uint32_t id, int width, int height, DisplayState state, float refreshRate,
                                  std::string& error) {
    WindowInfo* info = getWindowInfo(id);
    if (!info || !info->window || width <= 0 || height <= 0 || width > MaxWindowSide || height > MaxWindowSide) {
        error = NotFoundOrInvalid;
        return false;
    }
    SDL_Window* sdlWindow = info->window;
    // From here on SDL may have changed the window even when a later step fails: the
    // records are brought back in line with it before the failure is reported.
    const auto fail = [&](std::string text) {
        error = std::move(text);
        syncRecordsToWindow(id);
        return false;
    };
    switch (state) {
        case DisplayState::Windowed:
            if ((SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_FULLSCREEN) && !SDL_SetWindowFullscreen(sdlWindow, false)) {
                return fail(SDL_GetError());
            }
            if (!SDL_SyncWindow(sdlWindow) || !SDL_SetWindowFullscreenMode(sdlWindow, nullptr) ||
                !SDL_SetWindowSize(sdlWindow, width, height) || !SDL_SyncWindow(sdlWindow)) {
                return fail(SDL_GetError());
            }
            break;
        case DisplayState::Borderless:
            if (!SDL_SetWindowFullscreenMode(sdlWindow, nullptr) || !SDL_SetWindowFullscreen(sdlWindow, true) ||
                !SDL_SyncWindow(sdlWindow)) {
                return fail(SDL_GetError());
            }
            break;
        case DisplayState::Fullscreen: {
            std::string modeError;
            if (!enterExclusive(sdlWindow, width, height, refreshRate, modeError)) return fail(modeError);
            break;
        }
        default: return fail(SDL_GetError());
    }
    if (!stateApplied(sdlWindow, state, width, height, refreshRate)) return fail(NotApplied);

    int pixelWidth = width, pixelHeight = height;
    if (!SDL_GetWindowSizeInPixels(sdlWindow, &pixelWidth, &pixelHeight) || pixelWidth <= 0 || pixelHeight <= 0) {
        return fail(InvalidSurface);
    }
    int pointWidth = width, pointHeight = height;
    SDL_GetWindowSize(sdlWindow, &pointWidth, &pointHeight);
    Orvek::Debug::stream(Orvek::Debug::Compositor)
        << "[compositor] display applied window=" << id << " state=" << stateWord(state) << " coordinates="
        << pointWidth << "x" << pointHeight << " pixels=" << pixelWidth << "x" << pixelHeight << std::endl;

    info->fullscreen = state != DisplayState::Windowed;
    if (Orvek::Window* window = getWindow(id); window && state != DisplayState::Windowed) {
        if (state == DisplayState::Borderless) {
            setFullscreenRenderSize(*this, *window, id, pixelWidth, pixelHeight);
        } else {
            setFullscreenRenderSize(*this, *window, id, width, height);
        }
    }
    applyWindowPixelSize(*this, id, pixelWidth, pixelHeight);
    return true;
}

void Compositor::syncRecordsToWindow(std::uint32_t id) {
    WindowInfo* info = getWindowInfo(id);
    Orvek::Window* window = getWindow(id);
    if (!info || !info->window || !window) return;
    info->fullscreen = (SDL_GetWindowFlags(info->window) & SDL_WINDOW_FULLSCREEN) != 0;
    int pixelWidth = 0, pixelHeight = 0;
    if (!SDL_GetWindowSizeInPixels(info->window, &pixelWidth, &pixelHeight) || pixelWidth <= 0 || pixelHeight <= 0) {
        return;
    }
    // SDL's copy of the size can be left behind by a change that failed half-way.
    if (const auto server = serverWindowPixelSize(info->window)) {
        pixelWidth = server->width;
        pixelHeight = server->height;
    }
    if (info->fullscreen) {
        // Exclusive fullscreen draws at its mode's size, desktop fullscreen at the drawable size.
        PixelSize render{pixelWidth, pixelHeight};
        if (const SDL_DisplayMode* mode = SDL_GetWindowFullscreenMode(info->window)) render = pixelSizeOf(*mode);
        if (render.width > 0 && render.height > 0) setFullscreenRenderSize(*this, *window, id, render.width, render.height);
    }
    applyWindowPixelSize(*this, id, pixelWidth, pixelHeight);
}

bool Compositor::setWindowVisibility(std::uint32_t id, VisibilityState state, std::string& error) {
    const WindowInfo* info = getWindowInfo(id);
    if (!info || !info->window) {
        error = NotFound;
        return false;
    }
    SDL_Window* window = info->window;
    switch (state) {
        case VisibilityState::Maximised:
            if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE)) {
                error = NotResizable;
                return false;
            }
            if (!SDL_MaximizeWindow(window) || !SDL_SyncWindow(window)) return sdlFailed(error);
            return true;
        case VisibilityState::Minimised:
            if (!SDL_MinimizeWindow(window)) return sdlFailed(error);
            return true;
        case VisibilityState::Restored:
            if (!SDL_RestoreWindow(window) || !SDL_SyncWindow(window)) return sdlFailed(error);
            return true;
        default: return sdlFailed(error);
    }
}

// A minimised window presents nothing: frames skip it until it comes back. Its swapchain
// is kept rather than given up with the renderer's suspension: the flags can flip to
// restored and back while the window manager is still minimising, and each flip would
// otherwise destroy and make the surface and swapchain again; kept, the first frame after
// the restore presents.
void Compositor::followMinimised(std::uint32_t id, bool minimised) {
    WindowInfo* info = getWindowInfo(id);
    if (!info || info->minimised == minimised) return;
    info->minimised = minimised;
    auto& log = Orvek::Debug::stream(Orvek::Debug::Compositor);
    if (minimised) {
        log << "[compositor] presentation suspended window=" << id << std::endl;
        return;
    }
    int pixelWidth = 0, pixelHeight = 0;
    if (info->window && SDL_GetWindowSizeInPixels(info->window, &pixelWidth, &pixelHeight)) {
        applyWindowPixelSize(*this, id, pixelWidth, pixelHeight);
    }
    // The first frame after the pause reports the renderer's state again.
    if (Orvek::Window* window = getWindow(id)) window->hasRendererState = false;
    log << "[compositor] presentation resumed window=" << id << std::endl;
}

}  // namespace Velmoradin
