#include <SDL3/SDL.h>

#include "compositor/Compositor.hpp"
#include "compositor/RenderSize.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {

void followRenderSize(Game::Camera& camera, Point factor) {
    factor.validate();
    if (!(factor.x > 0.0f) || !(factor.y > 0.0f)) return;
    const auto scaled = [&factor](Point& p) { p = Point(p.x * factor.x, p.y * factor.y); };
    for (Game::Camera::TweenKey* key : {&camera.frameTween.start, &camera.frameTween.target, &camera.frameTween.current}) {
        scaled(key->value);
    }
    scaled(camera.frame);
    camera.rebuildMatrix();
}

// Scripts hear of a render size that changed; a display change that already set it (going
// borderless) is not announced twice.
void storeRenderSize(Compositor& compositor, Orvek::Window& window, std::uint32_t id, int width, int height,
                     RenderSizeKind kind) {
    const bool changed = window.width != width || window.height != height;
    // A world unit keeps its size in pixels: the view shows more or less of the world
    // rather than stretching it to the new shape.
    if (changed && window.width > 0 && window.height > 0) {
        if (Game::Camera* camera = compositor.getWindowCamera(id)) {
            followRenderSize(*camera, Point(static_cast<float>(width) / static_cast<float>(window.width),
                                         static_cast<float>(height) / static_cast<float>(window.height)));
        }
    }
    window.width = width;
    window.height = height;
    if (window.renderer) {
        if (kind == RenderSizeKind::Windowed) window.renderer->resize(width, height);
        else window.renderer->set_render_size(width, height);
    }
    if (changed && compositor.windowResizedCallback) compositor.windowResizedCallback(id, width, height);
}

namespace {

void resizeWindowed(Compositor& compositor, Orvek::Window& window, std::uint32_t id, int width, int height) {
    storeRenderSize(compositor, window, id, width, height, RenderSizeKind::Windowed);
}

}  // namespace

void applyWindowPixelSize(Compositor& compositor, std::uint32_t id, int width, int height) {
    if (width <= 0 || height <= 0) return;
    Orvek::Window* window = compositor.getWindow(id);
    if (!window) return;
    Compositor::WindowInfo* info = compositor.getWindowInfo(id);
    if (!info) {
        resizeWindowed(compositor, *window, id, width, height);
        return;
    }
    // Only exclusive fullscreen draws at a size of its own (its mode's); desktop fullscreen
    // draws at the drawable size like a window.
    const bool exclusive = info->fullscreen && info->window && SDL_GetWindowFullscreenMode(info->window) != nullptr;
    if (info->pixelWidth != width || info->pixelHeight != height) {
        info->pixelWidth = width;
        info->pixelHeight = height;
        if (!exclusive) {
            resizeWindowed(compositor, *window, id, width, height);
        } else if (window->renderer) {
            // Full screen draws at its chosen size; only the surface follows the display.
            window->renderer->resize_surface(width, height);
        }
        return;
    }
    if (exclusive || (window->width == width && window->height == height)) return;
    resizeWindowed(compositor, *window, id, width, height);
}

}  // namespace Velmoradin
