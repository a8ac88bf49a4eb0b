#include "compositor/Compositor.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {
namespace {

void resizeWindowed(Compositor& compositor, Orvek::Window& window, std::uint32_t id, int width, int height) {
    window.width = width;
    window.height = height;
    if (window.renderer) window.renderer->resize(width, height);
    if (compositor.windowResizedCallback) compositor.windowResizedCallback(id, width, height);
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
    if (info->pixelWidth != width || info->pixelHeight != height) {
        info->pixelWidth = width;
        info->pixelHeight = height;
        if (!info->fullscreen) {
            resizeWindowed(compositor, *window, id, width, height);
        } else if (window->renderer) {
            // Full screen draws at its chosen size; only the surface follows the display.
            window->renderer->resize_surface(width, height);
        }
        return;
    }
    if (info->fullscreen || (window->width == width && window->height == height)) return;
    resizeWindowed(compositor, *window, id, width, height);
}

}  // namespace Velmoradin
