#include "renderables/RenderableMask.hpp"

#include "renderables/Renderable.hpp"

namespace Orvek {

std::optional<VulkanRenderer::AlphaMaskShape> alphaMaskShape(const VulkanRenderer& renderer, const glm::mat4& parent,
                                                             Renderable& mask) {
    if (mask.getType() == Renderable::Type::None) return std::nullopt;
    mask.prepare();
    // The begin and the end of a scope take the same matrix from the mask's draw record, so
    // the decrement covers exactly the pixels the increment raised.
    const glm::mat4 matrix = mask.drawMatrices(parent, renderer.getLogicalToNDCTransform(), 0).matrix;
    return VulkanRenderer::AlphaMaskShape{matrix, mask.getTexture(), mask.acquireModel()};
}

bool beginAlphaMask(VulkanRenderer& renderer, const glm::mat4& parent, Renderable& mask, float threshold) {
    const auto shape = alphaMaskShape(renderer, parent, mask);
    return renderer.begin_alpha_mask_scope(shape ? &*shape : nullptr, threshold);
}

void endAlphaMask(VulkanRenderer& renderer, const glm::mat4& parent, Renderable& mask, float threshold) {
    const auto shape = alphaMaskShape(renderer, parent, mask);
    renderer.end_alpha_mask_scope(shape ? &*shape : nullptr, threshold);
}

}  // namespace Orvek
