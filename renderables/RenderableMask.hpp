#pragma once
// A renderable used as an alpha mask: the shape the renderer's mask scopes draw into the
// stencil, and the scope calls for a renderable.
//
// Threads: the drawing thread, while the window's frame is being built.
#include <glm/mat4x4.hpp>
#include <optional>

#include "renderer/VulkanRenderer.hpp"

namespace Orvek {

class Renderable;

// `mask` prepared and placed under `parent` in `renderer`'s clip space; none for a renderable
// of kind None.
std::optional<VulkanRenderer::AlphaMaskShape> alphaMaskShape(const VulkanRenderer& renderer, const glm::mat4& parent,
                                                             Renderable& mask);
// The renderer's mask scope over `mask`'s shape; the end takes the begin's arguments.
bool beginAlphaMask(VulkanRenderer& renderer, const glm::mat4& parent, Renderable& mask, float threshold);
void endAlphaMask(VulkanRenderer& renderer, const glm::mat4& parent, Renderable& mask, float threshold);

}  // namespace Orvek
