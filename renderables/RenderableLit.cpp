// Lit drawing of a renderable: the texture fallbacks, the surface vector, the ambient,
// directional and point-light passes, and the choice of the point lights that reach it.
//
// Threads: the drawing thread, while the window's frame is being built.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include "renderables/Renderable.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

using LightingPass = VulkanRenderer::LightingPass;

// The floor keeps a renderable collapsed to nothing from causing a division by zero when light
// heights and radii are divided by the scale.
constexpr float MinScale = 1e-4f;
constexpr float MinDirectionLength = 1e-4f;

// `light` points into the caller's list, so a candidate is good only while that list is unchanged;
// renderLit uses it within one call.
struct Candidate {
    float score;
    const vkr::PointLightSubmission* light;
};

// The strongest `capacity` lights, highest score first, kept in a fixed array: no allocation
// per renderable and frame however many lights the frame has.
class StrongestLights {
public:
    // The capacity must lie between 1 and MaxPointLightsLimit: offer() reads `best[count - 1]`
    // once full, which at capacity 0 would index before the array. renderLit clamps the cap and
    // returns early at 0 or below.
    explicit StrongestLights(std::size_t capacity) : capacity(capacity) {}

    // Inserts by shifting weaker entries down one place, dropping the last when full. With
    // capacity 2 and scores 5 and 3 held, offering 4 leaves 5 and 4, while offering another 3 is
    // refused. On equal scores the light offered first keeps its place.
    void offer(float score, const vkr::PointLightSubmission& light) {
        if (count == capacity && score <= best[count - 1].score) return;
        std::size_t at = count < capacity ? count++ : capacity - 1;
        while (at > 0 && best[at - 1].score < score) {
            best[at] = best[at - 1];
            --at;
        }
        best[at] = {score, &light};
    }
    const Candidate* begin() const { return best.data(); }
    const Candidate* end() const { return best.data() + count; }

private:
    std::array<Candidate, vkr::SceneLighting::MaxPointLightsLimit> best{};
    std::size_t capacity;
    std::size_t count = 0;
};

}  // namespace

// Queues one ambient pass, then at most one directional pass, then one pass for each chosen point
// light, all with the same matrix, model and textures.
void Renderable::renderLit(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection,
                           const vkr::SceneLighting& lighting, const std::vector<vkr::PointLightSubmission>& lights) {
    if (!enabled || type == Type::PointLight) return;
    prepare();
    vk::Texture* fallback = renderer.getDefaultTexture();
    vk::Texture* own = getTexture();
    vk::Texture* albedo = own != nullptr ? own : fallback;
    vk::Texture* normal = normalTexture != nullptr ? normalTexture : renderer.getFlatNormalTexture();
    vk::Texture* surface = surfaceTexture != nullptr ? surfaceTexture : fallback;
    vk::Texture* emissive = emissiveTexture != nullptr ? emissiveTexture : fallback;
    vk::Texture* auxiliary = auxiliaryTexture != nullptr ? auxiliaryTexture : fallback;
    // The fallbacks can be null as well; then nothing is queued, not even the ambient pass.
    if (albedo == nullptr || normal == nullptr || surface == nullptr || emissive == nullptr || auxiliary == nullptr)
        return;
    // x: -1 unlit material, -2 roughness from the surface texture, else the roughness itself.
    const float surfaceMode = !hasMaterial ? -1.0f : surfaceTexture != nullptr ? -2.0f : roughness;
    const glm::vec4 surfaceVector(surfaceMode, metallic, emissiveStrength, 0.0f);
    refreshOpacity();

    // A snap scale of 0 turns pixel snapping off, for text too.
    const DrawMatrices& matrices = drawMatrices(parent, projection, 0);
    const glm::mat4& logical = matrices.logical;
    const glm::mat4& matrix = matrices.matrix;
    // drawMatrices() clears `litValid` whenever it rebuilds the matrices, so the inverse and scale
    // are worked out again only after a change. The scale is the mean length of the x and y axes:
    // lengths 2 and 4 give 3.
    if (!record.litValid) {
        record.inverse = glm::inverse(logical);
        record.scale =
            std::max(MinScale, (glm::length(glm::vec2(logical[0])) + glm::length(glm::vec2(logical[1]))) / 2);
        record.litValid = true;
    }
    const glm::mat4& inverse = record.inverse;
    const float scale = record.scale;
    // The passes share this reference, so it is not moved into the first draw.
    const std::shared_ptr<vkr::Model> model = acquireModel();
    const auto pass = [&](const glm::vec4& light, const glm::vec4& colour, LightingPass which,
                          const vk::ShaderHandle& custom) {
        renderer.drawLit(matrix, model, *albedo, *normal, *surface, *emissive, *auxiliary, materialParams, light, colour,
                         surfaceVector, which, &custom);
    };

    // A material alone is drawn once, in full light.
    if (!receivesLight) {
        pass(glm::vec4(1.0f), glm::vec4(1, 0, 0, 0), LightingPass::Ambient, ambientShader);
        return;
    }
    pass(glm::vec4(glm::vec3(lighting.ambientColour), lighting.ambientIntensity), glm::vec4(0.0f),
         LightingPass::Ambient, ambientShader);

    if (lighting.directionalEnabled && lighting.directionalIntensity > 0) {
        // The 3x3 part leaves translation out, as a direction has no position. The inverse also
        // changes its length, hence the normalising; a vector near zero is left as it is, because
        // dividing by its length would give huge or NaN components.
        glm::vec3 direction = glm::mat3(inverse) * lighting.direction;
        const float length = glm::length(direction);
        if (length > MinDirectionLength) direction /= length;
        pass(glm::vec4(direction, 0.0f), glm::vec4(glm::vec3(lighting.directionalColour), lighting.directionalIntensity),
             LightingPass::Directional, directionalShader);
    }

    const std::int32_t cap = std::min(lighting.maxPointLights, vkr::SceneLighting::MaxPointLightsLimit);
    if (cap <= 0 || lights.empty()) return;
    // The renderable's bounding circle in world space; a light whose reach ends before it is left out.
    const AABB bounds = getLocalBoundsAABB();
    const glm::vec2 centre((bounds.min.x + bounds.max.x) / 2, (bounds.min.y + bounds.max.y) / 2);
    const glm::vec2 worldCentre(logical * glm::vec4(centre, 0.0f, 1.0f));
    const float halfWidth = (bounds.max.x - bounds.min.x) / 2;
    const float halfHeight = (bounds.max.y - bounds.min.y) / 2;
    // Half the diagonal times the scale: half sizes 3 and 4 at scale 2 give a radius of 10.
    const float worldRadius = scale * std::sqrt(halfWidth * halfWidth + halfHeight * halfHeight);
    StrongestLights strongest(static_cast<std::size_t>(cap));
    for (const vkr::PointLightSubmission& light : lights) {
        // Written to skip NaN values too.
        if (!(light.radius > 0) || !(light.intensity > 0)) continue;
        const float distance = glm::distance(light.position, worldCentre);
        // This test must come before the gap: std::max(0.0f, NaN) yields 0, so a light at a NaN
        // position would otherwise score as if it touched the renderable.
        if (std::isnan(distance)) continue;
        const float gap = std::max(0.0f, distance - worldRadius);
        if (!(gap < light.radius)) continue;
        // Strength falls with the square of the remaining reach. For intensity 2, radius 100,
        // distance 60 and a circle of 10, the gap is 50, the reach 0.5 and the score 0.5. A light
        // inside the circle scores its full intensity.
        const float reach = 1.0f - gap / light.radius;
        const float score = light.intensity * reach * reach;
        if (score > 0) strongest.offer(score, light);
    }
    for (const Candidate& chosen : strongest) {
        const vkr::PointLightSubmission& light = *chosen.light;
        // The light is moved into the renderable's local space, where its lengths shrink by the
        // same scale: radius 100 at scale 2 becomes 50.
        const glm::vec4 local = inverse * glm::vec4(light.position, 0.0f, 1.0f);
        pass(glm::vec4(local.x, local.y, light.height / scale, light.radius / scale),
             glm::vec4(glm::vec3(light.colour), light.intensity), LightingPass::Point, pointShader);
    }
}

}  // namespace Orvek
