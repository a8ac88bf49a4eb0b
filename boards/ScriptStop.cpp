/*
 * Starts the shutdown of one script context by closing, clearing, queueing and dropping in a fixed
 * sequence, each step going through the context's own objects.
 */
#include "boards/ScriptStop.hpp"

#include "native/RenderableRegistry.hpp"
#include "scripting/Scripting.hpp"
#include "ui/UiRegistry.hpp"

namespace Velmoradin {

void beginScriptStop(Orvek::Scripting& scripting, Orvek::UiRegistry* registry,
                     std::function<void(Orvek::Scripting&)> releaseCallbacks, const char* taskName) {
    scripting.closeProcessThreadTasks();
    if (registry) registry->clearState();
    // The task owns the moved callbacks, so nothing here has to outlive this call.
    scripting.enqueueScriptThreadTask(
        [release = std::move(releaseCallbacks)](Orvek::Scripting& s) {
            if (release) release(s);
        },
        taskName, true);
    Orvek::clearRenderableScope(scripting.runtimeScopeId());
}

}  // namespace Velmoradin
