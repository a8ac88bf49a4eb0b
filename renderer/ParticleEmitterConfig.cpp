// The particle configuration's curves and its normalisation (`validatedParticleConfig`).
#include "renderer/ParticleEmitterConfig.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {

namespace {

// The key arrays hold four entries: a count of 0 reads as 1 and a count of 9 as 4, so the first
// and last key used below always exist.
std::uint32_t keyCount(std::uint32_t count) { return std::clamp<std::uint32_t>(count, 1, 4); }

float clampUnit(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }  // NaN stays NaN

// One curve at t (already clamped): held before the first key and after the last,
// linear between neighbours.
template <typename Key, typename Value, typename Read>
Value curveAt(const std::array<Key, 4>& keys, std::uint32_t count, float t, Read read) {
    const std::uint32_t n = keyCount(count);
    if (n == 1 || t <= keys[0].time) return read(keys[0]);
    // The first key at or after t closes the segment, which needs ascending times, as
    // `normalizeKeys` leaves them. With value 2 at time 0 and 4 at time 0.5, t = 0.25 gives u =
    // 0.5 and the result 3.
    for (std::uint32_t i = 1; i < n; ++i) {
        if (keys[i].time >= t) {
            // Bounds the divisor when two neighbouring keys almost coincide.
            const float span = std::max(1e-6f, keys[i].time - keys[i - 1].time);
            const float u = clampUnit((t - keys[i - 1].time) / span);
            return read(keys[i - 1]) + (read(keys[i]) - read(keys[i - 1])) * u;
        }
    }
    return read(keys[n - 1]);
}

template <typename Value>
Value blendByRandom(const Value& lower, const Value& upper, float r) {
    // At or below 0 the lower value is returned untouched, so an upper value that is not finite
    // cannot leak in through a product with 0. In between, 2 and 6 at r = 0.25 give 3.
    if (!(r > 0.0f)) return lower;  // NaN too
    if (r > 1.0f) return upper;
    return lower * (1.0f - r) + upper * r;
}

float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

glm::vec2 finiteOr(const glm::vec2& v, float fallback) { return {finiteOr(v.x, fallback), finiteOr(v.y, fallback)}; }

// max(0, x), with values that are not finite as 0.
float nonNegativeFinite(float value) { return std::isfinite(value) && value > 0.0f ? value : 0.0f; }

// The range rule: `floor` < 0 means no floor.
glm::vec2 range(glm::vec2 r, float floor) {
    // {NaN, 5} becomes {0, 5}, while {3, NaN} becomes {3, 3}: a missing upper end collapses the
    // range onto the lower one.
    const float lo = std::isfinite(r.x) ? r.x : 0.0f;
    const float hi = std::isfinite(r.y) ? r.y : lo;
    float minimum = std::min(lo, hi);
    float maximum = std::max(lo, hi);
    if (floor >= 0.0f) minimum = std::max(minimum, floor);
    // Raising the minimum to the floor can lift it past the maximum: {-4, -1} with floor 0 would
    // end as {0, -1} without this, and ends as {0, 0}.
    maximum = std::max(maximum, minimum);
    return {minimum, maximum};
}

constexpr float NoFloor = -1.0f;

// Red, green and blue have no upper limit, so values above 1 survive; only alpha is capped. An
// infinite channel becomes 0, not the largest value.
glm::vec4 finiteColour(const glm::vec4& c) {
    auto channel = [](float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; };
    const float alpha = channel(c.a);
    return {channel(c.r), channel(c.g), channel(c.b), alpha > 1.0f ? 1.0f : alpha};
}

template <typename Key, typename Fix>
void normalizeKeys(std::array<Key, 4>& keys, std::uint32_t& count, Fix fix) {
    count = keyCount(count);
    // Keys past the count keep whatever they hold, since `curveAt` does not read them.
    for (std::uint32_t i = 0; i < count; ++i) {
        const float t = keys[i].time;
        keys[i].time = !std::isfinite(t) || t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        fix(keys[i]);
    }
    // Sorted after the times are clamped, since clamping can change their order. Stability keeps
    // keys of equal time in the order given, so a pair at 0.5 makes a step: t = 0.5 reads the
    // first, and a later t starts from the second.
    std::stable_sort(keys.begin(), keys.begin() + count, [](const Key& a, const Key& b) { return a.time < b.time; });
}

// `missing` replaces only values that are not finite; negative ones stay. The two curves are not
// ordered against each other, so the min curve may lie above the max curve.
void normalizeCurve(ParticleValue& value, float missing) {
    auto fix = [missing](ParticleCurveKey& key) { key.value = finiteOr(key.value, missing); };
    normalizeKeys(value.minKeys, value.minCount, fix);
    normalizeKeys(value.maxKeys, value.maxCount, fix);
}

void normalizeGradient(ParticleGradient& gradient) {
    auto fix = [](ParticleGradientKey& key) { key.colour = finiteColour(key.colour); };
    normalizeKeys(gradient.minKeys, gradient.minCount, fix);
    normalizeKeys(gradient.maxKeys, gradient.maxCount, fix);
}

}  // namespace

float ParticleValue::evaluate(float t, float r) const {
    // NaN has to be caught here: it fails every comparison in `curveAt`, so a curve of several
    // keys would answer with its last key instead of its first.
    const float at = std::isnan(t) ? 0.0f : clampUnit(t);
    auto read = [](const ParticleCurveKey& k) { return k.value; };
    return blendByRandom(curveAt<ParticleCurveKey, float>(minKeys, minCount, at, read),
                         curveAt<ParticleCurveKey, float>(maxKeys, maxCount, at, read), r);
}

glm::vec4 ParticleGradient::evaluate(float t, float r) const {
    const float at = std::isnan(t) ? 0.0f : clampUnit(t);
    auto read = [](const ParticleGradientKey& k) { return k.colour; };
    return blendByRandom(curveAt<ParticleGradientKey, glm::vec4>(minKeys, minCount, at, read),
                         curveAt<ParticleGradientKey, glm::vec4>(maxKeys, maxCount, at, read), r);
}

ParticleValue ParticleEmitterConfig::defaultCurve() {
    ParticleValue v;
    v.minKeys = {ParticleCurveKey{0.0f, 0.0f}, ParticleCurveKey{1.0f, 0.0f}, ParticleCurveKey{}, ParticleCurveKey{}};
    v.maxKeys = v.minKeys;
    v.minCount = 2;
    v.maxCount = 2;
    return v;
}

// Both key sets are white at each end, so the gradient evaluates to white whatever t and r are.
ParticleGradient ParticleEmitterConfig::defaultGradient() {
    ParticleGradient g;
    const glm::vec4 white(1.0f);
    g.minKeys = {ParticleGradientKey{0.0f, white}, ParticleGradientKey{1.0f, white}, ParticleGradientKey{},
                 ParticleGradientKey{}};
    g.maxKeys = g.minKeys;
    g.minCount = 2;
    g.maxCount = 2;
    return g;
}

// Works on its own copy and repairs each field instead of rejecting the configuration; the
// caller's object is unchanged.
ParticleEmitterConfig validatedParticleConfig(ParticleEmitterConfig c) {
    // An infinite rate becomes 0, not the maximum, because the finite check comes before the cap.
    c.rate = std::min(nonNegativeFinite(c.rate), ParticleMaxRate);
    // In double precision, so that large finite components still normalise.
    const double dx = c.direction.x, dy = c.direction.y;
    // A component of 1e30 squares to 1e60, which overflows a float but fits a double.
    const double lengthSquared = dx * dx + dy * dy;
    // Vectors shorter than about 1e-6 have no usable direction and would divide by almost nothing.
    if (!std::isfinite(dx) || !std::isfinite(dy) || lengthSquared < 1e-12) {
        c.direction = {0.0f, -1.0f};
    } else {
        const double length = std::sqrt(lengthSquared);
        c.direction = {static_cast<float>(dx / length), static_cast<float>(dy / length)};
    }
    c.coneAngle = std::min(nonNegativeFinite(c.coneAngle), ParticleTwoPi);
    // The floor keeps both ends above zero: {0, 0} becomes {0.0001, 0.0001}.
    c.lifetime = range(c.lifetime, 0.0001f);
    c.speed = range(c.speed, 0.0f);
    c.startSize = range(c.startSize, 0.0f);
    c.endSize = range(c.endSize, 0.0f);
    c.startColourMin = finiteColour(c.startColourMin);
    c.startColourMax = finiteColour(c.startColourMax);
    c.endColourMin = finiteColour(c.endColourMin);
    c.endColourMax = finiteColour(c.endColourMax);
    // Rotation and angular velocity may be negative, so they are only ordered and made finite.
    c.initialRotation = range(c.initialRotation, NoFloor);
    c.angularVelocity = range(c.angularVelocity, NoFloor);
    c.acceleration = finiteOr(c.acceleration, 0.0f);

    ParticleShapeConfig& s = c.shape;
    // Values out of range fall back to 0, not to the nearest valid one.
    if (s.type > 5) s.type = 0;
    if (s.direction > 4) s.direction = 0;
    s.offset = finiteOr(s.offset, 0.0f);
    s.size = {nonNegativeFinite(s.size.x), nonNegativeFinite(s.size.y)};
    s.innerRadius = std::min(nonNegativeFinite(s.innerRadius), 1.0f);
    s.arcStart = finiteOr(s.arcStart, 0.0f);
    // A value that is not finite means the full turn, while a negative one gives an empty arc. The
    // check comes first because `std::clamp` would not repair NaN.
    s.arc = std::isfinite(s.arc) ? std::clamp(s.arc, 0.0f, ParticleTwoPi) : ParticleTwoPi;
    s.positionJitter = {nonNegativeFinite(s.positionJitter.x), nonNegativeFinite(s.positionJitter.y)};

    c.velocityJitterMin = finiteOr(c.velocityJitterMin, 0.0f);
    c.velocityJitterMax = finiteOr(c.velocityJitterMax, 0.0f);
    // Each axis is ordered by itself: min (3, 1) with max (1, 2) becomes min (1, 1) with max (3,
    // 2). The values must be finite by now, since a comparison with NaN would skip the swap.
    for (int axis = 0; axis < 2; ++axis) {
        if (c.velocityJitterMin[axis] > c.velocityJitterMax[axis]) {
            std::swap(c.velocityJitterMin[axis], c.velocityJitterMax[axis]);
        }
    }
    normalizeCurve(c.sizeOverLifetime, 1.0f);
    normalizeGradient(c.colourOverLifetime);
    normalizeCurve(c.drag, 0.0f);
    c.noiseStrength = finiteOr(c.noiseStrength, 0.0f);
    // Zero and negative frequencies rise to 1e-6, so the result is strictly positive; only a value
    // that is not finite takes 0.05.
    c.noiseFrequency = !std::isfinite(c.noiseFrequency) ? 0.05f : std::max(c.noiseFrequency, 1e-6f);
    c.noiseScrollSpeed = finiteOr(c.noiseScrollSpeed, 0.0f);
    c.noiseOctaves = std::clamp<std::uint32_t>(c.noiseOctaves, 1, 4);
    normalizeCurve(c.noiseStrengthOverLifetime, 1.0f);
    c.noisePositionAmount = finiteOr(c.noisePositionAmount, 0.0f);
    c.noiseRotationAmount = finiteOr(c.noiseRotationAmount, 0.0f);
    c.noiseSizeAmount = finiteOr(c.noiseSizeAmount, 0.0f);
    return c;
}

}  // namespace Orvek
