// Module names to module definitions: files of the virtual tree, or native plug-ins
// under "Module/". Also the asset and render capabilities handed to plug-ins.
#include "modules/ModuleLoader.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "assets/Assets.hpp"
#include "compositor/Compositor.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "modules/Modules.hpp"
#include "modules/ScriptReadLimits.hpp"
#include "native/InterfaceExports.hpp"
#include "native/NativeModuleHost.hpp"
#include "native/RenderableExports.hpp"
#include "native/TextureSizes.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

constexpr const char* NoRuntime = "Unable to initialize module loader: scripting runtime is null";
constexpr const char* InvalidContext = "Invalid native module context";
constexpr const char* PluginPrefix = "Module/";
constexpr const char* UnsafePluginName = "Unsafe native module name: %s";
constexpr char TempTemplate[] = "/tmp/velmoradin-module-XXXXXX";

// The name without its extension. Only a dot in the last path component starts an
// extension: "/rom/maps.old/util" keeps its folder name.
std::string stemOf(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    const std::size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name;
    return name.substr(0, dot);
}

NativeModuleContext* recordOf(void* context) { return static_cast<NativeModuleContext*>(context); }

// The engine's own rule, which a normalizer of our own replaces: a name is taken as it
// stands unless it begins with ".", and then only its leading "./" and "../" are resolved
// against the importing module's folder.
std::string relativeModuleName(const std::string& base, const std::string& name) {
    if (name.empty() || name[0] != '.') return name;
    const std::size_t slash = base.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash);
    std::size_t at = 0;
    for (;;) {
        if (name.compare(at, 2, "./") == 0) {
            at += 2;
        } else if (name.compare(at, 3, "../") == 0) {
            if (folder.empty()) break;
            const std::size_t last = folder.rfind('/');
            const std::string tail = last == std::string::npos ? folder : folder.substr(last + 1);
            if (tail == "." || tail == "..") break;
            folder.erase(last == std::string::npos ? 0 : last);
            at += 3;
        } else {
            break;
        }
    }
    return folder.empty() ? name.substr(at) : folder + "/" + name.substr(at);
}

}  // namespace

char* normalizeModuleName(JSContext* ctx, const char* base, const char* name, void* opaque) {
    NativeModuleContext* record = recordOf(opaque);
    try {
        std::string normalized = relativeModuleName(base ? base : "", name);
        if (record && record->scripting && normalized.rfind(PluginPrefix, 0) == 0) {
            Orvek::NativeModuleHost& host = Orvek::nativeModules(*record->scripting);
            if (!Orvek::NativeModuleHost::isSafeModuleName(normalized.substr(std::strlen(PluginPrefix)))) {
                JS_ThrowReferenceError(ctx, UnsafePluginName, name);
                return nullptr;
            }
            normalized = host.importName(normalized);
        }
        return js_strdup(ctx, normalized.c_str());
    } catch (const std::exception& error) {
        JS_ThrowInternalError(ctx, "%s", error.what());
        return nullptr;
    }
}

JSModuleDef* loadModuleA(JSContext* ctx, const char* moduleName, void* opaque) {
    NativeModuleContext* record = recordOf(opaque);
    if (!record || !record->assets) {
        Logger::error(InvalidContext);
        return nullptr;
    }
    const std::string name(moduleName);
    if (name.rfind(PluginPrefix, 0) == 0) return Orvek::nativeModules(*record->scripting).load(ctx, moduleName);

    const std::string stem = stemOf(name);
    std::string file;
    // A name with an extension means that file: "./lib/both.mjs" must never run
    // "./lib/both.js" beside it. Only when the named file is absent do the stem's ".js"
    // and ".json" stand in for it.
    if (stem != name && record->assets->exists(name)) {
        file = name;
    } else if (record->assets->exists(stem + ".js")) {
        file = stem + ".js";
    } else if (record->assets->exists(stem + ".json")) {
        file = stem + ".json";
    } else {
        const std::string message =
            shortenedForMessage("Module " + name + " does not exist in the mounted assets or this scripting context");
        Logger::error(message);
        JS_ThrowReferenceError(ctx, "%s", message.c_str());
        return nullptr;
    }
    std::string error;
    Orvek::ReadLimits limits;
    limits.maxBytes = MaxTextBytes;
    const std::optional<std::string> source = record->assets->getTextAsset(file, &error, limits);
    if (!source) {
        // The file was listed but could not be delivered: say so instead of compiling nothing.
        const std::string message = shortenedForMessage("Module " + name + " could not be read: " + error);
        Logger::error(message);
        JS_ThrowReferenceError(ctx, "%s", message.c_str());
        return nullptr;
    }
    // A string's buffer ends in the terminating zero the engine wants.
    JSValue compiled = JS_Eval(ctx, source->c_str(), source->size(), moduleName,
                               JS_EVAL_TYPE_MODULE | JS_EVAL_FLAG_COMPILE_ONLY);
    if (JS_IsException(compiled)) return nullptr;
    auto* definition = static_cast<JSModuleDef*>(JS_VALUE_GET_PTR(compiled));
    JS_FreeValue(ctx, compiled);
    return definition;
}

void Assets(Orvek::Scripting& scripting, Orvek::Assets& assets, Velmoradin::Compositor* compositor,
            const std::string& nativeModuleDirectory) {
    JSContext* ctx = scripting.getJSContext();
    if (!ctx) {
        Logger::error(NoRuntime);
        return;
    }
    auto record = std::make_shared<NativeModuleContext>();
    record->assets = &assets;
    record->scripting = &scripting;
    record->compositor = compositor;
    record->assetsCapability = {1, record.get(), renderer_asset_resolve_to_tempfile, renderer_asset_read_all,
                                renderer_asset_free_buffer};
    record->renderCapability = {2,
                                record.get(),
                                renderer_create_texture_rgba,
                                renderer_update_texture_rgba,
                                renderer_destroy_texture,
                                renderer_request_window_render,
                                renderer_set_renderable_shader_paths,
                                renderer_set_ui_shader_paths,
                                nullptr};
    Orvek::NativeModuleHost& host = Orvek::nativeModules(scripting);
    host.setSearchPaths(nativeModuleDirectory.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{nativeModuleDirectory});
    host.setCapability("orvek.assets", 1, &record->assetsCapability);
    host.setCapability("orvek.render", 2, &record->renderCapability);
    NativeModuleContext* opaque = record.get();
    host.retainLoaderContext(std::move(record));
    JS_SetModuleLoaderFunc(JS_GetRuntime(ctx), normalizeModuleName, loadModuleA, opaque);
    AssetsCommon::registerAssetModule(scripting, assets, "Velmoradin/Assets");
}

namespace {
bool readForPlugin(const Orvek::Assets& assets, const char* path, std::vector<std::uint8_t>& bytes) {
    Orvek::ReadLimits limits;
    limits.maxBytes = MaxPluginAssetBytes;
    return assets.get(bytes, path, nullptr, limits);
}
}  // namespace

int renderer_asset_read_all(void* context, const char* path, const std::uint8_t** outData, std::size_t* outSize) {
    NativeModuleContext* record = recordOf(context);
    if (!path || !outData || !outSize || !record || !record->assets) return 0;
    std::vector<std::uint8_t> bytes;
    if (!readForPlugin(*record->assets, path, bytes)) return 0;
    if (bytes.empty()) {
        *outData = nullptr;
        *outSize = 0;
        return 1;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (!buffer) return 0;
    std::memcpy(buffer, bytes.data(), bytes.size());
    *outData = buffer;
    *outSize = bytes.size();
    return 1;
}

void renderer_asset_free_buffer(void*, const std::uint8_t* data) { std::free(const_cast<std::uint8_t*>(data)); }

// The file is made by mkstemp (owner-only, a fresh name every call) and written through
// the descriptor mkstemp opened; a buffer that cannot hold the name is refused before
// anything is made.
int renderer_asset_resolve_to_tempfile(void* context, const char* path, char* outPath, std::size_t outPathSize) {
    NativeModuleContext* record = recordOf(context);
    if (!path || !outPath || outPathSize < sizeof TempTemplate || !record || !record->assets) return 0;
    std::vector<std::uint8_t> bytes;
    if (!readForPlugin(*record->assets, path, bytes)) return 0;
    char name[sizeof TempTemplate];
    std::memcpy(name, TempTemplate, sizeof TempTemplate);
    const int fd = mkstemp(name);
    if (fd < 0) return 0;
    std::FILE* file = fdopen(fd, "wb");
    if (!file) close(fd);
    bool written = file != nullptr;
    if (written && !bytes.empty()) written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (file && std::fclose(file) != 0) written = false;
    if (!written) {
        std::remove(name);
        return 0;
    }
    try {
        std::lock_guard lock(record->tempFilesMutex);
        record->tempFiles.emplace_back(name);
    } catch (...) {
        std::remove(name);
        return 0;
    }
    std::memcpy(outPath, name, sizeof TempTemplate);
    return 1;
}

NativeModuleContext::~NativeModuleContext() {
    for (const auto& name : tempFiles) std::remove(name.c_str());
}

namespace {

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
    Orvek::Window* window = record->compositor ? record->compositor->getWindow(windowId) : nullptr;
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
    if (!record || !validKey(key) || !Orvek::validTextureSize(width, height)) return 0;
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
    if (!record || !validKey(key) || !pixels || Orvek::rgbaImageBytes(width, height, strideBytes) == 0) return 0;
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

}  // namespace Module
