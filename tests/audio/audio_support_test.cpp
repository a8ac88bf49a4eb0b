// The audio system's pure parts: positional panning, the path rule for script paths, and
// id counters that never hand out 0.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "audio/AudioSupport.hpp"
#include "audio/AudioSystem.hpp"

namespace {

using Options = Velmoradin::AudioSystem::SpatialOptions;

// Sets only the source position and switches spatial mode on. Every other field keeps its default,
// so a case that names no distances or rolloff tests the defaults too.
Options at(float x, float y) {
    Options options;
    options.enabled = true;
    options.x = x;
    options.y = y;
    return options;
}

// The expected gains work out as an attenuation times an equal-power pan. For 20 to the right, (40
// - 20) / (40 - 1) = 0.5128 is the attenuation and 20 / 40 = 0.5 the pan, so left is 0.5128 *
// sqrt(0.25) = 0.2564 and right 0.5128 * sqrt(0.75) = 0.4441. Rolloff is the exponent on the
// attenuation: at 2 it becomes 0.2630.
TEST(AudioPanning, GainsFollowDistanceAndHorizontalOffset) {
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Options options;
        float left;
        float right;
    };
    // Takes the options by value, so each row edits its own copy. The lambda passed in must take a
    // reference, or its edit would be lost.
    auto with = [](Options options, auto change) {
        change(options);
        return options;
    };
    const Case cases[] = {
        {"on the listener", at(0, 0), 0.7071068f, 0.7071068f},
        {"right of the listener", at(20, 0), 0.2564102f, 0.4441155f},
        {"left of the listener", at(-20, 0), 0.4441155f, 0.2564102f},
        {"below: attenuates, no pan", at(0, 20), 0.3626188f, 0.3626188f},
        {"beyond the range", at(50, 0), 0, 0},
        {"rolloff 2", with(at(20, 0), [](Options& o) { o.rolloff = 2; }), 0.1314924f, 0.2277516f},
        {"listener moved along", with(at(25, 3), [](Options& o) { o.listenerX = 5; o.listenerY = 3; }), 0.2564102f,
         0.4441155f},
        // Floors: minDistance 0 acts as 0.001, maxDistance then as 0.002.
        {"floored distances, inside", with(at(0.0005f, 0), [](Options& o) { o.minDistance = 0; o.maxDistance = 0; }),
         0.6123724f, 0.7905694f},
        {"floored distances, outside", with(at(0.003f, 0), [](Options& o) { o.minDistance = 0; o.maxDistance = 0; }), 0,
         0},
        {"rolloff 0 acts as 0.001", with(at(0, 20), [](Options& o) { o.rolloff = 0; }), 0.7066347f, 0.7066347f},
        // Extremes stay finite: overflowing offsets, distances that round together, huge rolloff.
        {"offset overflows the float range", with(at(3e38f, 0), [](Options& o) { o.listenerX = -3e38f; }), 0, 0},
        {"distances round together", with(at(1e15f, 0), [](Options& o) { o.minDistance = 1e15f; o.maxDistance = 1e15f; }),
         0, 1},
        {"huge rolloff", with(at(20, 0), [](Options& o) { o.rolloff = 1e38f; }), 0, 0},
        {"not a number", at(NaN, 0), 0, 0},
    };
    for (const Case& c : cases) {
        const auto gains = Velmoradin::AudioSystem::stereoGains(c.options);
        // A NaN gain fails here as well, because no comparison with NaN holds, so these checks
        // also prove that the extreme rows stay finite.
        EXPECT_NEAR(gains.left, c.left, 1e-6) << c.name;
        EXPECT_NEAR(gains.right, c.right, 1e-6) << c.name;
    }
}

TEST(AudioPaths, ScriptPathsNameOnlyTheVirtualTree) {
    struct Case {
        const char* path;
        bool accepted;
        const char* tree;
    };
    // Relative paths land under /rom, while absolute ones keep their own root.
    // "/rom/../etc/passwd" is refused although "/etc/passwd" alone is accepted: climbing out of a
    // root counts, not where the path would end up.
    const Case cases[] = {
        {"a.wav", true, "/rom/a.wav"},
        {"./sfx//a.wav", true, "/rom/sfx/a.wav"},
        {"/rom/a.wav", true, "/rom/a.wav"},
        {"/ram/shot.wav", true, "/ram/shot.wav"},
        {"/etc/passwd", true, "/etc/passwd"},  // a tree path: read from the mounts only, so not found
        {"../secret.wav", false, ""},
        {"sfx/../../secret.wav", false, ""},
        {"/rom/../etc/passwd", false, ""},
        {"..", false, ""},
    };
    for (const Case& c : cases) {
        std::string tree;
        EXPECT_EQ(Velmoradin::AudioSupport::treePath(c.path, tree), c.accepted) << c.path;
        // A refused path promises nothing about the output string, so it is compared for accepted
        // paths only.
        if (c.accepted) EXPECT_EQ(tree, c.tree) << c.path;
    }
}

// Starts two below the wrap-around to cover the end of the range: fffffffe, ffffffff, then 0, 1
// and 2 are passed over and 3 comes out. The counter is left one past the id it handed out.
TEST(AudioIds, CounterSkipsZeroAndIdsStillInUse) {
    std::set<std::uint32_t> live{1, 2};
    std::uint32_t next = 0xfffffffeu;
    const auto inUse = [&live](std::uint32_t id) { return live.contains(id); };
    EXPECT_EQ(Velmoradin::AudioSupport::takeId(next, inUse), 0xfffffffeu);
    EXPECT_EQ(Velmoradin::AudioSupport::takeId(next, inUse), 0xffffffffu);
    EXPECT_EQ(Velmoradin::AudioSupport::takeId(next, inUse), 3u) << "0 is the failure value; 1 and 2 still play";
    EXPECT_EQ(next, 4u);
}

}  // namespace
