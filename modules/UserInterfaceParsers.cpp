/*
 * Converts script colours, blend modes and mesh geometry into the values the renderer uses, and
 * colours back into script objects. readColour picks a reader by the scale asked for and reports a
 * refused value by returning false; requireColourFor turns that false into a script RangeError.
 * Colour outputs are written only on success, so a caller's earlier value survives a refusal.
 * applyGeometry refills a model in a fixed order, vertices before indices, because each index is
 * checked against the number of vertices just read.
 */
#include "modules/UserInterfaceParsers.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include "modules/DescriptionKeys.hpp"
#include "modules/ScriptArrays.hpp"

namespace Module::UserInterfaceInternal {
namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts 3, 4, 6 or 8 hex digits in the order red, green, blue, alpha, after trimming blanks and
// one optional "#" or "0x" prefix. `out` is untouched when the text is refused.
bool readHexColour(std::string text, glm::vec4& out) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    text = text.substr(begin, end - begin);
    if (text.empty()) return false;
    if (text[0] == '#') {
        text.erase(0, 1);
    } else if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.erase(0, 2);
    }
    int digits[8];
    // Must come before the loop, since `digits` has room for only eight entries.
    if (text.size() > 8) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        digits[i] = hexDigit(text[i]);
        if (digits[i] < 0) return false;
    }
    // Three and six digits do not reach the last channel, so alpha stays opaque.
    float channels[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    switch (text.size()) {
        case 3:
        case 4:
            // Multiplying by 17 doubles the digit: 8 becomes 136, the same as "88", and f becomes
            // 255, so the short form reaches full intensity.
            for (std::size_t i = 0; i < text.size(); ++i) channels[i] = static_cast<float>(digits[i] * 17) / 255.0f;
            break;
        case 6:
        case 8:
            for (std::size_t i = 0; i < text.size() / 2; ++i)
                channels[i] = static_cast<float>(digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0f;
            break;
        // Lengths 1, 2, 5 and 7 end here, and so does 0, which is what a lone "#" leaves.
        default: return false;
    }
    out = glm::vec4(channels[0], channels[1], channels[2], channels[3]);
    return true;
}

// A vertex key: absent, undefined, null, false, NaN and "" take the default; any other
// value, 0 included, is converted.
float vertexKey(const qjs::Value& vertex, const char* name, float fallback) {
    const qjs::Value value = vertex.get(name);
    // Numbers are handled before the truthiness test because 0 is falsy: without this branch `r:
    // 0` would take the fallback 1 and turn black into white.
    if (value.isNumber()) {
        const double number = value.as<double>();
        return std::isnan(number) ? fallback : static_cast<float>(number);
    }
    if (!value.truthy()) return fallback;
    return value.as<float>();
}

float element(const qjs::Value& array, std::uint32_t index) { return array.get(index).as<float>(); }

// For position, colour and texture coordinates alike, a truthy array key wins over the
// single-letter keys. An array that is too short keeps the default and does not fall back to those
// keys. Colour channels are taken as given, with no detection of a 0 to 255 scale.
vkr::Vertex vertexFromObject(const qjs::Value& v) {
    vkr::Vertex out;
    if (!v.isObject()) return out;  // not a vertex object: the defaults
    if (const qjs::Value pos = v.get("pos"); pos.truthy()) {
        const std::int32_t n = pos.get("length").as<std::int32_t>();
        if (n >= 2) out.position = {element(pos, 0), element(pos, 1), n >= 3 ? element(pos, 2) : 0.0f};
    } else {
        out.position = {vertexKey(v, "x", 0.0f), vertexKey(v, "y", 0.0f), vertexKey(v, "z", 0.0f)};
    }
    qjs::Value colour = v.get("color");
    // The second spelling is consulted only when the first is falsy.
    if (!colour.truthy()) colour = v.get("colour");
    if (colour.truthy()) {
        const std::int32_t n = colour.get("length").as<std::int32_t>();
        if (n >= 3) {
            out.colour = {element(colour, 0), element(colour, 1), element(colour, 2), n >= 4 ? element(colour, 3) : 1.0f};
        }
    } else {
        out.colour = {vertexKey(v, "r", 1.0f), vertexKey(v, "g", 1.0f), vertexKey(v, "b", 1.0f), vertexKey(v, "a", 1.0f)};
    }
    if (const qjs::Value uv = v.get("uv"); uv.truthy()) {
        if (uv.get("length").as<std::int32_t>() >= 2) out.texCoord = {element(uv, 0), element(uv, 1)};
    } else {
        out.texCoord = {vertexKey(v, "u", 0.0f), vertexKey(v, "v", 0.0f)};
    }
    return out;
}

// The first element decides how the whole list is read: an object means one object per vertex,
// anything else a flat run of nine numbers per vertex. An empty list takes the flat path and adds
// nothing.
void readVertices(const qjs::Value& list, std::vector<vkr::Vertex>& out) {
    const bool objects = list.get(0u).isObject();
    if (objects) {
        const std::uint32_t count = ScriptArrays::boundedLength(list, MaxMeshVertices);
        out.reserve(ScriptArrays::reservation(count));
        // A later element that is not an object still adds a default vertex, so the positions that
        // the indices refer to do not shift.
        for (std::uint32_t i = 0; i < count; ++i) out.push_back(vertexFromObject(list.get(i)));
        return;
    }
    const std::uint32_t numbers = ScriptArrays::boundedLength(list, MaxMeshVertices * 9u);
    // 18 numbers make two vertices; 20 are refused as a whole and not cut to 18.
    if (numbers % 9 != 0) {
        JS_ThrowRangeError(list.context(), "%s", FlatVertexLengthError);
        // The script error is set on the context first; this C++ exception then carries the
        // failure out to the caller.
        throw qjs::exception(list.context());
    }
    out.reserve(ScriptArrays::reservation(numbers / 9));
    for (std::uint32_t i = 0; i < numbers; i += 9) {
        float f[9];
        for (std::uint32_t k = 0; k < 9; ++k) f[k] = element(list, i + k);
        // The nine numbers are position x, y, z, then colour r, g, b, a, then the two texture
        // coordinates.
        out.push_back(vkr::Vertex{{f[0], f[1], f[2]}, {f[3], f[4], f[5], f[6]}, {f[7], f[8]}});
    }
}

// `vertexCount` must be the final size of the vertex list. With no vertices, any index is refused.
void readIndices(const qjs::Value& list, std::size_t vertexCount, std::vector<std::uint16_t>& out) {
    const std::uint32_t count = ScriptArrays::boundedLength(list, qjs::MaxScriptArrayLength);
    out.reserve(ScriptArrays::reservation(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t index = list.get(i).as<std::int32_t>();
        // Guards the narrowing to 16 bits below: 70000 would otherwise be stored as 4464.
        if (index < 0 || index > 65535) {
            throw std::runtime_error("Mesh index " + std::to_string(index) + " is outside the 16-bit range 0..65535");
        }
        if (static_cast<std::size_t>(index) >= vertexCount) {
            throw std::runtime_error("Mesh index " + std::to_string(index) + " points past the mesh's " +
                                     std::to_string(vertexCount) + " vertices");
        }
        out.push_back(static_cast<std::uint16_t>(index));
    }
}

}  // namespace

namespace {

// Red, green and blue of an array or object, with alpha when `hasAlpha`: refused for a NaN
// channel or one above 255, scaled as a whole otherwise.
bool unitOrBytes(double r, double g, double b, double a, bool hasAlpha, glm::vec4& out) {
    // A missing alpha stands as 0 here, so it can neither refuse the colour nor choose the scale.
    const double used[4] = {r, g, b, hasAlpha ? a : 0.0};
    bool bytes = false;
    for (const double c : used) {
        if (std::isnan(c) || c > 255.0) return false;
        // One channel above 1 puts the whole colour on the byte scale: (255, 1, 0) has a green of
        // 1/255, while (1, 1, 0) is full yellow on the unit scale. A given alpha counts too, so
        // (0, 0, 0, 200) is read as bytes.
        bytes = bytes || c > 1.0;
    }
    // A missing alpha is opaque on either scale.
    const double alpha = hasAlpha ? a : (bytes ? 255.0 : 1.0);
    out = Orvek::scaledColour(r, g, b, alpha, bytes ? Orvek::ColourScale::Bytes : Orvek::ColourScale::Unit);
    return true;
}

// A channel of the object form on a fixed scale: NaN when missing (the channel rule makes it
// full); false when it is given but is not a number.
bool fixedChannel(const qjs::Value& colour, const char* key, double& out) {
    const qjs::Value value = colour.get(key);
    if (value.isUndefined()) {
        out = std::nan("");
        return true;
    }
    out = value.as<double>();
    // NaN already means "missing" to fixedScale, so a given value that converts to NaN has to be
    // refused here or it would pass for an absent channel.
    return !std::isnan(out);
}

// {r, g, b, a} on a fixed scale: at least one channel given, every given one a number.
bool fixedScale(const qjs::Value& value, Orvek::ColourScale scale, glm::vec4& out) {
    // Arrays and functions are script objects too, so they must be excluded by name.
    if (!value.isObject() || value.isArray() || value.isFunction()) return false;
    double channels[4];
    const char* keys[4] = {"r", "g", "b", "a"};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (!fixedChannel(value, keys[i], channels[i])) return false;
        any = any || !std::isnan(channels[i]);
    }
    if (!any) return false;
    out = Orvek::scaledColour(channels[0], channels[1], channels[2], channels[3], scale);
    return true;
}

// An array of at least three numbers or an object whose "r" is given, channels as given; a
// missing alpha is opaque, and a channel that is not finite refuses the colour.
bool unclamped(const qjs::Value& value, glm::vec4& out) {
    if (value.isNullish() || !value.isObject()) return false;
    double channels[4] = {0.0, 0.0, 0.0, 1.0};
    if (value.isArray()) {
        const std::int32_t n = value.get("length").as<std::int32_t>();
        if (n < 3) return false;
        for (std::uint32_t i = 0; i < (n >= 4 ? 4u : 3u); ++i) channels[i] = value.get(i).as<double>();
    } else {
        const char* keys[4] = {"r", "g", "b", "a"};
        // Only "r" decides whether this is a colour object; green and blue are converted whether
        // or not they are present.
        if (value.get("r").isNullish()) return false;
        for (int i = 0; i < 4; ++i) {
            const qjs::Value channel = value.get(keys[i]);
            if (i == 3 && channel.isNullish()) break;
            channels[i] = channel.as<double>();
        }
    }
    for (const double c : channels) {
        // Tested after narrowing to float, because 1e39 is finite as a double but not as the float
        // that the colour holds.
        if (!std::isfinite(static_cast<float>(c))) return false;
    }
    out = Orvek::scaledColour(channels[0], channels[1], channels[2], channels[3], Orvek::ColourScale::Unclamped);
    return true;
}

// Clamps to 0..255 and rounds halves up: 0.5 gives 127.5 and so 128, and 2.0 gives 255.
std::int32_t byteOf(float value) {
    if (!(value >= 0.0f)) return 0;  // NaN included
    if (value > 1.0f) return 255;
    return static_cast<std::int32_t>(std::round(static_cast<double>(value) * 255.0));
}

}  // namespace

// Strings and arrays have their own branches only under UnitOrBytes. Unclamped also takes arrays
// but no strings, and the remaining scales take only the object form.
bool readColour(const qjs::Value& value, glm::vec4& out, Orvek::ColourScale scale) {
    if (scale == Orvek::ColourScale::Unclamped) return unclamped(value, out);
    if (scale != Orvek::ColourScale::UnitOrBytes) return fixedScale(value, scale, out);
    if (value.isArray()) {
        const std::int32_t n = value.get("length").as<std::int32_t>();
        if (n < 3) return false;
        const double r = value.get(0u).as<double>();
        const double g = value.get(1u).as<double>();
        const double b = value.get(2u).as<double>();
        const bool hasAlpha = n >= 4;
        const double a = hasAlpha ? value.get(3u).as<double>() : 1.0;
        return unitOrBytes(r, g, b, a, hasAlpha, out);
    }
    if (value.isString()) return readHexColour(value.toString(), out);
    if (!value.isObject()) return false;
    const qjs::Value r = value.get("r");
    const qjs::Value g = value.get("g");
    const qjs::Value b = value.get("b");
    const qjs::Value a = value.get("a");
    // The object form wants real numbers for red, green and blue, whereas the array form converts
    // its elements. An alpha that is not a number is treated as missing and does not refuse the
    // colour.
    if (!r.isNumber() || !g.isNumber() || !b.isNumber()) return false;
    const bool hasAlpha = a.isNumber();
    return unitOrBytes(r.as<double>(), g.as<double>(), b.as<double>(), hasAlpha ? a.as<double>() : 1.0, hasAlpha,
                       out);
}

std::string colourError(const qjs::Value& value, const std::string& what) {
    return std::string(InvalidColourValue) + " for " + what + ": " + DescriptionKeys::describe(value);
}

// For callers that cannot go on without a colour: it either returns one that was read completely
// or throws with `what` named in the message.
glm::vec4 requireColourFor(const qjs::Value& value, const std::string& what, Orvek::ColourScale scale) {
    glm::vec4 colour;
    if (!readColour(value, colour, scale)) {
        // The text goes through "%s" because the described value comes from the script and may
        // contain a percent sign.
        JS_ThrowRangeError(value.context(), "%s", colourError(value, what).c_str());
        throw qjs::exception(value.context());
    }
    return colour;
}

// The result is on the byte scale and clamped by byteOf, so channels above 1 from an unclamped
// colour come back as 255.
qjs::Value colourToValue(qjs::Context& context, const glm::vec4& colour) {
    qjs::Value object = context.newObject();
    object.set("r", byteOf(colour.r));
    object.set("g", byteOf(colour.g));
    object.set("b", byteOf(colour.b));
    object.set("a", byteOf(colour.a));
    return object;
}

// A number is passed on without being matched against the modes 0 to 3. Unknown words and values
// of other types give `fallback`.
int readBlendMode(const qjs::Value& value, int fallback) {
    if (value.isNullish()) return fallback;
    if (value.isNumber()) return value.as<std::int32_t>();
    if (!value.isString()) return fallback;
    std::string word;
    for (const char c : value.toString()) {
        // Separators are dropped and case is folded, so "Pre-Multiplied Alpha" becomes
        // "premultipliedalpha" and gives 0. The cast is needed because isspace and tolower are
        // undefined for negative char values.
        if (c == '-' || c == '_' || std::isspace(static_cast<unsigned char>(c))) continue;
        word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    if (word == "premul" || word == "premultiplied" || word == "premultipliedalpha" || word == "alphapremul") return 0;
    if (word == "none" || word == "opaque") return 1;
    if (word == "additive" || word == "add") return 2;
    if (word == "alpha" || word == "straight" || word == "straightalpha") return 3;
    return fallback;
}

// Falsy geometry leaves the model as it was and returns false. Otherwise both lists are replaced,
// and a key that is missing or not an array leaves its list empty.
bool applyGeometry(vkr::Model& model, const qjs::Value& geometry) {
    if (!geometry.truthy()) return false;
    // The byte sizes have to be taken before the lists are cleared, as they are compared with the
    // new ones at the end.
    const std::size_t vertexBytes = model.vertices.size() * sizeof(vkr::Vertex);
    const std::size_t indexBytes = model.indices.size() * sizeof(std::uint16_t);
    model.vertices.clear();
    model.indices.clear();
    if (const qjs::Value vertex = geometry.get("vertex"); vertex.truthy() && vertex.isArray()) {
        readVertices(vertex, model.vertices);
    }
    if (const qjs::Value indices = geometry.get("indices"); indices.truthy() && indices.isArray()) {
        readIndices(indices, model.vertices.size(), model.indices);
    }
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
    // New contents of the same size only invalidate the caches: four vertices replaced by four
    // others set no cacheDestroy, while going from four to six does. The flag is only raised here,
    // never cleared.
    if (model.vertices.size() * sizeof(vkr::Vertex) != vertexBytes ||
        model.indices.size() * sizeof(std::uint16_t) != indexBytes) {
        model.cacheDestroy = true;
    }
    return true;
}

}  // namespace Module::UserInterfaceInternal
