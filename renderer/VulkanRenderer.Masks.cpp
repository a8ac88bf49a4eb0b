// Alpha-mask scopes. A scope's mask is drawn into the stencil buffer only: the increment
// draw (reference d) raises the covered pixels from depth d to d + 1, draws queued inside
// carry d + 1 and pass only there, and the decrement draw (reference d + 1) returns those
// pixels to d. Nested scopes climb one level each; 8-bit stencil ends at depth 254.
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

constexpr std::uint32_t DeepestMaskDepth = 254;

}  // namespace

bool VulkanRenderer::queueMaskDraw(const AlphaMaskShape& mask, float threshold, PendingDrawKind kind) {
    vk::Texture* texture = mask.texture != nullptr ? mask.texture : getDefaultTexture();
    if (texture == nullptr || !mask.model) return false;
    const std::shared_ptr<vkr::Model>& model = mask.model;
    const glm::vec4 user0(threshold, 0.0f, 0.0f, 0.0f);
    const glm::vec4 user1(0.0f);
    queueDraw(mask.matrix, *model, *texture, nullptr, &user0, &user1);
    PendingDraw& draw = pendingDraws.back();
    draw.kind = kind;
    draw.pipeline = kind == MaskIncrement ? windowBackend->current.maskIncrementPipeline
                                          : windowBackend->current.maskDecrementPipeline;
    draw.modelKeepAlive = model;
    return true;
}

bool VulkanRenderer::begin_alpha_mask_scope(const AlphaMaskShape* mask, float threshold) {
    if (maskStack.empty()) maskStack.push_back(0);
    const std::uint32_t depth = maskStack.back();
    if (depth >= DeepestMaskDepth || mask == nullptr) return false;
    if (!queueMaskDraw(*mask, threshold, MaskIncrement)) return false;
    maskStack.push_back(depth + 1);
    return true;
}

void VulkanRenderer::end_alpha_mask_scope(const AlphaMaskShape* mask, float threshold) {
    if (maskStack.size() <= 1) return;
    if (mask != nullptr) queueMaskDraw(*mask, threshold, MaskDecrement);
    maskStack.pop_back();
}

}  // namespace Orvek
