// Property reads by name through the runtime's table of name atoms: the answers must be
// those of a plain read whatever buffer the name lives in and however many names pass.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scripting/Binding.hpp"

namespace {

class PropertyKeysTest : public ::testing::Test {
protected:
    qjs::Runtime runtime;
    qjs::Context context{runtime};
};

TEST_F(PropertyKeysTest, ABufferReusedForAnotherNameReadsTheNewName) {
    const qjs::Value object = context.eval("({alpha: 1, beta: 2, '0': 'zero', gamma: undefined})", "<keys>");
    char name[16];
    const struct {
        const char* text;
        bool present;
        std::int32_t value;
    } cases[] = {{"alpha", true, 1}, {"beta", true, 2}, {"gamma", true, 0}, {"delta", false, 0}, {"alpha", true, 1}};
    for (const auto& c : cases) {
        std::strcpy(name, c.text);
        EXPECT_EQ(object.has(name), c.present) << "presence of " << c.text << " read from a reused buffer";
        EXPECT_EQ(object.get(name).as<std::int32_t>(), c.value) << "value of " << c.text << " read from a reused buffer";
    }
    // A shorter name in the same buffer, and an index spelled as text.
    std::strcpy(name, "alphabet");
    EXPECT_TRUE(object.get(name).isUndefined());
    std::strcpy(name, "0");
    EXPECT_EQ(object.get(name).toString(), "zero");
}

TEST_F(PropertyKeysTest, ManyMoreNamesThanTheTableHoldsStayRight) {
    context.eval("globalThis.wide = {}; for (let i = 0; i < 5000; i++) wide['k' + i] = i;", "<wide>");
    const qjs::Value wide = context.global().get("wide");
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("k" + std::to_string(i));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 5000; i += round == 0 ? 1 : 7) {
            ASSERT_EQ(wide.get(names[i].c_str()).as<std::int32_t>(), i) << names[i] << " in round " << round;
        }
    }
    EXPECT_FALSE(wide.has("k5000"));
}

// A getter that reads many other names while its own read is running: the outer read's
// name must survive the table being churned under it.
TEST_F(PropertyKeysTest, AGetterThatChurnsTheTableLeavesTheOuterReadIntact) {
    context.global().set("churn", context.newFunction("churn", [this]() {
        const qjs::Value scratch = context.newObject();
        for (int i = 0; i < 4000; ++i) {
            const std::string name = "scratch" + std::to_string(i);
            scratch.get(name.c_str());
        }
        return 7;
    }));
    const qjs::Value object = context.eval(
        "new Proxy(Object.defineProperty({}, 'fixed', {value: 7, writable: false, configurable: false}),"
        " {get(target, key) { return key === 'fixed' ? churn() : key + '!'; }})",
        "<proxy>");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(object.get("fixed").as<std::int32_t>(), 7);
        EXPECT_EQ(object.get("neverSeenBefore").toString(), "neverSeenBefore!");
    }
}

TEST_F(PropertyKeysTest, ThrowsFromGettersAndTrapsPassThrough) {
    const qjs::Value thrower = context.eval("({get bad() { throw new RangeError('from getter'); }})", "<thrower>");
    EXPECT_THROW(thrower.get("bad"), qjs::exception);
    EXPECT_EQ(context.takeException().get("message").toString(), "from getter");
    const qjs::Value trap = context.eval("new Proxy({}, {has() { throw new TypeError('from trap'); }})", "<trap>");
    EXPECT_THROW(trap.has("x"), qjs::exception);
    EXPECT_EQ(context.takeException().get("message").toString(), "from trap");
}

// A KeyList reads what its names read, from a runtime with the table (the same atoms every
// time) and from a bare one (atoms made and freed per read).
TEST_F(PropertyKeysTest, KeyListsReadAsTheirNamesDo) {
    static const qjs::KeyList Keys{"alpha", "missing", "0"};
    const char* const source = "({alpha: 1, '0': 'zero'})";
    const auto check = [](const qjs::Value& object) {
        const qjs::KeyAtoms keys(object.context(), Keys);
        for (std::size_t i = 0; i < Keys.size(); ++i) {
            EXPECT_EQ(object.has(keys[i]), object.has(Keys.name(i))) << Keys.name(i);
            EXPECT_TRUE(object.get(keys[i]).sameAs(object.get(Keys.name(i)))) << Keys.name(i);
        }
    };
    check(context.eval(source, "<table>"));
    const qjs::KeyAtoms first(context.ctx, Keys);
    const qjs::KeyAtoms second(context.ctx, Keys);
    EXPECT_EQ(first[0].id, second[0].id);
    EXPECT_TRUE(first.holds(second[2].id));

    JSRuntime* bare = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(bare);
    {
        const qjs::Value object(ctx, JS_Eval(ctx, source, std::strlen(source), "<bare>", JS_EVAL_TYPE_GLOBAL));
        check(object);
    }
    JS_FreeContext(ctx);
    JS_FreeRuntime(bare);
}

}  // namespace
