/*
 * Checks easing curves, the sampling and playing of a timeline, and what playing does to a
 * renderable's animation pose. The timeline tests call sample with a time on the timeline, or
 * apply with an absolute time that is measured from startTime. The renderable tests put a
 * finalised timeline in the animations list, select it with startAnimation, step it with animate
 * and then read animationTransformable. The noise tests compare whole paths of such poses for
 * exact equality, in repeated runs and across threads, so a fixed seed has to give identical
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "renderables/Animation.hpp"
#include "renderables/AnimationNoise.hpp"
#include "renderables/Box.hpp"
#include "renderables/Renderable.hpp"

namespace {

using Orvek::Animation;
using Orvek::Renderable;
using KeyFrame = Animation::KeyFrame;

// The easing belongs to the key frame where a segment ends: InQuad on the frame at 1 s shapes the
// way from 0 s to 1 s. Only the position channel is set and y stays 0, so position.x is the value
// to follow.
KeyFrame at(float x, std::int32_t easing = Animation::Linear) {
    KeyFrame k;
    k.channels = Animation::Position;
    k.position = Point(x, 0.0f);
    k.easing = easing;
    return k;
}

// finaliseDefinition comes after the inserts and after loop is set. The tests then play the result
// or read what depends on the finished list, such as dynamicZero.
Animation timeline(std::initializer_list<std::pair<double, KeyFrame>> keys, bool loop = false) {
    Animation a;
    for (const auto& [time, frame] : keys) a.insert(time, frame);
    a.loop = loop;
    a.finaliseDefinition();
    return a;
}

// Codes 1 to 3 show the pattern at 0.25: t² gives 0.0625, its mirror 1 − (1 − t)² gives 0.4375,
// and the two-halves form 2t² gives 0.125. Codes 4 to 12 repeat it with the powers 3, 4 and 5.
// Codes -1 and 13 lie outside the range and must come out linear.
TEST(Easing, EveryCurveOnSamplePoints) {
    struct Case {
        std::int32_t code;
        double quarter, threeQuarters;
    };
    // E(0.25) and E(0.75) worked out by hand from each formula.
    const Case cases[] = {
        {0, 0.25, 0.75},           {1, 0.0625, 0.5625},         {2, 0.4375, 0.9375},
        {3, 0.125, 0.875},         {4, 0.015625, 0.421875},     {5, 0.578125, 0.984375},
        {6, 0.0625, 0.9375},       {7, 0.00390625, 0.31640625}, {8, 0.68359375, 0.99609375},
        {9, 0.03125, 0.96875},     {10, 0.0009765625, 0.2373046875}, {11, 0.7626953125, 0.9990234375},
        {12, 0.015625, 0.984375},  {-1, 0.25, 0.75},            {13, 0.25, 0.75},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Animation::ease(c.code, 0.0), 0.0, 1e-12) << "code " << c.code << " starts at 0";
        EXPECT_NEAR(Animation::ease(c.code, 1.0), 1.0, 1e-12) << "code " << c.code << " ends at 1";
        EXPECT_NEAR(Animation::ease(c.code, 0.25), c.quarter, 1e-12) << "code " << c.code << " at 0.25";
        EXPECT_NEAR(Animation::ease(c.code, 0.75), c.threeQuarters, 1e-12) << "code " << c.code << " at 0.75";
        // A tolerance of 0.5 around 0.5 asks just that the midpoint lies between 0 and 1, because
        // the curves differ there: t² gives 0.25 and its mirror 0.75.
        EXPECT_NEAR(Animation::ease(c.code, 0.5), 0.5, 0.5) << "code " << c.code;
    }
    // An in-out curve changes formula at 0.5. The first half, 4t³, reaches 4 × 0.125 = 0.5 there,
    // so a jump between the halves would show.
    EXPECT_NEAR(Animation::ease(Animation::InOutCubic, 0.5), 0.5, 1e-12) << "the halves meet";
}

TEST(Animation, SampleEasesBetweenKeyFrames) {
    // Halfway through the segment InQuad has covered 0.5² = 0.25 of the distance, which is 2.5 of
    // 10. OutQuad has covered 1 − 0.5² = 0.75, which is 7.5.
    const Animation in = timeline({{0.0, at(0)}, {1.0, at(10, Animation::InQuad)}});
    EXPECT_FLOAT_EQ(in.sample(0.5).position.x, 2.5f);
    const Animation out = timeline({{0.0, at(0)}, {1.0, at(10, Animation::OutQuad)}});
    EXPECT_FLOAT_EQ(out.sample(0.5).position.x, 7.5f);
    EXPECT_EQ(out.sample(-1.0).position.x, 0.0f) << "before the first key frame";
    EXPECT_EQ(out.sample(5.0).position.x, 10.0f) << "after the last";
    EXPECT_EQ(Animation().sample(0.3).channels, 0) << "an empty timeline gives the default frame";

    KeyFrame colour;
    colour.channels = Animation::Colour;
    colour.colour = glm::vec4(0.0f);
    // The sampled frame carries the channels of both neighbours. The first frame never sets a
    // colour, so its default white is blended with the second frame's 0, and red is 0.5 halfway.
    const Animation mixed = timeline({{0.0, at(0)}, {1.0, colour}});
    const KeyFrame k = mixed.sample(0.5);
    EXPECT_EQ(k.channels, Animation::Position | Animation::Colour);
    EXPECT_FLOAT_EQ(k.position.x, 0.0f) << "the frame without the channel contributes its stored value";
    EXPECT_FLOAT_EQ(k.colour.r, 0.5f) << "white to black";
}

TEST(Animation, KeyFramesNearZeroAndNotFiniteTimes) {
    // dynamicZero is true when no key frame sits at time 0, so the starting pose has to come from
    // elsewhere. A time as small as 1e-9 must not trigger that.
    EXPECT_FALSE(timeline({{1e-9, at(1)}, {1.0, at(2)}}).dynamicZero) << "1e-9 s counts as time 0";
    EXPECT_TRUE(timeline({{0.5, at(1)}, {1.0, at(2)}}).dynamicZero);
    Animation a;
    // NaN compares false with every number, so it could not hold an ordered place among the key
    // times, and an infinite time would give a timeline without a reachable end. insert drops
    // both.
    a.insert(std::nan(""), at(3));
    a.insert(INFINITY, at(3));
    EXPECT_TRUE(a.definition.empty()) << "not finite times are no place on a timeline";
}

TEST(Animation, CompletesOnceOrLoops) {
    Animation once = timeline({{0.0, at(0)}, {1.0, at(10)}});
    std::vector<double> calls;
    once.complete = [&](const double& t) { calls.push_back(t); };
    // With this start the end falls at 3.0. The first apply beyond it is at 3.25, and the callback
    // receives that time rather than 3.0; the call at 9.0 must not fire it again.
    once.startTime = 2.0;
    EXPECT_FLOAT_EQ(once.apply(2.5).position.x, 5.0f);
    EXPECT_EQ(once.apply(3.25).position.x, 10.0f);
    EXPECT_EQ(once.apply(9.0).position.x, 10.0f);
    EXPECT_EQ(calls, std::vector<double>{3.25}) << "once, with the absolute time of the first apply past the end";

    Animation looping = timeline({{0.0, at(0)}, {1.0, at(10)}}, true);
    calls.clear();
    looping.complete = [&](const double& t) { calls.push_back(t); };
    // This call becomes the new start, so 1.75 is 0.25 s into the next round and gives 2.5.
    // Counting from the exact end at 1.0 would give 7.5. At 2.5 exactly one duration has passed
    // since 1.5, which already counts as the end.
    looping.apply(1.5);
    EXPECT_FLOAT_EQ(looping.apply(1.75).position.x, 2.5f) << "restarted from the moment the end was noticed";
    looping.apply(2.5);
    EXPECT_EQ(calls, (std::vector<double>{1.5, 2.5}));

    Animation single = timeline({{0.5, at(4)}});
    single.complete = [&](const double&) { ADD_FAILURE() << "a single key frame never completes"; };
    EXPECT_EQ(single.apply(100.0).position.x, 4.0f);
}

TEST(Animation, PlayingGivesTheDefinitionsPoseAfterSeeksRestartsAndEdits) {
    Animation a = timeline({{0.0, at(0)}, {1.0, at(10)}, {2.0, at(30, Animation::InQuad)}, {4.0, at(0)}});
    // Forward in small steps, skipping segments, back in time and past the end: each pose
    // is the one the definition gives at that moment.
    const double times[] = {0.0, 0.25, 0.5, 1.0, 1.5, 3.9, 0.1, 2.0, 1.99, 3.0, 0.75, -1.0, 3.99};
    // The times jump back and forth, so nothing that apply keeps from one call may show in the
    // next result. sample works on the definition alone and serves as the reference.
    for (const double t : times) {
        EXPECT_FLOAT_EQ(a.apply(t).position.x, a.sample(t).position.x) << "at " << t << " s";
    }
    a.startTime = 10.0;  // a restart: the time since the start goes back
    // 13 − 10 is 3 s, halfway along the linear segment from 30 at 2 s to 0 at 4 s.
    EXPECT_FLOAT_EQ(a.apply(13.0).position.x, 15.0f);
    EXPECT_FLOAT_EQ(a.apply(10.5).position.x, 5.0f);

    // finaliseDefinition is not called again, so the next apply must pick up the inserted frame by
    // itself.
    a.insert(0.5, at(100));  // an edit after playing began
    EXPECT_FLOAT_EQ(a.apply(10.5).position.x, 100.0f);
    EXPECT_FLOAT_EQ(a.apply(10.75).position.x, 55.0f) << "halfway from 100 back to 10";
}

TEST(RenderableAnimation, DynamicZeroStartsFromThePreviousPose) {
    Renderable r(Renderable::Type::Mesh);
    // Two equal frames hold x at 4 for ten seconds, which gives the second animation a known pose
    // to start from.
    r.animations.push_back(timeline({{0.0, at(4)}, {10.0, at(4)}}));
    r.animations.push_back(timeline({{0.5, at(20)}}));
    r.startAnimation(0, 0.0, false);
    r.animate(1.0);
    EXPECT_EQ(r.animationTransformable.getPosition(), Point(4, 0));

    // The second timeline has no frame at 0, so the pose at the switch, x = 4, stands in for it.
    // After 0.25 of 0.5 s the result is 4 + 0.5 × 16 = 12.
    r.startAnimation(1, 2.0, true);
    r.animate(2.25);
    EXPECT_FLOAT_EQ(r.animationTransformable.getPosition().x, 12.0f) << "halfway from (4, 0) to (20, 0)";

    // While scrubbing, scrubTime replaces the time passed to animate. 0.25 lies before the only
    // key frame, so that frame's 20 is used unblended.
    r.scrubbing = true;
    r.scrubTime = 0.25;
    r.animate(2.25);
    EXPECT_FLOAT_EQ(r.animationTransformable.getPosition().x, 20.0f)
        << "scrubbing samples the definition, which has no zero key frame";
}

TEST(RenderableAnimation, ChannelsApplyToTheRenderableAndItsKind) {
    Orvek::Box box(AABB(0, 0, 10, 10), 0.0f, 0, glm::vec4(1.0f));
    box.setRotation(Angle(0.5));
    box.setScale(2.0f, 4.0f);
    KeyFrame k;
    // Key values are targets for the box as a whole, while the animation pose is combined with the
    // box's own transform. The pose therefore holds what is left over: 1.5 − 0.5 = 1.0 radians,
    // and scales of 4 / 2 = 2 and 2 / 4 = 0.5.
    k.channels = Animation::Rotation | Animation::Scale | Animation::Colour | Animation::Opacity;
    k.rotation = Angle(1.5);
    k.scale = Point(4.0f, 2.0f);
    k.colour = glm::vec4(1.0f, 0.0f, 0.0f, 0.8f);
    k.opacity = 0.5f;
    box.animations.push_back(timeline({{0.0, k}}));
    box.startAnimation(0, 0.0, false);
    box.animate(0.1);
    const vk::Transformable& pose = box.animationTransformable;
    EXPECT_NEAR(pose.getRotation().radians, 1.0, 1e-6) << "the rotation relative to the box's own";
    EXPECT_EQ(pose.getScale(), Point(2.0f, 0.5f)) << "the scale as a ratio of the box's own";
    EXPECT_EQ(pose.getOrigin(), box.getOrigin()) << "rotation and scale pivot on the box's origin";
    EXPECT_EQ(box.getColor(), k.colour) << "the colour channel reaches the kind";
    EXPECT_TRUE(box.hasAnimationOpacity);
    EXPECT_EQ(box.animationOpacity, 0.5f);
    box.refreshOpacity();
    EXPECT_FLOAT_EQ(box.getModel().vertices[0].colour.a, 0.4f) << "0.8 × animation opacity 0.5 baked in";

    box.startAnimation(5, 1.0, true);
    EXPECT_EQ(box.getCurrentAnimation(), 0) << "an index past the list changes nothing";
    // Index -1 stops playing, and the next animate puts the pose back to neutral. pose is a
    // reference, so the check below reads the current state.
    box.startAnimation(-1, 1.0, true);
    box.animate(1.5);
    EXPECT_EQ(pose.getScale(), Point(1, 1)) << "stopped: neutral pose";
    EXPECT_EQ(box.animationOpacity, 0.5f) << "the last animation opacity is kept";
}

KeyFrame noisy(std::int32_t type, float octaves = 4.0f) {
    KeyFrame k;
    k.channels = Animation::Noise;
    k.noiseType = type;
    k.noiseSeed = 99;
    k.noiseOctaves = octaves;
    k.noiseFrequency = 0.7f;
    k.noisePositionAmplitude = Point(10.0f, 10.0f);
    return k;
}

// A fresh renderable for each call keeps the runs independent. A timeline with one key frame does
// not complete, so the noise goes on through all 50 samples, up to 49 × 0.37 = 18.13 s.
std::vector<Point> noisePath(std::int32_t type) {
    Renderable r(Renderable::Type::Mesh);
    r.animations.push_back(timeline({{0.0, noisy(type)}}));
    r.startAnimation(0, 0.0, false);
    std::vector<Point> path;
    for (int i = 0; i < 50; ++i) {
        r.animate(i * 0.37);
        path.push_back(r.animationTransformable.getPosition());
    }
    return path;
}

TEST(AnimationNoise, RepeatsForAFixedSeedOnEveryThread) {
    const std::vector<Point> expected = noisePath(3);
    bool moved = false;
    // Without this check, paths made of zero points would pass the equality tests below.
    for (const Point& p : expected) moved = moved || !(p == Point());
    EXPECT_TRUE(moved) << "noise with an amplitude moves the pose";
    EXPECT_EQ(noisePath(3), expected) << "same seed, same path";

    // Boards animate on their own threads; each sample uses its own generator settings.
    std::vector<std::vector<Point>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run. Each thread
        // writes only its own, already allocated slot, so no lock is needed.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Switching between kinds 3 and 2 would expose generator settings shared between
                // threads. The last run uses kind 3, the one that is compared.
                results[t] = noisePath(round % 2 == 0 ? 3 : 2);
            }
            results[t] = noisePath(3);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const auto& r : results) EXPECT_EQ(r, expected) << "another thread's noise changed this one";
}

TEST(AnimationNoise, EachKindKeepsItsOwnType) {
    struct Case {
        std::int32_t kind;
        FastNoiseLite::NoiseType type;
    };
    const Case cases[] = {
        {0, FastNoiseLite::NoiseType_OpenSimplex2}, {1, FastNoiseLite::NoiseType_OpenSimplex2S},
        {2, FastNoiseLite::NoiseType_Cellular},     {3, FastNoiseLite::NoiseType_Perlin},
        {4, FastNoiseLite::NoiseType_ValueCubic},   {5, FastNoiseLite::NoiseType_Value},
        {-1, FastNoiseLite::NoiseType_OpenSimplex2}, {77, FastNoiseLite::NoiseType_OpenSimplex2},
    };
    for (const Case& c : cases) EXPECT_EQ(Orvek::AnimationNoise::noiseTypeFor(c.kind), c.type) << "kind " << c.kind;
    EXPECT_NE(noisePath(4), noisePath(5)) << "cubic value noise is not plain value noise";
    EXPECT_NE(noisePath(1), noisePath(0)) << "OpenSimplex2S is not OpenSimplex2";
    // Out-of-range kinds do not inherit whatever type another animation used last.
    noisePath(2);
    EXPECT_EQ(noisePath(77), noisePath(0));
}

TEST(AnimationNoise, NothingToAddAndExtremeSettings) {
    struct Case {
        const char* what;
        KeyFrame frame;
    };
    KeyFrame zeroOctaves = noisy(3, 0.0f);
    KeyFrame silent = noisy(3);
    silent.noisePositionAmplitude = Point();
    // An octave count of 1e38 does not fit an integer, and 1e38 × 12.5 is beyond the largest
    // float, about 3.4e38. The pose must still stay at zero.
    KeyFrame huge = noisy(0, 1e38f);
    huge.noiseFrequency = 1e38f;
    KeyFrame nan = noisy(0, std::nanf(""));
    for (const Case& c : {Case{"zero octaves add nothing", zeroOctaves}, Case{"zero amplitudes add nothing", silent},
                          Case{"coordinates too far out sample as 0", huge}, Case{"NaN octaves add nothing", nan}}) {
        Renderable r(Renderable::Type::Mesh);
        r.animations.push_back(timeline({{0.0, c.frame}}));
        r.startAnimation(0, 0.0, false);
        r.animate(12.5);
        EXPECT_EQ(r.animationTransformable.getPosition(), Point()) << c.what;
    }
    // A huge but sane octave count is limited rather than looped through.
    const Point many = Orvek::AnimationNoise::sample(noisy(3, 1e9f), 1.0);
    EXPECT_TRUE(std::isfinite(many.x) && std::isfinite(many.y));
}

}  // namespace
