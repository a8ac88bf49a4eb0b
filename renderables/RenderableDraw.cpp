// Drawing a renderable: the matrices, the pixel snapping of text, the texture fallback and
// the choice among the renderer's draw overloads.
//
// Threads: the drawing thread, while the window's frame is being built.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>

#include "renderables/ParticleEmitter.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Renderable.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

constexpr float SnapTolerance = 1e-5f;

// True when `m` is the identity but for its x and y translation; a NaN anywhere fails.
bool isPure2DTranslation(const glm::mat4& m) {
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row) {
            if (column == 3 && row < 2) continue;
            const float identity = column == row ? 1.0f : 0.0f;
            if (!(std::fabs(m[column][row] - identity) <= SnapTolerance)) return false;
        }
    return true;
}

// Moves a pure translation onto the device pixel grid, so glyph edges stay crisp.
void snapToPixelGrid(glm::mat4& m, int bufferScale) {
    if (!isPure2DTranslation(m)) return;
    const float step = 1.0f / static_cast<float>(std::max(1, bufferScale));
    m[3][0] = std::round(m[3][0] / step) * step;
    m[3][1] = std::round(m[3][1] / step) * step;
}

// A serial for the parent and projection a draw was given: the same serial always stands
// for the same pair (bit for bit), so a draw record compares 8 bytes instead of 128. A few
// recent pairs keep their serials, so a frame that goes back and forth between the scene's
// pair and a mask's or an interface's keeps them too; a pair forgotten gets a new serial,
// and records made under its old one compare the matrices themselves.
std::uint64_t inputsSerial(const glm::mat4& parent, const glm::mat4& projection) {
    static std::atomic<std::uint64_t> nextSerial{1};
    struct Pair {
        glm::mat4 parent{0.0f};
        glm::mat4 projection{0.0f};
        std::uint64_t serial = 0;
    };
    constexpr std::size_t Kept = 4;
    thread_local std::array<Pair, Kept> recent;
    thread_local std::size_t lastHit = 0;
    thread_local std::size_t nextReplaced = 0;
    const auto holds = [&](const Pair& pair) {
        return pair.serial != 0 && std::memcmp(&pair.parent, &parent, sizeof parent) == 0 &&
               std::memcmp(&pair.projection, &projection, sizeof projection) == 0;
    };
    if (holds(recent[lastHit])) return recent[lastHit].serial;
    for (std::size_t k = 0; k < Kept; ++k)
        if (k != lastHit && holds(recent[k])) {
            lastHit = k;
            return recent[k].serial;
        }
    Pair& replaced = recent[nextReplaced];
    replaced = {parent, projection, nextSerial.fetch_add(1, std::memory_order_relaxed)};
    lastHit = nextReplaced;
    nextReplaced = (nextReplaced + 1) % Kept;
    return replaced.serial;
}

}  // namespace

glm::mat4 Renderable::getLogicalTransform(const glm::mat4& parent) const {
    glm::mat4 logical = parent * getTransform() * getAnimationTransform();
    if (meshUnit != 1.0f) {
        logical[0] *= meshUnit;
        logical[1] *= meshUnit;
    }
    return logical;
}

void Renderable::setMeshUnit(float unit) {
    meshUnit = unit;
    record.transformRevision = 0;  // the matrices kept were made with the old unit
}

const Renderable::DrawMatrices& Renderable::drawMatrices(const glm::mat4& parent, const glm::mat4& projection,
                                                         int snapScale) {
    const std::uint64_t inputs = inputsSerial(parent, projection);
    if (record.inputs == inputs && record.transformRevision == getRevision() &&
        record.animationRevision == animationTransformable.getRevision() && record.snapScale == snapScale)
        return record.matrices;
    // Compared bit for bit: a NaN held again is no change, and any other difference is one.
    const bool same = record.transformRevision == getRevision() &&
                      record.animationRevision == animationTransformable.getRevision() &&
                      record.snapScale == snapScale && std::memcmp(&record.parent, &parent, sizeof parent) == 0 &&
                      std::memcmp(&record.projection, &projection, sizeof projection) == 0;
    record.inputs = inputs;
    if (same) return record.matrices;
    record.transformRevision = getRevision();
    record.animationRevision = animationTransformable.getRevision();
    record.snapScale = snapScale;
    record.parent = parent;
    record.projection = projection;
    record.matrices.logical = getLogicalTransform(parent);
    if (snapScale > 0) {
        glm::mat4 snapped = record.matrices.logical;
        snapToPixelGrid(snapped, snapScale);
        record.matrices.matrix = projection * snapped;
    } else {
        record.matrices.matrix = projection * record.matrices.logical;
    }
    record.litValid = false;
    return record.matrices;
}

void Renderable::render(VulkanRenderer& renderer, glm::mat4 parent) {
    render(renderer, parent, renderer.getLogicalToNDCTransform());
}

void Renderable::render(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection) {
    if (!enabled || type == Type::PointLight) return;
    prepare();
    // Text sits on the device pixel grid; a buffer scale of 0 counts as 1.
    const int snapScale = type == Type::Text ? std::max(1, renderer.get_buffer_scale()) : 0;
    const glm::mat4& matrix = drawMatrices(parent, projection, snapScale).matrix;
    vk::Texture* own = getTexture();
    vk::Texture* drawTexture = own != nullptr ? own : renderer.getDefaultTexture();
    if (drawTexture == nullptr) return;
    refreshOpacity();
    // Handed to the queued draw, not copied: one reference count per draw.
    std::shared_ptr<vkr::Model> model = acquireModel();
    // A handle whose pipeline could not be built draws with the default pipeline. One whose
    // files are still being read has a key but no pipeline yet: the renderer resolves it when
    // the frame is recorded (the default pipeline until it is built).
    const bool custom = hasCustomShader && shader && (shader->pipeline != VK_NULL_HANDLE || shader->key != 0);
    if (hasShaderParams && custom)
        renderer.draw(matrix, std::move(model), *drawTexture, shaderParams[0], shaderParams[1], *shader);
    else if (hasShaderParams)
        renderer.draw(matrix, std::move(model), *drawTexture, shaderParams[0], shaderParams[1]);
    else if (custom)
        renderer.draw(matrix, std::move(model), *drawTexture, *shader);
    else
        renderer.draw(matrix, std::move(model), *drawTexture);
}

// An emitter queues no mesh: its snapshot goes to the renderer's particle back end, which
// projects each channel itself (world particles through the camera, overlay particles through
// the logical-to-device matrix), so `projection` is not used.
void ParticleEmitter::render(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4) {
    if (!enabled) return;
    renderer.submitParticleEmitter(snapshot(getLogicalTransform(parent)));
}

void Polyline::render(VulkanRenderer& renderer, glm::mat4 parent) {
    render(renderer, parent, renderer.getLogicalToNDCTransform());
}

void Polyline::render(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection) {
    if (!enabled) return;
    updateGeometry(renderer.get_logical_width(), renderer.get_logical_height(), parent, projection);
    Renderable::render(renderer, parent, projection);
}

}  // namespace Orvek
