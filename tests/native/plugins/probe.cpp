// A test plug-in. One source builds several libraries; what each does follows the name it
// is imported under:
//   Module/refuses    raises a script error and fails its integration
//   Module/throws     throws a C++ exception out of its entry point
//   Module/wrong_abi  builds a module but reports ABI version 1
//   anything else     a working plug-in whose module exercises the host's capabilities
// Built with PROBE_NO_ENTRY it has no entry point at all. It logs what the host calls, as
// "<name> <callback>", through the exported log functions.
#include <quickjs.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>

#include "native/CoreExports.hpp"
#include "native/OrvekPlugin.h"
#include "native/ThreadScopes.hpp"

namespace {

struct Probe;

// Process-thread work whose outcome settles a promise on the script thread.
struct Work {
    Probe* probe;
    JSValue resolve;
    JSValue reject;
    bool throwing;
    bool inScope = false;
    int renderResult = -1;
};

struct Probe {
    std::string name;
    JSContext* ctx = nullptr;
    const OrvekPluginHostApi* host = nullptr;
    const OrvekScriptCapability* script = nullptr;
    const OrvekAssetsCapability* assets = nullptr;
    const OrvekRenderCapability* render = nullptr;
    std::atomic<int> updates{0};
    std::atomic<double> lastDt{0};
    std::atomic<int> solves{0};
    std::set<Work*> pending;  // script thread only
    OrvekPluginInstance instance{};
};

std::mutex probesMutex;
std::unordered_map<JSContext*, Probe*> probes;  // the module functions find their plug-in here
std::atomic<bool> holdRender{false};
std::atomic<bool> renderEntered{false};
std::atomic<int> updateCalls{0};

Probe* probeOf(JSContext* ctx) {
    std::lock_guard lock(probesMutex);
    const auto found = probes.find(ctx);
    return found == probes.end() ? nullptr : found->second;
}

void say(const Probe* probe, const std::string& what) { pirn_log_info((probe->name + " " + what).c_str()); }

void settle(Work* work, bool ok) {
    JSContext* ctx = work->probe->ctx;
    const std::string text = ok ? "done inScope=" + std::to_string(work->inScope) +
                                      " render=" + std::to_string(work->renderResult)
                                : "failed";
    JSValue value = JS_NewString(ctx, text.c_str());
    JSValue result = JS_Call(ctx, ok ? work->resolve : work->reject, JS_UNDEFINED, 1, &value);
    JS_FreeValue(ctx, result);
    JS_FreeValue(ctx, value);
    JS_FreeValue(ctx, work->resolve);
    JS_FreeValue(ctx, work->reject);
    work->probe->pending.erase(work);
    delete work;
}

// ---- callbacks ----

void onUpdate(void* user, const OrvekPluginUpdate* update) {
    auto* probe = static_cast<Probe*>(user);
    probe->lastDt = update->dt;
    ++probe->updates;
    ++updateCalls;
}

void onSolve(void* user) { ++static_cast<Probe*>(user)->solves; }

void onRender(void* user) {
    renderEntered = true;
    while (holdRender) std::this_thread::yield();
    if (renderEntered.exchange(false)) say(static_cast<Probe*>(user), "engineRender");
}

void onShutdownScript(void* user) { say(static_cast<Probe*>(user), "shutdownScript"); }
void onShutdownEngine(void* user) { say(static_cast<Probe*>(user), "shutdownEngine"); }

void onDestroy(void* user) {
    auto* probe = static_cast<Probe*>(user);
    say(probe, "destroy");
    // Promises still waiting (the script did not await them) are let go of while the
    // context is still alive.
    for (Work* work : probe->pending) {
        JS_FreeValue(probe->ctx, work->resolve);
        JS_FreeValue(probe->ctx, work->reject);
        delete work;
    }
    {
        std::lock_guard lock(probesMutex);
        probes.erase(probe->ctx);
    }
    delete probe;
}

void calledAnyway(void* user) { say(static_cast<Probe*>(user), "callback called"); }

// ---- module functions ----

JSValue jsCapabilities(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Probe* probe = probeOf(ctx);
    JSValue out = JS_NewObject(ctx);
    const struct {
        const char* key;
        const char* name;
        std::uint32_t version;
    } asks[] = {{"script1", "orvek.script", 1}, {"script2", "orvek.script", 2}, {"assets1", "orvek.assets", 1},
                {"assets2", "orvek.assets", 2}, {"render2", "orvek.render", 2}, {"render3", "orvek.render", 3},
                {"unknown0", "orvek.unknown", 0}};
    for (const auto& ask : asks) {
        const void* table = probe->host->getCapability(probe->host->context, ask.name, ask.version);
        JS_SetPropertyStr(ctx, out, ask.key, JS_NewBool(ctx, table != nullptr));
    }
    return out;
}

JSValue jsReadAsset(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    const char* path = JS_ToCString(ctx, argv[0]);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    const int ok = probe->assets->readAll(probe->assets->context, path, &data, &size);
    JS_FreeCString(ctx, path);
    if (!ok) return JS_NULL;
    JSValue text = JS_NewStringLen(ctx, reinterpret_cast<const char*>(data), size);
    probe->assets->freeBuffer(probe->assets->context, data);
    return text;
}

JSValue jsTempFile(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    const char* path = JS_ToCString(ctx, argv[0]);
    std::int32_t size = 0;
    JS_ToInt32(ctx, &size, argv[1]);
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    const std::size_t room = size < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(size), sizeof buffer);
    const int ok = probe->assets->resolveToTempfile(probe->assets->context, path, buffer, room);
    JS_FreeCString(ctx, path);
    return ok ? JS_NewString(ctx, buffer) : JS_NULL;
}

JSValue jsGeometry(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    const double values[] = {pirn_geometry_bearing({0, 0}, {1, 0}), pirn_geometry_bearing_to({0, 0}, {1, 0}),
                             pirn_geometry_distance({0, 0}, {3, 4}), static_cast<double>(pirn_random_get_int(5, 5)),
                             pirn_random_get_angle(90, 0)};
    JSValue out = JS_NewArray(ctx);
    for (std::uint32_t i = 0; i < 5; ++i) JS_SetPropertyUint32(ctx, out, i, JS_NewFloat64(ctx, values[i]));
    return out;
}

JSValue jsLog(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    const char* text = JS_ToCString(ctx, argv[0]);
    pirn_log_warn(text);
    JS_FreeCString(ctx, text);
    pirn_log_info(nullptr);
    return JS_UNDEFINED;
}

JSValue jsUpdates(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Probe* probe = probeOf(ctx);
    JSValue out = JS_NewObject(ctx);
    JS_SetPropertyStr(ctx, out, "count", JS_NewInt32(ctx, probe->updates));
    JS_SetPropertyStr(ctx, out, "dt", JS_NewFloat64(ctx, probe->lastDt));
    JS_SetPropertyStr(ctx, out, "solves", JS_NewInt32(ctx, probe->solves));
    return out;
}

void markRan(void* data) { *static_cast<bool*>(data) = true; }
void throwInScheduled(void*) { throw std::runtime_error("scheduled work blew up"); }

JSValue jsSchedule(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    if (JS_ToBool(ctx, argv[0])) {
        return JS_NewInt32(ctx, probe->script->schedule(probe->script->context, throwInScheduled, nullptr));
    }
    bool ran = false;
    const int accepted = probe->script->schedule(probe->script->context, markRan, &ran);
    return JS_NewString(ctx, ("accepted=" + std::to_string(accepted) + " ranBeforeReturn=" + std::to_string(ran)).c_str());
}

void doWork(void* data) {
    auto* work = static_cast<Work*>(data);
    if (work->throwing) throw std::runtime_error("work blew up");
    work->inScope = orvek_renderable_get_thread_scope() != nullptr;
    // No window exists headless: 0, but without the process-thread complaint.
    work->renderResult = work->probe->render->requestWindowRender(work->probe->render->context, 1);
}
void workDone(void* data) { settle(static_cast<Work*>(data), true); }
void workFailed(void* data) { settle(static_cast<Work*>(data), false); }

JSValue jsRunWork(JSContext* ctx, JSValueConst, int, JSValueConst* argv) {
    Probe* probe = probeOf(ctx);
    JSValue funcs[2];
    JSValue promise = JS_NewPromiseCapability(ctx, funcs);
    auto* work = new Work{probe, funcs[0], funcs[1], static_cast<bool>(JS_ToBool(ctx, argv[0]))};
    probe->pending.insert(work);
    if (!probe->render->runOnProcessThread(probe->render->context, doWork, workDone, workFailed, work)) {
        settle(work, false);
    }
    return promise;
}

// Off the process thread the render functions refuse (and say so in the log).
JSValue jsRenderHere(JSContext* ctx, JSValueConst, int, JSValueConst*) {
    Probe* probe = probeOf(ctx);
    return JS_NewInt32(ctx, probe->render->requestWindowRender(probe->render->context, 1));
}

const struct {
    const char* name;
    JSCFunction* fn;
    int length;
} functions[] = {
    {"capabilities", jsCapabilities, 0}, {"readAsset", jsReadAsset, 1}, {"tempFile", jsTempFile, 2},
    {"geometry", jsGeometry, 0},         {"log", jsLog, 1},             {"updates", jsUpdates, 0},
    {"schedule", jsSchedule, 1},         {"runWork", jsRunWork, 1},     {"renderHere", jsRenderHere, 0},
};

int initModule(JSContext* ctx, JSModuleDef* module) {
    for (const auto& f : functions) {
        if (JS_SetModuleExport(ctx, module, f.name, JS_NewCFunction(ctx, f.fn, f.name, f.length)) < 0) return -1;
    }
    return 0;
}

JSModuleDef* newModule(JSContext* ctx, const char* moduleName) {
    JSModuleDef* module = JS_NewCModule(ctx, moduleName, initModule);
    for (const auto& f : functions) {
        if (module) JS_AddModuleExport(ctx, module, f.name);
    }
    return module;
}

}  // namespace

extern "C" {

// Test controls, found with dlsym: hold engineRender inside the callback, see whether a
// call is inside it, and count the update calls of every instance of this library.
void probe_hold_render(int hold) { holdRender = hold != 0; }
int probe_render_entered() { return renderEntered ? 1 : 0; }
int probe_update_calls() { return updateCalls; }

#ifndef PROBE_NO_ENTRY
int orvek_plugin_integrate(JSContext* ctx, const char* moduleName, const OrvekPluginHostApi* host,
                           OrvekPluginInstance** outInstance) {
    // A name imported again after a refusal arrives as "Module/<name>#<n>".
    std::string name = std::string(moduleName).substr(std::strlen("Module/"));
    name = name.substr(0, name.find('#'));
    if (name == "throws") throw std::runtime_error("integration blew up");

    if (name == "wrong_abi") {
        // Whatever the host would find where it looks for callbacks must stay uncalled.
        static Probe refused;
        refused.name = name;
        OrvekPluginInstance& instance = refused.instance;
        instance.abiVersion = 1;
        instance.module = newModule(ctx, moduleName);
        instance.userData = &refused;
        instance.update = reinterpret_cast<void (*)(void*, const OrvekPluginUpdate*)>(calledAnyway);
        instance.engineRender = calledAnyway;
        instance.shutdownScript = calledAnyway;
        instance.shutdownEngine = calledAnyway;
        instance.destroy = calledAnyway;
        *outInstance = &instance;
        return 0;
    }

    auto* probe = new Probe;
    probe->name = name;
    probe->ctx = ctx;
    probe->host = host;
    OrvekPluginInstance& instance = probe->instance;
    instance.abiVersion = ORVEK_PLUGIN_ABI_VERSION;
    instance.userData = probe;
    instance.shutdownScript = onShutdownScript;
    instance.shutdownEngine = onShutdownEngine;
    instance.destroy = onDestroy;
    *outInstance = &instance;

    if (name == "refuses") {
        JS_ThrowTypeError(ctx, "refuses: not today");
        return 1;
    }
    instance.module = newModule(ctx, moduleName);
    probe->script = static_cast<const OrvekScriptCapability*>(host->getCapability(host->context, "orvek.script", 1));
    probe->assets = static_cast<const OrvekAssetsCapability*>(host->getCapability(host->context, "orvek.assets", 1));
    probe->render = static_cast<const OrvekRenderCapability*>(host->getCapability(host->context, "orvek.render", 2));
    instance.update = onUpdate;
    instance.engineSolve = onSolve;
    instance.engineRender = onRender;
    {
        std::lock_guard lock(probesMutex);
        probes[ctx] = probe;
    }
    return 0;
}
#endif
}
