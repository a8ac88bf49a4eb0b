// Module names to module definitions: files of the virtual tree, or native plug-ins
// under "Module/". The asset and render capabilities handed to plug-ins are
// native/PluginProviders.hpp.
#include "modules/ModuleLoader.hpp"

#include <cstring>
#include <optional>
#include <string>

#include "assets/Assets.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "modules/Modules.hpp"
#include "modules/ScriptReadLimits.hpp"
#include "native/NativeModuleHost.hpp"
#include "native/PluginProviders.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using Orvek::NativeModuleContext;

constexpr const char* NoRuntime = "Unable to initialize module loader: scripting runtime is null";
constexpr const char* InvalidContext = "Invalid native module context";
constexpr const char* PluginPrefix = "Module/";
constexpr const char* UnsafePluginName = "Unsafe native module name: %s";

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
    NativeModuleContext* opaque = Orvek::installPluginProviders(scripting, assets, compositor, nativeModuleDirectory);
    JS_SetModuleLoaderFunc(JS_GetRuntime(ctx), normalizeModuleName, loadModuleA, opaque);
    AssetsCommon::registerAssetModule(scripting, assets, "Velmoradin/Assets");
}

}  // namespace Module
