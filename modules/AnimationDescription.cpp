/*
 * Turns script key-frame objects into animation data along two paths that share the word tables,
 * the time check and the colour reader. parseAnimationFrames fills one flat record per element
 * through readRecord, with has flags for what was given; createAnimation builds engine key frames,
 * marks what was given in a channels mask and inserts each by its time. Only the record path reads
 * opacity, circleStart and shaderParams. Both read an element's time last, and a throw from one
 * element ends the whole call without a result.
 */
#include "modules/AnimationDescription.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "scripting/GeometryTraits.hpp"

namespace {

// Position matters: callers add 1 to the index, so "inQuad" becomes 1 and "inOutQuint" 12, while
// an unknown word becomes -1 + 1 = 0. Reordering the words would change the numbers handed on.
constexpr std::array<std::string_view, 12> EaseWords = {"inQuad",   "outQuad",   "inOutQuad", "inCubic",
                                                        "outCubic", "inOutCubic", "inQuart",   "outQuart",
                                                        "inOutQuart", "inQuint",  "outQuint",  "inOutQuint"};
// Noise words in their exported order (0..9); the engine's noise type of each beside it.
constexpr std::array<std::string_view, 10> NoiseWords = {"value",    "valueFractal",   "perlin", "perlinFractal",
                                                         "simplex",  "simplexFractal", "cellular", "whiteNoise",
                                                         "cubic",    "cubicFractal"};
// Indexed by a word's position in NoiseWords, so the two tables must keep the same length and
// order: "cellular" is at index 6 and gives 2. Some words share a type, so the word cannot be
// recovered from it.
constexpr std::array<std::int32_t, 10> NoiseEngineTypes = {5, 4, 3, 3, 0, 0, 2, 5, 4, 4};

// Matches the exact spelling, case included, so "InQuad" is not found. Callers either test for a
// negative result or add 1 to it, so "not found" has to stay -1.
int wordIndex(std::string_view word, const auto& words) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i] == word) return static_cast<int>(i);
    }
    return -1;
}

// Shared by both paths so that they refuse the same times; infinities are refused as well as NaN.
double frameTime(const qjs::Value& element) {
    const double time = element.get("time").as<double>();
    if (!std::isfinite(time)) throw std::runtime_error(Module::UserInterfaceInternal::KeyFrameTimeError);
    return time;
}

// A number given as 0 is a value, not an absence.
bool givenOrZero(const qjs::Value& value) { return value.truthy() || (value.isNumber() && value.as<double>() == 0.0); }

// Goes through the Point conversion, so a record accepts the same forms of point as an engine key
// frame does.
PirnUiPoint recordPoint(const qjs::Value& value) {
    const Point p = value.as<Point>();
    return {p.x, p.y};
}

// Four components from [a, b, c, d] or {x, y, z, w}; other falsy values leave `target`.
void readFour(const qjs::Value& value, PirnUiVec4& target) {
    // Elements past the fourth are ignored: [1, 2, 3, 4, 5] gives 1, 2, 3, 4.
    if (value.isArray() && value.get("length").as<std::uint32_t>() > 3) {
        target = {value.get(0u).as<float>(), value.get(1u).as<float>(), value.get(2u).as<float>(),
                  value.get(3u).as<float>()};
    } else if (value.truthy()) {
        target = {value.get("x").as<float>(), value.get("y").as<float>(), value.get("z").as<float>(),
                  value.get("w").as<float>()};
    }
}

// The colour of key frame `index`: "colour" when truthy, else "color". False when neither is
// given; a colour given that the reader refuses throws the RangeError naming the key.
bool frameColour(const qjs::Value& element, std::uint32_t index, glm::vec4& out) {
    const char* key = "colour";
    qjs::Value source = element.get(key);
    // A falsy "colour", such as 0 or an empty string, is passed over in favour of "color". A falsy
    // "color" gets no such treatment: unless it is null or undefined it goes on to the reader.
    if (!source.truthy()) {
        key = "color";
        source = element.get(key);
    }
    if (source.isNullish()) return false;
    // Names the key that was actually used, so a bad "color" in the fourth element is reported as
    // key frame 3 key "color".
    const std::string what = "key frame " + std::to_string(index) + " key \"" + key + "\"";
    out = Module::UserInterfaceInternal::requireColourFor(source, what, Orvek::ColourScale::UnitOrBytes);
    return true;
}

// The record starts zeroed, so the noise defaults are written first and then overwritten by the
// keys that are given. The amplitudes have no default here and stay zero unless set.
void readRecordNoise(const qjs::Value& noise, PirnUiAnimationFrame& f) {
    f.hasNoise = 1;
    // Records hold the position in NoiseWords, not the engine's type, so 2 is "perlin". An unknown
    // word keeps this value.
    f.noiseType = 2;
    f.noiseSeed = 1337;
    f.noiseTimeScale = {1.0f, 1.0f};
    f.noiseOctaves = 4.0f;
    f.noiseFrequency = 1.0f;
    if (const qjs::Value type = noise.get("type"); type.truthy()) {
        const int index = wordIndex(type.toString(), NoiseWords);
        if (index >= 0) f.noiseType = static_cast<std::uint32_t>(index);
    }
    // Seed 0 is accepted, unlike the keys below, where 0 counts as absent: octaves 0 leaves 4.
    if (const qjs::Value seed = noise.get("seed"); givenOrZero(seed)) f.noiseSeed = seed.as<std::int32_t>();
    if (const qjs::Value v = noise.get("timeScale"); v.truthy()) f.noiseTimeScale = recordPoint(v);
    if (const qjs::Value v = noise.get("octaves"); v.truthy()) f.noiseOctaves = v.as<float>();
    if (const qjs::Value v = noise.get("frequency"); v.truthy()) f.noiseFrequency = v.as<float>();
    if (const qjs::Value v = noise.get("position"); v.truthy()) f.noisePositionAmplitude = recordPoint(v);
    if (const qjs::Value v = noise.get("scale"); v.truthy()) f.noiseScaleAmplitude = recordPoint(v);
    if (const qjs::Value v = noise.get("rotation"); v.truthy()) f.noiseRotationAmplitude = v.as<float>();
}

PirnUiAnimationFrame readRecord(const qjs::Value& element, std::uint32_t index) {
    PirnUiAnimationFrame f{};
    // A numeric ease is stored without a range check, while a word is turned into its table
    // position plus 1: "outCubic" is at index 4 and gives 5.
    if (const qjs::Value ease = element.get("ease"); ease.isNumber()) {
        f.ease = ease.as<std::int32_t>();
    } else if (ease.isString()) {
        f.ease = wordIndex(ease.toString(), EaseWords) + 1;
    }
    // The has flag is set only for a truthy value, so a missing or null point stays
    // distinguishable from a point at 0, 0.
    const auto point = [&](const char* key, std::int32_t& has, PirnUiPoint& target) {
        const qjs::Value value = element.get(key);
        if (!value.truthy()) return;
        has = 1;
        target = recordPoint(value);
    };
    point("scale", f.hasScale, f.scale);
    point("position", f.hasPosition, f.position);
    point("origin", f.hasOrigin, f.origin);
    // Tests the type rather than truthiness, so 0 counts as given, which an opacity of 0 needs. A
    // numeric string such as "45" is ignored.
    const auto number = [&](const char* key, std::int32_t& has, float& target) {
        const qjs::Value value = element.get(key);
        if (!value.isNumber()) return;
        has = 1;
        target = value.as<float>();
    };
    number("rotation", f.hasRotation, f.rotation);
    if (glm::vec4 colour; frameColour(element, index, colour)) {
        f.hasColour = 1;
        f.colour = {colour.r, colour.g, colour.b, colour.a};
    }
    number("opacity", f.hasOpacity, f.opacity);
    number("circleStart", f.hasCircleStart, f.circleStart);
    if (element.get("looping").truthy()) f.looping = 1;
    if (const qjs::Value params = element.get("shaderParams"); params.truthy()) {
        // Set for any truthy shaderParams, even when neither vector is given; those vectors then
        // stay zero.
        f.hasShaderParams = 1;
        if (const qjs::Value v0 = params.get("v0"); v0.truthy() || v0.isArray()) readFour(v0, f.shaderParam0);
        if (const qjs::Value v1 = params.get("v1"); v1.truthy() || v1.isArray()) readFour(v1, f.shaderParam1);
        // The array form [first, second] is read after v0 and v1, so its elements win if both are
        // present. A missing element is undefined and leaves its vector alone.
        if (params.isArray()) {
            readFour(params.get(0u), f.shaderParam0);
            readFour(params.get(1u), f.shaderParam1);
        }
    }
    if (const qjs::Value noise = element.get("noise"); noise.truthy()) readRecordNoise(noise, f);
    f.time = frameTime(element);
    return f;
}

// Writes only the keys that are given, so the rest keep the KeyFrame's own defaults;
// readRecordNoise has to supply its defaults itself.
void readEngineNoise(const qjs::Value& noise, Orvek::Animation::KeyFrame& frame) {
    frame.channels |= Orvek::Animation::Noise;
    if (const qjs::Value type = noise.get("type"); type.truthy()) {
        const int index = wordIndex(type.toString(), NoiseWords);
        if (index >= 0) frame.noiseType = NoiseEngineTypes[static_cast<std::size_t>(index)];
    }
    if (const qjs::Value seed = noise.get("seed"); givenOrZero(seed)) frame.noiseSeed = seed.as<std::int32_t>();
    if (const qjs::Value v = noise.get("timeScale"); v.truthy()) frame.noiseTimeScale = v.as<Point>();
    if (const qjs::Value v = noise.get("octaves"); v.truthy()) frame.noiseOctaves = v.as<float>();
    if (const qjs::Value v = noise.get("frequency"); v.truthy()) frame.noiseFrequency = v.as<float>();
    if (const qjs::Value v = noise.get("position"); v.truthy()) frame.noisePositionAmplitude = v.as<Point>();
    if (const qjs::Value v = noise.get("scale"); v.truthy()) frame.noiseScaleAmplitude = v.as<Point>();
    if (const qjs::Value v = noise.get("rotation"); v.truthy()) frame.noiseRotationAmplitude = v.as<float>();
}

}  // namespace

namespace Module::UserInterfaceInternal {

std::vector<PirnUiAnimationFrame> parseAnimationFrames(const qjs::Value& frames) {
    std::vector<PirnUiAnimationFrame> out;
    if (!frames.isArray()) return out;
    const std::uint32_t count = ScriptArrays::boundedLength(frames, MaxKeyFrames);
    out.reserve(ScriptArrays::reservation(count));
    // The index is passed along only so that a colour error can name its frame.
    for (std::uint32_t i = 0; i < count; ++i) out.push_back(readRecord(frames.get(i), i));
    return out;
}

}  // namespace Module::UserInterfaceInternal

namespace Velmoradin::Scripting {

Orvek::Animation createAnimation(const qjs::Value& frames) {
    using Orvek::Animation;
    Animation animation;
    if (frames.isArray()) {
        const std::uint32_t count = Module::ScriptArrays::boundedLength(frames, Module::UserInterfaceInternal::MaxKeyFrames);
        for (std::uint32_t i = 0; i < count; ++i) {
            const qjs::Value element = frames.get(i);
            // A fresh frame for each element, so nothing carries over from the one before.
            Animation::KeyFrame frame;
            if (const qjs::Value ease = element.get("ease"); ease.truthy()) {
                // The value is turned into text first, so only a word from the table gives a
                // non-zero easing; readRecord takes numbers directly.
                frame.easing = wordIndex(ease.toString(), EaseWords) + 1;
            }
            const auto point = [&](const char* key, Point& target, Animation::Channel channel) {
                const qjs::Value value = element.get(key);
                if (!value.truthy()) return;
                target = value.as<Point>();
                frame.channels |= channel;
            };
            point("scale", frame.scale, Animation::Scale);
            point("position", frame.position, Animation::Position);
            point("origin", frame.origin, Animation::Origin);
            if (const qjs::Value rotation = element.get("rotation"); givenOrZero(rotation)) {
                // Scripts give degrees: 180 divided by the degrees in a radian gives about
                // 3.14159. A rotation of 0 passes the test above and still marks the channel.
                frame.rotation = Angle(static_cast<double>(rotation.as<float>()) / DegreesPerRadian);
                frame.channels |= Animation::Rotation;
            }
            if (frameColour(element, i, frame.colour)) frame.channels |= Animation::Colour;
            // One looping frame makes the whole animation loop, and later frames cannot turn it
            // off; records keep the flag per frame.
            if (element.get("looping").truthy()) animation.loop = true;
            if (const qjs::Value noise = element.get("noise"); noise.truthy()) readEngineNoise(noise, frame);
            // Rounding to float decides which times coincide: 16777217 becomes 16777216 and so
            // replaces a frame already at that time.
            const double time = static_cast<double>(static_cast<float>(frameTime(element)));
            animation.insert(time, frame);
        }
    }
    // Comes after the last insert, and also runs for an animation without frames.
    animation.finaliseDefinition();
    return animation;
}

}  // namespace Velmoradin::Scripting
