#pragma once
// The module loader of a script context and the capability providers behind it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "native/OrvekPlugin.h"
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
// The temporary files it made for plug-ins go with it (when the script state is
// cleared, at the latest at exit).
struct NativeModuleContext {
    NativeModuleContext() = default;
    ~NativeModuleContext();
    NativeModuleContext(const NativeModuleContext&) = delete;
    NativeModuleContext& operator=(const NativeModuleContext&) = delete;

    Orvek::Assets* assets = nullptr;
    Orvek::Scripting* scripting = nullptr;
    Velmoradin::Compositor* compositor = nullptr;
    OrvekAssetsCapability assetsCapability{};
    OrvekRenderCapability renderCapability{};
    std::mutex tempFilesMutex;  // plug-ins may ask from any thread
    std::vector<std::string> tempFiles;
};

JSModuleDef* loadModuleA(JSContext* ctx, const char* moduleName, void* opaque);
// Module names as the engine resolves them, except that a "Module/" name must be a safe
// plug-in name and is looked up under the plug-in host's import name for it.
char* normalizeModuleName(JSContext* ctx, const char* base, const char* name, void* opaque);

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
