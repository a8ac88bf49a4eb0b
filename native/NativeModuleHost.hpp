#pragma once
// The native plug-in host of one script context: loads "Module/<name>" from the library
// "libov-<name>.so", hands it the host interface and its capabilities, and drives the
// loaded plug-ins through update, solve, render and the shutdown steps.
//
// Libraries are looked for only in the search paths (the -n directory) and beside the
// executable, never on the dynamic loader's own search path. An instance reporting
// another ABI version is refused without touching its function pointers, and every call
// into a plug-in is guarded: nothing it throws gets past the host.
//
// Threads: created and destroyed with its Scripting (process thread). `load` runs on the
// script thread; update, solve, render and shutdown calls come from the script, engine and
// process threads (see native/PluginLifecycle.cpp). The host mutex guards the paths, the
// capability map, the entry list and the parked libraries; each plug-in has a mutex of
// its own for its flags and in-flight count. No plug-in code runs under either, and no
// operation holds both.
#include <quickjs.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "native/OrvekPlugin.h"
#include "scripting/ContextHooks.hpp"

namespace Orvek {

class Scripting;

class NativeModuleHost final : public ContextExtension {
public:
    explicit NativeModuleHost(Scripting& scripting);
    ~NativeModuleHost();
    NativeModuleHost(const NativeModuleHost&) = delete;
    NativeModuleHost& operator=(const NativeModuleHost&) = delete;

    // The plug-in's module, or null with (mostly) a script exception pending.
    JSModuleDef* load(JSContext* ctx, const char* specifier);
    // Letters, digits, "_" and "-" only: the name becomes part of a file name.
    static bool isSafeModuleName(const std::string& name);
    // The name an import of `specifier` (a safe "Module/<name>") is looked up and loaded
    // under. A refused integration may leave a module of the plug-in's making in the
    // context, bound to a library that is closed again; the engine would hand that module
    // out to the next import of the same name. So after each refusal the name moves on to
    // a fresh alias "Module/<name>#<refusals>", which no script can spell (the loader's
    // normalizer refuses "#"), and the stale module is never reached.
    std::string importName(const std::string& specifier) const;
    void setSearchPaths(std::vector<std::string> paths);
    void setCapability(std::string name, std::uint32_t version, const void* table);
    void retainLoaderContext(std::shared_ptr<void> context);
    // The record handed to every plug-in's entry point.
    const OrvekPluginHostApi* hostApi() const;

    void scriptUpdate(OrvekPluginUpdate update);
    void engineSolve();
    void engineRender();
    void renderBegin(const OrvekPluginRenderBegin& begin);
    void shutdownScript();
    void shutdownEngine();
    void destroy();
    void closeLibraries();
    bool needsPeriodicUpdates() const;
    bool needsContinuousRendering() const;

    // The context's stop and tear-down steps.
    void scriptStopping() override { shutdownScript(); }
    void engineStopping() override {
        shutdownEngine();
        destroy();
    }
    void runtimeGone() override { closeLibraries(); }

    struct Impl;

private:
    JSModuleDef* loadPlugin(JSContext* ctx, const char* specifier);

    std::unique_ptr<Impl> impl;
};

// The plug-in host of `scripting`'s context, made when it has none yet.
NativeModuleHost& nativeModules(Scripting& scripting);
// The plug-in host when one exists; never creates it.
NativeModuleHost* existingNativeModules(const Scripting& scripting);

}  // namespace Orvek
