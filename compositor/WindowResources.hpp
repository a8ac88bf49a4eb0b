#pragma once
// Resources asked for through one window's renderer: a renderable's pending names
// (renderables/RenderableResources.hpp) and the single textures, shaders and fonts scripts
// ask for after a renderable exists. Textures and pipelines belong to one renderer and are
// not valid in another. All refuse names outside the mounted tree.
//
// Threads: process thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "renderables/Renderable.hpp"

namespace vkr {
class Font;
}

namespace Orvek {

class WindowProvider;

// Resolves against the renderer of window `windowId`. Without that window, or while it has
// no renderer, nothing changes and the names stay pending.
void resolveRenderableResources(Renderable& renderable, WindowProvider& windows, std::uint32_t windowId);
// Empty (nothing changed) when the window, its renderer or the resource is missing. A
// texture that cannot be had leaves `reason`, which names the file (or the missing window),
// and is reported as renderables/RenderableResources.hpp says.
vk::Texture* loadWindowTexture(WindowProvider& windows, std::uint32_t windowId, const std::string& path,
                               std::string& reason);
std::optional<vk::ShaderHandle> loadWindowShader(WindowProvider& windows, std::uint32_t windowId,
                                                 const std::string& vertex, const std::string& fragment, int blend);
std::shared_ptr<vkr::Font> loadWindowFont(WindowProvider& windows, std::uint32_t windowId, const std::string& name);

}  // namespace Orvek
