// The binding's script-visible rules, on a real runtime and script thread.
#include <gtest/gtest.h>

#include "support/ScriptHarness.hpp"

using TestSupport::ScriptHarness;

// Installs small native functions as script globals, then evaluates script snippets and compares
// the text that comes back, so argument checks, conversions and exception translation are
// exercised through real calls. SetUp gives each test a fresh harness and sets its hook before
// starting it. A result comes back in string form, an uncaught exception as "threw: " with its
// name and message.
class BindingTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.modules["main.js"] = "export default function () {}";
        harness.beforeModule = [](Orvek::Scripting& s) {
            qjs::Context& ctx = s.getContext();
            qjs::Value g = ctx.global();
            g.set("add", ctx.newFunction("add", [](std::int32_t a, double b) { return a + b; }));
            g.set("nothing", ctx.newFunction("nothing", [](std::string) {}));
            g.set("boom", ctx.newFunction("boom", []() -> int { throw std::runtime_error("native boom"); }));
            // An int has no what() to report, so the script sees the fixed text "Unknown error"
            // instead of a message.
            g.set("weird", ctx.newFunction("weird", []() -> int { throw 42; }));
            // With only a label, rest is empty and the total stays 0. The cast to int makes 1, 2,
            // 3 print as "6", not "6.000000".
            g.set("sum", ctx.newFunction("sum", [](std::string label, qjs::rest<double> rest) {
                double total = 0;
                for (double v : rest.values) total += v;
                return label + "=" + std::to_string(static_cast<int>(total));
            }));
            g.set("callBack", ctx.newFunction("callBack", [](std::function<double(double)> f) { return f(20) + 1; }));
            g.set("ids", ctx.newFunction("ids", [](std::uint32_t id, std::vector<std::string> words,
                                                   std::optional<std::int32_t> maybe) {
                return std::to_string(id) + ":" + std::to_string(words.size()) + ":" +
                       (maybe ? std::to_string(*maybe) : std::string("none"));
            }));
        };
        ASSERT_TRUE(harness.start());
    }
    ScriptHarness harness;
};

// The valueOf case passes two arguments, so it gets past the count check and its own error
// surfaces from the conversion. Surplus arguments are ignored.
TEST_F(BindingTest, ArgumentCountIsCheckedBeforeConversion) {
    const struct {
        const char* source;
        const char* expected;
    } cases[] = {
        {"add(1)", "threw: TypeError: Expected at least 2 arguments but received 1 for add"},
        {"add()", "threw: TypeError: Expected at least 2 arguments but received 0 for add"},
        {"add(1, 2, 'extra')", "3"},
        {"sum()", "threw: TypeError: Expected at least 2 arguments but received 0 for sum"},
        {"sum('s')", "s=0"},
        {"sum('s', 1, 2, 3)", "s=6"},
        {"add({ valueOf() { throw new Error('conv'); } }, 1)", "threw: Error: conv"},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << c.source;
}

TEST_F(BindingTest, ExceptionsAndResults) {
    EXPECT_EQ(harness.eval("boom()"), "threw: InternalError: native boom");
    EXPECT_EQ(harness.eval("weird()"), "threw: InternalError: Unknown error");
    EXPECT_EQ(harness.eval("nothing('x') === null"), "true") << "void functions return null";
    EXPECT_EQ(harness.eval("callBack(x => x * 2)"), "41");
    // The catch block's String(e) is the value of the snippet, hence no "threw: " prefix; a
    // RangeError shows that the error was not rewrapped as InternalError.
    EXPECT_EQ(harness.eval("try { callBack(() => { throw new RangeError('inner'); }) } catch (e) { String(e) }"),
              "RangeError: inner")
        << "a script exception passes through native code unchanged";
    // -1 wraps modulo 2^32 to 4294967295, and undefined leaves the optional empty.
    EXPECT_EQ(harness.eval("ids(-1, ['a', 'b'], undefined)"), "4294967295:2:none");
    EXPECT_EQ(harness.eval("ids(7, [], 5)"), "7:0:5");
}

// The limit is inclusive: 1048576 passes. 2 ** 32 + 2 would become 2 if cut to 32 bits, so it must
// be checked at full width. Negative and NaN lengths count as 0, and 2.9 truncates to 2, with the
// missing second element still counted.
TEST_F(BindingTest, ListLengthsFromScriptsAreCapped) {
    const auto tooLong = [](const char* length) {
        return std::string("threw: RangeError: Array length ") + length + " exceeds the limit of 1048576 elements";
    };
    const struct {
        const char* source;
        std::string expected;
    } cases[] = {
        {"const a = []; a.length = 2 ** 31 - 1; ids(1, a, undefined)", tooLong("2147483647")},
        {"ids(1, { length: 2 ** 31 - 1 }, undefined)", tooLong("2147483647")},
        {"ids(1, { length: Infinity }, undefined)", tooLong("Infinity")},
        {"ids(1, { length: 2 ** 32 + 2 }, undefined)", tooLong("4294967298")},
        {"ids(1, { length: -1 }, undefined)", "1:0:none"},
        {"ids(1, { length: NaN }, undefined)", "1:0:none"},
        {"ids(1, { length: 2.9, 0: 'a' }, undefined)", "1:2:none"},
        {"const b = []; b.length = 1048576; ids(1, b, undefined)", "1:1048576:none"},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << c.source;
}
