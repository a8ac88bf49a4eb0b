#pragma once
// The module loader of a script context; the capability providers behind it are
// native/PluginProviders.hpp.
#include "scripting/Binding.hpp"

namespace Module {

// `opaque` is the context's Orvek::NativeModuleContext (native/PluginProviders.hpp).
JSModuleDef* loadModuleA(JSContext* ctx, const char* moduleName, void* opaque);
// Module names as the engine resolves them, except that a "Module/" name must be a safe
// plug-in name and is looked up under the plug-in host's import name for it.
char* normalizeModuleName(JSContext* ctx, const char* base, const char* name, void* opaque);

}  // namespace Module
