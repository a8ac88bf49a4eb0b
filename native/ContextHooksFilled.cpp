// This layer's part in every script context, handed to scripting through its context hooks:
// the exported functions' thread scopes, the renderables registered under a context, and
// the plug-in host of each context. Filled during static initialisation: the program and
// the tests link every object of every layer.
#include "native/NativeModuleHost.hpp"
#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"
#include "scripting/ContextHooks.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {
namespace {

SavedThreadScopes enterThreadScope(Scripting* scope) {
    const SavedThreadScopes saved{getRenderableThreadScope(), getUiProviderThreadScope()};
    setRenderableThreadScope(scope);
    setUiProviderThreadScope(scope);
    return saved;
}

void restoreThreadScopes(const SavedThreadScopes& saved) {
    setRenderableThreadScope(saved.renderable);
    setUiProviderThreadScope(saved.ui);
}

const bool filled = [] {
    ContextHooks& hooks = contextHooks();
    hooks.enterThreadScope = enterThreadScope;
    hooks.restoreThreadScopes = restoreThreadScopes;
    hooks.passEnded = releaseRenderablePins;
    hooks.forgetScope = clearRenderableScope;
    hooks.makeExtension = [](Scripting& scripting) -> std::unique_ptr<ContextExtension> {
        return std::make_unique<NativeModuleHost>(scripting);
    };
    return true;
}();

}  // namespace

// Only this layer makes a context's extension, so it is always a plug-in host.
NativeModuleHost& nativeModules(Scripting& scripting) {
    if (!scripting.getExtension()) scripting.setExtension(std::make_unique<NativeModuleHost>(scripting));
    return static_cast<NativeModuleHost&>(*scripting.getExtension());
}

NativeModuleHost* existingNativeModules(const Scripting& scripting) {
    return static_cast<NativeModuleHost*>(scripting.getExtension());
}

}  // namespace Orvek
