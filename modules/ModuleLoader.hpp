#pragma once
// The module loader of a script context and the capability providers behind it.
#include <cstddef>
#include <cstdint>

#include "native/Capabilities.hpp"
#include "scripting/Binding.hpp"

namespace Orvek {
class Assets;
class Scripting;
}  // namespace Orvek
namespace Velmoradin {
class Compositor;
}

namespace Module {

// One per call of Module::Assets; its address is the loader's opaque pointer and the
// capability tables' context, so the plug-in host keeps it alive and it never moves.
struct NativeModuleContext {
    Orvek::Assets* assets = nullptr;
    Orvek::Scripting* scripting = nullptr;
    Velmoradin::Compositor* compositor = nullptr;
    OrvekAssetsCapability assetsCapability{};
    OrvekRenderCapability renderCapability{};
};

JSModuleDef* loadModuleA(JSContext* ctx, const char* moduleName, void* opaque);

int renderer_asset_read_all(void* context, const char* path, const std::uint8_t** outData, std::size_t* outSize);
void renderer_asset_free_buffer(void* context, const std::uint8_t* data);
int renderer_asset_resolve_to_tempfile(void* context, const char* path, char* outPath, std::size_t outPathSize);
int renderer_create_texture_rgba(void* context, std::uint32_t window, const char* key, int width, int height,
                                 int mipmaps, int extra);
int renderer_update_texture_rgba(void* context, std::uint32_t window, const char* key, const std::uint8_t* pixels,
                                 int strideBytes, int width, int height, int mipmaps, int semantic);
int renderer_destroy_texture(void* context, std::uint32_t window, const char* key);
int renderer_request_window_render(void* context, std::uint32_t window);
int renderer_set_renderable_shader_paths(void* context, std::uint32_t window, std::uint32_t renderable,
                                         const char* vertexPath, const char* fragmentPath, int blendMode);
int renderer_set_ui_shader_paths(void* context, std::uint32_t window, int element, const char* vertexPath,
                                 const char* fragmentPath, int blendMode);

}  // namespace Module
