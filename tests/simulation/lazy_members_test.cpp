// The entity's members that allocate on first use: handler slots, the data field map and
// the identity's strings.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "simulation/LazyFunction.hpp"
#include "simulation/LazyMap.hpp"
#include "simulation/LazyString.hpp"

using Game::LazyFunction;
using Game::LazyMap;
using Game::LazyString;

TEST(LazyFunction, HoldsCallsCopiesAndEmptiesLikeStdFunction) {
    // An unfilled slot can be tested and called like an empty std::function, including the
    // exception it throws.
    LazyFunction<int(int)> none;
    EXPECT_FALSE(none);
    EXPECT_THROW(none(1), std::bad_function_call);

    LazyFunction<int(int)> plain = [](int x) { return x + 1; };
    EXPECT_TRUE(plain);
    EXPECT_EQ(plain(1), 2);

    auto counter = std::make_shared<int>(0);
    // The shared pointer makes the capture's lifetime visible: the count is 2 while this slot
    // holds it, one for the test and one for the capture.
    LazyFunction<int(int)> capturing = [counter](int x) { return *counter += x; };
    EXPECT_EQ(capturing(2), 2);
    {
        LazyFunction<int(int)> copy = capturing;  // a copy shares the captured state, not the slot
        EXPECT_EQ(copy(3), 5);
        // Moving empties the source. All the slots add to one integer, so the results run 2, 5, 6
        // across them.
        LazyFunction<int(int)> moved = std::move(copy);
        EXPECT_FALSE(copy);
        EXPECT_EQ(moved(1), 6);
    }
    EXPECT_EQ(counter.use_count(), 2) << "the copies let go of the capture";
    EXPECT_EQ(capturing(0), 6);

    // The old capture must be released at assignment, not when the slot is destroyed, so the count
    // drops to 1 at once.
    capturing = plain;
    EXPECT_EQ(counter.use_count(), 1) << "replacing a boxed function frees it";
    EXPECT_EQ(capturing(41), 42);
    plain = nullptr;
    EXPECT_FALSE(plain);
    EXPECT_EQ(capturing(1), 2) << "emptying one slot leaves the other";

    // If the empty wrapper were stored as an ordinary callable, the slot would test as filled and
    // then throw when called.
    capturing = std::function<int(int)>();
    EXPECT_FALSE(capturing) << "an empty std::function empties the slot";
    int (*null)(int) = nullptr;
    capturing = null;
    EXPECT_FALSE(capturing) << "so does a null function pointer";
}

TEST(LazyMap, ReadsAsEmptyUntilWrittenAndKeepsStorageAcrossClears) {
    LazyMap<std::string, int> map;
    // The const reference selects the const forms of find and at, which must also cope with a map
    // that has never been written.
    const LazyMap<std::string, int>& view = map;
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find("a"), map.end());
    EXPECT_EQ(view.find("a"), view.end());
    EXPECT_FALSE(map.contains("a"));
    EXPECT_EQ(map.erase("a"), 0u);
    EXPECT_THROW(view.at("a"), std::out_of_range);
    EXPECT_EQ(map.begin(), map.end());

    map["a"] = 1;
    map.emplace("b", 2);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(view.at("b"), 2);
    // An assertion, because the next line dereferences the result and an end iterator there would
    // be undefined behaviour.
    ASSERT_NE(map.find("a"), map.end());
    EXPECT_EQ(map.find("a")->second, 1);

    LazyMap<std::string, int> copy = map;
    copy["a"] = 10;
    EXPECT_EQ(map.at("a"), 1) << "a copy is independent";

    // After a clear, lookups must miss even if storage remains, and the map must still accept an
    // assignment.
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find("a"), map.end());
    map = copy;
    EXPECT_EQ(map.at("a"), 10);
    // Assigning from a map that was never written has to empty this one, not leave the old entries
    // in place.
    map = LazyMap<std::string, int>();
    EXPECT_TRUE(map.empty());
}

TEST(LazyString, ReadsAsTheStringLastWrittenAndCopiesIndependently) {
    LazyString text;
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.str(), "");
    EXPECT_EQ(text.size(), 0u);

    text = std::string("ship");
    // Binds through the conversion to a standard string, so code that expects one can read the
    // member directly.
    const std::string& read = text;
    EXPECT_EQ(read, "ship");
    EXPECT_EQ(text.size(), 4u);
    LazyString copy = text;
    copy = "boat";
    EXPECT_TRUE(text == "ship") << "a copy is independent";
    EXPECT_TRUE(copy == "boat");
    EXPECT_FALSE(copy == text);
    text = copy;
    EXPECT_TRUE(text == copy);

    // Writing empty text returns the member to the state it had before its first write, as far as
    // a reader can tell.
    text = "";
    EXPECT_TRUE(text.empty()) << "an empty string is no string";
    EXPECT_EQ(text.str(), "");
    copy = LazyString();
    EXPECT_TRUE(copy.empty());
}
