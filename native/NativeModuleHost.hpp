#pragma once
// Plug-in host of one script context. Loading plug-in libraries is not available yet:
// importing "Module/<name>" fails with a script error; the lifecycle calls are safe
// no-ops so the script runtime can drive them.
//
// Threads: created and destroyed by the owning Scripting; load runs on its script thread.
#include <quickjs.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvek {

class Scripting;

struct OrvekPluginUpdate {
    double time = 0;
    double dt = 0;
};

class NativeModuleHost {
public:
    explicit NativeModuleHost(Scripting& scripting) : scripting(scripting) {}
    JSModuleDef* load(JSContext* ctx, const char* name);
    void setSearchPaths(std::vector<std::string> paths);
    void setCapability(std::string name, std::uint32_t version, const void* table);
    void retainLoaderContext(std::shared_ptr<void> context);
    // The published table of a capability, or null.
    const void* capability(const std::string& name, std::uint32_t* version = nullptr);
    void scriptUpdate(OrvekPluginUpdate) {}
    void engineSolve() {}
    void engineRender() {}
    void shutdownScript() {}
    void shutdownEngine() {}
    void destroy() {}
    void closeLibraries() {}

private:
    struct Capability {
        std::uint32_t version = 0;
        const void* table = nullptr;
    };
    Scripting& scripting;
    std::mutex mutex;  // guards everything below
    std::vector<std::string> searchPaths;
    std::map<std::string, Capability> capabilities;
    std::shared_ptr<void> loaderContext;
};

}  // namespace Orvek
