/*
 * Builds one renderable per description kind: each reader takes its own keys, keeps a default
 * where an optional one is absent, throws on a malformed one and returns a new object for
 * `createRenderable` to finish. Shared helpers read frames, colours and tile counts. Two tests for
 * absence are in use, truthiness for some keys and mere presence for others, and the choice
 * decides what a 0 or a null does. Tile ids are read by a function outside Kinds, since the
 * module's `setMapData` needs it too.
 */
#include "modules/RenderableKinds.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "modules/DescriptionKeys.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/ScriptArrays.hpp"
#include "modules/UserInterfaceParsers.hpp"
#include "modules/TextSize.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Panel.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderables/TileMap.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Velmoradin::Scripting::Kinds {
namespace {

using Module::DescriptionKeys::aabbKey;
using Module::DescriptionKeys::pointKey;
using Module::ScriptArrays::boundedLength;
using Module::ScriptArrays::reservation;

constexpr const char* PointLightRadius = "Point light radius must be greater than zero";
constexpr const char* PointLightHeight = "Point light height must not be negative";
constexpr const char* PointLightIntensity = "Point light intensity must not be negative";
constexpr const char* PointLightColour = "Point light colour is invalid";
constexpr const char* PointLightColor = "Point light color is invalid";

// A number given as 0 is a value, not an absence (an arc that ends at 0 degrees).
bool givenOrZero(const qjs::Value& value) { return value.truthy() || (value.isNumber() && value.as<double>() == 0.0); }

bool finiteFloat(float value) { return std::isfinite(value); }

// Frames of a sprite or a panel: size and texture rectangle required; a frame without an
// origin has it at (0, 0), its top-left corner.
template <typename Frame>
std::vector<Frame> readFrames(const qjs::Value& d, const char* what) {
    std::vector<Frame> frames;
    const qjs::Value list = d.get("frames");
    // A missing list, or a value that is not an array, gives no frames rather than an error.
    if (!list.truthy() || !list.isArray()) return frames;
    const std::uint32_t count = boundedLength(list, MaxFrames);
    frames.reserve(reservation(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const qjs::Value element = list.get(i);
        // A new Frame for each element, so an origin or colour left out falls back to the type's
        // default and not to the previous frame's value.
        Frame frame;
        // Read before the rectangle, so a frame that lacks both is reported for its size.
        frame.size = pointKey(element, "size", what, "frames", i);
        if (const qjs::Value origin = element.get("origin"); !origin.isNullish()) frame.origin = origin.as<Point>();
        frame.aabb = aabbKey(element, "aabb", what, "frames", i);
        if (const qjs::Value colour = element.get("colour"); colour.truthy()) frame.colour = colourOf(colour, what, "frames[].colour");
        frames.push_back(frame);
    }
    return frames;
}

// Columns and rows, whole and within MaxTileCells cells together.
std::uint32_t tileCells(const Point& shape) {
    // Infinity equals its own floor, so the finite test is what keeps it out; NaN fails it as
    // well. Zero passes, so a map may have no cells.
    const auto whole = [](float v) { return std::isfinite(v) && v >= 0.0f && std::floor(v) == v; };
    const auto refuse = [&] {
        char given[96];
        std::snprintf(given, sizeof given, ": tiles key \"mapSize\" is {x: %g, y: %g}", shape.x, shape.y);
        throw std::runtime_error(std::string(TileMapTooLarge) + given);
    };
    if (!whole(shape.x) || !whole(shape.y)) refuse();
    // Multiplied as doubles, where the product of two floats is exact (24 + 24 significant bits
    // fit in 53). A map of 1025 by 1024 is thus seen as 1049600 cells, above the limit of 1048576,
    // with no rounding or wrapping.
    const double cells = static_cast<double>(shape.x) * static_cast<double>(shape.y);
    if (cells > MaxTileCells) refuse();
    // The checks above leave a whole number from 0 to MaxTileCells, so the cast loses nothing.
    return static_cast<std::uint32_t>(cells);
}

// An entry is either a bare point, {x: 1, y: 2}, or an object with a `position` and its own style,
// {position: {x: 1, y: 2}, width: 3}. Keys that are left out keep the defaults of PointStyle.
Orvek::Polyline::PointStyle readPolylinePoint(const qjs::Value& entry) {
    using Module::ScriptArrays::hasProperty;
    Orvek::Polyline::PointStyle style;
    const qjs::Value source = hasProperty(entry, "position") ? entry.get("position") : entry;
    style.position = source.as<Point>();
    // Only the exact word "world" gives 1; any other present value gives 0.
    if (hasProperty(entry, "space")) style.space = entry.get("space").toString() == "world" ? 1 : 0;
    if (hasProperty(entry, "width")) {
        const float width = entry.get("width").as<float>();
        style.width = width > 0.0f ? width : 0.0f;  // NaN too
    }
    // `colour` wins when both spellings are set.
    if (Module::ScriptArrays::isSet(entry, "colour")) {
        style.colour = colourOf(entry.get("colour"), "polyline", "points[].colour");
    } else if (Module::ScriptArrays::isSet(entry, "color")) {
        style.colour = colourOf(entry.get("color"), "polyline", "points[].color");
    }
    return style;
}

}  // namespace

glm::vec4 colourOf(const qjs::Value& value, const char* what, const char* key) {
    // Left uninitialised: it is returned only after the reader has accepted the value and filled
    // it.
    glm::vec4 colour;
    if (!Module::UserInterfaceInternal::readColour(value, colour)) {
        throw std::runtime_error(
            Module::UserInterfaceInternal::colourError(value, std::string(what) + " key \"" + key + "\""));
    }
    return colour;
}

std::shared_ptr<Orvek::Renderable> box(const qjs::Value& d) {
    AABB rect;
    glm::vec4 colour(1.0f);
    float radius = 0.0f;
    float inset = 0.0f;
    std::int32_t segments = 0;
    // `v` only tells whether the key was given. The helper then reads the key again from the
    // description, so that its error can name the kind and the key.
    if (const qjs::Value v = d.get("aabb"); v.truthy()) rect = aabbKey(d, "aabb", "box");
    if (const qjs::Value v = d.get("colour"); v.truthy()) colour = colourOf(v, "box", "colour");
    if (const qjs::Value v = d.get("cornerRadius"); v.truthy()) radius = v.as<float>();
    if (const qjs::Value v = d.get("inset"); v.truthy()) inset = v.as<float>();
    if (const qjs::Value v = d.get("cornerResolution"); v.truthy()) segments = v.as<std::int32_t>();
    auto out = std::make_shared<Orvek::Box>(rect, radius, segments, colour);
    // A negative inset fails this test and is dropped without an error.
    if (inset > 0.0f) out->setInset(inset);
    return out;
}

std::shared_ptr<Orvek::Renderable> circle(const qjs::Value& d) {
    AABB rect;
    glm::vec4 colour(1.0f);
    std::int32_t resolution = 32;
    float inset = 0.0f;
    if (const qjs::Value v = d.get("aabb"); v.truthy()) rect = aabbKey(d, "aabb", "circle");
    if (const qjs::Value v = d.get("colour"); v.truthy()) colour = colourOf(v, "circle", "colour");
    // 0 is not truthy, so it keeps the default of 32; a negative number is passed on to the
    // Circle.
    if (const qjs::Value v = d.get("resolution"); v.truthy()) resolution = v.as<std::int32_t>();
    if (const qjs::Value v = d.get("inset"); v.truthy()) inset = v.as<float>();
    auto out = std::make_shared<Orvek::Circle>(rect, colour, resolution);
    if (inset > 0.0f) out->setInset(inset);
    // Truthiness alone would skip `end: 0` and leave the Circle's own end angle in place. NaN is
    // neither truthy nor equal to 0, so it counts as absent.
    if (const qjs::Value v = d.get("start"); givenOrZero(v)) out->setStartDegrees(v.as<float>());
    if (const qjs::Value v = d.get("end"); givenOrZero(v)) out->setEndDegrees(v.as<float>());
    return out;
}

std::shared_ptr<Orvek::Renderable> text(const qjs::Value& d) {
    auto out = std::make_shared<Orvek::Text>();
    // Descriptions place renderables in the world: the glyphs are rasterised at the size in
    // pixels and the mesh is drawn at that many pixels under the default camera.
    out->setMeshUnit(Orvek::DefaultWorldUnitsPerPixel);
    if (const qjs::Value v = d.get("string"); v.truthy()) out->setString(v.toString());
    // 0 and NaN are not given (the default size stays), as for every key.
    if (const qjs::Value v = d.get("size"); v.truthy()) out->setCharacterSize(checkedTextSize(v.as<double>()));
    if (const qjs::Value v = d.get("colour"); v.truthy()) out->setFillColor(colourOf(v, "text", "colour"));
    if (const qjs::Value v = d.get("justify"); v.truthy()) {
        const std::string word = v.toString();
        // A word that matches neither test leaves the Text's own justification, without an error.
        if (word == "centre" || word == "center") out->setJustify(Orvek::Text::Justify::Centre);
        if (word == "right") out->setJustify(Orvek::Text::Justify::Right);
    }
    return out;
}

std::shared_ptr<Orvek::Renderable> sprite(const qjs::Value& d) {
    auto out = std::make_shared<Orvek::Sprite>();
    out->useFrameOrigin = false;
    out->anchorAtFrameOrigin = true;
    out->frames = readFrames<Orvek::Sprite::Frame>(d, "sprite");
    return out;
}

std::shared_ptr<Orvek::Renderable> panel(const qjs::Value& d) {
    // A mode that is absent or unknown leaves the panel stretched. The type is a constructor
    // argument, so the mode has to be read before the panel is made.
    Orvek::Panel::Type kind = Orvek::Panel::Type::Stretched;
    if (const qjs::Value v = d.get("mode"); v.truthy()) {
        const std::string word = v.toString();
        if (word == "sliced") kind = Orvek::Panel::Type::Sliced;
        if (word == "cover") kind = Orvek::Panel::Type::Cover;
    }
    auto out = std::make_shared<Orvek::Panel>(kind);
    out->frames = readFrames<Orvek::Panel::Frame>(d, "panel");
    return out;
}

// Unlike the box and the circle, this kind has no optional keys of its own: the two sizes, the map
// shape and the ids must all be there.
std::shared_ptr<Orvek::Renderable> tiles(const qjs::Value& d) {
    auto out = std::make_shared<Orvek::TileMap>();
    const Point size = pointKey(d, "size", "tiles");
    out->setTileSize({size.x, size.y});
    const Point textureSize = pointKey(d, "textureSize", "tiles");
    out->setTileTextureSize({textureSize.x, textureSize.y});
    const Point shape = pointKey(d, "mapSize", "tiles");
    // The shape is checked before `tileData` is touched, so an oversized map is refused without
    // walking its array.
    const std::uint32_t cells = tileCells(shape);
    out->setMapShape({shape.x, shape.y});
    std::vector<std::uint16_t> ids = readTileIds(d.get("tileData"));
    // Compared before the map receives its data: a 4 by 3 map needs exactly 12 ids, and 11 or 13
    // throw.
    if (ids.size() != cells) {
        throw std::runtime_error(std::string(TileDataLengthMismatch) + ": tiles key \"tileData\" has " +
                                 std::to_string(ids.size()) + " ids for " + std::to_string(cells) + " cells");
    }
    out->setMapData(ids);
    return out;
}

std::shared_ptr<Orvek::Renderable> polyline(const qjs::Value& d) {
    using Module::ScriptArrays::hasProperty;
    float width = 1.0f;
    // An absent width is 1, but a present one that converts to NaN or a negative number is 0.
    // `width: undefined` therefore gives 0, not 1.
    if (hasProperty(d, "width")) {
        const float w = d.get("width").as<float>();
        width = w > 0.0f ? w : 0.0f;
    }
    glm::vec4 colour(1.0f);
    if (Module::ScriptArrays::isSet(d, "colour")) {
        colour = colourOf(d.get("colour"), "polyline", "colour");
    } else if (Module::ScriptArrays::isSet(d, "color")) {
        colour = colourOf(d.get("color"), "polyline", "color");
    }
    auto space = Orvek::Polyline::WidthSpace::World;
    // Only the exact word "screen" changes the space; other values stay with world widths.
    if (hasProperty(d, "widthSpace") && d.get("widthSpace").toString() == "screen") {
        space = Orvek::Polyline::WidthSpace::Screen;
    }
    auto out = std::make_shared<Orvek::Polyline>(width, colour, space);
    // Without the key the new polyline is left as constructed. A present value that is not an
    // array sets an empty list.
    if (hasProperty(d, "points")) {
        std::vector<Orvek::Polyline::PointStyle> points;
        if (const qjs::Value list = d.get("points"); list.isArray()) {
            // The polyline keeps MaxPoints points; later entries are not read at all.
            const std::uint32_t count = boundedLength(list, qjs::MaxScriptArrayLength);
            const std::uint32_t kept = std::min<std::uint32_t>(count, Orvek::Polyline::MaxPoints);
            points.reserve(reservation(kept));
            for (std::uint32_t i = 0; i < kept; ++i) points.push_back(readPolylinePoint(list.get(i)));
        }
        out->setPoints(std::move(points));
    }
    return out;
}

std::shared_ptr<Orvek::Renderable> pointLight(const qjs::Value& d) {
    using Module::ScriptArrays::hasProperty;
    // Radius and intensity are read without a presence test: a missing one becomes NaN and is
    // refused below, which makes both required, while height defaults to 0.
    const float radius = d.get("radius").as<float>();
    const float height = hasProperty(d, "height") ? d.get("height").as<float>() : 0.0f;
    const float intensity = d.get("intensity").as<float>();
    // Checked after narrowing to float, so a radius of 1e-50 has already become 0 and is refused.
    // The test is written as !(radius > 0) so that NaN would fail it too. Height and intensity may
    // be 0, radius may not.
    if (!finiteFloat(radius) || !(radius > 0.0f)) throw std::runtime_error(PointLightRadius);
    if (!finiteFloat(height) || height < 0.0f) throw std::runtime_error(PointLightHeight);
    if (!finiteFloat(intensity) || intensity < 0.0f) throw std::runtime_error(PointLightIntensity);
    glm::vec4 colour(1.0f);
    // Presence decides here, so a `colour` the reader refuses throws even when a good `color`
    // stands beside it.
    if (hasProperty(d, "colour")) {
        if (!readPolylineColour(d.get("colour"), colour)) throw std::runtime_error(PointLightColour);
    } else if (hasProperty(d, "color")) {
        if (!readPolylineColour(d.get("color"), colour)) throw std::runtime_error(PointLightColor);
    }
    auto out = std::make_shared<Orvek::Renderable>(Orvek::Renderable::Type::PointLight);
    out->pointLightRadius = radius;
    out->pointLightHeight = height;
    out->pointLightColour = colour;
    out->pointLightIntensity = intensity;
    // Bumped once, after all four light fields hold their values.
    out->bumpVersion();
    if (hasProperty(d, "offset")) out->offset = d.get("offset").as<Point>();
    return out;
}

}  // namespace Velmoradin::Scripting::Kinds

namespace Velmoradin::Scripting {

std::vector<std::uint16_t> readTileIds(const qjs::Value& ids) {
    using Module::DescriptionKeys::throwKeyError;
    if (!ids.isArray()) throwKeyError(ids, "tiles", "tileData", TileDataNotArray);
    const std::uint32_t count = Module::ScriptArrays::boundedLength(ids, MaxTileCells);
    std::vector<std::uint16_t> out;
    out.reserve(Module::ScriptArrays::reservation(count));
    for (std::uint32_t i = 0; i < count; ++i) {
        const qjs::Value id = ids.get(i);
        // Symbols and BigInts have no number conversion; a throwing valueOf keeps its own error.
        if (JS_IsSymbol(id.raw()) || id.isBigInt())
            throwKeyError(id, "tiles", "tileData[" + std::to_string(i) + "]", "a tile id (a number)");
        // Keeps the low 16 bits after truncation: 2.9 is stored as 2 and -1 as 65535.
        out.push_back(static_cast<std::uint16_t>(id.as<std::int32_t>()));
    }
    return out;
}

}  // namespace Velmoradin::Scripting
