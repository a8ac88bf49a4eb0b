/*
 * Turns a provider and window id into that window's renderer, then applies textures and shaders
 * from the renderer's pools to a renderable. A missing provider, window or pool comes back as null
 * or false. The renderable is touched only after the pool has answered, so a load that throws
 * leaves its previous texture or shader in place. Animation-end callbacks are wrapped here too,
 * each tied to a guard for the code it points into.
 */
#include "native/ExportAccess.hpp"

#include "compositor/Window.hpp"
#include "core/Logger.hpp"
#include "native/PluginCode.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderer/ShaderPool.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek::ExportAccess {

namespace {
constexpr const char* AnimationEndThrew = "A native animation-end callback threw";
}  // namespace

Window* windowOf(const UiProvider& provider, std::uint32_t windowId) {
    return provider.windowProvider ? provider.windowProvider->getWindow(windowId) : nullptr;
}

VulkanRenderer* rendererOf(const UiProvider& provider, std::uint32_t windowId) {
    Window* window = windowOf(provider, windowId);
    return window ? window->renderer.get() : nullptr;
}

// Keeps the cast to vkr::BlendMode in applyShader within 0 to 3: 2 stays 2, while -1 and 4 both
// give 0.
int blendModeOf(int mode) { return mode >= 1 && mode <= 3 ? mode : 0; }

bool applyPooledTexture(Renderable& renderable, VulkanRenderer& renderer, const char* path) {
    vk::TexturePool* pool = renderer.getTexturePool();
    if (!pool) return false;
    vk::Texture* texture = nullptr;
    try {
        texture = pool->try_get(path);
        if (!texture) texture = pool->load(path, vkr::TextureSemantic::Color);
    } catch (...) {
        return false;
    }
    renderable.setTexture(texture);
    const auto* sprite = dynamic_cast<const Sprite*>(&renderable);
    if (!sprite || !sprite->frames.empty()) renderable.prepare();
    return true;
}

bool applyShader(Renderable& renderable, VulkanRenderer& renderer, const char* vertexPath, const char* fragmentPath,
                 int blendMode) {
    vk::ShaderPool* pool = renderer.getShaderPool();
    if (!pool) return false;
    vk::ShaderHandle handle;
    try {
        handle = pool->load(vertexPath, fragmentPath, static_cast<vkr::BlendMode>(blendModeOf(blendMode)));
    } catch (...) {
        return false;
    }
    renderable.setShader(handle);
    return true;
}

void clearTexture(Renderable& renderable) {
    // An emitter drops its texture through its own method and must not reach the
    // setTexture(nullptr) path below.
    if (auto* emitter = dynamic_cast<ParticleEmitter*>(&renderable)) {
        emitter->clearTextureAsset();
        return;
    }
    renderable.setTexture(nullptr);
    if (auto* text = dynamic_cast<Text*>(&renderable)) {
        text->onAtlasChanged();
        text->prepare();
    }
}

std::function<void(const double&)> animationEndCallback(void (*callback)(double, void*), void* userData) {
    if (!callback) return {};
    // Taken when the callback is wrapped, not when it fires; copies of the returned function share
    // this one guard.
    std::shared_ptr<PluginCodeGuard> guard = pluginCodeGuard(reinterpret_cast<const void*>(callback));
    return [callback, userData, guard = std::move(guard)](const double& time) {
        try {
            runPluginCode(guard, [&] { callback(time, userData); });
        } catch (...) {
            // Logging can throw as well, for instance when building the message string runs out of
            // memory, so a second catch keeps that from the animation's caller.
            try {
                Logger::error(AnimationEndThrew);
            } catch (...) {
            }
        }
    };
}

}  // namespace Orvek::ExportAccess
