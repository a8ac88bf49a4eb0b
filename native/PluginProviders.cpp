/*
 * Connects a script context's engine objects to its plug-ins. A heap record holds the engine
 * pointers and two tables of C functions; both tables carry the record's address as their context,
 * so a call from a plug-in finds its way back to those objects. The host takes shared ownership at
 * the end, and destroying the record deletes the temporary files it lists.
 */
#include "native/PluginProviders.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "native/NativeModuleHost.hpp"

namespace Orvek {

NativeModuleContext* installPluginProviders(Scripting& scripting, Assets& assets, Velmoradin::Compositor* compositor,
                                            const std::string& nativeModuleDirectory) {
    auto record = std::make_shared<NativeModuleContext>();
    record->assets = &assets;
    record->scripting = &scripting;
    record->compositor = compositor;
    record->assetsCapability = {1, record.get(), renderer_asset_resolve_to_tempfile, renderer_asset_read_all,
                                renderer_asset_free_buffer};
    // The last entry, runOnProcessThread, stays null, so a caller has to test it first.
    record->renderCapability = {2,
                                record.get(),
                                renderer_create_texture_rgba,
                                renderer_update_texture_rgba,
                                renderer_destroy_texture,
                                renderer_request_window_render,
                                renderer_set_renderable_shader_paths,
                                renderer_set_ui_shader_paths,
                                nullptr};
    NativeModuleHost& host = nativeModules(scripting);
    host.setSearchPaths(nativeModuleDirectory.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{nativeModuleDirectory});
    host.setCapability("orvek.assets", 1, &record->assetsCapability);
    host.setCapability("orvek.render", 2, &record->renderCapability);
    // Taken before the move, which leaves `record` empty; the address stays the same.
    NativeModuleContext* opaque = record.get();
    host.retainLoaderContext(std::move(record));
    return opaque;
}

NativeModuleContext::~NativeModuleContext() {
    for (const auto& name : tempFiles) std::remove(name.c_str());
}

}  // namespace Orvek
