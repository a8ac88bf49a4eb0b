#include "native/NativeModuleHost.hpp"

namespace Orvek {

// The plug-in's name selects a library file; it must stay a plain name.
constexpr const char* InvalidPluginName = "Invalid native module name '%s': a plug-in name cannot contain '/' or '..'";

JSModuleDef* NativeModuleHost::load(JSContext* ctx, const char* name) {
    (void)scripting;
    const std::string pluginName = std::string(name).substr(std::string("Module/").size());
    if (pluginName.find('/') != std::string::npos || pluginName.find("..") != std::string::npos) {
        JS_ThrowReferenceError(ctx, InvalidPluginName, name);
        return nullptr;
    }
    JS_ThrowReferenceError(ctx, "Native module '%s' could not be loaded: plug-ins are not supported in this build", name);
    return nullptr;
}

void NativeModuleHost::setSearchPaths(std::vector<std::string> paths) {
    std::lock_guard lock(mutex);
    searchPaths = std::move(paths);
}

void NativeModuleHost::setCapability(std::string name, std::uint32_t version, const void* table) {
    std::lock_guard lock(mutex);
    capabilities[std::move(name)] = {version, table};
}

void NativeModuleHost::retainLoaderContext(std::shared_ptr<void> context) {
    std::lock_guard lock(mutex);
    loaderContext = std::move(context);
}

const void* NativeModuleHost::capability(const std::string& name, std::uint32_t* version) {
    std::lock_guard lock(mutex);
    const auto found = capabilities.find(name);
    if (found == capabilities.end()) return nullptr;
    if (version) *version = found->second.version;
    return found->second.table;
}

}  // namespace Orvek
