// When a board gives freed memory back: once per large change of its entity count, after
// the count has held still for a few steps.
#include <gtest/gtest.h>

#include <vector>

#include "boards/BurstRelease.hpp"

using Velmoradin::BurstRelease;

namespace {

// The steps at which `observe` trimmed, for one count per step.
std::vector<int> trimsFor(const std::vector<std::size_t>& counts) {
    BurstRelease release;
    std::vector<int> trims;
    for (std::size_t step = 0; step < counts.size(); ++step) {
        if (release.observe(counts[step])) trims.push_back(static_cast<int>(step));
    }
    return trims;
}

}  // namespace

TEST(BurstRelease, TrimsOnceAfterEachLargeChangeHasSettled) {
    const std::size_t burst = BurstRelease::BurstSize;
    const int settle = BurstRelease::SettleSteps;
    struct Case {
        const char* name;
        std::vector<std::size_t> counts;
        std::vector<int> trims;
    };
    const std::vector<Case> cases = {
        {"an idle board", std::vector<std::size_t>(10, 0), {}},
        {"a small change", {0, burst - 1, burst - 1, burst - 1, burst - 1, burst - 1}, {}},
        {"a burst, then still", {0, 1000, 2000, 2000, 2000, 2000, 2000, 2000, 2000}, {1 + 1 + settle}},
        {"still changing", {0, 1000, 2000, 2000, 2001, 2002, 2003, 2004}, {}},
        {"a burst of destroys after the spawns",
         {2000, 2000, 2000, 2000, 2000, 0, 0, 0, 0, 0}, {settle, 5 + settle}},
    };
    for (const Case& c : cases) EXPECT_EQ(trimsFor(c.counts), c.trims) << c.name;
}
