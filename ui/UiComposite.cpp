// Composite opacity: an element with `opacityMode` 1 draws its children, fully opaque and
// without composites of their own, into a texture covering the whole canvas, and queues
// that texture once with its opacity, so overlapping children fade as one picture.
//
// The renderer draws the children apart from the frame (`renderToTexture`), under the
// frame's matrix, so they land in the texture where they would land in the window.
//
// Threads: process thread only, inside the render hook.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/Debug.hpp"
#include "renderables/Renderable.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "ui/UiRenderToTexture.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

// Larger sides are refused by devices and would cost more memory than the picture is worth.
constexpr double MaxTargetSide = 16384.0;

void fallBack(const char* why, std::uint64_t id) {
    Debug::stream(Debug::Ui) << "[ui] opacityMode=composite fallback->propagate (" << why << ") id=" << id << '\n';
}

// One side of the target in logical units, or 0 when it cannot be made.
int targetSide(float canvas, float scale, int pixelScale) {
    const double side = std::max(1.0, std::ceil(static_cast<double>(canvas) * static_cast<double>(scale)));
    if (!(side * pixelScale <= MaxTargetSide)) return 0;  // NaN too
    return static_cast<int>(side);
}

void buildQuad(vkr::Model& quad, float w, float h) {
    const glm::vec4 white(1.0f);
    quad.vertices = {{glm::vec3(0.0f, 0.0f, 0.0f), white, glm::vec2(0.0f, 0.0f)},
                     {glm::vec3(w, 0.0f, 0.0f), white, glm::vec2(1.0f, 0.0f)},
                     {glm::vec3(w, h, 0.0f), white, glm::vec2(1.0f, 1.0f)},
                     {glm::vec3(0.0f, h, 0.0f), white, glm::vec2(0.0f, 1.0f)}};
    quad.indices = {0, 1, 3, 3, 1, 2};
    quad.cacheInvalid = true;
    quad.indexCacheInvalid = true;
    quad.cacheDestroy = true;
}

}  // namespace

bool UserInterface::Element::drawComposite(VulkanRenderer& renderer, const glm::mat4& childMatrix,
                                           float inheritedOpacity) {
    vk::TexturePool* pool = renderer.getTexturePool();
    if (pool == nullptr) {
        fallBack("no texture pool", id);
        return false;
    }
    if constexpr (!RendersToTexture<VulkanRenderer>) {
        fallBack("no render to texture", id);
        return false;
    }
    const int pixelScale = std::max(1, renderer.get_buffer_scale());
    const int w = targetSide(owner->canvasSize.x, owner->uiScale, pixelScale);
    const int h = targetSide(owner->canvasSize.y, owner->uiScale, pixelScale);
    if (w == 0 || h == 0) {
        fallBack("target too large", id);
        return false;
    }
    if (compositeTargetName.empty()) compositeTargetName = owner->compositeTargetPrefix + std::to_string(id);
    vk::Texture* target =
        pool->create_render_target(compositeTargetName, w * pixelScale, h * pixelScale, false, renderer.get_color_format());
    if (target == nullptr) {
        fallBack("no render target", id);
        return false;
    }

    const bool rendered = renderer.renderToTexture(*target, w * pixelScale, h * pixelScale, [&] {
        for (std::uint64_t childId : children) {
            Element* child = childId < (std::uint64_t{1} << 31) ? owner->findElement(static_cast<std::int32_t>(childId))
                                                                 : nullptr;
            if (child == nullptr || !child->enabled) continue;
            child->prepare(owner->time, 1.0f);
            child->draw(renderer, childMatrix, 1.0f, false);
        }
    });
    if (!rendered) {
        // The target holds nothing drawable: the children are drawn in the frame instead.
        fallBack("render to texture failed", id);
        return false;
    }

    const Point size(static_cast<float>(w), static_cast<float>(h));
    if (!(compositeQuadSize == size)) {
        buildQuad(compositeQuad, size.x, size.y);
        compositeQuadSize = size;
    }
    const float own = renderable && renderable->hasAnimationOpacity ? renderable->animationOpacity : 1.0f;
    const float product = inheritedOpacity * own;
    const float alpha = product >= 0.0f ? std::min(product, 1.0f) : 0.0f;  // NaN gives 0
    // The target is premultiplied already: the quad's colour stays white and only its alpha
    // fades the picture (a premultiplied colour here would be decoded and applied twice).
    recolour(compositeQuad, glm::vec4(1.0f, 1.0f, 1.0f, alpha));
    renderer.draw(renderer.getLogicalToNDCTransform(), compositeQuad, *target);
    return true;
}

}  // namespace Orvek
