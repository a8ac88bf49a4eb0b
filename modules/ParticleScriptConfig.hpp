#pragma once
// Particle settings as scripts describe them: the value readers (points, ranges, curves
// and colour gradients over a particle's life) and the reader of a whole configuration
// object ("main", "emission", "shape", "motion", "appearance") into either exported
// particle record. The records become the engine's configuration through
// renderables/ParticleRecordConfig.hpp.
//
// A key is read when it is neither undefined nor null, so a 0 is a value. Curves and
// gradients hold at most four keys; wrong shapes of a curve read as no keys rather than
// failing, while a gradient colour that the colour reader refuses is an error naming its
// key ("appearance.colour[1]").
//
// Threads: script thread of the values' context.
#include <cstdint>
#include <glm/vec4.hpp>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "renderables/ParticleRecordConfig.hpp"
#include "scripting/Binding.hpp"

namespace Orvek::ParticleScriptConfig {

inline bool absent(const qjs::Value& v) { return v.isNullish(); }

inline PirnUiPoint point(const qjs::Value& v, PirnUiPoint fallback) {
    if (v.isNumber()) {
        const float n = v.as<float>();
        return {n, n};
    }
    if (absent(v)) return fallback;
    if (const qjs::Value x = v.get("x"); !absent(x)) fallback.x = x.as<float>();
    if (const qjs::Value y = v.get("y"); !absent(y)) fallback.y = y.as<float>();
    return fallback;
}

template <typename Range>
Range range(const qjs::Value& v, Range fallback) {
    if (v.isNumber()) {
        const float n = v.as<float>();
        return {n, n};
    }
    if (absent(v)) return fallback;
    Range out = fallback;
    if (const qjs::Value min = v.get("min"); !absent(min)) out.min = min.as<float>();
    out.max = out.min;
    if (const qjs::Value max = v.get("max"); !absent(max)) out.max = max.as<float>();
    return out;
}

// Even spacing of key i among n read from an array of `length` elements.
inline float spacedTime(std::uint32_t i, std::uint32_t n, std::uint32_t length) {
    if (length == 1 || n < 2) return 0.0f;
    return static_cast<float>(i) / static_cast<float>(n - 1);
}

inline std::uint32_t curve(qjs::Value v, PirnUiParticleCurveKey* keys) {
    if (v.isNumber()) {
        const float n = v.as<float>();
        keys[0] = {0.0f, n};
        keys[1] = {1.0f, n};
        return 2;
    }
    if (absent(v)) return 0;
    // An array's own "keys" is Array.prototype.keys: only other objects hold their keys there.
    if (!v.isArray()) {
        if (qjs::Value inner = v.get("keys"); !absent(inner)) v = inner;
    }
    if (!v.isArray()) return 0;
    const std::uint32_t length = v.get("length").as<std::uint32_t>();
    const std::uint32_t n = length < 4 ? length : 4;
    for (std::uint32_t i = 0; i < n; ++i) {
        const qjs::Value entry = v.get(i);
        const qjs::Value time = entry.get("time");
        const qjs::Value value = entry.get("value");
        keys[i] = {absent(time) ? spacedTime(i, n, length) : time.as<float>(), absent(value) ? 0.0f : value.as<float>()};
    }
    return n;
}

// The first of the keys that is neither undefined nor null, else `v` itself.
inline qjs::Value firstSet(const qjs::Value& v, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (qjs::Value found = v.get(name); !absent(found)) return found;
    }
    return v;
}

inline PirnUiParticleValue value(const qjs::Value& v) {
    PirnUiParticleValue out{};
    if (absent(v)) return out;
    qjs::Value low = v;
    qjs::Value high = v;
    if (v.isObject() && !v.isArray()) {
        low = firstSet(v, {"minCurve", "min", "curve"});
        high = firstSet(v, {"maxCurve", "max", "curve"});
    }
    out.minCount = curve(low, out.minKeys);
    out.maxCount = curve(high, out.maxKeys);
    out.mode = out.minCount != 0 && out.maxCount != 0 ? 1 : 0;
    return out;
}

// Throws "Invalid colour value for particle key "<key>[.<part>][[<index>]]"": a gradient colour
// the reader refuses is an error rather than a key left out or a white particle. The name
// is made only here, so reading a colour allocates nothing.
[[noreturn]] inline void refuseColour(const char* key, const char* part, int index) {
    std::string name = key;
    if (part) name += std::string(".") + part;
    if (index >= 0) name += "[" + std::to_string(index) + "]";
    throw std::runtime_error("Invalid colour value for particle key \"" + name + "\"");
}

// `readColour(value, PirnUiVec4&)` → whether a colour was read. An array of numbers is one
// colour ([r, g, b] or [r, g, b, a]), any other array a list of keys; `key` and `part`
// (null when none) name the value in errors.
template <typename F>
std::uint32_t gradient(const qjs::Value& v, PirnUiParticleGradientKey* keys, F&& readColour, const char* key,
                       const char* part) {
    if (absent(v)) return 0;
    PirnUiVec4 colour{};
    if (!v.isArray() || v.get(0u).isNumber()) {
        if (!readColour(v, colour)) refuseColour(key, part, -1);
        keys[0] = {0.0f, colour};
        keys[1] = {1.0f, colour};
        return 2;
    }
    const std::uint32_t length = v.get("length").as<std::uint32_t>();
    const std::uint32_t n = length < 4 ? length : 4;
    for (std::uint32_t i = 0; i < n; ++i) {
        const qjs::Value entry = v.get(i);
        const qjs::Value source = firstSet(entry, {"colour", "color", "value"});
        if (!readColour(source, colour)) refuseColour(key, part, static_cast<int>(i));
        const qjs::Value time = entry.get("time");
        keys[i] = {absent(time) ? spacedTime(i, n, length) : time.as<float>(), colour};
    }
    return n;
}

// The first of `names` that `v` holds (neither undefined nor null), its name in `part`;
// else `v` itself, `part` null.
inline qjs::Value gradientSource(const qjs::Value& v, std::initializer_list<const char*> names, const char*& part) {
    part = nullptr;
    for (const char* name : names) {
        if (qjs::Value found = v.get(name); !absent(found)) {
            part = name;
            return found;
        }
    }
    return v;
}

template <typename F>
PirnUiParticleGradient colourGradient(const qjs::Value& v, F&& readColour, const char* key) {
    PirnUiParticleGradient out{};
    if (absent(v)) return out;
    qjs::Value low = v;
    qjs::Value high = v;
    const char* lowPart = nullptr;
    const char* highPart = nullptr;
    if (!v.isArray()) {
        low = gradientSource(v, {"minGradient", "min", "gradient"}, lowPart);
        high = gradientSource(v, {"maxGradient", "max", "gradient"}, highPart);
    }
    out.minCount = gradient(low, out.minKeys, readColour, key, lowPart);
    out.maxCount = gradient(high, out.maxKeys, readColour, key, highPart);
    out.mode = out.minCount != 0 && out.maxCount != 0 ? 1 : 0;
    return out;
}

// Reads the modules of `config` into `record` (OrvekParticleConfig or
// PirnUiParticleConfig), each module only when neither undefined nor null.
template <typename Record, typename F>
void readModules(const qjs::Value& config, Record& record, F&& readColour);

}  // namespace Orvek::ParticleScriptConfig

#include "modules/ParticleScriptConfig.inl"
