#pragma once
// Reader tests: a script harness whose globals call a native reader on a script value and
// return what it read as text, so a table of (script source, expected text) drives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/ScriptHarness.hpp"

namespace ReaderTest {

struct Case {
    const char* source;
    const char* expected;
};

// Short decimal text of a float: "0.5", "1", "nan".
inline std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

class Harness {
public:
    // `globals` are installed on the script thread before the bootstrap runs.
    explicit Harness(std::vector<std::pair<std::string, std::function<std::string(qjs::Value)>>> globals) {
        harness.modules["main.js"] = "export default function () {}";
        harness.beforeModule = [globals = std::move(globals)](Orvek::Scripting& s) {
            qjs::Context& ctx = s.getContext();
            for (const auto& [name, fn] : globals) {
                ctx.global().set(name.c_str(), ctx.newFunction(name.c_str(), [fn](qjs::Value v) { return fn(v); }));
            }
        };
        started = harness.start();
    }

    // Every case evaluated; a mismatch names the source.
    void expectAll(const std::vector<Case>& cases) {
        ASSERT_TRUE(started);
        for (const Case& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << "for " << c.source;
    }

    std::string eval(const std::string& source) { return harness.eval(source); }

    TestSupport::ScriptHarness harness;
    bool started = false;
};

}  // namespace ReaderTest
