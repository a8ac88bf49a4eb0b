#pragma once
// The asset and render providers a script context hands its plug-ins ("orvek.assets" and
// "orvek.render"), and the record behind them, which is also the context's module loader
// state (modules/ModuleLoader.hpp).
//
// Each provider is a C boundary: it refuses null arguments and a context without what it
// needs, and lets nothing thrown escape. Asset reads may come from any thread; render
// entry points touch windows and renderers and refuse every thread but the process thread.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "native/OrvekPlugin.h"

namespace Velmoradin {
class Compositor;
}

namespace Orvek {

class Assets;
class Scripting;

// What a plug-in may read whole or have copied to a file of its own through "orvek.assets",
// checked against the size the tree knows before a byte is read.
inline constexpr std::uint64_t MaxPluginAssetBytes = 256 * 1024 * 1024;

// One per script context's loader; its address is the loader's opaque pointer and the
// capability tables' context, so the plug-in host keeps it alive and it never moves.
// The temporary files it made for plug-ins go with it (when the script state is
// cleared, at the latest at exit).
struct NativeModuleContext {
    NativeModuleContext() = default;
    ~NativeModuleContext();
    NativeModuleContext(const NativeModuleContext&) = delete;
    NativeModuleContext& operator=(const NativeModuleContext&) = delete;

    Assets* assets = nullptr;
    Scripting* scripting = nullptr;
    Velmoradin::Compositor* compositor = nullptr;
    OrvekAssetsCapability assetsCapability{};
    OrvekRenderCapability renderCapability{};
    std::mutex tempFilesMutex;  // plug-ins may ask from any thread
    std::vector<std::string> tempFiles;
};

// Makes the record, fills both tables, and hands them and the plug-in search folder (none
// when empty) to the context's plug-in host, which keeps the record. The record, for the
// module loader's opaque pointer.
NativeModuleContext* installPluginProviders(Scripting& scripting, Assets& assets, Velmoradin::Compositor* compositor,
                                            const std::string& nativeModuleDirectory);

// ---- "orvek.assets" (PluginAssetProvider.cpp) ----
int renderer_asset_read_all(void* context, const char* path, const std::uint8_t** outData, std::size_t* outSize);
void renderer_asset_free_buffer(void* context, const std::uint8_t* data);
// The file is owner-only, under a fresh name every call, and removed with the record.
int renderer_asset_resolve_to_tempfile(void* context, const char* path, char* outPath, std::size_t outPathSize);

// ---- "orvek.render" (PluginRenderProvider.cpp) ----
int renderer_create_texture_rgba(void* context, std::uint32_t window, const char* key, int width, int height,
                                 int mipmaps, int extra);
// Padded rows are packed tight; an uploaded texture under the key takes the new pixels in
// place, a render target under it is replaced.
int renderer_update_texture_rgba(void* context, std::uint32_t window, const char* key, const std::uint8_t* pixels,
                                 int strideBytes, int width, int height, int mipmaps, int semantic);
int renderer_destroy_texture(void* context, std::uint32_t window, const char* key);
int renderer_request_window_render(void* context, std::uint32_t window);
int renderer_set_renderable_shader_paths(void* context, std::uint32_t window, std::uint32_t renderable,
                                         const char* vertexPath, const char* fragmentPath, int blendMode);
int renderer_set_ui_shader_paths(void* context, std::uint32_t window, int element, const char* vertexPath,
                                 const char* fragmentPath, int blendMode);

}  // namespace Orvek
