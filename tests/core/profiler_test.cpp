/*
 * Exercises the process-wide Profiler, which collects counters from ProfileScope or record and
 * levels from setGauge, but only while enabled. Tests switch it on, feed it and compare the sorted
 * lists in a snapshot. Because all tests share the one instance, the fixture turns it off and
 * empties it around each of them.
 */
#include <gtest/gtest.h>

#include "core/Profiler.hpp"

using Orvek::ProfileScope;
using Orvek::Profiler;

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Profiler::instance().setEnabled(false);
        Profiler::instance().reset();
    }
    // Runs even after a failed ASSERT, so a test that stops early cannot leave profiling on for
    // later suites in the process.
    void TearDown() override {
        Profiler::instance().setEnabled(false);
        Profiler::instance().reset();
    }
};

TEST_F(ProfilerTest, OffRecordsNothing) {
    { ProfileScope scope("a", "x"); }
    Profiler::instance().setGauge("q", 3);
    const auto snapshot = Profiler::instance().snapshot();
    EXPECT_FALSE(snapshot.enabled);
    EXPECT_TRUE(snapshot.counters.empty());
    EXPECT_TRUE(snapshot.gauges.empty());
    EXPECT_GE(snapshot.elapsed, 0);
}

TEST_F(ProfilerTest, ScopeMustBeOnAtBothEnds) {
    {
        // The scope ends at the closing brace, after the switch has changed. This one starts while
        // off and ends while on; the next does the reverse, and neither may leave a counter.
        ProfileScope scope("a", "opened-off");
        Profiler::instance().setEnabled(true);
    }
    {
        ProfileScope scope("a", "closed-off");
        Profiler::instance().setEnabled(false);
    }
    EXPECT_TRUE(Profiler::instance().snapshot().counters.empty());
    Profiler::instance().setEnabled(true);
    { ProfileScope scope("a", "short"); }
    const auto counters = Profiler::instance().snapshot().counters;
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0].calls, 1u);
    EXPECT_LE(counters[0].total, 1000u);
}

TEST_F(ProfilerTest, CountersSortByScopeThenTotalDescending) {
    auto& profiler = Profiler::instance();
    profiler.setEnabled(true);
    profiler.record("b", "x", 100);
    profiler.record("a", "small", 5);
    profiler.record("a", "big", 50);
    profiler.record("a", "big", 20);
    // The separator character keeps pairs such as ("ab", "c") and ("a", "bc") from sharing a key.
    EXPECT_EQ(Profiler::counterKey("a", "x"), std::string("a\x1fx"));
    const auto counters = profiler.snapshot().counters;
    ASSERT_EQ(counters.size(), 3u);
    // Scope takes precedence over total, so "a" precedes "b" despite b's 100. The two "big"
    // records merge into one counter: 50 + 20 = 70, with max 50 and last 20.
    EXPECT_EQ(counters[0].scope, "a");
    EXPECT_EQ(counters[0].name, "big");
    EXPECT_EQ(counters[0].calls, 2u);
    EXPECT_EQ(counters[0].total, 70u);
    EXPECT_EQ(counters[0].max, 50u);
    EXPECT_EQ(counters[0].last, 20u);
    EXPECT_EQ(counters[1].name, "small");
    EXPECT_EQ(counters[2].scope, "b");
}

TEST_F(ProfilerTest, GaugesKeepHighWaterUntilReset) {
    auto& profiler = Profiler::instance();
    profiler.setEnabled(true);
    profiler.setGauge("q", 5);
    profiler.setGauge("q", 2);
    profiler.setGauge("a", 1);
    auto gauges = profiler.snapshot().gauges;
    ASSERT_EQ(gauges.size(), 2u);
    EXPECT_EQ(gauges[0].name, "a");
    EXPECT_EQ(gauges[1].current, 2u);
    EXPECT_EQ(gauges[1].highWater, 5u);
    profiler.setEnabled(false);
    profiler.reset();  // works while off
    profiler.setEnabled(true);
    profiler.setGauge("q", 1);
    gauges = profiler.snapshot().gauges;
    ASSERT_EQ(gauges.size(), 1u);
    EXPECT_EQ(gauges[0].current, 1u);
    // The earlier peak of 5 is gone, so reset clears the high-water mark and not just the current
    // value.
    EXPECT_EQ(gauges[0].highWater, 1u);
}
