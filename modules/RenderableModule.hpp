#pragma once
// Shared pieces of "Orvek/Renderable", whose exports are split over RenderableModule*.cpp.
//
// Every export reads its arguments on the board's script thread, queues one task for the
// process thread and returns the promise at once. The task finds the renderable by its
// handle in the calling board's scope (a handle of another board names nothing there) and
// changes it with the engine operations of renderables/RenderableOperations.hpp; results
// travel back in a holder the task fills and the converter reads on the script thread.
//
// Threads: arguments and converters on the script thread; tasks on the process thread,
// which animates and draws the renderables, so the tasks take no lock.
#include <cstdint>
#include <memory>
#include <vector>

#include "native/RenderableRegistry.hpp"
#include "renderables/Renderable.hpp"
#include "scripting/Binding.hpp"
#include "scripting/Scripting.hpp"

namespace Velmoradin {
class Compositor;
}

namespace Module::RenderableModule {

using AsyncResult = Orvek::Scripting::AsyncResult;
using RenderablePtr = std::shared_ptr<Orvek::Renderable>;

struct Caller {
    Orvek::Scripting* scripting;
    Velmoradin::Compositor* compositor;
};

// Queues `work(renderable)` (returning an AsyncResult) for the renderable of `handle`; a
// handle that names nothing in this board's scope rejects with the default text.
template <typename Work>
qjs::Value call(const Caller& caller, std::uint32_t handle, Work work, Orvek::Scripting::Converter converter = {}) {
    const Orvek::ScriptScopeId scope = caller.scripting->runtimeScopeId();
    return caller.scripting->enqueueAsyncProcessTask(
        [scope, handle, work = std::move(work)]() -> AsyncResult {
            const RenderablePtr renderable = Orvek::lookupRenderable(scope, handle);
            if (!renderable) return AsyncResult::failure({});
            return work(*renderable);
        },
        std::move(converter));
}

// A change whose engine operation answers true or false: undefined, or the default rejection.
template <typename Change>
qjs::Value change(const Caller& caller, std::uint32_t handle, Change apply) {
    return call(caller, handle, [apply = std::move(apply)](Orvek::Renderable& r) {
        return apply(r) ? AsyncResult::success() : AsyncResult::failure({});
    });
}

qjs::Value pointObject(qjs::Context& context, const Point& point);

// Export groups (RenderableModuleValues.cpp): structured arguments and results.
void addFrameExports(qjs::Module& module, const Caller& caller);       // setParticleFrames, addSpriteFrame, setParticleConfig
void addTextColourExports(qjs::Module& module, const Caller& caller);  // setTextColour, colour areas
void addShaderExports(qjs::Module& module, const Caller& caller);      // setShader, clearShader, setShaderParams
void addGeometryExports(qjs::Module& module, const Caller& caller);    // setGeometry, setMeshGeometry, setPolylinePoints
void addAnimationExports(qjs::Module& module, const Caller& caller);   // addAnimation .. onAnimationEnd

}  // namespace Module::RenderableModule
