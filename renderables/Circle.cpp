#include "renderables/Circle.hpp"

#include <algorithm>
#include <cmath>

#include "renderables/Box.hpp"

namespace Orvek {

namespace {

constexpr float Pi = 3.1415927f;

std::int32_t clampResolution(int value) { return std::clamp(value, Circle::MinResolution, Circle::MaxResolution); }

}  // namespace

Circle::Circle(AABB box, const glm::vec4& fill, int steps)
    : Renderable(Type::Circle), rect(box), resolution(clampResolution(steps)), colour(fill) {}

float Circle::normalisedDegrees(double radians) {
    float d = static_cast<float>(DegreesPerRadian * radians);
    // fmod ends for any size; the whole-turn reduction of a huge angle is then exact.
    if (!std::isfinite(d)) return 0.0f;
    d = std::fmod(d, 360.0f);
    if (d < 0.0f) d += 360.0f;
    return d >= 360.0f ? 0.0f : d;
}

void Circle::setColor(const glm::vec4& value) {
    if (sameColour(value, colour)) return;
    colour = value;
    ++contentVersion;
    refreshVertexColorsWithEffectiveOpacity();
    appliedOpacity = -1.0f;
}

void Circle::setInset(float value) {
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

std::uint64_t Circle::getContentVersion() const {
    return contentVersion + (getTexture() != nullptr ? getTexture()->contentVersion : 0);
}

void Circle::refreshVertexColorsWithEffectiveOpacity() {
    recolour(getModel(), glm::vec4(colour.r, colour.g, colour.b, colour.a * effectiveOpacity()));
}

void Circle::applyAnimationDerived(const Animation::KeyFrame& frame) {
    if (frame.has(Animation::ArcStart)) setStartDegrees(frame.arcStart);
    if (frame.has(Animation::Colour)) {
        if (!sameColour(frame.colour, colour)) {
            colour = frame.colour;
            ++contentVersion;
        }
        refreshVertexColorsWithEffectiveOpacity();
        appliedOpacity = -1.0f;
    }
    if (frame.has(Animation::ShaderParams)) {
        hasShaderParams = true;
        shaderParams[0] = frame.shaderParams[0];
        shaderParams[1] = frame.shaderParams[1];
        bumpVersion();
    }
    if (frame.has(Animation::Opacity)) refreshVertexColorsWithEffectiveOpacity();
}

void Circle::rebuildIfNeeded(bool force) {
    const float startDeg = normalisedDegrees(start.radians);
    const float endDeg = normalisedDegrees(end.radians);
    float sweep = endDeg - startDeg;
    if (sweep <= 0.0f) sweep += 360.0f;

    if (!force && !dirty && rect.min == builtRect.min && rect.max == builtRect.max && inset == builtInset &&
        resolution == builtResolution && startDeg == normalisedDegrees(builtStart.radians) &&
        endDeg == normalisedDegrees(builtEnd.radians)) {
        return;
    }

    vkr::Model& model = getModel();
    std::vector<vkr::Vertex>& vertices = model.vertices;
    std::vector<std::uint16_t>& indices = model.indices;
    vertices.clear();
    indices.clear();

    const float rx = std::max(rect.half.x, 0.0f), ry = std::max(rect.half.y, 0.0f);
    const float irx = std::max(rx - inset, 0.0f), iry = std::max(ry - inset, 0.0f);
    const Point c = rect.centre;
    const std::int32_t segments =
        std::max(1, static_cast<std::int32_t>(std::ceil(static_cast<float>(resolution) * (sweep / 360.0f))));
    const glm::vec4 tone(colour.r, colour.g, colour.b, colour.a * effectiveOpacity());
    const float sx = rect.size.x, sy = rect.size.y;
    auto push = [&](float x, float y) {
        const float u = sx != 0.0f ? (x - rect.min.x) / sx : x - rect.min.x;
        const float v = sy != 0.0f ? (y - rect.min.y) / sy : y - rect.min.y;
        vertices.push_back({glm::vec3(x, y, 0.0f), tone, glm::vec2(u, v)});
    };
    auto ring = [&](float a, float b) {
        for (std::int32_t i = 0; i <= segments; ++i) {
            const float theta =
                (static_cast<float>(i) / static_cast<float>(segments) * sweep + startDeg) * Pi / 180.0f;
            push(c.x + a * std::cos(theta), c.y + b * std::sin(theta));
        }
    };
    auto tri = [&](std::int32_t a, std::int32_t b, std::int32_t d) {
        indices.push_back(static_cast<std::uint16_t>(a));
        indices.push_back(static_cast<std::uint16_t>(b));
        indices.push_back(static_cast<std::uint16_t>(d));
    };

    if (!(inset > 0.0f) || (irx <= 0.0f && iry <= 0.0f)) {
        push(c.x, c.y);
        ring(rx, ry);
        for (std::int32_t i = 1; i <= segments; ++i) tri(0, i, i + 1);
    } else {
        const std::int32_t n = segments + 1;
        ring(rx, ry);
        ring(irx, iry);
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
