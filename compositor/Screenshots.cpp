// Window captures: the compositor's side of the screenshot queue. A finished capture
// becomes a texture of the window's renderer and an image of the in-memory store, both
// under "/ram/screenshot/" + the request's name.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <exception>
#include <stdexcept>

#include "compositor/Compositor.hpp"
#include "compositor/ImageOps.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {
namespace {

constexpr const char* InvalidWindow = "Invalid or closed window";
constexpr const char* Unavailable = "Renderer is unavailable";
constexpr const char* Unsupported = "Swapchain transfer capture is unsupported";

// Why the window cannot capture now, or null.
const char* captureBlocker(const Orvek::Window* window) {
    // The null tests come first because the later tests call through the renderer. The first
    // blocker found wins, so a closed window is never reported as an unavailable renderer.
    if (!window || !window->renderer) return InvalidWindow;
    if (!window->renderer->can_render()) return Unavailable;
    if (!window->renderer->supports_swapchain_capture()) return Unsupported;
    return nullptr;
}

}  // namespace

void Compositor::captureWindow(std::uint32_t id, std::string name, bool mipmaps, ScreenshotQueue::Callback callback) {
    if (const char* blocker = captureBlocker(getWindow(id))) {
        callback(false, {}, blocker, 0, 0);
        return;
    }
    // An empty string means the name is acceptable; any other text goes to the callback as the
    // error.
    if (std::string error = screenshotNameError(name); !error.empty()) {
        callback(false, {}, error, 0, 0);
        return;
    }
    ScreenshotQueue::Request request{std::move(name), mipmaps, std::move(callback)};
    if (!screenshots.accepts(id)) {
        // The callback was moved into the request above, so from here a refusal has to go through
        // the request instead of calling `callback`.
        ScreenshotQueue::finish(std::move(request), false, {}, ScreenshotQueue::WindowClosed, 0, 0);
        return;
    }
    screenshots.push(id, std::move(request));
}

void Compositor::failScreenshotCaptures(std::uint32_t id, const std::string& error) {
    screenshots.cancel(id, error, false);
}

// Each call first settles the capture in flight, if its result is ready, and then tries to start
// one pending request. It does not wait: an unfinished capture is polled again on the next call.
void Compositor::processScreenshotCapture(std::uint32_t id) {
    Orvek::Window* window = getWindow(id);
    if (const char* blocker = captureBlocker(window)) {
        screenshots.cancel(id, blocker, false);
        return;
    }
    Orvek::VulkanRenderer& renderer = *window->renderer;
    if (screenshots.hasInFlight(id)) {
        std::vector<std::uint8_t> pixels;
        int width = 0;
        int height = 0;
        if (renderer.poll_swapchain_capture(pixels, width, height)) {
            // Names are checked when queued; the key is built here only.
            std::string key;
            std::string error;
            try {
                vk::TexturePool* pool = renderer.getTexturePool();
                // Thrown so that a missing pool, a full store and a failed upload all reach the
                // one failure path below.
                if (!pool) throw std::runtime_error("Renderer has no texture pool");
                // Refused before the upload, so a full store leaves the pool as it was.
                const ScreenshotQueue::Request& request = *screenshots.inFlightRequest(id);
                key = ScreenshotQueue::KeyPrefix + request.name;
                if (std::string full = Orvek::ImageOpsGlobal().putError(key, pixels.size()); !full.empty()) {
                    throw std::length_error(full);
                }
                // The upload reads the pixels before `put` moves them away, so these two calls
                // cannot be swapped. If the upload throws, nothing has been put in the store.
                pool->create_from_rgba(key, pixels.data(), width, height, request.mipmaps,
                                       vkr::TextureSemantic::Color);
                Orvek::ImageOpsGlobal().put(key, std::move(pixels), width, height);
            } catch (const std::exception& e) {
                error = e.what();
            }
            if (error.empty()) {
                screenshots.complete(id, true, key, {}, width, height);
            } else {
                screenshots.complete(id, false, {}, error, 0, 0);
            }
        } else {
            std::string error = renderer.take_swapchain_capture_error();
            // No pixels and no error means the capture is still running. It stays in flight, and
            // returning here also keeps a pending request from being started over it.
            if (error.empty()) return;
            screenshots.complete(id, false, {}, error, 0, 0);
        }
    }
    // The callbacks above may have closed the window.
    window = getWindow(id);
    if (!window || !window->renderer || !screenshots.hasPending(id)) return;
    if (window->renderer->request_swapchain_capture()) {
        // The request leaves the pending queue only once the renderer has accepted the capture.
        if (!screenshots.hasInFlight(id)) screenshots.startInFlight(id, screenshots.takePending(id));
        return;
    }
    std::string error = window->renderer->take_swapchain_capture_error();
    // A refusal without an error leaves the request pending, to be tried again by a later call;
    // one with an error ends that request alone.
    if (error.empty()) return;
    ScreenshotQueue::finish(screenshots.takePending(id), false, {}, error, 0, 0);
}

}  // namespace Velmoradin
