// Plug-in loading: from "Module/<name>" to an integrated instance and its module.
#include "native/NativeModuleHost.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "core/TextEscape.hpp"
#include "native/NativeModuleHostImpl.hpp"
#include "native/PluginCode.hpp"
#include "native/PluginFile.hpp"

namespace Orvek {
namespace {

constexpr const char* PluginPrefix = "Module/";
constexpr std::size_t PluginPrefixLength = 7;
constexpr const char* ShuttingDown = "Native plugin host is shutting down";
constexpr const char* UnsafeName = "Unsafe native module name: %s";
constexpr const char* NoEntryPoint = "Native module %s has no Orvek entry point: %s";
constexpr const char* InvalidInstance = "Native module %s returned an invalid instance";
constexpr const char* IntegrationFailed = "Native module %s failed during integration";
constexpr const char* ShutDownDuringIntegration = "Native plugin host shut down during integration";
constexpr const char* UnknownLoaderError = "unknown dynamic loader error";
constexpr const char* LoadedPlugin = "Loaded Orvek native module: ";

std::string loaderError() {
    const char* text = dlerror();
    return text ? text : UnknownLoaderError;
}

// The running executable's directory, or empty when it cannot be found.
std::filesystem::path executableDirectory() {
    char buffer[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    return std::filesystem::path(buffer).parent_path();
}

// Only places named on purpose: a bare file name would let the dynamic loader pick a
// library from its own search path (LD_LIBRARY_PATH, the system directories).
std::vector<std::string> candidatesFor(const std::vector<std::string>& searchPaths, const std::string& file) {
    std::vector<std::string> candidates;
    for (const auto& directory : searchPaths) {
        if (!directory.empty()) candidates.push_back((std::filesystem::path(directory) / file).string());
    }
    const std::filesystem::path own = executableDirectory();
    if (!own.empty()) candidates.push_back((own / file).string());
    return candidates;
}

// The engine formats its errors into 256 bytes; a list of paths can be longer, so the message
// is set in full after the error is made.
void throwLongReferenceError(JSContext* ctx, const std::string& message) {
    JS_ThrowReferenceError(ctx, "%s", "");
    JSValue error = JS_GetException(ctx);
    JS_DefinePropertyValueStr(ctx, error, "message", JS_NewStringLen(ctx, message.data(), message.size()),
                              JS_PROP_WRITABLE | JS_PROP_CONFIGURABLE);
    JS_Throw(ctx, error);
}

// A refused instance of our ABI gets its shutdown calls; one of another ABI is never
// touched beyond its version field, since its callbacks may not be where we look.
void releaseRefused(const std::string& path, OrvekPluginInstance* instance) {
    if (!instance || instance->abiVersion != ORVEK_PLUGIN_ABI_VERSION) return;
    void* user = instance->userData;
    if (instance->shutdownScript) callPlugin(path, "shutdownScript", [&] { instance->shutdownScript(user); });
    if (instance->shutdownEngine) callPlugin(path, "shutdownEngine", [&] { instance->shutdownEngine(user); });
    if (instance->destroy) callPlugin(path, "destroy", [&] { instance->destroy(user); });
}

}  // namespace

void logPluginError(const std::string& path, const char* what, const char* detail) noexcept {
    try {
        std::string text = "Native module " + path + " threw in " + what;
        if (detail) text += std::string(": ") + detail;
        Logger::error(text);
    } catch (...) {
    }
}

NativeModuleHost::Impl::Impl(Scripting& owner) : scripting(owner) { fillHostTables(*this); }

NativeModuleHost::Impl::EntryList NativeModuleHost::Impl::entriesCopy() const {
    std::lock_guard lock(mutex);
    return entries;
}

NativeModuleHost::NativeModuleHost(Scripting& scripting) : impl(std::make_unique<Impl>(scripting)) {
    impl->capabilities["orvek.script"] = {1, &impl->scriptCapability};
}

NativeModuleHost::~NativeModuleHost() {
    destroy();
    closeLibraries();
}

const OrvekPluginHostApi* NativeModuleHost::hostApi() const { return &impl->hostApi; }

bool NativeModuleHost::isSafeModuleName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_' && c != '-') return false;
    }
    return true;
}

std::string NativeModuleHost::importName(const std::string& specifier) const {
    std::lock_guard lock(impl->mutex);
    const auto found = impl->refusals.find(specifier);
    return found == impl->refusals.end() ? specifier : specifier + "#" + std::to_string(found->second);
}

void NativeModuleHost::setSearchPaths(std::vector<std::string> paths) {
    std::lock_guard lock(impl->mutex);
    impl->searchPaths = std::move(paths);
}

void NativeModuleHost::setCapability(std::string name, std::uint32_t version, const void* table) {
    std::lock_guard lock(impl->mutex);
    if (name == "orvek.assets" && version != 0) {
        impl->assetsProvider = static_cast<const OrvekAssetsCapability*>(table);
        impl->capabilities[name] = {1, &impl->assetsCapability};
    } else if (name == "orvek.render" && version == 2) {
        impl->renderProvider = static_cast<const OrvekRenderCapability*>(table);
        impl->capabilities[name] = {2, &impl->renderCapability};
    } else {
        impl->capabilities[name] = {version, table};
    }
}

void NativeModuleHost::retainLoaderContext(std::shared_ptr<void> context) {
    std::shared_ptr<void> previous;  // released outside the lock
    std::lock_guard lock(impl->mutex);
    previous = std::exchange(impl->loaderContext, std::move(context));
}

// The engine's module loader calls this from C: nothing may be thrown back into it.
JSModuleDef* NativeModuleHost::load(JSContext* ctx, const char* specifier) {
    if (!ctx || !specifier) return nullptr;
    try {
        return loadPlugin(ctx, specifier);
    } catch (const std::exception& error) {
        JS_ThrowInternalError(ctx, "%s", error.what());
    } catch (...) {
        JS_ThrowInternalError(ctx, IntegrationFailed, specifier);
    }
    return nullptr;
}

JSModuleDef* NativeModuleHost::loadPlugin(JSContext* ctx, const char* specifier) {
    if (impl->isShuttingDown()) {
        JS_ThrowReferenceError(ctx, "%s", ShuttingDown);
        return nullptr;
    }
    const std::string full(specifier);
    if (full.size() < PluginPrefixLength || full.compare(0, PluginPrefixLength, PluginPrefix) != 0) return nullptr;
    // An alias stands for its plain name; `importName` is the only maker of one.
    const std::string base = full.substr(0, full.find('#'));
    const std::string name = base.substr(PluginPrefixLength);
    if (!isSafeModuleName(name) || (base != full && importName(base) != full)) {
        JS_ThrowReferenceError(ctx, UnsafeName, specifier);
        return nullptr;
    }
    const std::string file = "libov-" + name + ".so";
    std::vector<std::string> searchPaths;
    {
        std::lock_guard lock(impl->mutex);
        searchPaths = impl->searchPaths;
    }
    void* library = nullptr;
    std::string path;
    // Each place tried says what was wrong there, in the order tried.
    std::string errors;
    for (const auto& candidate : candidatesFor(searchPaths, file)) {
        std::string error;
        if (checkPluginFile(candidate, error)) {
            dlerror();
            library = dlopen(candidate.c_str(), RTLD_NOW);
            if (library) {
                path = candidate;
                break;
            }
            error = loaderError();
        }
        errors += (errors.empty() ? "" : "; ") + error;
    }
    if (!library) {
        throwLongReferenceError(ctx, "Failed to load native module " + shortenedForMessage(file) + ": " +
                                         (errors.empty() ? UnknownLoaderError : errors));
        return nullptr;
    }
    // Said before any of its code runs, so a log always shows which file was executed.
    Logger::info(LoadedPlugin + path);

    dlerror();
    auto integrate = reinterpret_cast<OrvekPluginIntegrate>(dlsym(library, ORVEK_PLUGIN_ENTRY_POINT));
    if (!integrate) {
        const std::string error = loaderError();
        dlclose(library);
        JS_ThrowReferenceError(ctx, NoEntryPoint, path.c_str(), error.c_str());
        return nullptr;
    }
    // Before any of its code runs: callbacks it leaves in engine objects are guarded from now on.
    notePluginLibraryOpened(library, reinterpret_cast<const void*>(integrate));
    OrvekPluginInstance* instance = nullptr;
    // From here on the plug-in may have built a module under `full`: a refusal moves the
    // name on (see importName).
    const auto refuse = [&] {
        releaseRefused(path, instance);
        closePluginLibrary(library);
        std::lock_guard lock(impl->mutex);
        ++impl->refusals[base];
    };
    int result = 1;
    const bool returned =
        callPlugin(path, ORVEK_PLUGIN_ENTRY_POINT, [&] { result = integrate(ctx, specifier, &impl->hostApi, &instance); });
    if (!returned) {
        refuse();
        if (!JS_HasException(ctx)) JS_ThrowInternalError(ctx, IntegrationFailed, path.c_str());
        return nullptr;
    }
    if (result != 0) {
        refuse();
        return nullptr;
    }
    if (!instance || instance->abiVersion != ORVEK_PLUGIN_ABI_VERSION || !instance->module) {
        refuse();
        JS_ThrowInternalError(ctx, InvalidInstance, path.c_str());
        return nullptr;
    }
    if (impl->isShuttingDown()) {
        refuse();
        JS_ThrowReferenceError(ctx, "%s", ShutDownDuringIntegration);
        return nullptr;
    }
    auto entry = std::make_shared<Impl::Entry>();
    entry->library = library;
    entry->instance = instance;
    entry->path = path;
    JSModuleDef* module = instance->module;
    std::lock_guard lock(impl->mutex);
    impl->entries.push_back(std::move(entry));
    return module;
}

}  // namespace Orvek
