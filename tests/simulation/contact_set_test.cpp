#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simulation/ContactSet.hpp"

namespace {

// Sizes below, just past and far past the point where the set starts to index its ids,
// refilled after clears the way a step refills an entity's contacts.
TEST(ContactSet, KeepsEachIdOnceInInsertionOrderAtAnySizeAndAcrossClears) {
    Game::ContactSet set;
    for (const std::uint32_t n : {5u, 33u, 1000u, 40u, 3u}) {
        set.clear();
        EXPECT_TRUE(set.empty());
        EXPECT_FALSE(set.contains(1)) << "nothing of the last fill is left";
        std::vector<std::uint32_t> expected;
        for (std::uint32_t id = 1; id <= n; ++id) {
            EXPECT_TRUE(set.insert(id * 7)) << n;
            expected.push_back(id * 7);
        }
        for (std::uint32_t id = n; id >= 1; --id) EXPECT_FALSE(set.insert(id * 7)) << "a repeat, n = " << n;
        EXPECT_EQ(set.size(), n);
        EXPECT_EQ(std::vector<std::uint32_t>(set.begin(), set.end()), expected);
        EXPECT_TRUE(set.contains(7 * n));
        EXPECT_FALSE(set.contains(7 * n + 1));
        EXPECT_FALSE(set.contains(7 * (n + 1)));
        EXPECT_TRUE(set.insert(UINT32_MAX));
        EXPECT_FALSE(set.insert(UINT32_MAX));
        EXPECT_TRUE(set.contains(UINT32_MAX));
    }
}

}  // namespace
