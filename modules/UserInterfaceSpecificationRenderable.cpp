// The "renderable" object of an element specification: the kind named by "type" ("box",
// "circle", "panel", "sprite", "mesh", "polyline", "particles", "text" or "none"), that
// kind's keys, and the transform keys every kind shares. A key counts when its value is
// truthy, except a circle's "start" and "end" (counted unless undefined or null). An
// unknown type word gives the empty renderable; colours the shared reader refuses keep
// the default. Lists are bounded before anything is reserved.
#include <algorithm>
#include <cmath>
#include <string>

#include "modules/FontName.hpp"
#include "modules/ParticleDescription.hpp"
#include "modules/UserInterfaceOptions.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "modules/UserInterfaceSpecification.hpp"
#include "modules/TextSize.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module::UserInterfaceInternal {
namespace {

// Falsy values become undefined here, so `has` on the result means given and truthy. A reader that
// must accept 0 or false calls `get` directly instead.
qjs::Value key(const qjs::Value& object, const char* name) {
    qjs::Value v = object.get(name);
    return v.truthy() ? v : qjs::Value();
}

bool has(const qjs::Value& v) { return !v.isUndefined(); }

PirnUiVec4 pirnColour(const glm::vec4& c) { return {c.r, c.g, c.b, c.a}; }

// The colour pair: "colour", else "color"; true with `out` set when one is given. A colour
// given that the reader refuses throws the RangeError naming `where` and the key.
bool colourPair(const qjs::Value& object, PirnUiVec4& out, const char* where = "renderable") {
    const char* name = "colour";
    qjs::Value source = key(object, name);
    // The assignment inside the call keeps `name` equal to the key really read, so a refused
    // {color: "zz"} is reported under "color". When "colour" is truthy, "color" is not looked at.
    if (!has(source)) source = key(object, name = "color");
    if (!has(source)) return false;
    out = pirnColour(requireColourFor(source, std::string(where) + " key \"" + name + "\"", Orvek::ColourScale::UnitOrBytes));
    return true;
}

// Both paths must be present and not empty. Otherwise `shader` and `blend` keep their values, and
// a blend mode given in the same object is not read.
void readShader(const qjs::Value& r, std::optional<Orvek::ShaderPaths>& shader, int& blend) {
    const qjs::Value s = key(r, "shader");
    if (!has(s)) return;
    const qjs::Value vertValue = key(s, "vert");
    const qjs::Value fragValue = key(s, "frag");
    const std::string vert = has(vertValue) ? vertValue.toString() : std::string();
    const std::string frag = has(fragValue) ? fragValue.toString() : std::string();
    if (vert.empty() || frag.empty()) return;
    shader = Orvek::ShaderPaths{vert, frag};
    qjs::Value mode = key(s, "blend");
    // This uses `get` and not `key`, so a "blendMode" of 0 still reaches `readBlendMode` as a
    // number. A "blend" of 0 is falsy and comes here too; with no "blendMode" beside it, the
    // fallback gives 0 all the same.
    if (!has(mode)) mode = s.get("blendMode");
    blend = readBlendMode(mode, 0);
}

// A truthy "shaderParams" sets `params` even when neither vector is usable. {v0: [1, 2, 3, 4], v1:
// [5, 6]} stores the first vector and leaves the second as `out{}` made it, because a list shorter
// than four is skipped. Entries after the fourth are ignored.
void readShaderParams(const qjs::Value& r, std::optional<Orvek::ShaderParams>& params) {
    const qjs::Value p = key(r, "shaderParams");
    if (!has(p)) return;
    Orvek::ShaderParams out{};
    const char* names[2] = {"v0", "v1"};
    for (int i = 0; i < 2; ++i) {
        const qjs::Value v = key(p, names[i]);
        if (!has(v) || v.get("length").as<std::uint32_t>() < 4) continue;
        out[static_cast<std::size_t>(i)] = {v.get(0u).as<float>(), v.get(1u).as<float>(), v.get(2u).as<float>(),
                                            v.get(3u).as<float>()};
    }
    params = out;
}

void readTexture(const qjs::Value& r, std::optional<std::string>& texture) {
    if (const qjs::Value v = key(r, "texture"); has(v)) texture = v.toString();
}

// A number for all four corners, an array of four, or an object with "tl".."bl" (else
// "t", "r", "b", "l").
template <typename T>
void readCorners(const qjs::Value& value, std::array<T, 4>& corners) {
    // Arrays are tested first because they are objects too and would otherwise be searched for
    // corner names. Fewer than four entries leave `corners` unchanged. Entries are read by
    // position without the truthy test, so a 0 in an array does count.
    if (value.isArray()) {
        if (value.get("length").as<std::uint32_t>() < 4) return;
        for (std::uint32_t i = 0; i < 4; ++i) corners[i] = value.get(i).as<T>();
        return;
    }
    if (value.isObject()) {
        const char* full[4] = {"tl", "tr", "br", "bl"};
        const char* sides[4] = {"t", "r", "b", "l"};
        bool any = false;
        // One truthy corner name switches the whole object to the corner names, and the side names
        // are then ignored: {tl: 8, t: 4} sets only slot 0, to 8. With {t: 4} alone the side names
        // apply and slot 0 becomes 4. Slots not named keep what they held.
        for (const char* name : full) any = any || has(key(value, name));
        const char* const* names = any ? full : sides;
        for (int i = 0; i < 4; ++i) {
            if (const qjs::Value v = key(value, names[i]); has(v)) corners[static_cast<std::size_t>(i)] = v.as<T>();
        }
        return;
    }
    // Neither an array nor an object: the value is converted once and used for all four corners.
    const T one = value.as<T>();
    corners = {one, one, one, one};
}

PirnUiSpriteFrame readFrame(const qjs::Value& f) {
    PirnUiSpriteFrame frame{};
    // White is the starting colour, and `hasColour` tells whether the script gave one.
    // `colourPair` leaves its output alone when no colour is given, so the white then stays. A
    // value that is not an object returns this default frame with `hasColour` 0.
    frame.colour = {1, 1, 1, 1};
    if (!f.isObject()) return frame;
    if (const qjs::Value v = key(f, "size"); has(v)) frame.size = pirnPoint(v.as<Point>());
    if (const qjs::Value v = key(f, "origin"); has(v)) frame.origin = pirnPoint(v.as<Point>());
    if (const qjs::Value v = key(f, "aabb"); has(v)) frame.aabb = pirnBox(v.as<AABB>());
    frame.hasColour = colourPair(f, frame.colour, "sprite frame") ? 1 : 0;
    return frame;
}

void readBox(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasBox = true;
    const qjs::Value rect = key(r, "aabb");
    // The flag records whether the script gave a rectangle, so later code need not infer it from
    // the coordinates; without one `boxRect` is not written. `readCircle` does the same.
    s.boxRectGiven = has(rect);
    if (s.boxRectGiven) s.boxRect = pirnBox(rect.as<AABB>());
    if (const qjs::Value v = key(r, "cornerRadius"); has(v)) readCorners(v, s.boxCornerRadius);
    if (const qjs::Value v = key(r, "cornerResolution"); has(v)) readCorners(v, s.boxCornerResolution);
    // The result can be ignored, because with no colour given `boxColour` keeps the value it
    // already had.
    colourPair(r, s.boxColour);
    if (const qjs::Value v = key(r, "inset"); has(v)) s.boxInset = v.as<float>();
    readTexture(r, s.boxTexture);
    readShader(r, s.boxShader, s.boxBlendMode);
    readShaderParams(r, s.boxShaderParams);
}

void readCircle(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasCircle = true;
    const qjs::Value rect = key(r, "aabb");
    s.circleRectGiven = has(rect);
    if (s.circleRectGiven) s.circleRect = pirnBox(rect.as<AABB>());
    colourPair(r, s.circleColour);
    if (const qjs::Value v = key(r, "resolution"); has(v)) s.circleResolution = v.as<std::int32_t>();
    if (const qjs::Value v = key(r, "inset"); has(v)) s.circleInset = v.as<float>();
    // The angles are read with `get` and `given`, so that 0 counts: {start: 0, end: 3} stores
    // both, where `key` would drop the 0.
    if (const qjs::Value v = r.get("start"); given(v)) s.circleStart = v.as<float>();
    if (const qjs::Value v = r.get("end"); given(v)) s.circleEnd = v.as<float>();
    readTexture(r, s.circleTexture);
    readShader(r, s.circleShader, s.circleBlendMode);
    readShaderParams(r, s.circleShaderParams);
}

void readPanel(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasPanel = true;
    // Type 0 holds for a missing mode and for any word not listed below. Four spellings give 1 and
    // "cover" gives 2; the comparison is case-sensitive.
    s.panelType = 0;
    if (const qjs::Value v = key(r, "mode"); has(v)) {
        const std::string mode = v.toString();
        if (mode == "sliced" || mode == "slice" || mode == "9slice" || mode == "nine-slice") s.panelType = 1;
        if (mode == "cover") s.panelType = 2;
    }
    readTexture(r, s.panelTexture);
    if (const qjs::Value v = key(r, "frame"); has(v)) s.panelFrame = readFrame(v);
    if (const qjs::Value v = key(r, "slice"); has(v)) {
        // The order is top, right, bottom, left. Missing edges are 0 and negative ones are raised
        // to 0, so {top: -3, left: 8} stores {0, 0, 0, 8}. The slice is recorded whatever the
        // panel type is.
        std::array<int, 4> slice{0, 0, 0, 0};
        const char* names[4] = {"top", "right", "bottom", "left"};
        for (int i = 0; i < 4; ++i) {
            if (const qjs::Value edge = key(v, names[i]); has(edge)) slice[static_cast<std::size_t>(i)] = std::max(0, edge.as<std::int32_t>());
        }
        s.panelSlice = slice;
    }
    readShader(r, s.panelShader, s.panelBlendMode);
    readShaderParams(r, s.panelShaderParams);
}

void readSprite(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasSprite = true;
    readTexture(r, s.spriteTexture);
    if (const qjs::Value frames = key(r, "frames"); has(frames) && frames.isArray()) {
        // The length is checked before `reserve`, so a huge claimed length is refused without
        // allocating for it.
        const std::uint32_t length = boundedLength(frames, "frames");
        s.spriteFrames.reserve(length);
        // Each entry adds exactly one frame, even one that is not an object, so positions in
        // `spriteFrames` match those in the script's list.
        for (std::uint32_t i = 0; i < length; ++i) s.spriteFrames.push_back(readFrame(frames.get(i)));
    }
    if (const qjs::Value v = key(r, "frame"); has(v)) s.spriteFrame = v.as<std::int32_t>();
    readShader(r, s.spriteShader, s.spriteBlendMode);
    readShaderParams(r, s.spriteShaderParams);
}

void readMesh(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasMesh = true;
    readTexture(r, s.meshTexture);
    readShader(r, s.meshShader, s.meshBlendMode);
    readShaderParams(r, s.meshShaderParams);
    if (const qjs::Value geometry = key(r, "geometry"); has(geometry)) {
        vkr::Model model;
        // The geometry is read into a local model, so a refusal throws before any vertex or index
        // reaches the settings. The returned flag is not needed: false means falsy geometry, which
        // `has` has already excluded.
        applyGeometry(model, geometry);
        s.meshVertices.reserve(model.vertices.size());
        for (const vkr::Vertex& v : model.vertices) {
            // Each vertex is flattened in the order of the flat script array: position x, y, z,
            // then colour r, g, b, a, then texture u, v.
            s.meshVertices.push_back({v.position.x, v.position.y, v.position.z, v.colour.r, v.colour.g, v.colour.b,
                                      v.colour.a, v.texCoord.x, v.texCoord.y});
        }
        // Moving the indices is fine because `model` ends with this block. `applyGeometry` has
        // already checked that they stay within the vertices copied above.
        s.meshIndices = std::move(model.indices);
    }
}

// The test is written as "above 0", so NaN, which fails every comparison, becomes 0 along with the
// negative values.
float nonNegative(float value) { return value > 0.0f ? value : 0.0f; }

// Reads the line's own width and colour first, then the points, each of which may carry its own.
// Without an array of points the line settings are still kept and no point is added.
void readPolyline(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasPolyline = true;
    if (const qjs::Value v = key(r, "width"); has(v)) s.polylineWidth = nonNegative(v.as<float>());
    if (const qjs::Value v = key(r, "widthSpace"); has(v)) s.polylineWidthSpace = v.toString() == "screen" ? 1 : 0;
    colourPair(r, s.polylineColour);
    const qjs::Value points = key(r, "points");
    if (!has(points) || !points.isArray()) return;
    const std::uint32_t length = boundedLength(points, "points");
    s.polylinePoints.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const qjs::Value e = points.get(i);
        PirnUiPolylinePoint point{};
        // A point may be wrapped, {position: {x: 1, y: 2}}, or bare, {x: 1, y: 2}; in the bare
        // form the entry itself is converted. The optional keys are read from the entry in both
        // forms.
        qjs::Value position = key(e, "position");
        if (!has(position)) position = e;
        const Point at = position.as<Point>();
        point.position = {at.x, at.y};
        // The flag is 1 for "world" here, whereas `polylineWidthSpace` above is 1 for "screen", so
        // the two values must not be exchanged.
        if (const qjs::Value space = key(e, "space"); has(space)) point.space = space.toString() == "world" ? 1 : 0;
        // Any number counts, 0 included: {width: 0} sets `hasWidth` with a width of 0, and -2 is
        // stored as 0. Values of other types are ignored, with `hasWidth` left at 0.
        if (const qjs::Value width = e.get("width"); width.isNumber()) {
            point.hasWidth = 1;
            point.width = nonNegative(width.as<float>());
        }
        if (colourPair(e, point.colour, "polyline point")) point.hasColour = 1;
        s.polylinePoints.push_back(point);
    }
}

void readParticles(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasParticles = true;
    const qjs::Value config = key(r, "config");
    // The defaults must be in place before `readModules`, which is handed the dereferenced
    // configuration. The modules are looked up in "config" when it is given, else in the
    // renderable object itself.
    s.particleConfig = Orvek::UiElementSettings::defaultParticleConfig();
    Orvek::ParticleScriptConfig::readModules(has(config) ? config : r, *s.particleConfig,
                                             Orvek::ParticleScriptConfig::interfaceColour);
    // Read from the renderable and not from "config", and after the modules, so it has the last
    // word on `start`. Only a real boolean counts, which lets false through and ignores 0 or a
    // text.
    if (const qjs::Value running = r.get("running"); running.isBool()) s.particleConfig->start = running.truthy() ? 1 : 0;
    readTexture(r, s.particleTexture);
    if (const qjs::Value v = key(r, "frame"); has(v)) s.particleFrameRate = v.as<std::int32_t>();
    if (const qjs::Value v = key(r, "frameMode"); has(v)) {
        const std::string mode = v.toString();
        // "random" gives 1 and "over-lifetime" gives 2; any other word gives 0.
        s.particleFrameMode = mode == "random" ? 1 : mode == "over-lifetime" ? 2 : 0;
    }
    const qjs::Value frames = key(r, "frames");
    if (!has(frames) || !frames.isArray()) return;
    const std::uint32_t length = boundedLength(frames, "frames");
    s.particleFrames.reserve(length);
    for (std::uint32_t i = 0; i < length; ++i) {
        const qjs::Value e = frames.get(i);
        // An entry is either {aabb: {min, max}} or the box itself. It is stored as min x, min y,
        // max x, max y, so corners (0, 0) and (16, 8) give {0, 0, 16, 8}. Unlike `pirnBox`, this
        // does not reorder the corners.
        qjs::Value a = key(e, "aabb");
        if (!has(a)) a = e;
        const qjs::Value min = a.get("min");
        const qjs::Value max = a.get("max");
        s.particleFrames.push_back({min.get("x").as<float>(), min.get("y").as<float>(), max.get("x").as<float>(),
                                    max.get("y").as<float>()});
    }
}

void readText(const qjs::Value& r, Orvek::UiElementSettings& s) {
    s.hasText = true;
    if (const qjs::Value v = key(r, "string"); has(v)) s.textString = v.toString();
    // A size outside 1 to 1024 stages 0, which the apply stage refuses.
    if (const qjs::Value v = key(r, "size"); has(v)) {
        s.textSize = static_cast<std::int32_t>(Velmoradin::Scripting::wholeTextSize(v.as<double>()));
    }
    if (const qjs::Value v = key(r, "font"); has(v)) {
        s.textFont = Velmoradin::Scripting::checkedFontName(v.toString(), "createElement: text \"font\"");
    }
    if (const qjs::Value v = key(r, "letterSpacing"); has(v)) s.textLetterSpacing = v.as<float>();
    if (const qjs::Value v = key(r, "lineSpacing"); has(v)) s.textLineSpacing = v.as<float>();
    // The colour goes through a local value so that `textColour` is assigned only when the script
    // gave one.
    if (PirnUiVec4 colour{}; colourPair(r, colour)) s.textColour = colour;
    // Justification takes the x alignment words, vertical alignment the y words.
    if (const qjs::Value v = key(r, "justify"); has(v)) s.textJustify = alignXWord(v.toString()).value_or(0);
    // A word the lookup does not know becomes 0, as for "justify" above, instead of leaving the
    // setting unset.
    if (const qjs::Value v = key(r, "vAlign"); has(v)) s.textVAlign = alignYWord(v.toString()).value_or(0);
    if (const qjs::Value v = key(r, "layoutMode"); has(v)) {
        const std::string mode = v.toString();
        // Several spellings share a mode, and the comparison is case-sensitive: "wrap" gives 1,
        // "justified" gives 2 and "Wrap" falls to 0.
        if (mode == "word-wrap" || mode == "wordWrap" || mode == "wrap") {
            s.textLayoutMode = 1;
        } else if (mode == "justify" || mode == "justified" || mode == "fully-justified") {
            s.textLayoutMode = 2;
        } else {
            s.textLayoutMode = 0;
        }
    }
    if (const qjs::Value v = key(r, "metricsBasis"); has(v)) s.textMetricsBasis = v.toString() == "ink" ? 1 : 0;
    if (const qjs::Value v = key(r, "aabb"); has(v)) s.textAabb = pirnBox(v.as<AABB>());
    readShader(r, s.textShader, s.textBlendMode);
    readShaderParams(r, s.textShaderParams);
}

}  // namespace

// Picks the reader by "type", then reads the transform keys for every kind, the empty one
// included: {type: "bxo", rotation: 1} records the rotation and ends as the empty renderable. A
// missing type counts as "none".
void scanRenderable(const qjs::Value& r, Orvek::UiElementSettings& s) {
    const qjs::Value typeValue = key(r, "type");
    const std::string type = has(typeValue) ? typeValue.toString() : std::string("none");
    bool known = true;
    if (type == "box") {
        readBox(r, s);
    } else if (type == "circle") {
        readCircle(r, s);
    } else if (type == "panel") {
        readPanel(r, s);
    } else if (type == "sprite") {
        readSprite(r, s);
    } else if (type == "mesh") {
        readMesh(r, s);
    } else if (type == "polyline") {
        readPolyline(r, s);
    } else if (type == "particles") {
        // Text passes this chain with `known` still true, because its reader runs further down,
        // after the transform keys. A new kind needs its own branch here, or it would be treated
        // as unknown.
        readParticles(r, s);
    } else if (type != "text") {
        known = false;  // "none" and unknown words
    }
    // An object is truthy whatever it holds, so a position of {x: 0, y: 0} is recorded, while a
    // rotation of 0 reads as not given.
    if (const qjs::Value v = key(r, "position"); has(v)) s.position = pirnPoint(v.as<Point>());
    if (const qjs::Value v = key(r, "origin"); has(v)) s.origin = pirnPoint(v.as<Point>());
    if (const qjs::Value v = key(r, "scale"); has(v)) s.scale = pirnPoint(v.as<Point>());
    if (const qjs::Value v = key(r, "rotation"); has(v)) s.rotation = v.as<float>();
    if (type == "text") readText(r, s);
    if (!known) s.renderNone = true;
}

}  // namespace Module::UserInterfaceInternal
