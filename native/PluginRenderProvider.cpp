// The "orvek.render" provider: plug-in pixels into a window's texture pool, repaint
// requests and shader paths of renderables and interface elements.
#include <cstring>
#include <exception>
#include <new>

#include "compositor/Compositor.hpp"
#include "core/Logger.hpp"
#include "native/InterfaceExports.hpp"
#include "native/PluginProviders.hpp"
#include "native/RenderableExports.hpp"
#include "native/TextureSizes.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

NativeModuleContext* recordOf(void* context) { return static_cast<NativeModuleContext*>(context); }

// Render entry points touch windows and renderers, which belong to the process thread.
bool onProcessThread(NativeModuleContext* record, const char* operation) {
    if (record->scripting && !record->scripting->isMainThread()) {
        Logger::error(std::string("Renderer operation requires the process thread: ") + operation);
        return false;
    }
    return true;
}

bool validKey(const char* key) { return key && *key; }

// The texture pool of a window's renderer; null without a compositor, window or renderer.
vk::TexturePool* poolOf(NativeModuleContext* record, std::uint32_t windowId) {
    Window* window = record->compositor ? record->compositor->getWindow(windowId) : nullptr;
    return window && window->renderer ? window->renderer->getTexturePool() : nullptr;
}

// The plug-in's pixels changed what the window shows. Every window is drawn each frame, so
// the request only tells the compositor a frame is wanted.
void requestRepaint(NativeModuleContext& record, std::uint32_t windowId) { record.compositor->requestFrame(windowId); }

// Runs a change of the window's pool and requests a repaint: 1. The pool's own failures (an
// image it cannot upload) are logged and end in 0; nothing crosses back into the plug-in.
template <typename Change>
int changePixels(NativeModuleContext& record, std::uint32_t windowId, const char* operation, Change change) {
    try {
        change();
    } catch (const std::exception& error) {
        Logger::error(std::string(operation) + ": " + error.what());
        return 0;
    } catch (...) {
        return 0;
    }
    requestRepaint(record, windowId);
    return 1;
}

}  // namespace

int renderer_create_texture_rgba(void* context, std::uint32_t windowId, const char* key, int width, int height,
                                 int mipmaps, int) {
    NativeModuleContext* record = recordOf(context);
    if (!record || !validKey(key) || !validTextureSize(width, height)) return 0;
    if (!onProcessThread(record, "create_texture_rgba")) return 0;
    vk::TexturePool* pool = poolOf(record, windowId);
    if (!pool) return 0;
    return changePixels(*record, windowId, "create_texture_rgba", [&] {
        pool->create_render_target(key, width, height, mipmaps > 0, VK_FORMAT_R8G8B8A8_UNORM);
    });
}

int renderer_update_texture_rgba(void* context, std::uint32_t windowId, const char* key, const std::uint8_t* pixels,
                                 int strideBytes, int width, int height, int mipmaps, int semantic) {
    NativeModuleContext* record = recordOf(context);
    if (!record || !validKey(key) || !pixels || rgbaImageBytes(width, height, strideBytes) == 0) return 0;
    // Padded rows are packed tight; tight rows are uploaded from the caller's memory.
    const std::size_t row = static_cast<std::size_t>(width) * 4u;
    std::vector<std::uint8_t> packed;
    const std::uint8_t* upload = pixels;
    if (static_cast<std::size_t>(strideBytes) != row) {
        try {
            packed.resize(row * static_cast<std::size_t>(height));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(packed.data() + row * static_cast<std::size_t>(y),
                        pixels + static_cast<std::size_t>(strideBytes) * static_cast<std::size_t>(y), row);
        upload = packed.data();
    }
    if (!onProcessThread(record, "update_texture_rgba")) return 0;
    vk::TexturePool* pool = poolOf(record, windowId);
    if (!pool) return 0;
    const vkr::TextureSemantic kind = semantic == 1 ? vkr::TextureSemantic::Data : vkr::TextureSemantic::Color;
    return changePixels(*record, windowId, "update_texture_rgba", [&] {
        // An uploaded texture under the key takes the new pixels in place; a render target
        // made by createTextureRgba has no upload path, so the pixels replace it.
        if (vk::Texture* existing = pool->try_get(key); existing && existing->frameBackend == nullptr) pool->unload(key);
        pool->create_from_rgba(key, upload, width, height, mipmaps > 0, kind);
    });
}

int renderer_destroy_texture(void* context, std::uint32_t windowId, const char* key) {
    NativeModuleContext* record = recordOf(context);
    if (!record || !validKey(key)) return 0;
    if (!onProcessThread(record, "destroy_texture")) return 0;
    vk::TexturePool* pool = poolOf(record, windowId);
    if (!pool) return 0;
    if (pool->unload(key)) requestRepaint(*record, windowId);
    return 1;
}

int renderer_request_window_render(void* context, std::uint32_t windowId) {
    NativeModuleContext* record = recordOf(context);
    if (!record) return 0;
    if (!onProcessThread(record, "request_window_render")) return 0;
    if (!record->compositor || !record->compositor->getWindow(windowId)) return 0;
    requestRepaint(*record, windowId);
    return 1;
}

int renderer_set_renderable_shader_paths(void* context, std::uint32_t window, std::uint32_t renderable,
                                         const char* vertexPath, const char* fragmentPath, int blendMode) {
    NativeModuleContext* record = recordOf(context);
    if (!record || !vertexPath || !fragmentPath || renderable == 0) return 0;
    if (!onProcessThread(record, "set_renderable_shader_paths")) return 0;
    return orvek_renderable_set_shader_paths(renderable, window, vertexPath, fragmentPath, blendMode);
}

int renderer_set_ui_shader_paths(void* context, std::uint32_t window, int element, const char* vertexPath,
                                 const char* fragmentPath, int blendMode) {
    NativeModuleContext* record = recordOf(context);
    if (!record || !vertexPath || !fragmentPath) return 0;
    if (!onProcessThread(record, "set_ui_shader_paths")) return 0;
    return pirn_ui_set_shader_paths(window, element, vertexPath, fragmentPath, blendMode);
}

}  // namespace Orvek
