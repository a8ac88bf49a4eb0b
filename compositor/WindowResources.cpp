/*
 * Finds a window's renderer by id and uses it, with the provider's assets, to resolve a
 * renderable's resources or to load a texture, shader or font. Each function looks the window up
 * again and keeps no state between calls. A missing window or renderer gives an empty result, or
 * leaves the renderable untouched, rather than an exception.
 */
#include "compositor/WindowResources.hpp"

#include <exception>

#include "assets/AssetPaths.hpp"
#include "compositor/Window.hpp"
#include "renderables/RenderableResources.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

constexpr const char* WindowNotFound = "Window not found";

}  // namespace

void resolveRenderableResources(Renderable& renderable, WindowProvider& windows, std::uint32_t windowId) {
    Window* window = windows.getWindow(windowId);
    if (window == nullptr || !window->renderer) return;
    // Picks the overload that takes a renderer and assets, so this is not recursion.
    resolveRenderableResources(renderable, *window->renderer, windows.getAssets());
}

vk::Texture* loadWindowTexture(WindowProvider& windows, std::uint32_t windowId, const std::string& name,
                               std::string& reason) {
    const std::string path = AssetPaths::underScriptRoot(name);
    Window* window = windows.getWindow(windowId);
    if (window == nullptr || !window->renderer || !window->renderer->getTexturePool()) {
        // The same text covers a window without a renderer or texture pool.
        reason = WindowNotFound;
        return nullptr;
    }
    return loadTreeTexture(*window->renderer->getTexturePool(), windows.getAssets(), path, reason);
}

std::optional<vk::ShaderHandle> loadWindowShader(WindowProvider& windows, std::uint32_t windowId,
                                                 const std::string& vertexName, const std::string& fragmentName,
                                                 int blend) {
    const std::string vertex = AssetPaths::underScriptRoot(vertexName);
    const std::string fragment = AssetPaths::underScriptRoot(fragmentName);
    Window* window = windows.getWindow(windowId);
    if (window == nullptr || !window->renderer || !window->renderer->getShaderPool()) return std::nullopt;
    const Assets& assets = windows.getAssets();
    // Both files must pass before the pool is asked to load; one outside the mounted tree refuses
    // the pair.
    if (!inMountedTree(assets, vertex) || !inMountedTree(assets, fragment)) return std::nullopt;
    try {
        return window->renderer->getShaderPool()->load(vertex, fragment, static_cast<vkr::BlendMode>(blend));
    } catch (const std::exception&) {
        // A failed load looks to the caller like a missing window: the exception's text is
        // dropped.
        return std::nullopt;
    }
}

std::shared_ptr<vkr::Font> loadWindowFont(WindowProvider& windows, std::uint32_t windowId,
                                          const std::string& name) {
    Window* window = windows.getWindow(windowId);
    if (window == nullptr || !window->renderer) return nullptr;
    // Unlike texture and shader names, the font name is passed on as given, without the script
    // root.
    return window->renderer->share_font(name, false);
}

}  // namespace Orvek
