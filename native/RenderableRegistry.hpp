#pragma once
// Renderable handles: u32 names for shared renderables, one table per thread scope (a
// board's script context), kept under that context's runtime id, so a handle means
// something only inside the board and the run that registered it. A registration needs the
// id open; the context's teardown drops its table (`clearRenderableScope`). Handles come from one process-wide counter, are never 0 and are not
// handed out again while still registered, even after the counter wraps.
//
// A pointer from `orvek_renderable_resolve` is pinned: the calling thread keeps a shared
// copy until the host's call into the plug-in that resolved it returns, so unregistering
// on another thread cannot free it under the caller. Outside such a call (a plug-in's
// module function called by script) the pin lasts until the thread reaches a point where
// no plug-in code can be running (`releaseRenderablePins`: the script thread after every
// pass of its loop) or ends.
//
// Threads: any. `registryMutex` guards every table; the counter is a lock-free atomic;
// pins are thread-local. No renderable is changed or destroyed under the mutex. A
// registration checks its id open (ScriptScopes::isOpen) under the mutex, so the mutex
// comes before a scope's slot lock: no call made under a slot lock reaches this registry.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "scripting/ScriptScope.hpp"

namespace Orvek {

class Renderable;

// The renderable of `handle` in `scope`, shared for the whole of the caller's operation;
// empty when the scope is empty or does not hold the handle.
std::shared_ptr<Renderable> lookupRenderable(ScriptScopeId scope, std::uint32_t handle);
// `orvek_renderable_unregister` for the scope given rather than the thread's.
void unregisterRenderable(ScriptScopeId scope, std::uint32_t handle);
// Drops every handle of `scope`; an empty id or one without handles is ignored.
void clearRenderableScope(ScriptScopeId scope);

// Opens a pin frame on the calling thread: pins taken inside are dropped when the
// outermost frame closes. The plug-in host opens one around every call into a plug-in.
class RenderablePinFrame {
public:
    RenderablePinFrame();
    ~RenderablePinFrame();
    RenderablePinFrame(const RenderablePinFrame&) = delete;
    RenderablePinFrame& operator=(const RenderablePinFrame&) = delete;
};

// Drops the calling thread's pins when no pin frame is open on it.
void releaseRenderablePins();

// A handle in the calling thread's scope that follows `renderable` without keeping it: it names
// the renderable while its owners keep it and nothing once they let it go, and the same
// renderable gets the same handle back. 0 as `orvek_renderable_register`. For handles given
// out for renderables that something else owns (an entity's slot), so that handles asked for
// again and again neither pile up nor keep dead renderables and their textures alive.
std::uint32_t registerSlotHandle(const std::shared_ptr<Renderable>& renderable);

// Tests only: the entries of a scope's table, dead following handles not yet swept included.
std::size_t renderableHandleEntries(ScriptScopeId scope);

// Tests only: the value the next registration tries first.
void setNextRenderableHandle(std::uint32_t next);

}  // namespace Orvek

extern "C" {
// 0 when `renderable` is null, the thread has no scope, or memory runs out.
std::uint32_t orvek_renderable_register(const std::shared_ptr<Orvek::Renderable>* renderable);
void orvek_renderable_unregister(std::uint32_t handle);
void orvek_renderable_clear_all();
Orvek::Renderable* orvek_renderable_resolve(std::uint32_t handle);
}
