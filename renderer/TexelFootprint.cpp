#include "renderer/TexelFootprint.hpp"

#include <cmath>

#include "renderer/Model.hpp"

namespace Orvek {
namespace {

// Triangles of two maps closer than this (relative to the maps' own size) share one: float
// rounding of the same quad's corners, not another scale.
constexpr float SameMap = 1e-5f;
// How far below one pixel per texel still counts: the next level then weighs at most about
// 1e-4 in a pixel, a fortieth of an 8-bit step.
constexpr double Slack = 1e-4;

bool near(const glm::vec3& a, const glm::vec3& b, float scale) {
    const glm::vec3 d = glm::abs(a - b);
    return d.x <= scale && d.y <= scale && d.z <= scale;
}

}  // namespace

TextureMap textureMapOf(const vkr::Model& model) {
    TextureMap map;
    const std::size_t count = model.vertices.size();
    const std::size_t triangles = model.indices.size() / 3;
    bool first = true;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint16_t i0 = model.indices[3 * t];
        const std::uint16_t i1 = model.indices[3 * t + 1];
        const std::uint16_t i2 = model.indices[3 * t + 2];
        // An index past the vertices draws from a stand-in: no map holds for it.
        if (i0 >= count || i1 >= count || i2 >= count) return {};
        const vkr::Vertex& a = model.vertices[i0];
        const glm::vec3 e1 = model.vertices[i1].position - a.position;
        const glm::vec3 e2 = model.vertices[i2].position - a.position;
        // A triangle without area draws no pixel.
        if (glm::vec3 normal = glm::cross(e1, e2); normal == glm::vec3(0.0f)) continue;
        const glm::vec2 f1 = model.vertices[i1].texCoord - a.texCoord;
        const glm::vec2 f2 = model.vertices[i2].texCoord - a.texCoord;
        const float det = f1.x * f2.y - f1.y * f2.x;
        // One texel (or a line of them) spread over an area: its footprint is not a scale.
        if (!(std::fabs(det) > 0.0f) || !std::isfinite(det)) return {};
        const glm::vec3 perU = (e1 * f2.y - e2 * f1.y) / det;
        const glm::vec3 perV = (e2 * f1.x - e1 * f2.x) / det;
        if (first) {
            map.perU = perU;
            map.perV = perV;
            first = false;
            continue;
        }
        const glm::vec3 extent = glm::abs(map.perU) + glm::abs(map.perV);
        const float scale = SameMap * std::fmax(extent.x, std::fmax(extent.y, extent.z));
        if (!near(perU, map.perU, scale) || !near(perV, map.perV, scale)) return {};
    }
    map.uniform = !first && std::isfinite(map.perU.x + map.perU.y + map.perU.z + map.perV.x + map.perV.y + map.perV.z);
    return map;
}

bool unminified(const TextureMap& map, const glm::mat4& transform, glm::vec2 viewport, glm::vec2 texels) {
    if (!map.uniform || !(texels.x > 0.0f) || !(texels.y > 0.0f)) return false;
    // Pixels per texel along u and along v: the columns of the texel-to-pixel map. The
    // viewport takes clip x and y from [-1, 1] to [0, width] and [0, height].
    const auto row = [&](int r) {
        return glm::dvec3(transform[0][r], transform[1][r], transform[2][r]) * (0.5 * static_cast<double>(viewport[r]));
    };
    const glm::dvec3 x = row(0);
    const glm::dvec3 y = row(1);
    const glm::dvec3 u = glm::dvec3(map.perU) / static_cast<double>(texels.x);
    const glm::dvec3 v = glm::dvec3(map.perV) / static_cast<double>(texels.y);
    const double a = glm::dot(x, u), b = glm::dot(x, v), c = glm::dot(y, u), d = glm::dot(y, v);
    // The smaller singular value of [[a, b], [c, d]], squared: no direction of the texture
    // shrinks below it on screen.
    const double sum = a * a + b * b + c * c + d * d;
    const double det = a * d - b * c;
    const double largest = (sum + std::sqrt(std::fmax(sum * sum - 4.0 * det * det, 0.0))) / 2.0;
    const double least = largest > 0.0 ? det * det / largest : 0.0;
    return least >= (1.0 - Slack) * (1.0 - Slack);
}

}  // namespace Orvek
