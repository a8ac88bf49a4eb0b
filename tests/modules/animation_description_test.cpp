// Key frames read into exported records and into engine animations.
#include <gtest/gtest.h>

#include <sstream>

#include "modules/AnimationDescription.hpp"
#include "modules/ReaderTestSupport.hpp"

namespace {

using ReaderTest::Case;
using ReaderTest::num;

// Both helpers go through num, so a component that is not a number shows as "nan" in the text
// instead of being lost; the case with a three-element shaderParams entry depends on that.
std::string point(const PirnUiPoint& p) { return num(p.x) + "," + num(p.y); }
std::string four(const PirnUiVec4& v) { return num(v.x) + "," + num(v.y) + "," + num(v.z) + "," + num(v.w); }

// Only what a record has set, in record order.
std::string recordText(const PirnUiAnimationFrame& f) {
    // Time and ease are written for every frame and the rest only behind its flag, so the text
    // tells "set to zero" from "not set": a rotation of 0 gives "rot 0", a refused one gives
    // nothing. The order of these lines is part of the expected strings.
    std::ostringstream out;
    out << "t" << num(f.time) << " e" << f.ease;
    if (f.hasScale) out << " scale " << point(f.scale);
    if (f.hasPosition) out << " pos " << point(f.position);
    if (f.hasOrigin) out << " origin " << point(f.origin);
    if (f.hasRotation) out << " rot " << num(f.rotation);
    if (f.hasColour) out << " colour " << four(f.colour);
    if (f.hasOpacity) out << " opacity " << num(f.opacity);
    if (f.hasCircleStart) out << " circle " << num(f.circleStart);
    if (f.hasShaderParams) out << " params " << four(f.shaderParam0) << "/" << four(f.shaderParam1);
    if (f.looping) out << " loop";
    // One flag covers the whole noise group, so all its values are printed even when the script
    // gave none; this is how `noise: true` exposes the defaults.
    if (f.hasNoise) {
        out << " noise " << f.noiseType << " seed " << f.noiseSeed << " ts " << point(f.noiseTimeScale) << " oct "
            << num(f.noiseOctaves) << " freq " << num(f.noiseFrequency) << " amp " << point(f.noisePositionAmplitude)
            << "/" << point(f.noiseScaleAmplitude) << "/" << num(f.noiseRotationAmplitude);
    }
    return out.str();
}

// Frames are joined with "; " in the order the parser returns them. An exception from the parser
// is not caught here; the expected strings show it as "threw: " and the message.
std::string recordsText(qjs::Value v) {
    std::string out;
    for (const PirnUiAnimationFrame& f : Module::UserInterfaceInternal::parseAnimationFrames(v)) {
        out += (out.empty() ? "" : "; ") + recordText(f);
    }
    // An empty list gets a word of its own, so input that yields no frames can't be confused with
    // a frame that has no fields set.
    return out.empty() ? "none" : out;
}

std::string engineText(qjs::Value v) {
    const Orvek::Animation animation = Velmoradin::Scripting::createAnimation(v);
    std::ostringstream out;
    // 17 significant digits show the exact value behind a time or angle: 0.1 held in single
    // precision prints as 0.10000000149011612, which six digits would round back to 0.1.
    out.precision(17);
    out << (animation.loop ? "loop" : "once") << " channels " << animation.channels;
    // The entries are keyed by time, so two script frames at one time come out as a single entry
    // here, while the records keep both.
    for (const auto& [time, f] : animation.definition) {
        out << "; t" << time << " c" << f.channels << " e" << f.easing;
        if (f.has(Orvek::Animation::Rotation)) out << " rot " << f.rotation.radians;
        if (f.has(Orvek::Animation::Scale)) out << " scale " << f.scale.x << "," << f.scale.y;
        // The channel numbers in the expected text are bit masks: rotation 4, scale 8, colour 32,
        // noise 64. Colour goes through num, so its components stay short despite the stream's
        // precision.
        if (f.has(Orvek::Animation::Colour)) {
            out << " colour " << num(f.colour.r) << "," << num(f.colour.g) << "," << num(f.colour.b) << ","
                << num(f.colour.a);
        }
        if (f.has(Orvek::Animation::Noise)) {
            out << " noise " << f.noiseType << " seed " << f.noiseSeed << " oct " << f.noiseOctaves;
        }
    }
    return out.str();
}

class AnimationDescription : public ::testing::Test {
protected:
    // googletest builds a new fixture for each TEST_F, so every test starts its own script context
    // and a global made by one, such as `sparse`, is not seen by the others. Cases within one
    // expectAll share the context.
    ReaderTest::Harness harness{{{"records", recordsText}, {"engine", engineText}}};
};

TEST_F(AnimationDescription, RecordsKeepTheScriptOrderAndForms) {
    // Numeric eases lose their fraction but are not clamped (2.9 gives 2, -1 stays -1), and a word
    // in the wrong case gives 0. A scale that is not a full x and y pair still sets its flag, with
    // 0,0. A `colour` of 0 lets `color` be used instead. Noise octaves of 0 fall back to 4, while
    // a seed of 0 is kept.
    harness.expectAll({
        {"records([])", "none"},
        {"records({time: 1})", "none"},
        {"records(null)", "none"},
        {"records([{time: 0.5, ease: 'outCubic'}, {time: 0.5, ease: 'OutCubic'}])", "t0.5 e5; t0.5 e0"},
        {"records([{time: 0, ease: 13}, {time: 0, ease: 2.9}, {time: 0, ease: -1}])", "t0 e13; t0 e2; t0 e-1"},
        // rotation: number values only, 0 included
        {"records([{time: 0, rotation: '90'}, {time: 1, rotation: 0}])", "t0 e0; t1 e0 rot 0"},
        {"records([{time: 0, scale: 2}, {time: 1, scale: {x: 2}}, {time: 2, scale: {x: 2, y: 3}}])",
         "t0 e0 scale 0,0; t1 e0 scale 0,0; t2 e0 scale 2,3"},
        {"records([{time: 0, colour: 0, color: '#f00'}, {time: 1, color: null}])", "t0 e0 colour 1,0,0,1; t1 e0"},
        {"records([{time: 0, looping: 1}, {time: 1, looping: 0}])", "t0 e0 loop; t1 e0"},
        {"records([{time: 0, shaderParams: {}}])", "t0 e0 params 0,0,0,0/0,0,0,0"},
        {"records([{time: 0, shaderParams: [[1, 2, 3, 4]]}])", "t0 e0 params 1,2,3,4/0,0,0,0"},
        {"records([{time: 0, shaderParams: {v0: [1, 2, 3]}}])", "t0 e0 params nan,nan,nan,nan/0,0,0,0"},
        {"records([{time: 0, shaderParams: {v1: {x: 1, y: 2, z: 3, w: 4}}}])", "t0 e0 params 0,0,0,0/1,2,3,4"},
        {"records([{time: 0, noise: true}])", "t0 e0 noise 2 seed 1337 ts 1,1 oct 4 freq 1 amp 0,0/0,0/0"},
        {"records([{time: 0, noise: {type: 'value', seed: 7.9, octaves: 2.5, position: {x: 3, y: 4}, rotation: "
         "10}}])",
         "t0 e0 noise 0 seed 7 ts 1,1 oct 2.5 freq 1 amp 3,4/0,0/10"},
        // a seed of 0 is a seed; a kind word differing in case is no kind
        {"records([{time: 0, noise: {type: 'Perlin', seed: 0, octaves: 0}}])",
         "t0 e0 noise 2 seed 0 ts 1,1 oct 4 freq 1 amp 0,0/0,0/0"},
    });
}

TEST_F(AnimationDescription, RecordsRefuseBadFramesAndTimes) {
    // A null frame fails on 'ease' because that is the first property read, before the time check.
    // The sparse array has length 2 ** 31 = 2147483648 and is refused for its length. In the
    // colour case, `colour` is read first, so its bad string is refused although a valid `color`
    // stands beside it.
    harness.expectAll({
        {"records([{time: 0}, null])", "threw: TypeError: cannot read property 'ease' of null"},
        {"records([{}])", "threw: InternalError: Key frame time must be a finite number"},
        {"records([{time: 'soon'}])", "threw: InternalError: Key frame time must be a finite number"},
        {"records([{time: Infinity}])", "threw: InternalError: Key frame time must be a finite number"},
        {"var sparse = []; sparse.length = 2 ** 31; records(sparse)",
         "threw: RangeError: Array length 2147483648 exceeds the limit of 65536 elements"},
        // a colour given that the reader refuses names its frame and key, as on the camera
        {"records([{time: 0}, {time: 1, colour: 'nope', color: '#f00'}])",
         "threw: RangeError: Invalid colour value for key frame 1 key \"colour\": \"nope\""},
        {"records([{time: 0, color: '#zz'}])",
         "threw: RangeError: Invalid colour value for key frame 0 key \"color\": \"#zz\""},
    });
}

TEST_F(AnimationDescription, EngineAnimationsFromKeyFrames) {
    // Some numbers differ from the records: noise type 'value' is 5 here and 0 there, and a
    // numeric ease of 3 gives 0 while the word 'inOutQuint' gives 12. Rotation is converted from
    // degrees, so 90 becomes 1.5707963267948966 radians. Colour objects count components to 255
    // and arrays to 1, so {r: 255, g: 0, b: 0} and [1, 0, 0, 1] give the same red.
    harness.expectAll({
        {"engine([])", "once channels 0"},
        {"engine('frames')", "once channels 0"},
        // a rotation of 0 is a rotation
        {"engine([{time: 0, rotation: 0}, {time: 1, rotation: 90}])",
         "once channels 4; t0 c4 e0 rot 0; t1 c4 e0 rot 1.5707963267948966"},
        {"engine([{time: 0, ease: 3}, {time: 1, ease: 'inOutQuint'}])", "once channels 0; t0 c0 e0; t1 c0 e12"},
        // colours read like every other colour: a missing alpha is opaque
        {"engine([{time: 0, colour: {r: 255}}])",
         "threw: RangeError: Invalid colour value for key frame 0 key \"colour\": an object"},
        {"engine([{time: 0, colour: '#zz'}])",
         "threw: RangeError: Invalid colour value for key frame 0 key \"colour\": \"#zz\""},
        {"engine([{time: 0, color: '#00ff00'}])", "once channels 32; t0 c32 e0 colour 0,1,0,1"},
        {"engine([{time: 0, colour: {r: 255, g: 0, b: 0}}])", "once channels 32; t0 c32 e0 colour 1,0,0,1"},
        {"engine([{time: 0, colour: [1, 0, 0, 1]}])", "once channels 32; t0 c32 e0 colour 1,0,0,1"},
        // the later of two frames at one time wins; times are single precision
        {"engine([{time: 0.5, scale: {x: 1, y: 1}}, {time: 0.5, scale: {x: 2, y: 2}}])",
         "once channels 8; t0.5 c8 e0 scale 2,2"},
        {"engine([{time: 0.1}])", "once channels 0; t0.10000000149011612 c0 e0"},
        {"engine([{time: 0, noise: {seed: 0, octaves: 0, type: 'cellular'}}])",
         "once channels 64; t0 c64 e0 noise 2 seed 0 oct 4"},
        {"engine([{time: 0, noise: {type: 'value'}}, {time: 1, looping: true}])",
         "loop channels 64; t0 c64 e0 noise 5 seed 1337 oct 4; t1 c0 e0"},
    });
}

TEST_F(AnimationDescription, EngineAnimationsRefuseFramesWithoutTime) {
    // One bad frame fails the whole call: the valid frame at time 0 in the first case does not
    // yield a partial animation.
    harness.expectAll({
        {"engine([{time: 0}, {rotation: 5}])", "threw: InternalError: Key frame time must be a finite number"},
        {"engine([{time: NaN}])", "threw: InternalError: Key frame time must be a finite number"},
        {"engine([undefined])", "threw: TypeError: cannot read property 'ease' of undefined"},
    });
}

}  // namespace
