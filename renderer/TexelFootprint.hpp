#pragma once
// Whether a draw shrinks its texture anywhere it lands. Where every pixel of a draw spans at
// most one texel in each screen direction (the map from texels to pixels stretches every
// direction to a pixel or more), its level of detail is at most 0 and it samples the first
// mip level alone, whatever the rest of the chain holds: such a draw may sample through a
// view of that level only and look the same, and a software driver then skips the per-pixel
// level-of-detail work and the second level's fetches.
//
// Only models whose triangles all map texture coordinates to positions alike are judged
// (a sprite's or tile's quad, text glyphs of one size); any other model counts as shrinking.
//
// Threads: pure functions.
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace vkr {
struct Model;
}

namespace Orvek {

// How far the model's positions move per unit of texture coordinate (along u, along v).
struct TextureMap {
    glm::vec3 perU{0.0f};
    glm::vec3 perV{0.0f};
    // Every triangle that covers any area shares the two vectors, and there is one.
    bool uniform = false;
};

TextureMap textureMapOf(const vkr::Model& model);

// Whether a draw of a model with `map`, moved by `transform` (model to clip space, w kept 1)
// into a viewport of `viewport` pixels, with a texture of `texels` pixels, spans at least a
// pixel per texel in every direction (to within a ten-thousandth, far below what 8-bit
// colour shows of the next level).
bool unminified(const TextureMap& map, const glm::mat4& transform, glm::vec2 viewport, glm::vec2 texels);

}  // namespace Orvek
