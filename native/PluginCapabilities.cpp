// The host interface and capability tables a plug-in calls: capability lookup, work on
// the script thread, the asset and render providers behind the host's own tables, and
// work on the process thread. Each function is a C boundary: it refuses null arguments,
// refuses once shutdown has begun (except freeing a buffer already handed out) and lets
// nothing thrown escape.
#include "native/NativeModuleHostImpl.hpp"
#include "native/ThreadScopes.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

using Impl = NativeModuleHost::Impl;

constexpr const char* ScheduleLabel = "orvek.plugin.schedule";
constexpr const char* RenderCompleteLabel = "orvek.plugin.renderComplete";
// Stands where callPlugin expects a library path: a queued function arrives as a bare pointer,
// with no entry to name its plug-in.
constexpr const char* PluginCode = "plug-in";

// The context pointer is the Impl that fillHostTables wrote into the host's tables, so the cast
// holds only while a plug-in hands back the pointer of the table it is calling.
Impl* implOf(void* context) { return static_cast<Impl*>(context); }

// A provider's function, or null when the host cannot forward to it now.
template <typename Table, typename Slot>
auto providerSlot(void* context, std::atomic<const Table*> Impl::*provider, Slot Table::*slot, bool duringShutdown,
                  const Table** table) -> Slot {
    Impl* impl = implOf(context);
    if (!impl || (!duringShutdown && impl->isShuttingDown())) return nullptr;
    *table = (impl->*provider).load();
    // Null as well when the provider is installed but leaves this slot empty; callers treat both
    // cases as a refusal.
    return *table ? (*table)->*slot : nullptr;
}

// Calls a provider's function with the provider's own context; 0 when it cannot.
template <typename Table, typename Slot, typename... Args>
int forward(void* context, std::atomic<const Table*> Impl::*provider, Slot Table::*slot, Args... args) {
    const Table* table = nullptr;
    const Slot fn = providerSlot(context, provider, slot, false, &table);
    if (!fn) return 0;
    try {
        // The context is swapped here: the plug-in passed the host's Impl, while the provider's
        // function casts its argument to a record of its own.
        return fn(table->context, args...);
    } catch (...) {
        return 0;
    }
}

// Slot is deduced from the member named and Args from the values, so each table function below
// only has to name its slot.
template <typename Slot, typename... Args>
int forwardRender(void* context, Slot OrvekRenderCapability::*slot, Args... args) {
    return forward(context, &Impl::renderProvider, slot, args...);
}

template <typename Slot, typename... Args>
int forwardAssets(void* context, Slot OrvekAssetsCapability::*slot, Args... args) {
    return forward(context, &Impl::assetsProvider, slot, args...);
}

const void* getCapability(void* context, const char* name, std::uint32_t minimumVersion) {
    Impl* impl = implOf(context);
    if (!impl || !name || impl->isShuttingDown()) return nullptr;
    // Looking up by a C string builds a std::string key, which can throw when memory runs out.
    try {
        std::lock_guard lock(impl->mutex);
        const auto found = impl->capabilities.find(name);
        // A newer table satisfies an older request: an entry of version 2 is returned for a
        // minimum of 0, 1 or 2, and a minimum of 3 gives null.
        if (found == impl->capabilities.end() || found->second.version < minimumVersion) return nullptr;
        return found->second.table;
    } catch (...) {
        return nullptr;
    }
}

// `data` is passed through untouched and not freed here, so its lifetime is the plug-in's
// business.
int schedule(void* context, void (*fn)(void*), void* data) {
    Impl* impl = implOf(context);
    if (!impl || !fn || impl->isShuttingDown()) return 0;
    try {
        if (!impl->scripting.isScriptThreadRunning()) return 0;
        // Runs at once when called on the script thread itself.
        impl->scripting.enqueueScriptThreadTask(
            [fn, data](Scripting&) { callPlugin(PluginCode, ScheduleLabel, [&] { fn(data); }); }, ScheduleLabel, false);
        // Says only that the task was handed over. If fn throws, callPlugin logs it and the
        // plug-in still sees 1.
        return 1;
    } catch (...) {
        return 0;
    }
}

int resolveToTempfile(void* context, const char* path, char* outPath, std::size_t outPathSize) {
    return forwardAssets(context, &OrvekAssetsCapability::resolveToTempfile, path, outPath, outPathSize);
}

int readAll(void* context, const char* path, const std::uint8_t** outData, std::size_t* outSize) {
    return forwardAssets(context, &OrvekAssetsCapability::readAll, path, outData, outSize);
}

// Still forwards during shutdown: a buffer handed out earlier must be freeable.
void freeBuffer(void* context, const std::uint8_t* data) {
    const OrvekAssetsCapability* table = nullptr;
    const auto fn = providerSlot(context, &Impl::assetsProvider, &OrvekAssetsCapability::freeBuffer, true, &table);
    if (!fn) return;
    try {
        fn(table->context, data);
    } catch (...) {
    }
}

// Like the other render forwarders down to setUiShaderPaths, this runs the provider on the calling
// thread. The plug-in must already be on the process thread, for instance inside the `work` of
// runOnProcessThread.
int createTextureRgba(void* context, std::uint32_t window, const char* key, int width, int height, int mipmaps,
                      int extra) {
    return forwardRender(context, &OrvekRenderCapability::createTextureRgba, window, key, width, height, mipmaps,
                         extra);
}

int updateTextureRgba(void* context, std::uint32_t window, const char* key, const std::uint8_t* pixels, int stride,
                      int width, int height, int mipmaps, int semantic) {
    return forwardRender(context, &OrvekRenderCapability::updateTextureRgba, window, key, pixels, stride, width, height,
                         mipmaps, semantic);
}

int destroyTexture(void* context, std::uint32_t window, const char* key) {
    return forwardRender(context, &OrvekRenderCapability::destroyTexture, window, key);
}

int requestWindowRender(void* context, std::uint32_t window) {
    return forwardRender(context, &OrvekRenderCapability::requestWindowRender, window);
}

int setRenderableShaderPaths(void* context, std::uint32_t window, std::uint32_t renderable, const char* vertex,
                             const char* fragment, int blend) {
    return forwardRender(context, &OrvekRenderCapability::setRenderableShaderPaths, window, renderable, vertex,
                         fragment, blend);
}

int setUiShaderPaths(void* context, std::uint32_t window, int element, const char* vertex, const char* fragment,
                     int blend) {
    return forwardRender(context, &OrvekRenderCapability::setUiShaderPaths, window, element, vertex, fragment, blend);
}

// Carries both outcomes of runOnProcessThread back to the script thread. Going through callPlugin
// pins the renderables fn resolves and logs what it throws.
void queueCompletion(Scripting& scripting, void (*fn)(void*), void* data) {
    scripting.enqueueScriptThreadTask(
        [fn, data](Scripting&) { callPlugin(PluginCode, RenderCompleteLabel, [&] { fn(data); }); }, RenderCompleteLabel,
        true);
}

// Work runs on the process thread in the board's scopes; exactly one of done and failed
// follows on the board's script thread.
int runOnProcessThread(void* context, void (*work)(void*), void (*done)(void*), void (*failed)(void*), void* data) {
    Impl* impl = implOf(context);
    // Both completions are required up front, because which of them will be called is known only
    // after `work` has run.
    if (!impl || !work || !done || !failed || impl->isShuttingDown()) return 0;
    // The queued functions capture this bare pointer instead of the Impl, so the Scripting has to
    // exist still when they run.
    Scripting* scripting = &impl->scripting;
    try {
        // The queue gets two functions: the first runs `work` and then queues done or failed, the
        // second queues failed alone. The promise of exactly one completion needs the queue to
        // call just one of them.
        const bool queued = scripting->enqueueProcessThreadTask(
            [scripting, work, done, failed, data] {
                // Set only after `work` has returned, so a throw leaves it false and selects
                // `failed`.
                bool ok = false;
                {
                    // The inner block ends the scopes and the pins before the completion is
                    // queued. The frame is declared second and so destroyed first, which releases
                    // the pins while the board's scopes still apply.
                    ThreadScopeGuard scopes(scripting);
                    RenderablePinFrame frame;
                    try {
                        work(data);
                        ok = true;
                    } catch (...) {
                    }
                }
                queueCompletion(*scripting, ok ? done : failed, data);
            },
            [scripting, failed, data] { queueCompletion(*scripting, failed, data); });
        return queued ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

// The tables are members of the Impl and point back at it, so it must stay at one address for as
// long as a plug-in holds any of them. The braces fill fields in the order OrvekPlugin.h declares
// them; a reordered struct needs the same change here.
void fillHostTables(Impl& impl) {
    impl.hostApi = {ORVEK_PLUGIN_ABI_VERSION, &impl, getCapability};
    // These version fields are what the plug-in reads in the table. getCapability compares the
    // version kept in the capability map instead, so the two have to be changed together.
    impl.scriptCapability = {1, &impl, schedule};
    impl.assetsCapability = {1, &impl, resolveToTempfile, readAll, freeBuffer};
    impl.renderCapability = {2,
                             &impl,
                             createTextureRgba,
                             updateTextureRgba,
                             destroyTexture,
                             requestWindowRender,
                             setRenderableShaderPaths,
                             setUiShaderPaths,
                             runOnProcessThread};
}

}  // namespace Orvek
