// A window's camera without a GPU: eased moves and zooms over time, animations with their
// end callbacks, the noise shake against a sample-by-sample reference, the projection and
// viewport conversions of an 800x600 window, and the shake's generator kept per camera.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "compositor/Camera.hpp"
#include "compositor/RenderSize.hpp"
#include "renderables/AnimationNoise.hpp"

using Game::Camera;
using Orvek::Animation;

namespace {

// Stands in for a coordinate, an octave count and a scale factor below. Since NaN compares unequal
// even to itself, the tests check for the finite result it must lead to, never for NaN.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// The tolerance is absolute and applies to each axis, and a NaN in either coordinate fails the
// check. Pixel comparisons pass 1e-3 instead, because neighbouring floats near 800 are already
// about 6e-5 apart, more than the default allows.
void expectPoint(const Point& actual, const Point& expected, const std::string& what, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

// An 800x600 window's camera, as the compositor makes it: 8 by 6 world units.
Camera windowCamera() {
    Camera camera;
    camera.initialize(8.0f, 6.0f);
    return camera;
}

// Only the channel mask is set, so each test fills in just the fields its channels use. Channels
// are bits and can be joined with |.
Animation::KeyFrame keyAt(std::uint16_t channels) {
    Animation::KeyFrame key;
    key.channels = channels;
    return key;
}

// The fractal noise a shake samples, built from single octaves: the coordinates scaled
// by the frequency, skewed for the simplex types, then octaves of halving weight at
// doubling coordinates with seeds counting up from the key's, normalised to about ±1.
float referenceNoise(FastNoiseLite::NoiseType type, int seed, float frequency, int octaves, float x, float y) {
    FastNoiseLite single;
    single.SetNoiseType(type);
    // The frequency goes in a second time here, as referenceShake has already multiplied its
    // coordinates by it. With 1.3, a scaled time of 2.865 becomes 3.7245 in the caller and about
    // 4.842 here.
    x *= frequency;
    y *= frequency;
    // GenNoiseSingle expects simplex coordinates that are already skewed. Skewing once before the
    // loop is enough: the skew is linear, so doubling a skewed point equals skewing the doubled
    // point.
    if (type == FastNoiseLite::NoiseType_OpenSimplex2 || type == FastNoiseLite::NoiseType_OpenSimplex2S) {
        const float skew = (x + y) * 0.3660254f;
        x += skew;
        y += skew;
    }
    float total = 0.0f;
    for (int i = 0; i < octaves; ++i) total += std::pow(0.5f, static_cast<float>(i));
    // Three octaves give a total of 1.75, so the weights are 0.571, 0.286 and 0.143 and add up to
    // 1. With no octaves the total is 0; the condition avoids that division, and the sum stays 0.
    float weight = octaves > 1 ? 1.0f / total : 1.0f;
    float sum = 0.0f;
    for (int i = 0; i < octaves; ++i) {
        sum += single.GenNoiseSingle(seed + i, x, y) * weight;
        weight *= 0.5f;
        x *= 2.0f;
        y *= 2.0f;
    }
    return sum;
}

// The expected offset before amplitudes. Each axis reads its own line through the same noise, x
// along the first coordinate and y along the second, with the other held at 0. At time 0 both read
// the origin and are equal.
Point referenceShake(FastNoiseLite::NoiseType type, const Animation::KeyFrame& key, double time) {
    // The cast drops the fraction, so 3.6 gives 3 octaves rather than 4.
    const int octaves = static_cast<int>(key.noiseOctaves);
    const float f = key.noiseFrequency;
    const float x = static_cast<float>(static_cast<double>(key.noiseTimeScale.x) * time) * f;
    const float y = static_cast<float>(static_cast<double>(key.noiseTimeScale.y) * time) * f;
    return Point(referenceNoise(type, key.noiseSeed, f, octaves, x, 0.0f),
                 referenceNoise(type, key.noiseSeed, f, octaves, 0.0f, y));
}

// The position amplitudes differ per axis, so swapped axes would show up in the comparisons. Tests
// of other effects start from this key and overwrite single fields.
Animation::KeyFrame shakeKey(std::int32_t kind) {
    Animation::KeyFrame key = keyAt(Animation::Noise);
    key.noiseType = kind;
    key.noiseSeed = 42;
    key.noiseTimeScale = Point(1.5f, 0.75f);
    key.noiseOctaves = 3.6f;  // three octaves
    key.noiseFrequency = 1.3f;
    key.noisePositionAmplitude = Point(2.0f, 3.0f);
    return key;
}

// A camera driven by one animation holding `key` (a single key frame is applied as is).
Camera shakingCamera(const Animation::KeyFrame& key) {
    Camera camera = windowCamera();
    Animation animation;
    animation.insert(0.0, key);
    // Starting at 0 makes the time since the start equal to the time given to update, so tests can
    // pass the same value to referenceShake.
    camera.startAnimation(camera.addAnimation(animation), 0.0);
    return camera;
}

}  // namespace

TEST(Camera, DefaultsAndTheFrameOfAnEightHundredBySixHundredWindow) {
    const Camera fresh;
    EXPECT_EQ(fresh.frame, Point(1920, 1080));
    EXPECT_EQ(fresh.activeAnimation, -1);
    // The projection stays the identity until initialize, even though the frame already has a
    // size.
    EXPECT_EQ(fresh.projection, glm::mat4(1.0f));

    const Camera camera = windowCamera();
    EXPECT_EQ(camera.position, Point(0, 0));
    EXPECT_EQ(camera.frame, Point(8, 6));
    // The projection maps half a frame to 1, so the factors are 2 / 8 and 2 / 6.
    EXPECT_FLOAT_EQ(camera.projection[0][0], 0.25f);
    EXPECT_FLOAT_EQ(camera.projection[1][1], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(camera.projection[2][2], -1.0f);
    EXPECT_FLOAT_EQ(camera.projection[3][3], 1.0f);

    struct Case {
        Point screen;
        Point world;
    };
    const std::vector<Case> cases = {
        {{400, 300}, {0, 0}},    // the viewport centre is the camera's position
        {{0, 0}, {-4, -3}},      // top left
        {{800, 600}, {4, 3}},    // bottom right: world y grows downwards
        {{600, 150}, {2, -1.5f}},
    };
    for (const Case& c : cases) {
        // For the last case, pixel (600, 150) lies 0.75 across and 0.25 down; less the centre's
        // 0.5 and times the 8 by 6 frame, that gives (2, -1.5). Checking both directions shows
        // that they are inverses.
        expectPoint(camera.screenToWorld(c.screen, 800, 600), c.world, "screen to world " + c.screen.toString());
        expectPoint(camera.worldToScreen(c.world, 800, 600), c.screen, "world to screen " + c.world.toString(), 1e-3f);
        // The projection puts the same world point at the same pixel.
        const glm::vec4 ndc = camera.projection * glm::vec4(c.world.x - camera.position.x, c.world.y - camera.position.y, 0, 1);
        // Turns the -1 to 1 range into pixels. World (2, -1.5) projects to (0.5, -0.5), which
        // becomes 1.5 / 2 * 800 = 600 and 0.5 / 2 * 600 = 150.
        expectPoint(Point((ndc.x + 1) / 2 * 800, (ndc.y + 1) / 2 * 600), c.screen, "projected " + c.world.toString(), 1e-3f);
    }
}

TEST(Camera, MovesEaseInAndOutAndEndExactlyOnTheTarget) {
    Camera camera = windowCamera();
    camera.move(0.0, Point(10, -4), 2.0f);
    EXPECT_EQ(camera.position, Point(0, 0)) << "a starter changes only the tween";
    struct Step {
        double time;
        Point position;
        const char* why;
    };
    // The expected values fit a quadratic ease: with p as the share of time gone, 2p² up to the
    // middle and 1 - 2(1 - p)² after it. At 0.5 of 2 seconds p is 0.25, so the camera has covered
    // 0.125 of (10, -4).
    const std::vector<Step> steps = {
        {0.0, {0, 0}, "at the start"},
        {0.5, {1.25f, -0.5f}, "a quarter of the time: 12.5 % of the way"},
        {1.0, {5, -2}, "halfway in time is halfway on the way"},
        {1.5, {8.75f, -3.5f}, "a quarter still to go: 87.5 % of the way"},
        {2.0, {10, -4}, "at the target time"},
        {7.0, {10, -4}, "a late pass shows the target, without overshoot"},
        {7.5, {10, -4}, "and the tween is idle from then on"},
    };
    for (const Step& s : steps) {
        camera.update(s.time);
        expectPoint(camera.position, s.position, s.why);
        EXPECT_EQ(camera.frame, Point(8, 6)) << s.why;
        EXPECT_EQ(camera.rotation.radians, 0.0) << s.why;
    }
    EXPECT_FALSE(camera.positionTween.running());
    EXPECT_EQ(camera.position, Point(10, -4)) << "exactly the target";
}

TEST(Camera, ANewMoveContinuesFromTheEasedPositionAndShortDurationsTakeEffectAtTheNextUpdate) {
    Camera camera = windowCamera();
    camera.move(0.0, Point(10, 0), 2.0f);
    camera.update(1.0);
    expectPoint(camera.position, Point(5, 0), "halfway");
    // Issued halfway through the first move, so it must start from (5, 0). Its target keeps x at
    // 5, so a start from either end of the old move would show as a jump in x.
    camera.move(1.0, Point(5, 8), 1.0f);
    camera.update(1.0);
    expectPoint(camera.position, Point(5, 0), "the new move starts where the old one was, not at either end");
    camera.update(1.5);
    expectPoint(camera.position, Point(5, 4), "halfway through the new move");

    camera.move(2.0, Point(-3, -3), 0.0f);
    EXPECT_EQ(camera.position, Point(5, 4)) << "duration 0 waits for the next update";
    camera.update(2.0);
    EXPECT_EQ(camera.position, Point(-3, -3));

    // A negative duration puts the target time before the start, so the first update already
    // counts as late.
    camera.move(3.0, Point(6, 6), -1.0f);
    camera.update(3.0);
    EXPECT_EQ(camera.position, Point(6, 6)) << "a negative duration reaches the target at the first update";
}

TEST(Camera, ZoomsScaleAndSizeTheFrame) {
    struct Case {
        Point factor;
        Point halfway;
        Point end;
        const char* why;
    };
    // Factors multiply the frame, not the magnification: 2 turns 19.2 into 38.4 and shows more of
    // the world. Halfway in time is halfway in size, 19.2 + 19.2 / 2 = 28.8.
    const std::vector<Case> cases = {
        {{2, 2}, {28.8f, 16.2f}, {38.4f, 21.6f}, "factor 2 zooms out"},
        {{0.5f, 0.5f}, {14.4f, 8.1f}, {9.6f, 5.4f}, "factor 0.5 zooms in"},
        {{1, 3}, {19.2f, 21.6f}, {19.2f, 32.4f}, "factors apply per axis"},
    };
    for (const Case& c : cases) {
        Camera camera;
        camera.initialize(19.2f, 10.8f);
        camera.scale(10.0, c.factor, 1.0f);
        camera.update(10.5);
        expectPoint(camera.frame, c.halfway, c.why, 1e-4f);
        EXPECT_FLOAT_EQ(camera.projection[0][0], 2.0f / camera.frame.x) << c.why;
        // The zoom ends at 11.0, so this update is late and must not overshoot.
        camera.update(11.25);
        expectPoint(camera.frame, c.end, c.why, 1e-4f);
        EXPECT_EQ(camera.position, Point(0, 0)) << c.why;
    }

    Camera camera = windowCamera();
    camera.scale(0.0, Point(2, 2), 1.0f);
    camera.update(0.5);
    // The running zoom goes from 8 by 6 to 16 by 12 and stands at 12 by 9 here. The new tween has
    // to take that as its start, or the view would jump.
    camera.size(0.5, Point(4, 4), 1.0f);
    camera.update(0.5);
    expectPoint(camera.frame, Point(12, 9), "a new size starts from the eased frame");
    camera.update(1.5);
    expectPoint(camera.frame, Point(4, 4), "and ends on the size given");
    // The factors apply to the 4 by 4 the last tween ended on, not to the initial 8 by 6, which
    // gives 2 by 8.
    camera.scale(2.0, Point(0.5f, 2), 0.0f);
    camera.update(2.0);
    EXPECT_EQ(camera.frame, Point(2, 8)) << "scale is relative to the frame tween's value";
}

TEST(Camera, NotANumberBecomesTheOrigin) {
    Camera camera = windowCamera();
    // Moves away from the origin first, so a NaN target that was merely ignored would leave (3, 3)
    // and fail the check.
    camera.move(0.0, Point(3, 3), 0.0f);
    camera.update(0.0);
    Point bad;
    bad.x = NaN;
    camera.move(1.0, bad, 0.0f);
    camera.update(1.0);
    EXPECT_EQ(camera.position, Point(0, 0)) << "a NaN target is (0, 0)";

    camera.move(2.0, Point(5, 5), 1.0f);
    camera.update(2.5);
    // With a NaN start time no later time can count as past the end. The tween therefore stays
    // running and yields the origin at each update, until a move with a real time replaces it.
    camera.move(std::numeric_limits<double>::quiet_NaN(), Point(9, 9), 1.0f);
    for (double t : {3.0, 10.0, 100.0}) {
        camera.update(t);
        EXPECT_EQ(camera.position, Point(0, 0)) << "a tween without a time yields (0, 0) at " << t;
        EXPECT_TRUE(camera.positionTween.running());
    }
    camera.move(101.0, Point(1, 2), 0.0f);
    camera.update(101.0);
    EXPECT_EQ(camera.position, Point(1, 2)) << "until it is replaced";
}

TEST(Camera, AnimationsOffsetTheTweensAndCallTheirEndOnce) {
    Camera camera = windowCamera();
    camera.move(0.0, Point(1, 1), 0.0f);
    Animation animation;
    Animation::KeyFrame first = keyAt(Animation::Position | Animation::Scale | Animation::Rotation);
    // Scale multiplies the tweened frame, so the first key needs 1 to begin at 8 by 6.
    first.scale = Point(1, 1);
    Animation::KeyFrame last = first;
    last.position = Point(2, -2);
    last.scale = Point(2, 0.5f);
    last.rotation = Angle(0.5);
    animation.insert(0.0, first);
    animation.insert(1.0, last);
    std::vector<double> ends;
    // The callback gets the time on the clock passed to update, 11.0 here, not the 1.0 elapsed
    // since the start. It writes to a local vector by reference, so the camera must not be updated
    // after that vector is gone.
    animation.complete = [&ends](const double& t) { ends.push_back(t); };
    const std::int32_t index = camera.addAnimation(animation);
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(camera.startAnimation(1, 0.0)) << "no animation 1";
    EXPECT_EQ(camera.activeAnimation, -1);
    ASSERT_TRUE(camera.startAnimation(index, 10.0));

    struct Step {
        double time;
        Point position;
        Point frame;
        double rotation;
        std::size_t ends;
    };
    // Each result is the tween value combined with the animation: position is added, scale
    // multiplied. At 10.5 the animation stands at (1, -1) and (1.5, 0.75), which gives (1, 1) +
    // (1, -1) = (2, 0) and a frame of 12 by 4.5.
    const std::vector<Step> steps = {
        {10.0, {1, 1}, {8, 6}, 0.0, 0},
        {10.5, {2, 0}, {12, 4.5f}, 0.25, 0},
        {10.5, {2, 0}, {12, 4.5f}, 0.25, 0},  // the same time again: nothing accumulates
        {11.0, {3, -1}, {16, 3}, 0.5, 1},
        {12.0, {3, -1}, {16, 3}, 0.5, 1},  // the last key frame holds; the end is called once
    };
    for (const Step& s : steps) {
        camera.update(s.time);
        const std::string at = "at " + std::to_string(s.time);
        expectPoint(camera.position, s.position, at);
        expectPoint(camera.frame, s.frame, at);
        EXPECT_NEAR(camera.rotation.radians, s.rotation, 1e-6) << at;
        EXPECT_EQ(ends.size(), s.ends) << at;
    }
    EXPECT_EQ(ends.front(), 11.0);
    const float c = std::cos(0.5f), sn = std::sin(0.5f);
    // The frame is 16 by 3 by now, so the half sizes are 8 and 1.5. glm indexes by column, then
    // row: [0][1] is what world x adds to screen y, and so it is divided by the half height.
    EXPECT_FLOAT_EQ(camera.projection[0][0], c / 8.0f) << "the projection turns by the rotation";
    EXPECT_FLOAT_EQ(camera.projection[0][1], sn / 1.5f);
    EXPECT_FLOAT_EQ(camera.projection[1][0], -sn / 8.0f);
    expectPoint(camera.screenToWorld(Point(400, 300), 800, 600), Point(3, -1), "the centre, whatever the rotation");
    // Half the frame from the centre: 3 - 8 = -5 and -1 - 1.5 = -2.5.
    expectPoint(camera.screenToWorld(Point(0, 0), 800, 600), Point(-5, -2.5f), "the corner ignores the rotation");

    // Index -1 stops the animation and counts as success, unlike an unknown index. The offsets
    // were never written into the tweens, so the next update returns to the plain tween values.
    ASSERT_TRUE(camera.startAnimation(-1, 12.0));
    camera.update(12.5);
    EXPECT_EQ(camera.position, Point(1, 1)) << "stopped: the tween values alone";
    EXPECT_EQ(camera.frame, Point(8, 6));
    EXPECT_EQ(camera.rotation.radians, 0.0);
    EXPECT_EQ(camera.projection[0][1], 0.0f);
    EXPECT_EQ(ends.size(), 1u) << "stopping calls no end";

    camera.activeAnimation = 7;  // never set so by the camera itself; ignored if it happens
    camera.update(13.0);
    EXPECT_EQ(camera.position, Point(1, 1));
}

TEST(Camera, LoopingAnimationsEndAtEachPassAndSingleFramesNever) {
    Camera camera = windowCamera();
    Animation looping;
    looping.insert(0.0, keyAt(Animation::Position));
    looping.insert(1.0, keyAt(Animation::Position));
    looping.loop = true;
    int loops = 0;
    looping.complete = [&loops](const double&) { ++loops; };
    Animation single;
    single.insert(0.5, keyAt(Animation::Position));
    int singles = 0;
    single.complete = [&singles](const double&) { ++singles; };
    const std::int32_t loopIndex = camera.addAnimation(looping);
    const std::int32_t singleIndex = camera.addAnimation(single);

    camera.startAnimation(loopIndex, 0.0);
    for (double t : {0.5, 1.0, 1.5, 2.0, 2.2, 3.0}) camera.update(t);
    EXPECT_EQ(loops, 3) << "ends at 1.0, 2.0 and 3.0";

    // A copy is a full snapshot: the copied callback counts too.
    Camera copy = camera;
    // The copied callback still refers to the same counter, so the pass ending at 4.0 in the copy
    // raises it to 4. The original camera is not updated to that time.
    copy.update(4.0);
    EXPECT_EQ(loops, 4);

    camera.startAnimation(singleIndex, 5.0);
    for (double t : {5.0, 6.0, 60.0}) camera.update(t);
    EXPECT_EQ(singles, 0) << "a single key frame is applied at every update and never ends";
}

TEST(Camera, ShakeFollowsTheNoiseOfTheKeyFrame) {
    struct Case {
        std::int32_t kind;
        FastNoiseLite::NoiseType type;
    };
    // Kind 1 is left out because it has no noise type of its own; the generator test below covers
    // it.
    const std::vector<Case> cases = {
        {0, FastNoiseLite::NoiseType_OpenSimplex2},
        {2, FastNoiseLite::NoiseType_Cellular},
        {3, FastNoiseLite::NoiseType_Perlin},
        {4, FastNoiseLite::NoiseType_Value},  // not the cubic kind
        {5, FastNoiseLite::NoiseType_Value},
    };
    for (const Case& c : cases) {
        const Animation::KeyFrame key = shakeKey(c.kind);
        Camera camera = shakingCamera(key);
        Camera twin = shakingCamera(key);
        bool moved = false;
        // The repeated 4.2 checks that a shake depends on the time alone and does not build up
        // from one update to the next.
        for (double t : {0.37, 1.91, 4.2, 4.2}) {
            const std::string at = "kind " + std::to_string(c.kind) + " at " + std::to_string(t);
            camera.update(t);
            twin.update(t);
            const Point n = referenceShake(c.type, key, t);
            expectPoint(camera.position, Point(2.0f * n.x, 3.0f * n.y), at);
            EXPECT_EQ(camera.position, twin.position) << "equal settings shake alike, " << at;
            EXPECT_EQ(camera.frame, Point(8, 6)) << at;
            moved = moved || camera.position != Point(0, 0);
        }
        EXPECT_TRUE(moved) << "kind " << c.kind << " shook";
    }

    // Scale and rotation amplitudes use the same sample.
    Animation::KeyFrame key = shakeKey(3);
    key.noisePositionAmplitude = Point();
    key.noiseScaleAmplitude = Point(0.5f, 0.25f);
    key.noiseRotationAmplitude = 0.2f;
    Camera camera = shakingCamera(key);
    camera.update(1.91);
    const Point n = referenceShake(FastNoiseLite::NoiseType_Perlin, key, 1.91);
    // With a sample of 0 the rotation check below would pass even if nothing shook.
    ASSERT_NE(n.x, 0.0f);
    EXPECT_EQ(camera.position, Point(0, 0));
    expectPoint(camera.frame, Point((1 + 0.5f * n.x) * 8, (1 + 0.25f * n.y) * 6), "scale shake");
    EXPECT_NEAR(camera.rotation.radians, n.x * 0.2f, 1e-6);
}

TEST(Camera, ShakesThatMoveNothing) {
    struct Case {
        float octaves;
        Point amplitude;
        const char* why;
    };
    // Amplitudes count by their sum: (1, -1) is nonzero on both axes yet moves nothing, while the
    // usual (2, 3) does. The previous test requires a nonzero sample for this noise at 1.91, so
    // standing still comes from the field changed here.
    const std::vector<Case> cases = {
        {0.0f, {2, 3}, "no octave"},
        {-5.0f, {2, 3}, "a negative octave count"},
        {NaN, {2, 3}, "an octave count that is not a number"},
        {3.0f, {1, -1}, "amplitudes that sum to 0"},
        {3.0f, {-1, -1}, "negative amplitudes"},
    };
    for (const Case& c : cases) {
        Animation::KeyFrame key = shakeKey(3);
        key.noiseOctaves = c.octaves;
        key.noisePositionAmplitude = c.amplitude;
        Camera camera = shakingCamera(key);
        camera.update(1.91);
        EXPECT_EQ(camera.position, Point(0, 0)) << c.why;
    }

    // An absurd octave count costs a bounded time and gives what the deepest octaves a
    // float can hold give.
    Animation::KeyFrame deep = shakeKey(3);
    deep.noiseOctaves = 1e9f;
    Animation::KeyFrame bounded = deep;
    bounded.noiseOctaves = static_cast<float>(Orvek::AnimationNoise::MaxOctaves);
    Camera a = shakingCamera(deep);
    Camera b = shakingCamera(bounded);
    a.update(1.91);
    b.update(1.91);
    EXPECT_EQ(a.position, b.position);
}

// Each camera configures a generator of its own: a noise kind without a mapping keeps the
// type of this camera's previous shake, whatever other cameras or board threads do.
TEST(Camera, EachCameraShakesWithItsOwnGenerator) {
    const Animation::KeyFrame perlin = shakeKey(3);
    const Animation::KeyFrame unmapped = shakeKey(1);

    Camera first = windowCamera();
    Animation perlinAnimation, unmappedAnimation;
    perlinAnimation.insert(0.0, perlin);
    unmappedAnimation.insert(0.0, unmapped);
    const std::int32_t perlinIndex = first.addAnimation(perlinAnimation);
    const std::int32_t unmappedIndex = first.addAnimation(unmappedAnimation);
    first.startAnimation(perlinIndex, 0.0);
    // This update has to come before the switch, because sampling the Perlin key is what sets the
    // type that the unmapped kind then keeps.
    first.update(0.37);
    first.startAnimation(unmappedIndex, 0.0);
    first.update(1.91);
    const Point kept = referenceShake(FastNoiseLite::NoiseType_Perlin, unmapped, 1.91);
    const Point simplex = referenceShake(FastNoiseLite::NoiseType_OpenSimplex2, unmapped, 1.91);
    ASSERT_GT(std::fabs(kept.x - simplex.x), 1e-3f) << "the two noises must tell the generators apart";
    expectPoint(first.position, Point(2 * kept.x, 3 * kept.y), "the unmapped kind keeps this camera's Perlin");

    Camera second = shakingCamera(unmapped);
    second.update(1.91);
    expectPoint(second.position, Point(2 * simplex.x, 3 * simplex.y), "a fresh camera keeps its first type");

    // Board threads sampling renderable noise meanwhile change nothing for a camera.
    std::vector<Point> alone;
    {
        // Records the undisturbed path first, with the same key and times as the run beside the
        // threads.
        Camera camera = shakingCamera(perlin);
        for (int i = 0; i < 2000; ++i) {
            camera.update(i * 0.013);
            alone.push_back(camera.position);
        }
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> boards;
    for (int b = 0; b < 2; ++b) {
        // b is captured by value because the loop changes it while the threads run. done is shared
        // by reference, so the threads must be joined before it goes out of scope.
        boards.emplace_back([&done, b] {
            Animation::KeyFrame other = shakeKey(b == 0 ? 0 : 5);
            // Kind, seed and frequency all differ from the camera's key, so a generator shared
            // between them would change the camera's positions.
            other.noiseSeed = 7 + b;
            other.noiseFrequency = 0.1f;
            for (double t = 0; !done.load(); t += 0.01) (void)Orvek::AnimationNoise::sample(other, t);
        });
    }
    Camera camera = shakingCamera(perlin);
    std::size_t differing = 0;
    for (int i = 0; i < 2000; ++i) {
        camera.update(i * 0.013);
        // Compared without a tolerance, as equal inputs must give equal results. Differences are
        // only counted here and checked after the join, since leaving the test with a joinable
        // thread would terminate the program.
        if (camera.position != alone[static_cast<std::size_t>(i)]) ++differing;
    }
    // Must come before the joins, because the threads loop until they see it.
    done = true;
    for (std::thread& t : boards) t.join();
    EXPECT_EQ(differing, 0u);
}

// A resized viewport scales every key of the frame alike: a zoom in progress keeps going
// towards its target at the new scale, and nonsense factors change nothing.
TEST(Camera, FollowingTheViewportScalesTheFrameAndARunningZoom) {
    Camera camera = windowCamera();
    camera.size(0.0, Point(4.0f, 3.0f), 1.0f);
    camera.update(0.5);
    expectPoint(camera.frame, Point(6.0f, 4.5f), "halfway through the zoom");
    // Factors for a viewport growing from 800x600 to 1000x700. The frame of 6 by 4.5 becomes 7.5
    // by 5.25 without an update, and the zoom's target of 4 by 3 becomes 5 by 3.5.
    Velmoradin::followRenderSize(camera, Point(1.25f, 700.0f / 600.0f));
    expectPoint(camera.frame, Point(7.5f, 5.25f), "the frame in force follows at once");
    EXPECT_FLOAT_EQ(camera.projection[0][0] / camera.projection[1][1], 5.25f / 7.5f) << "and the projection with it";
    camera.update(2.0);
    expectPoint(camera.frame, Point(5.0f, 3.5f), "the zoom ends on its target at the new scale");
    // One bad axis rejects the whole factor: (-1, 2) must leave the height at 3.5 instead of
    // doubling it to 7.
    for (const Point factor : {Point(0.0f, 1.0f), Point(-1.0f, 2.0f), Point(NaN, 1.0f)}) {
        Velmoradin::followRenderSize(camera, factor);
        camera.update(3.0);
        expectPoint(camera.frame, Point(5.0f, 3.5f), "no change for " + factor.toString());
    }
}
