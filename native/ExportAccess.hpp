#pragma once
// What the exported renderable, interface and input functions share: the guard that keeps
// every exception inside the C boundary, the renderable and window lookups of the calling
// thread's scopes, and the texture, shader and font loading through a window's renderer.
//
// Threads: the lookups run on any thread; renderables, windows and renderers are reached
// only on the provider's process thread (`withRenderable` checks it for every renderable
// function).
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Renderable.hpp"

namespace Orvek {

class Window;
class VulkanRenderer;

namespace ExportAccess {

// Runs `body`; what it throws (out of memory, a pool's load error) becomes `failure`.
template <typename Result, typename Body>
Result guarded(Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// The renderable of `handle` in the calling thread's scope as a `Kind`, shared for the
// call; `failure` when it does not resolve or is of another kind, and (logged) off the
// process thread, which owns every renderable: a plug-in calling from a board's script
// thread is refused rather than racing the draws.
template <typename Kind, typename Body>
auto withRenderable(std::uint32_t handle, decltype(std::declval<Body>()(std::declval<Kind&>())) failure,
                    Body&& body) noexcept -> decltype(failure) {
    try {
        if (!onProvidersProcessThread()) return failure;
        const std::shared_ptr<Renderable> renderable = lookupRenderable(renderableThreadScopeId(), handle);
        if (!renderable) return failure;
        if constexpr (std::is_same_v<Kind, Renderable>) {
            return body(*renderable);
        } else {
            Kind* kind = dynamic_cast<Kind*>(renderable.get());
            return kind ? body(*kind) : failure;
        }
    } catch (...) {
        return failure;
    }
}

Window* windowOf(const UiProvider& provider, std::uint32_t windowId);
VulkanRenderer* rendererOf(const UiProvider& provider, std::uint32_t windowId);

// Blend modes 1 to 3 kept, anything else premultiplied (0).
int blendModeOf(int mode);

// Gives `renderable` the pooled texture of `path`, loading it when the pool lacks it, then
// prepares it (a sprite without frames waits for its frames). False without a pool or when
// the load throws.
bool applyPooledTexture(Renderable& renderable, VulkanRenderer& renderer, const char* path);
// Loads the pipeline and sets it on `renderable`; false without a pool or when the load throws.
bool applyShader(Renderable& renderable, VulkanRenderer& renderer, const char* vertexPath, const char* fragmentPath,
                 int blendMode);
// No texture; a text gets its atlas back and is rebuilt.
void clearTexture(Renderable& renderable);

// An animation's completion callback calling `callback` with the time and `userData`;
// empty for a null callback. A callback in a plug-in's library stops being called when
// that library is closed, and what it throws is logged and goes no further.
std::function<void(const double&)> animationEndCallback(void (*callback)(double time, void* userData), void* userData);

}  // namespace ExportAccess
}  // namespace Orvek
