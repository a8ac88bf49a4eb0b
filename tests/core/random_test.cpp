/*
 * Checks that Random stays inside its bounds and reproduces the standard engine and distributions
 * exactly. The repeatable tests seed Random and a local std::mt19937 alike and step them together,
 * so each call must also use up the same number of draws. Where a rare draw matters,
 * ScriptedEngine feeds chosen values straight into uniformInt or uniformFloat.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>

#include "core/Random.hpp"

using Utility::Random;

namespace {

constexpr std::int32_t IntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t IntMax = std::numeric_limits<std::int32_t>::max();

// Hands out a fixed list of draws, so the distributions can be checked step by step.
struct ScriptedEngine {
    using result_type = std::uint32_t;
    std::vector<std::uint32_t> draws;
    std::size_t next = 0;
    // at() throws once the list is used up, so a distribution that draws too often fails the test
    // instead of reading past the end. Afterwards next tells how many draws were taken.
    std::uint32_t operator()() { return draws.at(next++); }
};

}  // namespace

TEST(RandomTest, GetIntCoversClosedRange) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Random::getInt(5, 5), 5);
    std::set<std::int32_t> coin;
    std::set<std::int32_t> die;
    for (int i = 0; i < 2000; ++i) {
        coin.insert(Random::getInt(0, 1));
        const std::int32_t v = Random::getInt(-3, 3);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 3);
        die.insert(v);
    }
    EXPECT_EQ(coin, (std::set<std::int32_t>{0, 1}));
    // The chance of missing a given value is (6/7)^2000, below 10^-100, so the unseeded draws do
    // not make this test flaky.
    EXPECT_EQ(die.size(), 7u) << "every value from -3 to 3 should appear in 2000 draws";
}

TEST(RandomTest, WholeIntRangeIsOneDrawPlusMin) {
    Random::seed(7);
    std::mt19937 reference(7);
    bool negative = false;
    bool positive = false;
    for (int i = 0; i < 200; ++i) {
        const std::int32_t v = Random::getInt(IntMin, IntMax);
        // The range holds 2^32 values, a count that does not fit in 32 bits, so the raw draw is
        // used whole. Adding in unsigned arithmetic wraps without signed overflow: a draw of 0
        // gives IntMin, a draw of 2^31 gives 0.
        EXPECT_EQ(v, static_cast<std::int32_t>(static_cast<std::uint32_t>(IntMin) + reference()));
        negative |= v < 0;
        positive |= v > 0;
    }
    EXPECT_TRUE(negative && positive) << "values should spread over the whole 32-bit range";
}

TEST(RandomTest, EngineIsThePublishedMt19937) {
    // The published check value: the 10000th output of MT19937 seeded with 5489.
    Random::seed(5489);
    std::int32_t last = 0;
    for (int i = 0; i < 10000; ++i) last = Random::getInt(IntMin, IntMax);
    // Subtracting IntMin again undoes the shift and recovers the engine's raw output.
    EXPECT_EQ(static_cast<std::uint32_t>(last) - static_cast<std::uint32_t>(IntMin), 4123659995u);
}

TEST(RandomTest, SeedRepeatsTheStandardDistributions) {
    Random::seed(42);
    std::mt19937 reference(42);
    for (int i = 0; i < 2000; ++i) {
        // The int and float draws alternate on one engine, so the order must match on both sides;
        // one extra draw would shift all later values.
        std::uniform_int_distribution<std::int32_t> ints(-10, 1000);
        ASSERT_EQ(Random::getInt(-10, 1000), ints(reference)) << "draw " << i;
        std::uniform_real_distribution<float> floats(-2.5f, 7.0f);
        ASSERT_EQ(Random::getFloat(-2.5f, 7.0f), floats(reference)) << "draw " << i;
    }
    Random::seed(42);
    const std::int32_t first = Random::getInt(0, 1000000);
    Random::seed(42);
    EXPECT_EQ(Random::getInt(0, 1000000), first) << "seed restarts the sequence";
}

TEST(RandomTest, GetIntRejectsTheBiasedLowProducts) {
    // n = 3: the threshold is (2^32 - 3) mod 3 = 1, so a draw of 0 (product 0) is rejected.
    ScriptedEngine engine{{0u, 0x80000000u}};
    // The second draw is accepted: 0x80000000 × 3 = 0x180000000, whose upper 32 bits are 1, giving
    // 10 + 1 = 11.
    EXPECT_EQ(Random::uniformInt(engine, 10, 12), 11);
    EXPECT_EQ(engine.next, 2u);
}

TEST(RandomTest, GetIntWithBoundsReversedStaysBetweenThem) {
    for (int i = 0; i < 500; ++i) {
        const std::int32_t v = Random::getInt(3, -3);
        EXPECT_GE(v, -3);
        EXPECT_LE(v, 3);
    }
    EXPECT_EQ(Random::getInt(IntMax, IntMin) <= IntMax, true);  // neither crashes nor hangs
}

TEST(RandomTest, GetFloatStaysBelowMax) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(Random::getFloat(2.0f, 2.0f), 2.0f);
    for (int i = 0; i < 10000; ++i) {
        const float v = Random::getFloat(0.0f, 1.0f);
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
    // The largest draw converts to 2^32 as a float and is pulled back below 1.
    ScriptedEngine top{{0xFFFFFFFFu, 0u}};
    // 0.99999994f is the largest float below 1. The second scripted draw, 0, then yields exactly
    // the lower bound.
    EXPECT_EQ(Random::uniformFloat(top, 0.0f, 1.0f), 0.99999994f);
    EXPECT_EQ(Random::uniformFloat(top, 5.0f, 9.0f), 5.0f);
    // With reversed bounds the open end moves along with the second argument: 3 can occur, -1
    // cannot.
    const float reversed = Random::getFloat(3.0f, -1.0f);
    EXPECT_GT(reversed, -1.0f);
    EXPECT_LE(reversed, 3.0f);
}

TEST(RandomTest, GetAngleSpreadsAroundBase) {
    const Angle base(1.25);
    const Angle exact = Random::getAngle(base, 0.0f);
    EXPECT_EQ(exact.radians, 1.25);
    EXPECT_EQ(exact.valid, 1);
    for (int i = 0; i < 1000; ++i) {
        const double offset = Random::getAngle(base, 10.0f).radians - 1.25;
        // The spread is in degrees while radians are compared: 10° is about 0.1745. The small
        // margin covers rounding to float.
        EXPECT_LE(std::abs(offset), 10.0 / 57.29577951308232 + 1e-6);
    }
    // The offset in degrees is converted with the one factor and rounded to float.
    Random::seed(3);
    std::mt19937 reference(3);
    // Takes one draw from the reference engine, just as getAngle does from its own, so both see
    // the same first output after seed 3.
    const float degrees = Random::uniformFloat(reference, -30.0f, 30.0f);
    EXPECT_EQ(Random::getAngle(base, 30.0f).radians,
              1.25 + static_cast<double>(static_cast<float>(degrees / 57.29577951308232)));
}
