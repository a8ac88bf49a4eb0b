/*
 * Builds the triangle mesh of a rectangle with rounded corners, either filled or as a ring when an
 * inset is set. Setters only store the new value and mark the mesh dirty; `prepare` then calls
 * `rebuild`, which writes vertices and indices into the model. Colour takes a lighter path, as
 * `refreshVertexColorsWithEffectiveOpacity` recolours without a rebuild. Each corner contributes a
 * run of arc points, and the filled and ring forms differ in how those runs are joined.
 */
#include "renderables/Box.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {

namespace {

constexpr float HalfPi = 1.5707963267948966f;
constexpr float Pi = 3.14159265358979f;
// Start angle of each corner's outer arc, in corner order.
constexpr float CornerStart[4] = {Pi, -HalfPi, 0.0f, HalfPi};

// Keeps counts usable as array sizes. Indices are 16-bit, so a larger `Box::MaxSegments` must
// still keep 4 + 8 × (MaxSegments + 1) vertices within 65536.
std::int32_t clampSegments(int value) { return std::clamp(value, 0, Box::MaxSegments); }

// (cos θ, sin θ) of a corner's arc steps, θ = (i / max(n, 1)) × π/2 + the corner's start.
// Boxes mostly share segment counts, so each thread keeps the last table per corner and
// a rebuild costs no trigonometry.
const glm::vec2* cornerDirections(std::size_t corner, std::int32_t n) {
    struct Table {
        std::int32_t n = -1;
        std::vector<glm::vec2> unit;
    };
    thread_local Table tables[4];
    Table& table = tables[corner];
    if (table.n != n) {
        table.unit.resize(static_cast<std::size_t>(n) + 1);
        const float count = static_cast<float>(std::max(n, 1));
        for (std::int32_t i = 0; i <= n; ++i) {
            // Corner 0 with n = 2 gives π, 5π/4 and 3π/2, a quarter turn from the left edge to the
            // y0 edge. With n = 0 only the start angle remains.
            const float theta = static_cast<float>(i) / count * HalfPi + CornerStart[corner];
            table.unit[static_cast<std::size_t>(i)] = glm::vec2(std::cos(theta), std::sin(theta));
        }
        table.n = n;
    }
    return table.unit.data();
}

}  // namespace

Box::Box(AABB box, float radius, int count, const glm::vec4& fill)
    : Box(box, {radius, radius, radius, radius}, {count, count, count, count}, fill) {}

Box::Box(AABB box, const std::array<float, 4>& cornerRadii, const std::array<int, 4>& cornerSegments,
         const glm::vec4& fill)
    : Renderable(Type::Box), rect(box), radii(cornerRadii), colour(fill) {
    for (std::size_t c = 0; c < 4; ++c) {
        segments[c] = clampSegments(cornerSegments[c]);
        // A NaN radius would put NaN into every arc vertex; it draws a square corner instead.
        if (std::isnan(radii[c])) radii[c] = 0.0f;
    }
    prepare();
}

void Box::setColor(const glm::vec4& value) { changeColour(colour, value, contentVersion); }

void Box::setInset(float value) {
    const float next = value > 0.0f ? value : 0.0f;  // NaN gives 0
    // An unchanged value leaves the version alone and costs no rebuild.
    if (next == inset) return;
    ++contentVersion;
    dirty = true;
    inset = next;
}

void Box::setRect(const AABB& value) {
    if (value.min == rect.min && value.max == rect.max) return;
    rect = value;
    ++contentVersion;
    dirty = true;
}

AABB Box::getLocalBoundsAABB() const { return AABB(rect.min, rect.max); }

// A sum of two counters, so a step in either one alone changes the result.
std::uint64_t Box::getContentVersion() const { return contentVersion + textureVersion(); }

void Box::prepare() {
    if (dirty) rebuild();
}

void Box::refreshVertexColorsWithEffectiveOpacity() {
    // Must match `tone` in `rebuild`, or the box would change shade at its next rebuild.
    recolour(getModel(), glm::vec4(colour.r, colour.g, colour.b, colour.a * effectiveOpacity()));
}

void Box::applyAnimationDerived(const Animation::KeyFrame& frame) {
    applyColourChannels(frame, colour, contentVersion, false);
}

void Box::rebuild() {
    dirty = false;
    const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
    const float w = rect.size.x, h = rect.size.y;
    float r[4];
    std::int32_t n[4];
    std::int32_t arcPoints = 0;
    std::int32_t fanTriangles = 0;
    for (std::size_t c = 0; c < 4; ++c) {
        // Limits the radius to half the shorter side so that opposite arcs do not cross: a 100 by
        // 20 box with radius 30 gets 10.
        r[c] = std::min({radii[c], w / 2.0f, h / 2.0f});
        n[c] = segments[c];
        arcPoints += n[c] + 1;
        fanTriangles += n[c];
    }
    const bool outlined = inset > 0.0f;
    vkr::Model& model = getModel();
    // Sized once and written in place; the vectors keep their storage across rebuilds.
    model.vertices.resize(static_cast<std::size_t>(4 + arcPoints * (outlined ? 2 : 1)));
    // Writes below go through raw pointers with no bounds check, so both sizes must match exactly
    // what is pushed. Four segments per corner give 24 vertices and 78 indices filled, or 44 and
    // 120 outlined.
    model.indices.resize(static_cast<std::size_t>(outlined ? 24 + 6 * fanTriangles : 30 + 3 * fanTriangles));
    vkr::Vertex* vertex = model.vertices.data();
    std::uint16_t* index = model.indices.data();

    // A box without width or height gets texture coordinate 0 on that axis instead of a division
    // by zero.
    const float iw = w != 0.0f ? 1.0f / w : 0.0f;
    const float ih = h != 0.0f ? 1.0f / h : 0.0f;
    const glm::vec4 tone(colour.r, colour.g, colour.b, colour.a * effectiveOpacity());
    auto push = [&](float x, float y) {
        *vertex++ = {glm::vec3(x, y, 0.0f), tone, glm::vec2((x - x0) * iw, (y - y0) * ih)};
    };
    auto tri = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        *index++ = static_cast<std::uint16_t>(a);
        *index++ = static_cast<std::uint16_t>(b);
        *index++ = static_cast<std::uint16_t>(c);
    };

    const Point centre[4] = {{x0 + r[0], y0 + r[0]}, {x1 - r[1], y0 + r[1]}, {x1 - r[2], y1 - r[2]},
                             {x0 + r[3], y1 - r[3]}};
    // The centres take vertices 0 to 3 in both forms, though the ring does not index them; arc
    // numbering can then start at 4 either way.
    for (const Point& c : centre) push(c.x, c.y);

    // Arc points of one corner at `radius` around its centre.
    auto arc = [&](std::size_t c, float radius) {
        const glm::vec2* unit = cornerDirections(c, n[c]);
        for (std::int32_t i = 0; i <= n[c]; ++i) push(centre[c].x + radius * unit[i].x, centre[c].y + radius * unit[i].y);
    };
    std::int32_t base[4];
    std::int32_t next = 4;
    for (std::size_t c = 0; c < 4; ++c) {
        // With four segments per corner the outer runs start at 4, 9, 14 and 19.
        base[c] = next;
        arc(c, r[c]);
        next += n[c] + 1;
    }

    if (!outlined) {
        // Fills the area between the four centres; the corner fans and the edge strips then
        // surround it.
        tri(0, 1, 2);
        tri(2, 3, 0);
        for (std::int32_t c = 0; c < 4; ++c) {
            for (std::int32_t i = 0; i < n[c]; ++i) tri(c, base[c] + i, base[c] + i + 1);
        }
        // Each strip joins the last arc point of corner `p` to the first of corner `c`, which lie
        // on the same edge. At k = 4 the remainder wraps to corner 0 and closes the outline.
        for (std::int32_t k = 1; k <= 4; ++k) {
            const std::int32_t p = k - 1, c = k % 4;
            tri(base[p] + n[p], base[c], p);
            tri(p, base[c], c);
        }
    } else {
        // Stops at half the shorter side, where the hole closes, so the inner edges do not pass
        // each other.
        const float d = std::min({inset, w / 2.0f, h / 2.0f});
        const float hx = w / 2.0f - d, hy = h / 2.0f - d;
        const Point innerCorner[4] = {{x0 + d, y0 + d}, {x1 - d, y0 + d}, {x1 - d, y1 - d}, {x0 + d, y1 - d}};
        std::int32_t inner[4];
        for (std::size_t c = 0; c < 4; ++c) {
            inner[c] = next;
            // The inner arc shares the outer one's centre, so taking off `d` keeps the ring evenly
            // wide: radius 10 with inset 4 leaves 6. A radius of 3 leaves 0, a square inner
            // corner.
            const float ri = (hx > 0.0f && hy > 0.0f) ? std::min({std::max(r[c] - d, 0.0f), hx, hy}) : 0.0f;
            if (ri > 0.0f) {
                arc(c, ri);
            } else {
                // Repeats the corner point once per arc step, so inner and outer runs have equal
                // length and the index pairs below still line up.
                for (std::int32_t i = 0; i <= n[c]; ++i) push(innerCorner[c].x, innerCorner[c].y);
            }
            next += n[c] + 1;
        }
        for (std::int32_t c = 0; c < 4; ++c) {
            for (std::int32_t i = 0; i < n[c]; ++i) {
                const std::int32_t o = base[c] + i, m = inner[c] + i;
                tri(o, o + 1, m + 1);
                tri(o, m + 1, m);
            }
        }
        for (std::int32_t k = 1; k <= 4; ++k) {
            const std::int32_t p = k - 1, c = k % 4;
            tri(base[p] + n[p], base[c], inner[c]);
            tri(base[p] + n[p], inner[c], inner[p] + n[p]);
        }
    }
    // The arrays were written in place through pointers, so the model is told here that both have
    // changed.
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
}

}  // namespace Orvek
