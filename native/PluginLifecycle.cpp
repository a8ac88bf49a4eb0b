// Calls into loaded plug-ins at fixed points of their board's frame, and their shutdown.
//
// Who calls what, on which thread: `scriptUpdate` each fixed update step (the board's
// engine thread, or the process thread for the orchestrator), whose `update` callbacks
// then run on the board's script thread; `engineSolve` each solve step on a board's engine
// thread (never for the orchestrator); `engineRender` and `renderBegin` on the process
// thread; `shutdownScript` on the script thread as it stops; `shutdownEngine`, `destroy`
// and `closeLibraries` on the process thread once the script thread has stopped.
// A callback of one plug-in may thus run on three threads at once: plug-ins synchronise
// their own state. Shutdown waits, without a time limit, for calls in flight, so no
// library is closed while its code may still run.
#include <dlfcn.h>

#include <utility>

#include "native/NativeModuleHostImpl.hpp"
#include "native/PluginCode.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

using Impl = NativeModuleHost::Impl;
using Entry = Impl::Entry;

constexpr const char* UpdateLabel = "orvek.plugin.update";

void waitIdle(Entry& entry, std::unique_lock<std::mutex>& lock) {
    entry.idle.wait(lock, [&] { return entry.inFlight == 0; });
}

}  // namespace

void NativeModuleHost::scriptUpdate(OrvekPluginUpdate update) {
    Impl::EntryList withUpdate;
    {
        std::lock_guard lock(impl->mutex);
        for (const auto& entry : impl->entries) {
            if (entry->instance && entry->instance->update) withUpdate.push_back(entry);
        }
    }
    if (withUpdate.empty()) return;
    impl->scripting.enqueueScriptThreadTask(
        [shuttingDown = impl->shuttingDown, entries = std::move(withUpdate), update](Scripting&) {
            if (shuttingDown->load()) return;
            for (const auto& entry : entries) {
                guardedCall(*entry, "update", [&](OrvekPluginInstance& instance) {
                    if (instance.update) instance.update(instance.userData, &update);
                });
            }
        },
        UpdateLabel, false);
}

void NativeModuleHost::engineSolve() {
    for (const auto& entry : impl->entriesCopy()) {
        guardedCall(*entry, "engineSolve", [](OrvekPluginInstance& instance) {
            if (instance.engineSolve) instance.engineSolve(instance.userData);
        });
    }
}

void NativeModuleHost::engineRender() {
    for (const auto& entry : impl->entriesCopy()) {
        guardedCall(*entry, "engineRender", [](OrvekPluginInstance& instance) {
            if (instance.engineRender) instance.engineRender(instance.userData);
        });
    }
}

void NativeModuleHost::renderBegin(const OrvekPluginRenderBegin& begin) {
    for (const auto& entry : impl->entriesCopy()) {
        guardedCall(*entry, "renderBegin", [&](OrvekPluginInstance& instance) {
            if (instance.renderBegin) instance.renderBegin(instance.userData, &begin);
        });
    }
}

void NativeModuleHost::shutdownScript() {
    impl->shuttingDown->store(true);
    for (const auto& entry : impl->entriesCopy()) {
        {
            std::lock_guard lock(entry->mutex);
            if (entry->scriptShutdownDone || entry->destroyed) continue;
            entry->scriptShutdownDone = true;
        }
        guardedCall(*entry, "shutdownScript", [](OrvekPluginInstance& instance) {
            if (instance.shutdownScript) instance.shutdownScript(instance.userData);
        });
    }
}

void NativeModuleHost::shutdownEngine() {
    for (const auto& entry : impl->entriesCopy()) {
        OrvekPluginInstance* instance = nullptr;
        {
            std::unique_lock lock(entry->mutex);
            if (entry->engineShutdownDone || entry->destroyed) continue;
            entry->engineShutdownDone = true;
            entry->active = false;
            instance = entry->instance;
            waitIdle(*entry, lock);
        }
        if (instance && instance->shutdownEngine) {
            callPlugin(entry->path, "shutdownEngine", [&] { instance->shutdownEngine(instance->userData); });
        }
    }
}

void NativeModuleHost::destroy() {
    shutdownScript();
    shutdownEngine();
    Impl::EntryList taken;
    {
        std::lock_guard lock(impl->mutex);
        taken.swap(impl->entries);
    }
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        Entry& entry = **it;
        OrvekPluginInstance* instance = nullptr;
        {
            std::unique_lock lock(entry.mutex);
            if (entry.destroyed) continue;
            entry.active = false;
            waitIdle(entry, lock);
            instance = std::exchange(entry.instance, nullptr);
            entry.destroyed = true;
        }
        if (instance && instance->destroy) {
            callPlugin(entry.path, "destroy", [&] { instance->destroy(instance->userData); });
        }
        std::lock_guard lock(impl->mutex);
        if (entry.library) impl->parkedLibraries.push_back(std::exchange(entry.library, nullptr));
    }
}

void NativeModuleHost::closeLibraries() {
    std::vector<void*> parked;
    {
        std::lock_guard lock(impl->mutex);
        parked.swap(impl->parkedLibraries);
    }
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) closePluginLibrary(*it);
}

bool NativeModuleHost::needsPeriodicUpdates() const {
    std::lock_guard lock(impl->mutex);
    for (const auto& entry : impl->entries) {
        if (entry->instance && (entry->instance->update || entry->instance->engineSolve)) return true;
    }
    return false;
}

bool NativeModuleHost::needsContinuousRendering() const {
    std::lock_guard lock(impl->mutex);
    for (const auto& entry : impl->entries) {
        if (entry->instance && (entry->instance->engineRender || entry->instance->renderBegin)) return true;
    }
    return false;
}

}  // namespace Orvek
