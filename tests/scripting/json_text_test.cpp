// The JSON text of messages: the same text as the engine's JSON.stringify and the same
// value as its JSON.parse, whichever path a value or a text takes, errors included.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "scripting/JsonText.hpp"

namespace {

using Orvek::JsonText::Outcome;

// A bare runtime: the layer uses nothing but the engine's public API.
class JsonTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = JS_NewRuntime();
        ctx = JS_NewContext(runtime);
        // Defines the global `same`, a deep comparison stricter than comparing JSON texts.
        // Object.is tells 0 from -0 and lets NaN equal itself, and ownKeys also compares key
        // order, so {a, b} differs from {b, a}. Prototypes and property flags must match as well,
        // which catches a parser that builds its objects differently from the engine.
        JS_FreeValue(ctx, eval(R"(globalThis.same = (a, b) => {
            if (typeof a !== typeof b) return false;
            if (a === null || typeof a !== 'object') return Object.is(a, b);
            if (Array.isArray(a) !== Array.isArray(b) || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
            const ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b);
            if (ka.length !== kb.length) return false;
            for (let i = 0; i < ka.length; ++i) {
                if (ka[i] !== kb[i]) return false;
                const da = Object.getOwnPropertyDescriptor(a, ka[i]), db = Object.getOwnPropertyDescriptor(b, kb[i]);
                if (da.enumerable !== db.enumerable || da.writable !== db.writable || da.configurable !== db.configurable) return false;
                if (!same(da.value, db.value)) return false;
            }
            return true;
        })"));
    }
    // The context goes before the runtime it belongs to. Each test must have freed its values by
    // now, because QuickJS expects no live objects when a runtime is freed.
    void TearDown() override {
        JS_FreeContext(ctx);
        JS_FreeRuntime(runtime);
    }

    // The caller owns the result and must free it. A script that throws fails the test without
    // stopping it, and takeError() runs only in that case, since gtest evaluates the streamed
    // message only on failure.
    JSValue eval(const std::string& source) {
        JSValue value = JS_Eval(ctx, source.c_str(), source.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
        EXPECT_FALSE(JS_IsException(value)) << "evaluating " << source << ": " << takeError();
        return value;
    }

    // JS_GetException hands over the pending exception and clears it, so the next engine call
    // starts without one. The error object is owned here and freed once its text is copied.
    std::string takeError() {
        JSValue error = JS_GetException(ctx);
        const char* text = JS_ToCString(ctx, error);
        std::string result = text ? text : "?";
        JS_FreeCString(ctx, text);
        JS_FreeValue(ctx, error);
        return result;
    }

    // What the engine's own JSON.stringify gives: "text:<json>", "none" or "throws:<error>".
    std::string engineText(JSValueConst value) {
        // Values without JSON text, such as undefined or a function, give undefined here, which
        // holds no reference and needs no free. JSON escapes NUL inside strings, so reading the
        // result as a C string cuts nothing off.
        JSValue json = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
        if (JS_IsException(json)) return "throws:" + takeError();
        if (!JS_IsString(json)) return "none";
        const char* text = JS_ToCString(ctx, json);
        std::string result = std::string("text:") + text;
        JS_FreeCString(ctx, text);
        JS_FreeValue(ctx, json);
        return result;
    }

    // Gives the result in the same form as engineText, so the two strings can be compared
    // directly. The value 42 leaves "kept42" in the buffer and returns "text:42"; with no text or
    // an error, the buffer must be exactly as it was before the call.
    std::string ourText(JSValueConst value) {
        std::string out = "kept";  // text already in the buffer stays in front
        switch (Orvek::JsonText::stringify(ctx, value, out)) {
            case Outcome::Written:
                EXPECT_EQ(out.rfind("kept", 0), 0u);
                return "text:" + out.substr(4);
            case Outcome::NoText: EXPECT_EQ(out, "kept"); return "none";
            case Outcome::Thrown: EXPECT_EQ(out, "kept"); return "throws:" + takeError();
        }
        // No engineText result equals this, so an outcome outside the three cases would fail the
        // comparison.
        return "?";
    }

    // gtest builds a new fixture for each test, so globals and prototypes changed by one test do
    // not reach the next.
    JSRuntime* runtime = nullptr;
    JSContext* ctx = nullptr;
};

TEST_F(JsonTextTest, WritesWhatJsonStringifyWrites) {
    // No expected texts are listed, because the engine supplies them. In the row of numeric keys,
    // array indices come first in ascending order (0, 1, 2) and the rest follow in insertion
    // order: z, y, -1, 4294967295. That last key is one past the largest array index, so it sorts
    // as a plain name.
    const char* const cases[] = {
        "({i: 1, t: 1765939000123, s: 'pppp'})",
        "({a: [1, 'x', null, true, false, {b: {c: []}}], e: {}, '': 0})",
        "({u: undefined, f() {}, [Symbol('s')]: 1, k: Symbol('v'), n: null})",
        "[undefined, function () {}, Symbol('s'), 1]",
        "({2: 'b', 1: 'a', z: 1, 0: 'c', y: 2, '-1': 3, '4294967295': 4})",
        "'quote \" back \\\\ slash / tab \\t nl \\n cr \\r bs \\b ff \\f nul \\0 us \\x1f del \\x7f'",
        "'lone \\ud800 high, lone \\udc00 low, pair \\ud83d\\ude00, reversed \\ude00\\ud83d, end \\ud800'",
        "'non-ASCII: é ü 日本 \\u2028 \\u2029 \\ufeff'",
        "'a'.repeat(20) + 'b'.repeat(20)",  // a rope
        "[0, -0, 1, -1, 2147483647, -2147483648, 2147483648, 4294967296, 9007199254740993]",
        "[0.1, 0.2 + 0.1, 1 / 3, -2.5, 1e21, 1e20, 123456789012345680000, 1e-6, 1e-7, 1.5e-7, 5e-324]",
        "[1.7976931348623157e308, -1e308, 2.2250738585072014e-308, 123e-20, 1.25e+25, 100, 1e2]",
        "[NaN, Infinity, -Infinity]",
        "[true, false, null, '', {}, []]",
        "Object.assign(Object.create(null), {x: 1})",
        "(() => { class P { constructor() { this.a = 1; } get b() { return 2; } } return new P(); })()",
        "Object.defineProperty({a: 1}, 'hidden', {value: 2, enumerable: false})",
        "Object.assign([1, 2], {extra: 3})",
        "[1, , 3]",
        "(() => { const a = [1, 2]; a.length = 4; return a; })()",
        "Object.defineProperty({}, 'g', {get() { return 7; }, enumerable: true})",
        "Object.defineProperty([1], '0', {get() { return 8; }, enumerable: true})",
        "new Proxy({p: 1}, {})",
        "new Proxy([1, 2], {})",
        "Object.setPrototypeOf({a: 1}, new Proxy({}, {}))",
        "({d: new Date(0), m: new Map([[1, 2]]), r: /x/g, e: new Error('e'), t: new Uint8Array(2)})",
        "({s: new String('boxed'), n: new Number(3), b: new Boolean(false)})",
        "({toJSON() { return 'own'; }})",
        "Object.setPrototypeOf({a: 1}, {toJSON() { return 'inherited'; }})",
        "Object.defineProperty({a: 1}, 'toJSON', {value: () => 'hidden own', enumerable: false})",
        "({nested: {toJSON: (key) => 'key ' + key}})",
        "(() => { const o = {a: 1}; o.self = o; return o; })()",
        "(() => { const a = [1]; a.push({back: a}); return a; })()",
        "({big: 1n})",
        "10n",
        "undefined",
        "(function () {})",
        "Symbol('top')",
        "'top-level string'",
        "42",
        "null",
        "JSON.parse('['.repeat(200) + ']'.repeat(200))",
        "(() => { let o = {}; for (let i = 0; i < 100; ++i) o = {o}; return o; })()",
        "({['__proto__']: {x: 1}, constructor: 2})",
    };
    for (const char* source : cases) {
        // The parentheses make the source an expression; a bare {…} at the start of a script would
        // be read as a block.
        JSValue value = eval(std::string("(") + source + ")");
        // Both writers get the same value, so getters and toJSON functions run once for each of
        // them. The rows therefore use script code that answers the same on a second run.
        const std::string expected = engineText(value);
        EXPECT_EQ(ourText(value), expected) << "for " << source;
        JS_FreeValue(ctx, value);
    }
}

// Accessors, toJSON and proxies run once each, as JSON itself would run them.
TEST_F(JsonTextTest, ScriptCodeInAValueRunsOnceAsJsonWouldRunIt) {
    // The script's value is the parenthesised object, while `calls` stays global so it can be read
    // afterwards.
    JSValue value = eval(R"(globalThis.calls = [];
        ({a: 1,
          get b() { calls.push('getter'); return 2; },
          c: {toJSON() { calls.push('toJSON'); return 3; }},
          d: new Proxy({x: 1}, {ownKeys(t) { calls.push('ownKeys'); return Reflect.ownKeys(t); }})}))");
    // Only ourText runs here: calling engineText too would add a second set of entries to the log.
    EXPECT_EQ(ourText(value), R"(text:{"a":1,"b":2,"c":3,"d":{"x":1}})");
    JS_FreeValue(ctx, value);
    JSValue calls = eval("calls.join(',')");
    const char* text = JS_ToCString(ctx, calls);
    // The order follows the properties b, c and d, and a name appearing twice would mean that
    // script code ran again.
    EXPECT_STREQ(text, "getter,toJSON,ownKeys");
    JS_FreeCString(ctx, text);
    JS_FreeValue(ctx, calls);
}

// A toJSON on Object.prototype or Array.prototype reaches every plain value.
TEST_F(JsonTextTest, ATojsonOnTheSharedPrototypesIsHonoured) {
    // The setups differ in where the call lands. With the first, the outer object itself becomes
    // "object"; with the second, only the inner array is replaced, giving {"a":"array"}; the third
    // supplies the function through a getter, so a lookup that expects a plain data property would
    // miss it.
    const char* const setups[] = {
        "Object.prototype.toJSON = function () { return 'object'; }",
        "Array.prototype.toJSON = function () { return 'array'; }",
        "Object.defineProperty(Object.prototype, 'toJSON', {get() { return () => 'getter'; }, configurable: true})",
    };
    for (const char* setup : setups) {
        JSValue ignored = eval(setup);
        JS_FreeValue(ctx, ignored);
        JSValue value = eval("({a: [1, {b: 2}]})");
        EXPECT_EQ(ourText(value), engineText(value)) << "after " << setup;
        JS_FreeValue(ctx, value);
        // All rows share one context, so each setup has to be removed before the next. The getter
        // can be deleted only because it was defined as configurable.
        ignored = eval("delete Object.prototype.toJSON; delete Array.prototype.toJSON");
        JS_FreeValue(ctx, ignored);
    }
}

TEST_F(JsonTextTest, NumbersAreWrittenAsTheEngineWritesThemForAnyDouble) {
    // The fixed seed repeats the generator's sequence on each run, so a failure can be reproduced.
    std::mt19937_64 random(40);
    std::uniform_real_distribution<double> uniform(-1e6, 1e6);
    for (int i = 0; i < 20000; ++i) {
        double number = 0;
        // Even rounds reinterpret 64 random bits as a double, which reaches the whole exponent
        // range and can also produce NaN, infinities and subnormals.
        if (i % 2 == 0) {
            const std::uint64_t bits = random();
            std::memcpy(&number, &bits, sizeof number);
        } else {
            // Odd rounds stay within a million either side of zero. Those divisible by 3 (3, 9, 15
            // and so on) shrink to at most 1e-3, where values below 1e-6 need exponent notation.
            number = uniform(random) * (i % 3 == 0 ? 1e-9 : 1.0);
        }
        JSValue value = JS_NewFloat64(ctx, number);
        const std::string expected = engineText(value);
        // Stops at the first mismatch instead of reporting up to 20000. A number holds no
        // reference, so leaving early has nothing to free.
        ASSERT_EQ(ourText(value), expected) << "for the double with bits " << std::hexfloat << number;
    }
}

class JsonParseTest : public JsonTextTest {
protected:
    // Parses `text` both ways and checks the two results are the same value, or the same error.
    void expectSameParse(const std::string& text) {
        // The error is taken straight after our parse, so that it is no longer pending when the
        // engine parses the same text.
        JSValue ours = Orvek::JsonText::parse(ctx, text, "<text>");
        const std::string ourError = JS_IsException(ours) ? takeError() : "";
        const std::string terminated = text;
        // JS_ParseJSON needs a zero byte after the text, which c_str() provides. The length is
        // passed separately, so a NUL inside the text still counts as content.
        JSValue engine = JS_ParseJSON(ctx, terminated.c_str(), terminated.size(), "<text>");
        const std::string engineError = JS_IsException(engine) ? takeError() : "";
        EXPECT_EQ(ourError, engineError) << "for " << text;
        // Values are compared only when both parses succeeded; if just one failed, the error check
        // above has already reported it.
        if (engineError.empty() && ourError.empty()) {
            JSValue global = JS_GetGlobalObject(ctx);
            JSValue same = JS_GetPropertyStr(ctx, global, "same");
            JS_FreeValue(ctx, global);
            // JS_Call borrows its arguments, so both values are still owned here and are freed at
            // the end.
            JSValueConst args[] = {ours, engine};
            JSValue equal = JS_Call(ctx, same, JS_UNDEFINED, 2, args);
            EXPECT_TRUE(JS_ToBool(ctx, equal)) << "for " << text << ": ours " << engineText(ours) << ", engine "
                                               << engineText(engine);
            JS_FreeValue(ctx, equal);
            JS_FreeValue(ctx, same);
        }
        // Freeing is also right after a failed parse, as the exception marker holds no reference.
        JS_FreeValue(ctx, ours);
        JS_FreeValue(ctx, engine);
    }
};

TEST_F(JsonParseTest, ReadsWhatJsonParseReads) {
    // Valid and malformed texts share one table because the engine decides what each should give.
    // In the duplicate-key row the last value wins but the key keeps its first place: d is 4 and
    // still precedes e. The byte rows at the end are invalid UTF-8: a stray byte, a bad
    // continuation, an encoded surrogate, a code point above U+10FFFF and an overlong form.
    const char* const texts[] = {
        R"({"i":1,"t":1765939000123,"s":"pppppppppppppppppppppppppppp"})",
        R"({"a":[1,"x",null,true,false,{"b":{"c":[]}}],"e":{},"":0})",
        R"({"2":"b","1":"a","z":1,"0":"c","-1":3,"4294967295":4,"4294967294":5})",
        R"({"__proto__":{"x":1},"constructor":2,"toString":3})",
        R"({"d":1,"d":2,"e":3,"d":4})",
        R"(["\"\\\/\b\f\n\r\t","\u0000\u001f\u007f\u00e9\u2028\uFFFF","\ud83d\ude00","é日本😀"])",
        R"(["\ud800","\udc00","\ud800x","\ude00\ud83d"])",
        R"([0,-0,1,-1,2147483647,-2147483648,2147483648,999999999,-999999999,1000000000,9007199254740993])",
        R"([0.1,0.30000000000000004,-2.5,1e21,1E21,1e+21,1e-7,5e-324,1.7976931348623157e308,0.0,-0.0,1.5e0])",
        R"([1e400,-1e400,1e-400,123456789012345678901234567890])",
        " \t\n\r{ \"a\" : [ 1 , 2 ] , \"b\" : { } } \n",
        R"("top")",
        "42",
        "null",
        "true",
        "",
        "{",
        R"({"a":1,})",
        "[1,]",
        "[01]",
        "[1.]",
        "[.5]",
        "[-]",
        "[1e]",
        "[+1]",
        "[NaN]",
        "{'a':1}",
        R"({"a" 1})",
        R"(["tab	inside"])",
        R"(["\x41"])",
        R"(["\u12"])",
        R"(["unterminated)",
        "[1] 2",
        "[tru]",
        "\xff",
        "[\"\xc3\x28\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe0\x80\xaf\"]",
    };
    for (const char* text : texts) expectSameParse(text);
    // The explicit length of 7 keeps the NUL and what follows it; built from the pointer alone,
    // the string would end after the letter a.
    expectSameParse(std::string("[\"a\0b\"]", 7));
    expectSameParse(std::string(300, '[') + std::string(300, ']'));
}

// Whatever stringify writes, parse reads back as JSON.parse would.
TEST_F(JsonParseTest, ReadsBackWhatStringifyWrote) {
    // The parsed result is compared with the engine's parse of the same text and not with this
    // value, because -0 is written as 0 and does not survive the trip.
    JSValue value = eval(R"(({i: 7, t: Date.now(), s: 'p'.repeat(40), n: [0.5, -0, 1e-9, 'é\ud800'], o: {deep: {er: null}}}))");
    std::string text;
    ASSERT_EQ(Orvek::JsonText::stringify(ctx, value, text), Outcome::Written);
    expectSameParse(text);
    JS_FreeValue(ctx, value);
}

}  // namespace
