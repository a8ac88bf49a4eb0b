/*
 * Builds the messages that script description readers give about their keys. The point and box
 * readers fetch a key, and on a value they cannot use they raise a script TypeError that names the
 * key path and describes the value. The unknown-key check lists an object's own keys, asks a
 * predicate about each and logs the strangers together with the script position that made the
 * call. That position comes from the stack text of a freshly made Error. Script exceptions raised
 * inside these helpers are taken and freed, so that producing a message leaves none pending.
 */
#include "modules/DescriptionKeys.hpp"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "core/Logger.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module::DescriptionKeys {
namespace {

// Counted in bytes of the source text; the quotes, added backslashes and dots come on top.
constexpr std::size_t MaxQuoted = 40;
// Warnings remembered per thread; a script that makes up keys without end stops being
// warned about new ones here rather than growing the set for ever.
constexpr std::size_t MaxWarnings = 256;

// A C string of the engine's, freed with the guard.
struct CString {
    // A conversion can throw, for example on a symbol. The pending exception is then cleared and
    // `text` stays null, so users must test it before reading.
    CString(JSContext* ctx, JSValueConst value) : ctx(ctx), text(JS_ToCString(ctx, value)) {
        if (!text) JS_FreeValue(ctx, JS_GetException(ctx));
    }
    ~CString() {
        if (text) JS_FreeCString(ctx, text);
    }
    // A copy would free the same engine string twice.
    CString(const CString&) = delete;
    CString& operator=(const CString&) = delete;
    JSContext* ctx;
    const char* text;
};

// Keeps a message on one line and its quotes unambiguous: quotes and backslashes are escaped, and
// control characters such as a newline become '?'. A text of 41 bytes shows its first 40 followed
// by "...".
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size() && i < MaxQuoted; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\\') out += '\\';
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
    if (text.size() > MaxQuoted) out += "...";
    return out + "\"";
}

// "file:line:column" of the innermost script frame below the native call, or "".
std::string callSite(JSContext* ctx) {
    // An Error made by its constructor records the script frames below this call.
    qjs::Value global(ctx, JS_GetGlobalObject(ctx));
    qjs::Value constructor(ctx, JS_GetPropertyStr(ctx, global.raw(), "Error"));
    if (constructor.isException()) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    // The Error is only constructed, never thrown, so the script's own control flow is not
    // touched.
    qjs::Value error(ctx, JS_CallConstructor(ctx, constructor.raw(), 0, nullptr));
    if (error.isException()) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    qjs::Value stack(ctx, JS_GetPropertyStr(ctx, error.raw(), "stack"));
    if (stack.isException()) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return {};
    }
    const CString text(ctx, stack.raw());
    if (!text.text) return {};
    std::string_view rest(text.text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Frames of native functions carry no script position, so the search moves on to the next
        // line.
        if (line.find("(native)") != std::string_view::npos) continue;
        // The last pair of parentheses is used because a function name may come first: "at load
        // (main.js:3:7)" gives "main.js:3:7".
        const std::size_t open = line.rfind('(');
        const std::size_t close = line.rfind(')');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
            return std::string(line.substr(open + 1, close - open - 1));
        }
        // A frame without parentheses has its position straight after "at ": "at main.js:3:7"
        // gives "main.js:3:7".
        const std::size_t at = line.find("at ");
        if (at != std::string_view::npos) return std::string(line.substr(at + 3));
    }
    return {};
}

bool listed(const char* key, std::initializer_list<const char*> known) {
    for (const char* name : known) {
        if (std::strcmp(key, name) == 0) return true;
    }
    return false;
}

// Without a parent the bare key is returned and `index` plays no part.
std::string keyPath(const char* key, const char* parent, std::uint32_t index) {
    if (!parent) return key;
    return std::string(parent) + "[" + std::to_string(index) + "]." + key;
}

// The warnings given on this thread, by both forms of warnUnknownKeys.
thread_local std::unordered_set<std::string> warned;

// The walk of both forms of warnUnknownKeys: `known(atom, text)` tells a known key; with
// NeedsText false it is asked before the key is made text, and `text` is null.
template <bool NeedsText, typename Known>
void warnUnknownKeysWhere(const qjs::Value& object, const char* what, const char* prefix, Known&& known) {
    if (!object.isObject() || object.isArray()) return;
    JSContext* ctx = object.context();
    JSPropertyEnum* keys = nullptr;
    std::uint32_t count = 0;
    // Symbol keys and non-enumerable ones are left out by the mask. On success the array and each
    // atom in it belong to this function.
    if (JS_GetOwnPropertyNames(ctx, &keys, &count, object.raw(), JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0) {
        JS_FreeValue(ctx, JS_GetException(ctx));  // a proxy's trap threw: the readers will meet it
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const JSAtom atom = keys[i].atom;
        // Known keys, the usual case, leave here before any string is made for them.
        if constexpr (!NeedsText) {
            if (known(atom, nullptr)) continue;
        }
        const char* key = JS_AtomToCString(ctx, atom);
        if (!key) {
            JS_FreeValue(ctx, JS_GetException(ctx));
            continue;
        }
        bool isKnown = false;
        if constexpr (NeedsText) isKnown = known(atom, key);
        // The limit is tested before the call site is looked up, so once the set is full an
        // unknown key no longer costs an Error object.
        if (!isKnown && warned.size() < MaxWarnings) {
            const std::string site = callSite(ctx);
            const std::string text = std::string("Unknown ") + what + " key \"" + prefix + key + "\" ignored" +
                                     (site.empty() ? std::string() : " at " + site);
            // The whole text is the identity of a warning. The same key misspelt on two script
            // lines is therefore reported twice, but a loop over one line reports it once.
            if (warned.insert(text).second) Logger::warn(text);
        }
        JS_FreeCString(ctx, key);
    }
    // Atoms are released in a loop of their own because the walk above skips ahead with
    // `continue`.
    for (std::uint32_t i = 0; i < count; ++i) JS_FreeAtom(ctx, keys[i].atom);
    js_free(ctx, keys);
}

}  // namespace

// The order of the tests matters: arrays and functions are objects too, so arrays are sorted out
// before the object test and functions within it. A string whose conversion fails still gets a
// general wording.
std::string describe(const qjs::Value& value) {
    JSContext* ctx = value.context();
    if (value.isUndefined()) return "undefined";
    if (value.isNull()) return "null";
    if (value.isString()) {
        const CString text(ctx, value.raw());
        return text.text ? quoted(text.text) : "a string";
    }
    if (value.isArray()) return "an array";
    if (value.isObject()) return JS_IsFunction(ctx, value.raw()) ? "a function" : "an object";
    if (JS_IsSymbol(value.raw())) return "a symbol";
    const CString text(ctx, value.raw());  // numbers, booleans, BigInt
    return text.text ? std::string(text.text) : "a value";
}

// The message goes through "%s" because it holds script text, where a percent sign would otherwise
// be read as a format. The C++ exception is thrown with the TypeError already pending in the
// engine.
void throwKeyError(const qjs::Value& value, const std::string& what, const std::string& key, const char* expected) {
    JSContext* ctx = value.context();
    const std::string message = what + " key \"" + key + "\" must be " + expected + ", not " + describe(value);
    JS_ThrowTypeError(ctx, "%s", message.c_str());
    throw qjs::exception(ctx);
}

Point pointKey(const qjs::Value& object, const char* key, const char* what, const char* parent, std::uint32_t index) {
    const qjs::Value value = object.get(key);
    if (value.isNullish()) throwKeyError(value, what, keyPath(key, parent, index), "a point {x, y}");
    return value.as<Point>();
}

AABB aabbKey(const qjs::Value& object, const char* key, const char* what, const char* parent, std::uint32_t index) {
    constexpr const char* Forms = "a box {min, max}, {centre, size} or {center, size}";
    const qjs::Value value = object.get(key);
    if (value.isNullish()) throwKeyError(value, what, keyPath(key, parent, index), Forms);
    try {
        return value.as<AABB>();
    } catch (const qjs::exception&) {
        // This handler comes first so that an error already raised in the engine is passed on and
        // not replaced by the key error below.
        throw;  // a corner's own conversion (or a getter) failed: the engine's error stands
    } catch (const std::runtime_error&) {
        // Does not return, so every path out of the function either yields a box or throws.
        throwKeyError(value, what, keyPath(key, parent, index), Forms);
    }
}

void warnUnknownKeys(const qjs::Value& object, std::initializer_list<const char*> known, const char* what,
                     const char* prefix, std::initializer_list<const char*> more) {
    warnUnknownKeysWhere<true>(object, what, prefix,
                               [&](JSAtom, const char* key) { return listed(key, known) || listed(key, more); });
}

// Atoms are compared without making text, so the predicate ignores its second argument; `more` may
// be null.
void warnUnknownKeys(const qjs::Value& object, const qjs::KeyAtoms& known, const char* what, const char* prefix,
                     const qjs::KeyAtoms* more) {
    warnUnknownKeysWhere<false>(object, what, prefix, [&](JSAtom atom, const char*) {
        return known.holds(atom) || (more && more->holds(atom));
    });
}

}  // namespace Module::DescriptionKeys
