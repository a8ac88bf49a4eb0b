// Points and boxes as scripts write them.
#include <gtest/gtest.h>

#include "scripting/GeometryTraits.hpp"
#include "support/ScriptHarness.hpp"

using TestSupport::ScriptHarness;

namespace {
// The end of the string comes from what formatNumber returns, so the buffer needs no terminator.
std::string text(float value) {
    char buffer[64];
    return std::string(buffer, Point::formatNumber(value, buffer, sizeof buffer));
}
}  // namespace

class GeometryTraitsTest : public ::testing::Test {
protected:
    // The module and the hook are put in place before start(), which comes last so that both are
    // there when it runs.
    void SetUp() override {
        harness.modules["main.js"] = "export default function () {}";
        harness.beforeModule = [](Orvek::Scripting& s) {
            qjs::Context& ctx = s.getContext();
            // Taking a Point by value has the argument converted before the body runs, so a failed
            // conversion reaches the script as a thrown error instead of a text.
            ctx.global().set("point", ctx.newFunction("point", [](Point p) {
                return text(p.x) + "," + text(p.y);
            }));
            ctx.global().set("box", ctx.newFunction("box", [](AABB b) {
                return text(b.min.x) + "," + text(b.min.y) + " " +
                       text(b.max.x) + "," + text(b.max.y);
            }));
        };
        ASSERT_TRUE(harness.start());
    }
    ScriptHarness harness;
};

// One missing coordinate zeroes the whole point: {x: 3} gives 0,0 and not 3,0. 1e39 is above the
// float maximum of about 3.4e38, hence inf.
TEST_F(GeometryTraitsTest, Points) {
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"point({x: 3})", "0,0"},
        {"point({x: '4', y: '5'})", "4,5"},
        {"point(7)", "0,0"},
        {"point({x: 1e39, y: 0})", "inf,0"},
        {"point(null)", "threw: TypeError: cannot read property 'x' of null"},
        {"point(undefined)", "threw: TypeError: cannot read property 'x' of undefined"},
        {"point({x: Symbol()})", "threw: TypeError: cannot convert symbol to number"},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << c.source;
}

// Corners come out ordered. Centre 5,5 with size -2,4 has half sizes -1 and 2, so x runs from 6 to
// 4 and y from 3 to 7, giving 4,3 6,7. When both spellings are present centre wins: 1 ± 1 gives
// 0,0 2,2, where center would give 8,8 10,10.
TEST_F(GeometryTraitsTest, Boxes) {
    const std::string expectedForms = "threw: InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}";
    const struct {
        const char* source;
        std::string expected;
    } cases[] = {
        {"box({min: {x: 10, y: 10}, max: {x: 0, y: 0}})", "0,0 10,10"},
        {"box({min: {x: 0, y: 0}})", expectedForms},
        {"box({centre: {x: 5, y: 5}, size: {x: -2, y: 4}})", "4,3 6,7"},
        {"box({centre: {x: 1, y: 1}, center: {x: 9, y: 9}, size: {x: 2, y: 2}})", "0,0 2,2"},
        {"box({center: {x: 1, y: 1}, size: {x: 2, y: 2}})", "0,0 2,2"},
        {"box(5)", expectedForms},
        {"box({min: {x: 0, y: 0}, max: {x: 2}})", "0,0 0,0"},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << c.source;
}
