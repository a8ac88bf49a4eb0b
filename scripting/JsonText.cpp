#include "scripting/JsonText.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Orvek::JsonText {
namespace {

// Deeper values (and cycles, which never end) are left to the engine's JSON.
constexpr int MaxFastDepth = 48;

// The class ids of ordinary objects and arrays: built-in, the same in every runtime.
struct PlainClasses {
    JSClassID object = 0;
    JSClassID array = 0;
};

const PlainClasses& plainClasses(JSContext* ctx) {
    static const PlainClasses classes = [ctx] {
        PlainClasses found;
        JSValue object = JS_NewObject(ctx);
        JSValue array = JS_NewArray(ctx);
        found.object = JS_GetClassID(object);
        found.array = JS_GetClassID(array);
        JS_FreeValue(ctx, object);
        JS_FreeValue(ctx, array);
        return found;
    }();
    return classes;
}

// ---- writing ----

// Escapes of the characters below 0x20 and of '"' and '\\' as JSON.stringify writes them;
// 0 where the character stands for itself, 'u' where it is written as \u00XX.
constexpr char escapeOf(unsigned char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return c < 0x20 ? 'u' : 0;
    }
}

void appendUnitEscape(std::string& out, unsigned unit) {
    static constexpr char Hex[] = "0123456789abcdef";
    const char text[6] = {'\\', 'u', Hex[(unit >> 12) & 15], Hex[(unit >> 8) & 15], Hex[(unit >> 4) & 15], Hex[unit & 15]};
    out.append(text, 6);
}

// `bytes` is the engine's UTF-8 of a string, in which a lone surrogate appears as the
// three-byte form of its code unit (0xED 0xA0-0xBF ..): JSON writes those as \udxxx.
void appendQuoted(std::string& out, const char* bytes, std::size_t size) {
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        char escape = 0;
        if (c < 0x80) {
            escape = escapeOf(c);
            if (!escape) continue;
        } else if (c != 0xED || i + 2 >= size || static_cast<unsigned char>(bytes[i + 1]) < 0xA0) {
            continue;
        }
        out.append(bytes + run, i - run);
        if (c == 0xED) {
            const unsigned unit = 0xD000u | ((static_cast<unsigned char>(bytes[i + 1]) & 0x3Fu) << 6) |
                                  (static_cast<unsigned char>(bytes[i + 2]) & 0x3Fu);
            appendUnitEscape(out, unit);
            i += 2;
        } else if (escape == 'u') {
            appendUnitEscape(out, c);
        } else {
            const char text[2] = {'\\', escape};
            out.append(text, 2);
        }
        run = i + 1;
    }
    out.append(bytes + run, size - run);
    out.push_back('"');
}

bool appendQuotedString(JSContext* ctx, std::string& out, JSValueConst string) {
    std::size_t size = 0;
    const char* bytes = JS_ToCStringLen(ctx, &size, string);
    if (!bytes) return false;
    appendQuoted(out, bytes, size);
    JS_FreeCString(ctx, bytes);
    return true;
}

// A finite double as Number.prototype.toString writes it: the shortest digits that read
// back to the same double, in plain notation for exponents from -7 to 20.
void appendDouble(std::string& out, double value) {
    if (value == 0) {
        out.push_back('0');
        return;
    }
    char scientific[32];
    const auto written = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char* p = scientific;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.') digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + (p[1] == '+' ? 2 : 1), written.ptr, exponent);
    const int point = exponent + 1;  // digits before the decimal point
    if (count <= point && point <= 21) {
        out.append(digits, count);
        out.append(static_cast<std::size_t>(point - count), '0');
    } else if (0 < point && point <= 21) {
        out.append(digits, point);
        out.push_back('.');
        out.append(digits + point, count - point);
    } else if (-6 < point && point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, count);
    } else {
        out.push_back(digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(digits + 1, count - 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        char text[8];
        const auto end = std::to_chars(text, text + sizeof text, exponent < 0 ? -exponent : exponent).ptr;
        out.append(text, end);
    }
}

enum class Step { Written, Skipped, Fallback };

class Writer {
public:
    Writer(JSContext* ctx, std::string& out) : ctx(ctx), out(out), classes(plainClasses(ctx)) {
        toJsonAtom = JS_NewAtom(ctx, "toJSON");
        lengthAtom = JS_NewAtom(ctx, "length");
    }
    ~Writer() {
        JS_FreeAtom(ctx, toJsonAtom);
        JS_FreeAtom(ctx, lengthAtom);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Skipped: a value JSON leaves out (undefined).
    Step value(JSValueConst value, int depth) {
        switch (JS_VALUE_GET_NORM_TAG(value)) {
            case JS_TAG_INT: {
                char text[16];
                out.append(text, std::to_chars(text, text + sizeof text, JS_VALUE_GET_INT(value)).ptr);
                return Step::Written;
            }
            case JS_TAG_FLOAT64: {
                const double number = JS_VALUE_GET_FLOAT64(value);
                if (std::isfinite(number)) {
                    appendDouble(out, number);
                } else {
                    out.append("null");
                }
                return Step::Written;
            }
            case JS_TAG_BOOL: out.append(JS_VALUE_GET_BOOL(value) ? "true" : "false"); return Step::Written;
            case JS_TAG_NULL: out.append("null"); return Step::Written;
            case JS_TAG_UNDEFINED: return Step::Skipped;
            case JS_TAG_STRING:
            case JS_TAG_STRING_ROPE: return appendQuotedString(ctx, out, value) ? Step::Written : Step::Fallback;
            case JS_TAG_OBJECT: {
                if (depth >= MaxFastDepth || !plainChain(value)) return Step::Fallback;
                return JS_GetClassID(value) == classes.array ? array(value, depth) : object(value, depth);
            }
            default: return Step::Fallback;  // symbols, BigInt: rare, and the engine knows them
        }
    }

private:
    // Whether the value and every prototype above it are ordinary objects or arrays none
    // of which has a "toJSON" of its own: JSON then reads nothing but own data.
    bool plainChain(JSValueConst value) {
        JSValue current = JS_DupValue(ctx, value);
        bool plain = true;
        for (;;) {
            const JSClassID id = JS_GetClassID(current);
            if (id != classes.object && id != classes.array) {
                plain = false;
                break;
            }
            JSPropertyDescriptor descriptor;
            const int found = JS_GetOwnProperty(ctx, &descriptor, current, toJsonAtom);
            if (found != 0) {
                if (found > 0) freeDescriptor(descriptor);
                plain = false;
                break;
            }
            JSValue next = JS_GetPrototype(ctx, current);
            JS_FreeValue(ctx, current);
            current = next;
            if (!JS_IsObject(current)) {
                plain = JS_IsNull(current);
                break;
            }
        }
        JS_FreeValue(ctx, current);
        return plain;
    }

    void freeDescriptor(JSPropertyDescriptor& descriptor) {
        JS_FreeValue(ctx, descriptor.value);
        JS_FreeValue(ctx, descriptor.getter);
        JS_FreeValue(ctx, descriptor.setter);
    }

    // The value of an own data property; false for an accessor or a missing property.
    bool ownData(JSValueConst holder, JSAtom key, JSValue& value) {
        JSPropertyDescriptor descriptor;
        if (JS_GetOwnProperty(ctx, &descriptor, holder, key) <= 0) return false;
        if (descriptor.flags & JS_PROP_GETSET) {
            freeDescriptor(descriptor);
            return false;
        }
        JS_FreeValue(ctx, descriptor.getter);
        JS_FreeValue(ctx, descriptor.setter);
        value = descriptor.value;
        return true;
    }

    Step object(JSValueConst holder, int depth) {
        JSPropertyEnum* keys = nullptr;
        std::uint32_t count = 0;
        if (JS_GetOwnPropertyNames(ctx, &keys, &count, holder, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0) {
            return Step::Fallback;
        }
        Step result = Step::Written;
        bool first = true;
        out.push_back('{');
        for (std::uint32_t i = 0; i < count && result == Step::Written; ++i) {
            JSValue member;
            if (!ownData(holder, keys[i].atom, member)) {
                result = Step::Fallback;
                break;
            }
            const std::size_t mark = out.size();
            if (!first) out.push_back(',');
            JSValue name = JS_AtomToString(ctx, keys[i].atom);
            const bool named = !JS_IsException(name) && appendQuotedString(ctx, out, name);
            JS_FreeValue(ctx, name);
            if (!named) {
                JS_FreeValue(ctx, member);
                result = Step::Fallback;
                break;
            }
            out.push_back(':');
            const Step step = value(member, depth + 1);
            JS_FreeValue(ctx, member);
            if (step == Step::Skipped) {
                out.resize(mark);
            } else if (step == Step::Fallback) {
                result = Step::Fallback;
            } else {
                first = false;
            }
        }
        for (std::uint32_t i = 0; i < count; ++i) JS_FreeAtom(ctx, keys[i].atom);
        js_free(ctx, keys);
        if (result == Step::Written) out.push_back('}');
        return result;
    }

    Step array(JSValueConst holder, int depth) {
        JSValue lengthValue;
        if (!ownData(holder, lengthAtom, lengthValue)) return Step::Fallback;
        if (JS_VALUE_GET_TAG(lengthValue) != JS_TAG_INT) {  // past 2^31 - 1: not worth a fast path
            JS_FreeValue(ctx, lengthValue);
            return Step::Fallback;
        }
        const auto length = static_cast<std::uint32_t>(JS_VALUE_GET_INT(lengthValue));
        out.push_back('[');
        for (std::uint32_t i = 0; i < length; ++i) {
            if (i > 0) out.push_back(',');
            JSValue element;
            const JSAtom index = JS_NewAtomUInt32(ctx, i);
            const bool own = index != JS_ATOM_NULL && ownData(holder, index, element);
            JS_FreeAtom(ctx, index);
            if (!own) return Step::Fallback;  // a hole reads the prototypes
            const Step step = value(element, depth + 1);
            JS_FreeValue(ctx, element);
            if (step == Step::Fallback) return Step::Fallback;
            if (step == Step::Skipped) out.append("null");
        }
        out.push_back(']');
        return Step::Written;
    }

    JSContext* const ctx;
    std::string& out;
    const PlainClasses& classes;
    JSAtom toJsonAtom = JS_ATOM_NULL;
    JSAtom lengthAtom = JS_ATOM_NULL;
};

// ---- reading ----

// Reads JSON text such as `stringify` writes into new values; `failed` once it meets
// anything it does not read itself (the engine's parser then reads the whole text).
class Reader {
public:
    Reader(JSContext* ctx, std::string_view text) : ctx(ctx), p(text.data()), end(text.data() + text.size()) {}

    JSValue document() {
        JSValue result = value(0);
        if (failed) return result;
        skipSpace();
        if (p != end) {
            JS_FreeValue(ctx, result);
            return fail();
        }
        return result;
    }

    bool failed = false;

private:
    JSValue fail() {
        failed = true;
        return JS_UNDEFINED;
    }

    void skipSpace() {
        while (p != end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    }

    bool take(char c) {
        skipSpace();
        if (p == end || *p != c) return false;
        ++p;
        return true;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) return false;
        p += word.size();
        return true;
    }

    JSValue value(int depth) {
        skipSpace();
        if (p == end || depth >= MaxFastDepth) return fail();
        switch (*p) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': return string();
            case 't': return literal("true") ? JS_TRUE : fail();
            case 'f': return literal("false") ? JS_FALSE : fail();
            case 'n': return literal("null") ? JS_NULL : fail();
            default: return number();
        }
    }

    JSValue object(int depth) {
        ++p;
        JSValue holder = JS_NewObject(ctx);
        if (JS_IsException(holder)) return fail();
        if (take('}')) return holder;
        do {
            skipSpace();
            if (p == end || *p != '"' || !readString()) break;
            const JSAtom key = JS_NewAtomLen(ctx, scratch.data(), scratch.size());
            if (key == JS_ATOM_NULL) break;
            if (!take(':')) {
                JS_FreeAtom(ctx, key);
                break;
            }
            JSValue member = value(depth + 1);
            const bool defined = !failed && JS_DefinePropertyValue(ctx, holder, key, member, JS_PROP_C_W_E) >= 0;
            JS_FreeAtom(ctx, key);
            if (!defined) break;
            if (take('}')) return holder;
        } while (take(','));
        JS_FreeValue(ctx, holder);
        return fail();
    }

    JSValue array(int depth) {
        ++p;
        JSValue holder = JS_NewArray(ctx);
        if (JS_IsException(holder)) return fail();
        if (take(']')) return holder;
        std::uint32_t index = 0;
        do {
            JSValue element = value(depth + 1);
            if (failed || JS_DefinePropertyValueUint32(ctx, holder, index++, element, JS_PROP_C_W_E) < 0) break;
            if (take(']')) return holder;
        } while (take(','));
        JS_FreeValue(ctx, holder);
        return fail();
    }

    JSValue string() {
        if (!readString()) return fail();
        JSValue text = JS_NewStringLen(ctx, scratch.data(), scratch.size());
        return JS_IsException(text) ? fail() : text;
    }

    // Reads the string at `p` into `scratch` as UTF-8. Lone surrogates, which UTF-8
    // cannot carry, and malformed UTF-8 are left to the engine.
    bool readString() {
        ++p;
        scratch.clear();
        const char* run = p;
        while (p != end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"') {
                scratch.append(run, p);
                ++p;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const int length = utf8Length(p);
                if (length == 0) return false;
                p += length;
                continue;
            }
            if (c != '\\') {
                ++p;
                continue;
            }
            scratch.append(run, p);
            if (++p == end) return false;
            switch (*p++) {
                case '"': scratch.push_back('"'); break;
                case '\\': scratch.push_back('\\'); break;
                case '/': scratch.push_back('/'); break;
                case 'b': scratch.push_back('\b'); break;
                case 'f': scratch.push_back('\f'); break;
                case 'n': scratch.push_back('\n'); break;
                case 'r': scratch.push_back('\r'); break;
                case 't': scratch.push_back('\t'); break;
                case 'u': {
                    unsigned unit = 0;
                    if (!hex4(unit)) return false;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        unsigned low = 0;
                        if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
                        p += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        return false;
                    }
                    appendUtf8(unit);
                    break;
                }
                default: return false;
            }
            run = p;
        }
        return false;
    }

    bool hex4(unsigned& unit) {
        if (end - p < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char c = *p++;
            unit <<= 4;
            if (c >= '0' && c <= '9') {
                unit |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                unit |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                unit |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    void appendUtf8(unsigned code) {
        if (code < 0x80) {
            scratch.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            scratch.push_back(static_cast<char>(0xC0 | (code >> 6)));
            scratch.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            scratch.push_back(static_cast<char>(0xE0 | (code >> 12)));
            scratch.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            scratch.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            scratch.push_back(static_cast<char>(0xF0 | (code >> 18)));
            scratch.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            scratch.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            scratch.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // The length of the well-formed UTF-8 sequence of a scalar value at `at`; 0 for
    // anything else (overlong forms, surrogates, past U+10FFFF, cut short).
    int utf8Length(const char* at) const {
        const auto byte = [&](int i) { return static_cast<unsigned char>(at[i]); };
        const auto rest = end - at;
        const unsigned lead = byte(0);
        const auto follows = [&](int i) { return (byte(i) & 0xC0) == 0x80; };
        if (lead >= 0xC2 && lead <= 0xDF) return rest >= 2 && follows(1) ? 2 : 0;
        if (lead >= 0xE0 && lead <= 0xEF) {
            if (rest < 3 || !follows(1) || !follows(2)) return 0;
            if (lead == 0xE0 && byte(1) < 0xA0) return 0;
            if (lead == 0xED && byte(1) >= 0xA0) return 0;
            return 3;
        }
        if (lead >= 0xF0 && lead <= 0xF4) {
            if (rest < 4 || !follows(1) || !follows(2) || !follows(3)) return 0;
            if (lead == 0xF0 && byte(1) < 0x90) return 0;
            if (lead == 0xF4 && byte(1) >= 0x90) return 0;
            return 4;
        }
        return 0;
    }

    // The JSON number grammar; a value that does not fit a double is left to the engine.
    JSValue number() {
        const char* start = p;
        if (p != end && *p == '-') ++p;
        if (p == end) return fail();
        if (*p == '0') {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            while (p != end && *p >= '0' && *p <= '9') ++p;
        } else {
            return fail();
        }
        bool integral = true;
        if (p != end && *p == '.') {
            integral = false;
            if (++p == end || *p < '0' || *p > '9') return fail();
            while (p != end && *p >= '0' && *p <= '9') ++p;
        }
        if (p != end && (*p == 'e' || *p == 'E')) {
            integral = false;
            if (++p != end && (*p == '+' || *p == '-')) ++p;
            if (p == end || *p < '0' || *p > '9') return fail();
            while (p != end && *p >= '0' && *p <= '9') ++p;
        }
        if (integral && p - start <= 9 && !(p - start == 2 && start[0] == '-' && start[1] == '0')) {
            std::int32_t whole = 0;
            std::from_chars(start, p, whole);
            return JS_NewInt32(ctx, whole);
        }
        double number = 0;
        const auto parsed = std::from_chars(start, p, number);
        if (parsed.ec != std::errc() || parsed.ptr != p) return fail();
        return JS_NewFloat64(ctx, number);
    }

    JSContext* const ctx;
    const char* p;
    const char* const end;
    std::string scratch;
};

}  // namespace

Outcome stringify(JSContext* ctx, JSValueConst value, std::string& out) {
    const std::size_t start = out.size();
    {
        Writer writer(ctx, out);
        const Step step = writer.value(value, 0);
        if (step == Step::Written) return Outcome::Written;
        out.resize(start);
        if (step == Step::Skipped) return Outcome::NoText;
    }
    JSValue json = JS_JSONStringify(ctx, value, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(json)) return Outcome::Thrown;
    if (!JS_IsString(json)) {
        JS_FreeValue(ctx, json);
        return Outcome::NoText;
    }
    std::size_t size = 0;
    const char* bytes = JS_ToCStringLen(ctx, &size, json);
    JS_FreeValue(ctx, json);
    if (!bytes) return Outcome::Thrown;
    out.append(bytes, size);
    JS_FreeCString(ctx, bytes);
    return Outcome::Written;
}

JSValue parse(JSContext* ctx, std::string_view text, const char* filename) {
    Reader reader(ctx, text);
    JSValue result = reader.document();
    if (!reader.failed) return result;
    // The engine's parser wants the text followed by a NUL.
    const std::string terminated(text);
    return JS_ParseJSON(ctx, terminated.c_str(), terminated.size(), filename);
}

}  // namespace Orvek::JsonText
