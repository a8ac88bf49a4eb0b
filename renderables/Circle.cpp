/*
 * Turns an ellipse, or a band of one, into a triangle mesh and rebuilds it only when its geometry
 * changes. A geometry setter drops a value equal to the current one; otherwise it stores it,
 * raises the content version and marks the mesh dirty. The next rebuild normalises the angles,
 * sizes the buffers, writes vertices and indices in place and records the inputs it used. Colour
 * changes leave the dirty flag alone, and refreshing the opacity recolours the existing model.
 */
#include "renderables/Circle.hpp"

#include <algorithm>
#include <cmath>


namespace Orvek {

namespace {

constexpr float Pi = 3.1415927f;

std::int32_t clampResolution(int value) { return std::clamp(value, Circle::MinResolution, Circle::MaxResolution); }

// (cos θ, sin θ) of the ring's steps, θ = ((i / segments) × sweep + start) × π / 180.
// Circles mostly share a resolution and angles, so each thread keeps the last table and a
// rebuild costs no trigonometry.
const glm::vec2* ringDirections(std::int32_t segments, float sweep, float startDeg) {
    // The -1 segment count matches no request, since callers pass at least 1, so the first call on
    // a thread fills the table.
    struct Table {
        std::int32_t segments = -1;
        float sweep = -1.0f;
        float start = -1.0f;
        std::vector<glm::vec2> unit;
    };
    thread_local Table table;
    if (table.segments != segments || table.sweep != sweep || table.start != startDeg) {
        // One entry more than segments, because both ends of the sweep are points: 4 segments over
        // 360 from 0 give 0, 90, 180, 270 and 360 degrees.
        table.unit.resize(static_cast<std::size_t>(segments) + 1);
        for (std::int32_t i = 0; i <= segments; ++i) {
            const float theta =
                (static_cast<float>(i) / static_cast<float>(segments) * sweep + startDeg) * Pi / 180.0f;
            table.unit[static_cast<std::size_t>(i)] = glm::vec2(std::cos(theta), std::sin(theta));
        }
        table.segments = segments;
        table.sweep = sweep;
        table.start = startDeg;
    }
    // The pointer holds only until the next call on this thread with other arguments, which may
    // resize or overwrite the table.
    return table.unit.data();
}

}  // namespace

Circle::Circle(AABB box, const glm::vec4& fill, int steps)
    : Renderable(Type::Circle), rect(box), resolution(clampResolution(steps)), colour(fill) {}

float Circle::normalisedDegrees(double radians) {
    float d = static_cast<float>(DegreesPerRadian * radians);
    // fmod ends for any size; the whole-turn reduction of a huge angle is then exact.
    if (!std::isfinite(d)) return 0.0f;
    d = std::fmod(d, 360.0f);
    if (d < 0.0f) d += 360.0f;
    // A tiny negative angle plus 360 can round to exactly 360 in single precision, which would
    // leave the half-open range, so it becomes 0.
    return d >= 360.0f ? 0.0f : d;
}

void Circle::setColor(const glm::vec4& value) { changeColour(colour, value, contentVersion); }

void Circle::setInset(float value) {
    // Written so that NaN fails the test and becomes 0 like a negative inset; a stored NaN would
    // never equal itself and would force a rebuild every time.
    const float next = value > 0.0f ? value : 0.0f;
    if (next == inset) return;
    inset = next;
    ++contentVersion;
    dirty = true;
}

void Circle::setStart(const Angle& value) {
    if (static_cast<float>(value.radians) == static_cast<float>(start.radians)) return;
    start = value;
    ++contentVersion;
    dirty = true;
}

void Circle::setEnd(const Angle& value) {
    if (static_cast<float>(value.radians) == static_cast<float>(end.radians)) return;
    end = value;
    ++contentVersion;
    dirty = true;
}

void Circle::setResolution(int value) {
    const std::int32_t next = clampResolution(value);
    if (next == resolution) return;
    resolution = next;
    ++contentVersion;
    dirty = true;
}

void Circle::setRect(const AABB& value) {
    if (value.min == rect.min && value.max == rect.max) return;
    rect = value;
    ++contentVersion;
    dirty = true;
}

std::uint64_t Circle::getContentVersion() const { return contentVersion + textureVersion(); }

void Circle::refreshVertexColorsWithEffectiveOpacity() {
    recolour(getModel(), glm::vec4(colour.r, colour.g, colour.b, colour.a * effectiveOpacity()));
}

void Circle::applyAnimationDerived(const Animation::KeyFrame& frame) {
    // Only the start moves, so the arc changes length: with the end at 0, a start of 90 leaves a
    // sweep of 270.
    if (frame.has(Animation::ArcStart)) setStartDegrees(frame.arcStart);
    applyColourChannels(frame, colour, contentVersion, false);
}

void Circle::rebuildIfNeeded(bool force) {
    // The same angles as built need no normalising to tell that nothing changed.
    const bool unchanged = !dirty && rect.min == builtRect.min && rect.max == builtRect.max && inset == builtInset &&
                           resolution == builtResolution;
    if (!force && unchanged && start.radians == builtStart.radians && end.radians == builtEnd.radians) return;
    const float startDeg = normalisedDegrees(start.radians);
    const float endDeg = normalisedDegrees(end.radians);
    float sweep = endDeg - startDeg;
    // From 350 to 10 the difference is -340, giving a sweep of 20; equal angles give 360.
    if (sweep <= 0.0f) sweep += 360.0f;

    // Built angles are kept normalised, so the default end of a full turn differs from its built
    // value of 0 in radians; comparing degrees here still finds it unchanged.
    if (!force && unchanged && startDeg == normalisedDegrees(builtStart.radians) &&
        endDeg == normalisedDegrees(builtEnd.radians)) {
        return;
    }

    const float rx = std::max(rect.half.x, 0.0f), ry = std::max(rect.half.y, 0.0f);
    // Each axis stops at 0 by itself: radii 50 and 20 with inset 30 leave 20 and 0, still a ring,
    // because a disc needs both inner radii gone.
    const float irx = std::max(rx - inset, 0.0f), iry = std::max(ry - inset, 0.0f);
    const Point c = rect.centre;
    // The resolution is for a full turn and shrinks with the sweep: 32 over 100 degrees is 8.9,
    // rounded up to 9. It never exceeds the resolution, which keeps indices within 16 bits.
    const std::int32_t segments =
        std::max(1, static_cast<std::int32_t>(std::ceil(static_cast<float>(resolution) * (sweep / 360.0f))));
    const bool disc = !(inset > 0.0f) || (irx <= 0.0f && iry <= 0.0f);
    const std::size_t ringPoints = static_cast<std::size_t>(segments) + 1;

    vkr::Model& model = getModel();
    // Sized once and written in place; the vectors keep their storage across rebuilds.
    model.vertices.resize(disc ? ringPoints + 1 : 2 * ringPoints);
    // These counts must match what the lambdas write, as they advance raw pointers unchecked: 8
    // segments need 10 vertices and 24 indices as a disc, 18 and 48 as a ring.
    model.indices.resize(static_cast<std::size_t>(segments) * (disc ? 3 : 6));
    vkr::Vertex* vertex = model.vertices.data();
    std::uint16_t* index = model.indices.data();

    const glm::vec4 tone(colour.r, colour.g, colour.b, colour.a * effectiveOpacity());
    const float sx = rect.size.x, sy = rect.size.y;
    auto push = [&](float x, float y) {
        // A rectangle without width or height would divide by zero, so the plain distance from the
        // minimum is used.
        const float u = sx != 0.0f ? (x - rect.min.x) / sx : x - rect.min.x;
        const float v = sy != 0.0f ? (y - rect.min.y) / sy : y - rect.min.y;
        *vertex++ = {glm::vec3(x, y, 0.0f), tone, glm::vec2(u, v)};
    };
    const glm::vec2* unit = ringDirections(segments, sweep, startDeg);
    auto ring = [&](float a, float b) {
        for (std::size_t i = 0; i < ringPoints; ++i) push(c.x + a * unit[i].x, c.y + b * unit[i].y);
    };
    auto tri = [&](std::int32_t a, std::int32_t b, std::int32_t d) {
        *index++ = static_cast<std::uint16_t>(a);
        *index++ = static_cast<std::uint16_t>(b);
        *index++ = static_cast<std::uint16_t>(d);
    };

    if (disc) {
        push(c.x, c.y);
        ring(rx, ry);
        for (std::int32_t i = 1; i <= segments; ++i) tri(0, i, i + 1);
    } else {
        const std::int32_t n = segments + 1;
        ring(rx, ry);
        ring(irx, iry);
        // Outer points are 0 to n - 1 and inner ones follow from n; with n = 9 the first quad is
        // (0, 1, 10) and (0, 10, 9).
        for (std::int32_t i = 0; i < segments; ++i) {
            tri(i, i + 1, n + i + 1);
            tri(i, n + i + 1, n + i);
        }
    }

    builtRect = rect;
    builtInset = inset;
    builtResolution = resolution;
    builtStart = Angle(static_cast<double>(startDeg) / DegreesPerRadian);
    builtEnd = Angle(static_cast<double>(endDeg) / DegreesPerRadian);
    dirty = false;
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
}

}  // namespace Orvek
