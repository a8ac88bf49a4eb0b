#pragma once
// The state behind NativeModuleHost, shared by its loading, capability and lifecycle
// files. Ownership and locking are described in NativeModuleHost.hpp.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Logger.hpp"
#include "native/NativeModuleHost.hpp"
#include "native/RenderableRegistry.hpp"

namespace Orvek {

struct NativeModuleHost::Impl {
    // One loaded plug-in; shared by the entry list and by the lifecycle calls running.
    struct Entry {
        void* library = nullptr;
        OrvekPluginInstance* instance = nullptr;  // owned by the plug-in; null once destroyed
        std::string path;
        std::mutex mutex;  // guards the fields below and `instance`
        std::condition_variable idle;
        int inFlight = 0;
        bool active = true;
        bool scriptShutdownDone = false;
        bool engineShutdownDone = false;
        bool destroyed = false;
    };
    using EntryList = std::vector<std::shared_ptr<Entry>>;
    struct Capability {
        std::uint32_t version = 0;
        const void* table = nullptr;
    };

    explicit Impl(Scripting& scripting);

    bool isShuttingDown() const { return shuttingDown->load(); }
    EntryList entriesCopy() const;

    Scripting& scripting;
    mutable std::mutex mutex;
    std::vector<std::string> searchPaths;
    std::unordered_map<std::string, Capability> capabilities;
    EntryList entries;
    std::vector<void*> parkedLibraries;
    std::unordered_map<std::string, unsigned> refusals;  // by "Module/<name>"
    std::shared_ptr<void> loaderContext;

    OrvekPluginHostApi hostApi{};
    OrvekScriptCapability scriptCapability{};
    OrvekAssetsCapability assetsCapability{};
    OrvekRenderCapability renderCapability{};
    // Installed once before plug-ins load, read without the host mutex by the forwarders.
    std::atomic<const OrvekAssetsCapability*> assetsProvider{nullptr};
    std::atomic<const OrvekRenderCapability*> renderProvider{nullptr};
    // Shared with queued script tasks, which may outlive a call but must see shutdown.
    std::shared_ptr<std::atomic<bool>> shuttingDown = std::make_shared<std::atomic<bool>>(false);
};

// Logging that cannot throw: it runs inside catch blocks of C boundaries.
void logPluginError(const std::string& path, const char* what, const char* detail) noexcept;

// Runs plug-in code: renderables it resolves stay pinned until it returns, and nothing it
// throws gets out. False when it threw.
template <typename Call>
bool callPlugin(const std::string& path, const char* what, Call&& call) noexcept {
    RenderablePinFrame frame;
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        logPluginError(path, what, error.what());
    } catch (...) {
        logPluginError(path, what, nullptr);
    }
    return false;
}

// Calls one callback of an active entry, counted in flight so shutdown can wait for it.
template <typename Call>
void guardedCall(NativeModuleHost::Impl::Entry& entry, const char* what, Call call) {
    OrvekPluginInstance* instance = nullptr;
    {
        std::lock_guard lock(entry.mutex);
        if (!entry.active || entry.destroyed || !entry.instance) return;
        instance = entry.instance;
        ++entry.inFlight;
    }
    callPlugin(entry.path, what, [&] { call(*instance); });
    std::lock_guard lock(entry.mutex);
    if (--entry.inFlight == 0) entry.idle.notify_all();
}

// The callbacks of the capability tables (native/PluginCapabilities.cpp).
void fillHostTables(NativeModuleHost::Impl& impl);

}  // namespace Orvek
