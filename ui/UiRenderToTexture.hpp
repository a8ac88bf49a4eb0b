#pragma once
// Rendering the renderer's queued draws into a texture, as composite elements need it.
// It is a capability of the renderer: where a renderer type lacks it, `RendersToTexture`
// is false and composite elements draw their children with their opacity handed down
// instead.
//
// Threads: process thread only, like the renderer.
#include <concepts>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "renderer/RendererTypes.hpp"

namespace Orvek {

template <typename R>
concept RendersToTexture = requires(R& renderer, vk::Texture& target, const glm::mat4& transform) {
    { renderer.render_element_to_texture(target, 1, 1, glm::vec4(0.0f), transform) } -> std::convertible_to<bool>;
};

}  // namespace Orvek
