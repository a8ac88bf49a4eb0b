/*
 * Tests particle emitters from configuration to submission, without drawing anything. The
 * configuration cases feed bad values through validateConfig and look at the copy it returns, then
 * evaluate curves and gradients between their lower and upper keys. The emitter cases follow the
 * content version and the serials as calls such as start, burst, clear and animate change the
 * state, and read that state back through snapshot or a recording sink. The shape cases call
 * sampleShape with given draws, first with results worked out by hand, then with many random draws
 * checked against the bounds of each shape.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "renderables/ParticleEmitter.hpp"
#include "tests/renderables/RenderablesTestSupport.hpp"

namespace {

using Orvek::ParticleEmitter;
using Orvek::ParticleEmitterConfig;
using RenderablesTest::expectVec2;

constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

TEST(ParticleConfig, BadConfigurationsAreNormalised) {
    // One row of the table: set spoils a default configuration, and holds judges what validation
    // returns for it.
    struct Case {
        const char* what;
        std::function<void(ParticleEmitterConfig&)> set;
        std::function<bool(const ParticleEmitterConfig&)> holds;
    };
    using C = ParticleEmitterConfig;
    // Most rows change one field. The direction {3, 4} has length 5 and becomes (0.6, 0.8), while
    // 3e38 squared overflows a float, so a plain length would be infinite. Reversed ranges are
    // swapped, per axis for vectors. In colours a negative, infinite or NaN channel becomes 0 and
    // alpha stops at 1, but a red of 2 is kept. NaN may have its own fallback: a noise frequency
    // of 0 rises to 1e-6, whereas NaN gives 0.05.
    const Case cases[] = {
        {"zero direction points up", [](C& c) { c.direction = {0, 0}; },
         [](const C& c) { return c.direction == glm::vec2(0, -1); }},
        {"direction normalised", [](C& c) { c.direction = {3, 4}; },
         [](const C& c) { return std::fabs(c.direction.x - 0.6f) < 1e-6f && std::fabs(c.direction.y - 0.8f) < 1e-6f; }},
        {"huge finite direction still normalises", [](C& c) { c.direction = {3e38f, 0}; },
         [](const C& c) { return c.direction == glm::vec2(1, 0); }},
        {"NaN direction points up", [](C& c) { c.direction = {Nan, 1}; },
         [](const C& c) { return c.direction == glm::vec2(0, -1); }},
        {"lifetime floor", [](C& c) { c.lifetime = {0, 0}; },
         [](const C& c) { return c.lifetime == glm::vec2(0.0001f, 0.0001f); }},
        {"lifetime ordered", [](C& c) { c.lifetime = {5, 2}; }, [](const C& c) { return c.lifetime == glm::vec2(2, 5); }},
        {"NaN maximum takes the minimum", [](C& c) { c.lifetime = {3, Nan}; },
         [](const C& c) { return c.lifetime == glm::vec2(3, 3); }},
        {"speed floor 0", [](C& c) { c.speed = {-2, 4}; }, [](const C& c) { return c.speed == glm::vec2(0, 4); }},
        {"rotation has no floor", [](C& c) { c.initialRotation = {1, -1}; },
         [](const C& c) { return c.initialRotation == glm::vec2(-1, 1); }},
        {"cone above a turn", [](C& c) { c.coneAngle = 10; }, [](const C& c) { return c.coneAngle == Orvek::ParticleTwoPi; }},
        {"negative cone", [](C& c) { c.coneAngle = -1; }, [](const C& c) { return c.coneAngle == 0.0f; }},
        {"negative and infinite rate", [](C& c) { c.rate = -Inf; }, [](const C& c) { return c.rate == 0.0f; }},
        {"rate above the limit", [](C& c) { c.rate = 1e38f; }, [](const C& c) { return c.rate == Orvek::ParticleMaxRate; }},
        {"colour rule", [](C& c) { c.startColourMin = {2, -1, Nan, 3}; },
         [](const C& c) { return c.startColourMin == glm::vec4(2, 0, 0, 1); }},
        {"octaves low", [](C& c) { c.noiseOctaves = 0; }, [](const C& c) { return c.noiseOctaves == 1u; }},
        {"octaves high", [](C& c) { c.noiseOctaves = 7; }, [](const C& c) { return c.noiseOctaves == 4u; }},
        {"frequency floor", [](C& c) { c.noiseFrequency = 0; }, [](const C& c) { return c.noiseFrequency == 1e-6f; }},
        {"NaN frequency", [](C& c) { c.noiseFrequency = Nan; }, [](const C& c) { return c.noiseFrequency == 0.05f; }},
        {"shape type", [](C& c) { c.shape.type = 9; }, [](const C& c) { return c.shape.type == 0u; }},
        {"direction mode", [](C& c) { c.shape.direction = 7; }, [](const C& c) { return c.shape.direction == 0u; }},
        {"inner radius", [](C& c) { c.shape.innerRadius = 3; }, [](const C& c) { return c.shape.innerRadius == 1.0f; }},
        {"infinite arc", [](C& c) { c.shape.arc = Inf; }, [](const C& c) { return c.shape.arc == Orvek::ParticleTwoPi; }},
        {"negative arc", [](C& c) { c.shape.arc = -2; }, [](const C& c) { return c.shape.arc == 0.0f; }},
        {"size and jitter", [](C& c) { c.shape.size = {-1, Inf}; c.shape.positionJitter = {Nan, 2}; },
         [](const C& c) { return c.shape.size == glm::vec2(0, 0) && c.shape.positionJitter == glm::vec2(0, 2); }},
        {"velocity jitter swapped per axis", [](C& c) { c.velocityJitterMin = {5, 0}; c.velocityJitterMax = {1, Nan}; },
         [](const C& c) { return c.velocityJitterMin == glm::vec2(1, 0) && c.velocityJitterMax == glm::vec2(5, 0); }},
        {"curve counts", [](C& c) { c.drag.minCount = 0; c.drag.maxCount = 9; },
         [](const C& c) { return c.drag.minCount == 1u && c.drag.maxCount == 4u; }},
        {"curve keys sorted and clamped",
         [](C& c) { c.sizeOverLifetime.minKeys[0] = {0.8f, 1}; c.sizeOverLifetime.minKeys[1] = {1.5f, Nan}; },
         [](const C& c) {
             // The time 1.5 is clamped to 1, which keeps the keys in order, and the NaN value
             // becomes 1, not 0.
             return c.sizeOverLifetime.minKeys[0].time == 0.8f && c.sizeOverLifetime.minKeys[1].time == 1.0f &&
                    c.sizeOverLifetime.minKeys[1].value == 1.0f;
         }},
        {"gradient colours", [](C& c) { c.colourOverLifetime.maxKeys[0].colour = {-1, Inf, 0.5f, 2}; },
         [](const C& c) { return c.colourOverLifetime.maxKeys[0].colour == glm::vec4(0, 0, 0.5f, 1); }},
    };
    for (const Case& c : cases) {
        // A new configuration for each row keeps one bad value from affecting the next.
        ParticleEmitterConfig config;
        c.set(config);
        EXPECT_TRUE(c.holds(ParticleEmitter::validateConfig(config))) << c.what;
    }
    // Out of order keys are sorted as pairs. Sorting the times alone would leave value 1 at time
    // 0.2.
    ParticleEmitterConfig reordered;
    reordered.drag.minKeys[0] = {0.8f, 1};
    reordered.drag.minKeys[1] = {0.2f, 2};
    const ParticleEmitterConfig fixed = ParticleEmitter::validateConfig(reordered);
    EXPECT_EQ(fixed.drag.minKeys[0].time, 0.2f);
    EXPECT_EQ(fixed.drag.minKeys[0].value, 2.0f) << "keys move with their values";
}

// The first argument is the time along the curve and the second the blend from the lower curve to
// the upper. At time 0.5 the lower curve gives 2 and the upper 5, so a blend of 0.5 gives 3.5.
TEST(ParticleConfig, CurvesBlendBetweenLowerAndUpper) {
    Orvek::ParticleValue v;
    v.minKeys[0] = {0, 1};
    v.minKeys[1] = {1, 3};
    v.maxKeys[0] = {0, 5};
    v.maxKeys[1] = {1, 5};
    v.minCount = v.maxCount = 2;
    EXPECT_FLOAT_EQ(v.evaluate(0.5f, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(v.evaluate(0.5f, 1.0f), 5.0f);
    EXPECT_FLOAT_EQ(v.evaluate(0.5f, 0.5f), 3.5f);
    EXPECT_FLOAT_EQ(v.evaluate(-1.0f, 0.0f), 1.0f) << "t below 0 is 0";
    // A NaN blend counts as 0 and picks the lower curve.
    EXPECT_FLOAT_EQ(v.evaluate(0.5f, Nan), 2.0f);
    // The second key is still stored but no longer counted; with two keys the result at 0.9 would
    // be 2.8.
    v.minCount = 1;
    EXPECT_FLOAT_EQ(v.evaluate(0.9f, 0.0f), 1.0f) << "a single key holds everywhere";

    Orvek::ParticleGradient g = ParticleEmitterConfig::defaultGradient();
    // The blend of 1 below reads the upper keys alone, so time 0.5 lies halfway between the
    // untouched first key and this zero one.
    g.maxKeys[1].colour = glm::vec4(0.0f);
    RenderablesTest::expectColour(g.evaluate(0.5f, 1.0f), glm::vec4(0.5f));
}

TEST(ParticleEmitter, IdsVersionsAndRequests) {
    ParticleEmitter a(Orvek::ParticleChannel::World);
    ParticleEmitter b(Orvek::ParticleChannel::Overlay);
    // Ids are handed out in order of construction, so no other emitter may be created between
    // these two.
    EXPECT_EQ(b.emitterId, a.emitterId + 1);
    EXPECT_EQ(b.getConfig().channel, Orvek::ParticleChannel::Overlay);
    EXPECT_EQ(a.getContentVersion(), 1u);
    a.start();
    EXPECT_EQ(a.getContentVersion(), 2u);
    a.burst(0);
    EXPECT_EQ(a.getContentVersion(), 2u) << "a burst of nothing does nothing";
    a.burst(5);
    a.burst(7);
    a.clear();
    // A snapshot carries serials beside the data, so a reader can tell a new burst or clear from
    // one it has already handled. The two bursts raise the serial to 2, but their counts are not
    // added up to 12.
    const Orvek::ParticleEmitterSubmission s = a.snapshot(glm::mat4(1.0f));
    EXPECT_EQ(s.burstSerial, 2u);
    EXPECT_EQ(s.burstCount, 7u) << "only the latest burst is delivered";
    EXPECT_EQ(s.clearSerial, 1u);
    EXPECT_TRUE(s.running);
    a.burst(0xFFFFFFFFu);
    EXPECT_EQ(a.snapshot(glm::mat4(1.0f)).burstCount, Orvek::ParticleMaxBurst) << "held to the limit";
    // The version starts at 1 and has moved five times: start, three bursts that were not empty,
    // and clear. Taking snapshots does not move it.
    EXPECT_EQ(a.getContentVersion(), 6u);

    // The NaN sits in maxX alone, yet maxY drops from 1 to 0 as well: a bad frame is zeroed as a
    // whole. The second frame is kept.
    a.setFrames({{0, 0, Nan, 1}, {1, 2, 3, 4}}, Orvek::ParticleFrameMode::Random, 12);
    const auto visual = a.getVisualConfig();
    EXPECT_EQ(visual.frames[0].maxX, 0.0f);
    EXPECT_EQ(visual.frames[0].maxY, 0.0f) << "a frame with a NaN becomes a zero rectangle";
    EXPECT_EQ(visual.frames[1].maxY, 4.0f);
    EXPECT_EQ(visual.frameRate, 12u);
}

TEST(ParticleEmitter, VersionKeepsMovingWhileParticlesMayLive) {
    ParticleEmitter e(Orvek::ParticleChannel::World);
    ParticleEmitterConfig config;
    config.lifetime = {1, 2};
    e.setConfig(config);
    // Read after setConfig, so that animate is the one call between this value and the comparison.
    std::uint64_t v = e.getContentVersion();
    e.animate(3.0);
    EXPECT_EQ(e.getContentVersion(), v) << "an emitter that never ran stays still";
    e.start();
    // This sets the emitter's clock to 10 while it runs. With a longest lifetime of 2, particles
    // born by then can live until 12: the step to 11.5 still moves the version, the one to 12.5
    // does not.
    e.animate(10.0);
    e.stop();
    v = e.getContentVersion();
    e.animate(11.5);
    EXPECT_EQ(e.getContentVersion(), v + 1);
    e.animate(12.5);
    EXPECT_EQ(e.getContentVersion(), v + 1) << "past the longest lifetime";
}

// Stands in for the renderer and keeps submissions in order of arrival. The argument comes by
// value, so it can be moved into the list.
struct RecordingSink : Orvek::ParticleSubmissionSink {
    std::vector<Orvek::ParticleEmitterSubmission> received;
    void submitParticleEmitter(Orvek::ParticleEmitterSubmission submission) override {
        received.push_back(std::move(submission));
    }
};

TEST(ParticleEmitter, SubmitsTheWorldMatrixAndState) {
    ParticleEmitter e(Orvek::ParticleChannel::World);
    e.setPosition(10.0f, 20.0f);
    e.setTextureAsset("/rom/spark.png");
    RecordingSink sink;
    // Unlike an identity matrix, this parent makes the comparison fail if it is left out of the
    // product.
    const glm::mat4 parent = glm::mat4(2.0f);
    e.submitTo(sink, parent);
    ASSERT_EQ(sink.received.size(), 1u);
    const auto& s = sink.received[0];
    EXPECT_EQ(s.emitterId, e.emitterId);
    EXPECT_EQ(s.worldMatrix, parent * e.getTransform() * e.animationTransformable.getTransform());
    EXPECT_EQ(s.textureAsset, "/rom/spark.png");
    e.enabled = false;
    e.submitTo(sink, parent);
    EXPECT_EQ(sink.received.size(), 1u) << "a disabled emitter submits nothing";
}

TEST(ParticleShape, HandComputedBirths) {
    // The 4 by 2 rectangle is centred on (1, 1), so its top left corner is (-1, 0) and its outline
    // is 12 long. Half of that is 6: 4 along the top to (3, 0), then 2 down to (3, 2).
    Orvek::ParticleShapeConfig edge;
    edge.type = 3;
    edge.size = {4, 2};
    edge.offset = {1, 1};
    const auto corner = ParticleEmitter::sampleShape(edge, {0, -1}, 0.5f, 0.5f, 0.5f);
    expectVec2(corner.position, 3, 2, "a walk of 6 ends at the bottom right corner");

    Orvek::ParticleShapeConfig ring;
    ring.type = 5;
    ring.size = {2, 1};
    ring.direction = 1;
    // A draw of 0.25 is a quarter turn from the x axis towards positive y. The size holds radii
    // here, not full extents, so the birth lies at y = 1, and direction mode 1 points outward from
    // the centre.
    const auto down = ParticleEmitter::sampleShape(ring, {0, -1}, 0.25f, 0.0f, 0.5f);
    expectVec2(down.position, 0, 1);
    expectVec2(down.direction, 0, 1);
    ring.direction = 3;
    expectVec2(ParticleEmitter::sampleShape(ring, {0, -1}, 0.25f, 0, 0.5f).direction, 1, 0, "clockwise");

    Orvek::ParticleShapeConfig point;
    // Mode 1 needs a vector from the centre to the birth, which has no length for a point, so the
    // direction passed in is used instead.
    point.direction = 1;
    expectVec2(ParticleEmitter::sampleShape(point, {0.6f, 0.8f}, 0.3f, 0.5f, 0.5f).direction, 0.6f, 0.8f, "a point has no radial direction");
}

TEST(ParticleShape, ManyDrawsStayInsideEachShape) {
    // The fixed seed makes runs repeatable. C++ does not fix the order in which the three draws
    // are evaluated as arguments below, so the checks rely on bounds and not on exact positions.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f);  // out-of-range draws are clamped
    const glm::vec2 offset(5, -3);
    struct Case {
        std::uint32_t type;
        std::function<bool(glm::vec2)> inside;
    };
    const float w = 6, h = 4, tolerance = 1e-4f;
    // Predicates take positions relative to the shape's centre. Types 1 to 3 reach half of w and h
    // to each side, type 1 along the diagonal, where x / w equals y / h. Types 4 and 5 use w and h
    // as full radii.
    const Case cases[] = {
        {0, [&](glm::vec2 p) { return glm::length(p) < tolerance; }},
        {1, [&](glm::vec2 p) { return std::fabs(p.x / w - p.y / h) < tolerance && std::fabs(p.x) <= w / 2 + tolerance; }},
        {2, [&](glm::vec2 p) { return std::fabs(p.x) <= w / 2 + tolerance && std::fabs(p.y) <= h / 2 + tolerance; }},
        {3, [&](glm::vec2 p) {
             // On the outline one coordinate must sit at its half extent while the other stays
             // within its own; a corner meets both conditions.
             const bool onX = std::fabs(std::fabs(p.x) - w / 2) < tolerance && std::fabs(p.y) <= h / 2 + tolerance;
             const bool onY = std::fabs(std::fabs(p.y) - h / 2) < tolerance && std::fabs(p.x) <= w / 2 + tolerance;
             return onX || onY;
         }},
        {4, [&](glm::vec2 p) {
             // This is the squared distance in units of the radii, so the inner radius of 0.5
             // appears as 0.25.
             const float e = (p.x * p.x) / (w * w) + (p.y * p.y) / (h * h);
             return e <= 1.0f + tolerance && e >= 0.25f - tolerance;  // inner radius 0.5
         }},
        {5, [&](glm::vec2 p) { return std::fabs((p.x * p.x) / (w * w) + (p.y * p.y) / (h * h) - 1.0f) < 1e-3f; }},
    };
    for (const Case& c : cases) {
        Orvek::ParticleShapeConfig shape;
        shape.type = c.type;
        shape.size = {w, h};
        shape.offset = offset;
        shape.innerRadius = 0.5f;
        shape.direction = 1;
        // Counting the misses gives one failure per shape instead of up to 5000.
        int outside = 0;
        int badDirection = 0;
        for (int i = 0; i < 5000; ++i) {
            const auto birth = ParticleEmitter::sampleShape(shape, {0, -1}, unit(random), unit(random), unit(random));
            // Taking the offset away brings the birth back to the centred coordinates the
            // predicates expect.
            if (!c.inside(birth.position - offset)) ++outside;
            if (std::fabs(glm::length(birth.direction) - 1.0f) > 1e-4f) ++badDirection;
        }
        EXPECT_EQ(outside, 0) << "births outside shape " << c.type;
        EXPECT_EQ(badDirection, 0) << "directions not of unit length for shape " << c.type;
    }
}

}  // namespace
