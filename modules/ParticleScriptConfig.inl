// Template bodies of ParticleScriptConfig.hpp.
#include <algorithm>
#include <stdexcept>
#include <string>

namespace Orvek::ParticleScriptConfig {

namespace detail {

inline constexpr const char* RateAboveLimit = "Particle emission rate must be at most 1000000 per second";

inline std::int32_t shapeWord(const std::string& word) {
    if (word == "line") return 1;
    if (word == "box") return 2;
    if (word == "box-edge") return 3;
    if (word == "ellipse" || word == "circle" || word == "disc") return 4;
    if (word == "ellipse-edge" || word == "ring") return 5;
    return 0;
}

inline std::int32_t directionWord(const std::string& word) {
    if (word == "outward") return 1;
    if (word == "inward") return 2;
    if (word == "tangent-cw" || word == "clockwise") return 3;
    if (word == "tangent-ccw" || word == "counter-clockwise") return 4;
    return 0;
}

// Calls `read(value)` when the key is neither undefined nor null.
template <typename Read>
void ifSet(const qjs::Value& object, const char* key, Read&& read) {
    if (const qjs::Value value = object.get(key); !absent(value)) read(value);
}

template <typename Record>
void readShape(const qjs::Value& shape, Record& r) {
    ifSet(shape, "type", [&](const qjs::Value& v) { r.shapeType = shapeWord(v.toString()); });
    ifSet(shape, "edge", [&](const qjs::Value& v) {
        if (!v.truthy()) return;
        if (r.shapeType == 2) r.shapeType = 3;
        if (r.shapeType == 4) r.shapeType = 5;
    });
    ifSet(shape, "direction", [&](const qjs::Value& v) { r.direction = directionWord(v.toString()); });
    r.directionVector = point(shape.get("vector"), {r.directionVector.x, -1.0f});
    ifSet(shape, "coneAngle", [&](const qjs::Value& v) { r.coneAngle = v.as<float>(); });
    r.offset = point(shape.get("offset"), r.offset);
    r.size = point(shape.get("size"), r.size);
    r.size = point(shape.get("radius"), r.size);
    r.positionJitter = point(shape.get("positionJitter"), r.positionJitter);
    ifSet(shape, "innerRadius", [&](const qjs::Value& v) { r.innerRadius = v.as<float>(); });
    r.arcStart = 0.0f;
    r.arcAngle = ParticleTwoPi;
    ifSet(shape, "arc", [&](const qjs::Value& arc) {
        if (arc.isNumber()) {
            r.arcAngle = arc.as<float>();
            return;
        }
        ifSet(arc, "start", [&](const qjs::Value& v) { r.arcStart = v.as<float>(); });
        ifSet(arc, "angle", [&](const qjs::Value& v) { r.arcAngle = v.as<float>(); });
    });
}

template <typename Record>
void readNoise(const qjs::Value& noise, Record& r) {
    r.noiseEnabled = 1;
    ifSet(noise, "enabled", [&](const qjs::Value& v) { r.noiseEnabled = v.truthy() ? 1 : 0; });
    ifSet(noise, "seed", [&](const qjs::Value& v) { r.noiseSeed = v.as<std::uint32_t>(); });
    r.noiseStrength = point(noise.get("strength"), r.noiseStrength);
    ifSet(noise, "frequency", [&](const qjs::Value& v) { r.noiseFrequency = v.as<float>(); });
    ifSet(noise, "scrollSpeed", [&](const qjs::Value& v) { r.noiseScrollSpeed = v.as<float>(); });
    ifSet(noise, "octaves", [&](const qjs::Value& v) { r.noiseOctaves = v.as<std::uint32_t>(); });
    r.noiseStrengthOverLifetime = value(noise.get("strengthOverLifetime"));
    r.noisePositionAmount = point(noise.get("positionAmount"), r.noisePositionAmount);
    ifSet(noise, "rotationAmount", [&](const qjs::Value& v) { r.noiseRotationAmount = v.as<float>(); });
    ifSet(noise, "sizeAmount", [&](const qjs::Value& v) { r.noiseSizeAmount = v.as<float>(); });
}

template <typename Record>
void readMotion(const qjs::Value& motion, Record& r) {
    r.speed = range(motion.get("speed"), decltype(r.speed){0.0f, 0.0f});
    qjs::Value acceleration = motion.get("acceleration");
    if (absent(acceleration)) acceleration = motion.get("force");
    r.acceleration = point(acceleration, {0.0f, 0.0f});
    const qjs::Value jitter = motion.get("velocityJitter");
    if (!absent(jitter) && (!absent(jitter.get("min")) || !absent(jitter.get("max")))) {
        r.velocityJitterMin = point(jitter.get("min"), {0.0f, 0.0f});
        r.velocityJitterMax = point(jitter.get("max"), r.velocityJitterMin);
    } else {
        const PirnUiPoint j = point(jitter, {0.0f, 0.0f});
        r.velocityJitterMin = {-j.x, -j.y};
        r.velocityJitterMax = j;
    }
    r.drag = value(motion.get("drag"));
    ifSet(motion, "noise", [&](const qjs::Value& noise) { readNoise(noise, r); });
}

}  // namespace detail

template <typename Record, typename F>
void readModules(const qjs::Value& config, Record& r, F&& readColour) {
    using detail::ifSet;
    ifSet(config, "main", [&](const qjs::Value& main) {
        ifSet(main, "seed", [&](const qjs::Value& v) { r.seed = v.as<std::uint32_t>(); });
        r.lifetime = range(main.get("lifetime"), r.lifetime);
    });
    ifSet(config, "emission", [&](const qjs::Value& emission) {
        ifSet(emission, "rate", [&](const qjs::Value& v) {
            r.rate = v.as<float>();
            if (r.rate > ParticleMaxRate) throw std::runtime_error(detail::RateAboveLimit);
        });
    });
    ifSet(config, "shape", [&](const qjs::Value& shape) { detail::readShape(shape, r); });
    ifSet(config, "motion", [&](const qjs::Value& motion) { detail::readMotion(motion, r); });
    ifSet(config, "appearance", [&](const qjs::Value& appearance) {
        r.sizeOverLifetime = value(appearance.get("size"));
        const char* key = "appearance.colour";
        qjs::Value colour = appearance.get("colour");
        if (absent(colour)) {
            key = "appearance.color";
            colour = appearance.get("color");
        }
        r.colourOverLifetime = colourGradient(colour, readColour, key);
        r.initialRotation = range(appearance.get("initialRotation"), decltype(r.initialRotation){0.0f, 0.0f});
        r.angularVelocity = range(appearance.get("angularVelocity"), decltype(r.angularVelocity){0.0f, 0.0f});
    });
}

}  // namespace Orvek::ParticleScriptConfig
