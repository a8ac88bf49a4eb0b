#pragma once
// JSON text of script values for messages between script contexts, and back.
//
// `stringify` gives exactly the text of JSON.stringify(value) and `parse` exactly the
// value of JSON.parse(text); both only go faster for the common shapes. Plain objects and
// arrays of numbers, strings, booleans and null are written straight into the caller's
// buffer and read straight into new values; anything else (toJSON anywhere on a
// prototype chain, getters, proxies, holes, BigInt, functions, very deep or cyclic
// values, text that is not plain JSON) goes through the engine's own JSON, so that its
// results and its errors stay what scripts would see from JSON itself.
//
// Threads: the calling script context's thread; nothing is shared between calls.
#include <quickjs.h>

#include <string>
#include <string_view>

namespace Orvek::JsonText {

enum class Outcome {
    Written,  // the text was appended to `out`
    NoText,   // JSON.stringify gives undefined (undefined, a function, a symbol): nothing appended
    Thrown,   // JSON.stringify throws (a cycle, a BigInt, a throwing toJSON): the exception is pending
};

// Appends the JSON text of `value` (UTF-8, as JSON.stringify(value) with no replacer and
// no indent) to `out`.
Outcome stringify(JSContext* ctx, JSValueConst value, std::string& out);

// JSON.parse(text) for UTF-8 `text`: the new value, or JS_EXCEPTION with the engine's
// syntax error pending. `filename` names the text in that error.
JSValue parse(JSContext* ctx, std::string_view text, const char* filename);

}  // namespace Orvek::JsonText
