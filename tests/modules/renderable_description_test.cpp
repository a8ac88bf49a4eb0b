// Renderable descriptions read into renderables: common keys, the kinds' keys, colours,
// materials, meshes, particles and the bounds on what a script can claim.
#include <gtest/gtest.h>

#include <sstream>

#include "modules/RenderableDescription.hpp"
#include "modules/ReaderTestSupport.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "renderables/TileMap.hpp"

namespace {

using ReaderTest::Case;
using ReaderTest::num;

// Channels go out in r, g, b, a order through num, so a byte colour appears as its unit value: 128
// / 255 prints as 0.501961.
std::string colour(const glm::vec4& c) { return num(c.r) + "," + num(c.g) + "," + num(c.b) + "," + num(c.a); }
std::string point(const Point& p) { return num(p.x) + "," + num(p.y); }
std::string box(const AABB& b) { return point(b.min) + ".." + point(b.max); }

// The kind's own fields.
void describeKind(std::ostringstream& out, Orvek::Renderable& r) {
    using Type = Orvek::Renderable::Type;
    // The type tag alone justifies the static_casts below, so each case must name the class that
    // carries its tag. A kind without a case, such as the panel, prints only the number that
    // describe writes first.
    switch (r.getType()) {
        case Type::Box: {
            auto& b = static_cast<Orvek::Box&>(r);
            out << " rect " << box(b.getRect()) << " colour " << colour(b.getColor()) << " inset " << num(b.getInset());
            break;
        }
        case Type::Circle: {
            auto& c = static_cast<Orvek::Circle&>(r);
            out << " colour " << colour(c.getColor()) << " res " << c.getResolution();
            break;
        }
        case Type::Text: {
            auto& t = static_cast<Orvek::Text&>(r);
            // The string is quoted so that an empty one still shows, as ''. Justify goes out as
            // its number: 1 for 'centre' and 'center', 2 for 'right'.
            out << " '" << t.getString() << "' size " << t.getCharacterSize() << " colour " << colour(t.getFillColor())
                << " justify " << static_cast<int>(t.getJustify());
            break;
        }
        case Type::Sprite: {
            auto& s = static_cast<Orvek::Sprite&>(r);
            out << " frameOrigin " << s.useFrameOrigin << " frames";
            // One bracket per frame, in script order, so a row checks the number and order of
            // frames as well as their contents.
            for (const auto& f : s.frames) {
                out << " [" << point(f.size) << " " << point(f.origin) << " " << box(f.aabb) << " " << colour(f.colour)
                    << "]";
            }
            break;
        }
        case Type::TileMap: {
            out << " tiles";
            // Ids are held in 16 bits, so script numbers wrap modulo 65536: 70000 prints as 4464
            // and -1 as 65535.
            for (const std::uint16_t id : static_cast<Orvek::TileMap&>(r).getMapData()) out << " " << id;
            break;
        }
        case Type::Polyline: {
            // All the fields printed below come from this one snapshot.
            const auto snap = static_cast<Orvek::Polyline&>(r).snapshot();
            out << " width " << num(snap.width) << " colour " << colour(snap.colour) << " space "
                << static_cast<int>(snap.widthSpace) << " points " << snap.points.size();
            // Only the first three points are printed, while the full count is already in the
            // line. That keeps the expected text of the 40000-point case short.
            for (std::size_t i = 0; i < snap.points.size() && i < 3; ++i) {
                const auto& p = snap.points[i];
                out << " [" << point(p.position) << " s" << p.space;
                // Width and colour are optional on a point. A missing " w" or " c" therefore shows
                // that the reader left the value unset instead of filling in a default.
                if (p.width) out << " w" << num(*p.width);
                if (p.colour) out << " c" << colour(*p.colour);
                out << "]";
            }
            break;
        }
        // The light's values are fields of Renderable itself, so this case needs no cast.
        case Type::PointLight:
            out << " light r" << num(r.pointLightRadius) << " h" << num(r.pointLightHeight) << " i"
                << num(r.pointLightIntensity) << " c" << colour(r.pointLightColour);
            break;
        default: break;
    }
}

// Bound to the script function make. It builds the renderable and turns it into one line, adding
// the common fields only when they differ from the value tested below. A row that shows no layer,
// scale or offset thus asserts that these kept their defaults. If createRenderable throws, no line
// is built and the harness reports the row as "threw: ...".
std::string describe(qjs::Value v) {
    const std::shared_ptr<Orvek::Renderable> r = Velmoradin::Scripting::createRenderable(v);
    std::ostringstream out;
    out << "type " << static_cast<int>(r->getType());
    describeKind(out, *r);
    if (r->offset.x != 0 || r->offset.y != 0) out << " offset " << point(r->offset);
    // Scripts give degrees and the renderable keeps radians, so rotation: 90 prints as 1.5708.
    if (r->offsetRotation.radians != 0) out << " rot " << num(r->offsetRotation.radians);
    if (r->getScale().x != 1 || r->getScale().y != 1) out << " scale " << point(r->getScale());
    if (r->layer != 0) out << " layer " << r->layer;
    if (r->receivesLight) out << " lit";
    if (!r->materialNormalTexturePath.empty()) out << " normal " << r->materialNormalTexturePath;
    // The semantic is printed only next to a path, so make({textureSemantic: 1}) gives plain "type
    // 0" whatever semantic was read.
    if (!r->materialTexturePath.empty()) out << " texture " << r->materialTexturePath << "#" << r->materialTextureSemantic;
    // The vertex path stands for the whole shader here. A description with only vert must leave it
    // empty, which is why that row expects "type 0".
    if (!r->shaderVertexPath.empty()) {
        out << " shader " << r->shaderVertexPath << "+" << r->shaderFragmentPath << "#" << r->shaderBlendMode;
    }
    if (!r->fontPath.empty()) out << " font " << r->fontPath;
    return out.str();
}

class RenderableDescription : public ::testing::Test {
protected:
    // The harness exposes describe to scripts under the name make. GoogleTest builds a new fixture
    // for each test, so every test starts with its own harness.
    ReaderTest::Harness harness{{{"make", describe}}};
};

// Without a type, or with 'Box' in capitals, the result is the plain type 0, while 'box' gives
// type 5: type words are matched by case. Blend and semantic words are not, as 'ADD' and
// 'Data-Linear' show.
TEST_F(RenderableDescription, TypeWordsAndCommonKeys) {
    // Numbers are coerced and then cut: '3' gives layer 3 and 2.9 gives 2. A scale that is not an
    // object is ignored, but {x: 2} without y turns the whole point into 0,0. blendMode wins over
    // blend, and an unknown blend of 7 falls back to 0. A normal texture is kept only when
    // receivesLight is on, and that flag is refused beside a shader key even when the shader lacks
    // its frag.
    harness.expectAll({
        {"make({type: 'Box', layer: 3})", "type 0 layer 3"},
        {"make({})", "type 0"},
        {"make({position: {x: 1, y: 2}, rotation: 90, scale: {x: 2, y: 3}, layer: 2.9})",
         "type 0 offset 1,2 rot 1.5708 scale 2,3 layer 2"},
        {"make({rotation: 0, scale: 0, layer: -1})", "type 0 layer -1"},
        {"make({scale: {x: 2}})", "type 0 scale 0,0"},
        {"make({layer: '3'})", "type 0 layer 3"},
        {"make({position: null})", "threw: TypeError: cannot read property 'x' of null"},
        {"make({texture: 'a.png', textureSemantic: 'Data-Linear'})", "type 0 texture a.png#1"},
        {"make({texture: 'a.png', textureSemantic: 2})", "type 0 texture a.png#0"},
        {"make({texture: 'a.png', textureLoad: 1})", "type 0 texture a.png#1"},
        {"make({textureSemantic: 1})", "type 0"},
        {"make({shader: {vert: 'v.spv'}})", "type 0"},
        {"make({shader: {vert: 'v.spv', frag: 'f.spv', blend: 'ADD'}})", "type 0 shader v.spv+f.spv#2"},
        {"make({shader: {vert: 'v.spv', frag: 'f.spv', blend: 0, blendMode: 'straight'}})",
         "type 0 shader v.spv+f.spv#3"},
        {"make({shader: {vert: 'v.spv', frag: 'f.spv', blend: 'premultiplied'}})", "type 0 shader v.spv+f.spv#0"},
        {"make({shader: {vert: 'v.spv', frag: 'f.spv', blend: 7}})", "type 0 shader v.spv+f.spv#0"},
        {"make({font: 'DejaVu Sans'})", "type 0 font DejaVu Sans"},
        {"make({receivesLight: false, normalTexture: 'n.png'})", "type 0"},
        {"make({type: 'box', receivesLight: true, normalTexture: 'n.png'})",
         "type 5 rect 0,0..0,0 colour 1,1,1,1 inset 0 lit normal n.png"},
        {"make({type: 'pointLight', radius: 1, intensity: 1, receivesLight: true})",
         "threw: InternalError: receivesLight is not supported by this renderable type"},
        {"make({receivesLight: 1, shader: {vert: 'v'}})",
         "threw: InternalError: receivesLight cannot be combined with a custom shader"},
    });
}

// Bad values meet one of two fates. Inset and circle resolution are repaired quietly, while an
// incomplete aabb, an unreadable colour or a text size out of range throws.
TEST_F(RenderableDescription, BoxCircleAndText) {
    // Corners are sorted per axis: min 4,4 with max 0,2 becomes 0,2..4,4. A negative inset becomes
    // 0. Resolution 0 means the default of 32, while 2 is raised to 3. Text size is truncated,
    // 17.9 to 17, and must lie from 1 to 1024, with Infinity refused like any other large value.
    harness.expectAll({
        {"make({type: 'box'})", "type 5 rect 0,0..0,0 colour 1,1,1,1 inset 0"},
        {"make({type: 'box', aabb: {min: {x: 4, y: 4}, max: {x: 0, y: 2}}, inset: -3, cornerResolution: '4'})",
         "type 5 rect 0,2..4,4 colour 1,1,1,1 inset 0"},
        {"make({type: 'box', inset: 2})", "type 5 rect 0,0..0,0 colour 1,1,1,1 inset 2"},
        {"make({type: 'box', aabb: {min: {x: 0, y: 0}}})",
         "threw: TypeError: box key \"aabb\" must be a box {min, max}, {centre, size} or {center, size}, not an object"},
        // colours read one way everywhere: a missing alpha is opaque, arrays are colours
        {"make({type: 'box', colour: {r: 255, g: 128, b: 0}})", "type 5 rect 0,0..0,0 colour 1,0.501961,0,1 inset 0"},
        {"make({type: 'box', colour: [1, 0, 0, 1]})", "type 5 rect 0,0..0,0 colour 1,0,0,1 inset 0"},
        {"make({type: 'circle', colour: {r: 255, g: 255, b: 255}})", "type 6 colour 1,1,1,1 res 32"},
        {"make({type: 'circle', colour: {r: 1, g: 0, b: 0, a: NaN}})",
         "threw: InternalError: Invalid colour value for circle key \"colour\": an object"},
        {"make({type: 'text', colour: 'purple'})", "threw: InternalError: Invalid colour value for text key \"colour\": \"purple\""},
        {"make({type: 'circle', resolution: 0})", "type 6 colour 1,1,1,1 res 32"},
        {"make({type: 'circle', resolution: 2})", "type 6 colour 1,1,1,1 res 3"},
        {"make({type: 'text'})", "type 4 '' size 30 colour 1,1,1,1 justify 0"},
        {"make({type: 'text', string: 'hi', size: 17.9, justify: 'centre'})", "type 4 'hi' size 17 colour 1,1,1,1 justify 1"},
        {"make({type: 'text', justify: 'center'})", "type 4 '' size 30 colour 1,1,1,1 justify 1"},
        {"make({type: 'text', justify: 'right', colour: '#00ff00'})", "type 4 '' size 30 colour 0,1,0,1 justify 2"},
        // no absurd glyph atlas is asked for
        {"make({type: 'text', size: -5})", "threw: InternalError: Text size must be from 1 to 1024"},
        {"make({type: 'text', size: 1e12})", "threw: InternalError: Text size must be from 1 to 1024"},
        {"make({type: 'text', size: Infinity})", "threw: InternalError: Text size must be from 1 to 1024"},
    });
}

// The sparse arrays claim 2147483648 elements while holding none. They must be refused by length
// before anything is reserved or walked, with a limit of 65536 for sprite frames and 1048576 for
// tile ids.
TEST_F(RenderableDescription, SpritePanelAndTileMap) {
    // Left without its closing brace on purpose: each use appends a colour key and closes the
    // object itself.
    const std::string frame = "{size: {x: 16, y: 8}, origin: {x: 1, y: 2}, aabb: {min: {x: 0, y: 0}, max: {x: 16, y: 8}}";
    // A 65536 by 65536 map has 2^32 cells, a product that would wrap to 0 in 32 bits and then
    // agree with the empty tileData. The row therefore pins the cell limit, not just the length
    // comparison. Too few ids and too many are both refused: 3 for 4 cells, 2 for 1. A frame
    // colour of 0 leaves the frame white.
    harness.expectAll({
        {"make({type: 'sprite', frames: []})", "type 1 frameOrigin 0 frames"},
        {"make({type: 'sprite', frames: {}})", "type 1 frameOrigin 0 frames"},
        {("make({type: 'sprite', frames: [" + frame + ", colour: {r: 255, g: 0, b: 0, a: 255}}, " + frame +
          ", colour: 0}]})")
             .c_str(),
         "type 1 frameOrigin 0 frames [16,8 1,2 0,0..16,8 1,0,0,1] [16,8 1,2 0,0..16,8 1,1,1,1]"},
        {"make({type: 'sprite', frames: [{origin: {x: 0, y: 0}}]})",
         "threw: TypeError: sprite key \"frames[0].size\" must be a point {x, y}, not undefined"},
        // a frame without an origin has it at its top-left corner
        {"make({type: 'sprite', frames: [{size: {x: 4, y: 2}, aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 4}}}]})",
         "type 1 frameOrigin 0 frames [4,2 0,0 0,0..8,4 1,1,1,1]"},
        {"make({type: 'sprite', frames: [7]})", "threw: TypeError: sprite key \"frames[0].size\" must be a point {x, y}, not undefined"},
        {"make({type: 'panel', mode: 'Sliced'})", "type 3"},
        {"var sparse = []; sparse.length = 2 ** 31; make({type: 'sprite', frames: sparse})",
         "threw: RangeError: Array length 2147483648 exceeds the limit of 65536 elements"},
        {"make({type: 'tiles', size: {x: 16, y: 16}, textureSize: {x: 16, y: 16}, mapSize: {x: 3, y: 1}, tileData: [1, "
         "70000, -1]})",
         "type 2 tiles 1 4464 65535"},
        {"make({type: 'tiles', size: {x: 16, y: 16}})",
         "threw: TypeError: tiles key \"textureSize\" must be a point {x, y}, not undefined"},
        {"make({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: 1}, mapSize: {x: 1, y: 1}, tileData: 5})",
         "threw: TypeError: tiles key \"tileData\" must be an array of tile ids, not 5"},
        // the data must fill the map exactly, and the map must be a sane grid
        {"make({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: 1}, mapSize: {x: 2, y: 2}, tileData: [1, 2, "
         "3]})",
         "threw: InternalError: Tile data length must equal the map's columns times rows: tiles key \"tileData\" has 3 "
         "ids for 4 cells"},
        {"make({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: 1}, mapSize: {x: 1, y: 1}, tileData: [1, 2]})",
         "threw: InternalError: Tile data length must equal the map's columns times rows: tiles key \"tileData\" has 2 "
         "ids for 1 cells"},
        {"make({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: 1}, mapSize: {x: 65536, y: 65536}, "
         "tileData: []})",
         "threw: InternalError: Tile map size must be whole columns and rows, at most 1048576 cells: tiles key "
         "\"mapSize\" is {x: 65536, y: 65536}"},
        {"make({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: 1}, mapSize: {x: -2, y: 1.5}, tileData: []})",
         "threw: InternalError: Tile map size must be whole columns and rows, at most 1048576 cells: tiles key "
         "\"mapSize\" is {x: -2, y: 1.5}"},
        {"var sparse = []; sparse.length = 2 ** 31; make({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 1, y: "
         "1}, mapSize: {x: 1, y: 1}, tileData: sparse})",
         "threw: RangeError: Array length 2147483648 exceeds the limit of 1048576 elements"},
    });
}

// A null colour falls through to color, but an unreadable one throws even when color is good. A
// point's position comes from position or from its own x and y, and {x: 1} without y reads as 0,0.
// More than 32768 points are cut to that number without an error, whereas a length above 1048576
// throws.
TEST_F(RenderableDescription, PolylineAndPointLight) {
    // One channel above 1 puts the whole colour on the byte scale, so g: 0.5 beside r: 255 becomes
    // 0.5 / 255 = 0.00196078. For lights, a radius of 1e39 does not fit a float and is refused
    // with the same message as 0, and a missing intensity is refused like a negative one. Offset
    // and position add up: 10,0 plus 5,5 gives 15,5.
    harness.expectAll({
        {"make({type: 'polyline'})", "type 8 width 1 colour 1,1,1,1 space 0 points 0"},
        {"make({type: 'polyline', width: -4, colour: null, color: [0, 0, 1], widthSpace: 'screen', points: {}})",
         "type 8 width 0 colour 0,0,1,1 space 1 points 0"},
        // a colour the reader refuses names its key rather than leaving the line white
        {"make({type: 'polyline', colour: 'red', color: [0, 0, 1]})",
         "threw: InternalError: Invalid colour value for polyline key \"colour\": \"red\""},
        {"make({type: 'polyline', points: [{x: 1, colour: 'nope', color: {r: 0, g: 0, b: 1}}]})",
         "threw: InternalError: Invalid colour value for polyline key \"points[].colour\": \"nope\""},
        {"make({type: 'polyline', color: {r: 255, g: 0.5, b: 0}})",
         "type 8 width 1 colour 1,0.00196078,0,1 space 0 points 0"},
        {"make({type: 'polyline', points: [{x: 1, y: 2, colour: [1, 0, 0]}, {position: {x: 1, y: 2}, space: 'world', "
         "width: -1}, {x: 1, color: {r: 0, g: 0, b: 1}}]})",
         "type 8 width 1 colour 1,1,1,1 space 0 points 3 [1,2 s0 c1,0,0,1] [1,2 s1 w0] [0,0 s0 c0,0,1,1]"},
        {"make({type: 'polyline', points: [{position: null}]})", "threw: TypeError: cannot read property 'x' of null"},
        {"make({type: 'polyline', points: Array.from({length: 40000}, (_, i) => ({x: i, y: 0}))})",
         "type 8 width 1 colour 1,1,1,1 space 0 points 32768 [0,0 s0] [1,0 s0] [2,0 s0]"},
        {"var sparse = []; sparse.length = 2 ** 31; make({type: 'polyline', points: sparse})",
         "threw: RangeError: Array length 2147483648 exceeds the limit of 1048576 elements"},
        {"make({type: 'pointLight', radius: 100, intensity: 2})", "type 10 light r100 h0 i2 c1,1,1,1"},
        {"make({type: 'pointLight', radius: 0, intensity: 2})",
         "threw: InternalError: Point light radius must be greater than zero"},
        {"make({type: 'pointLight', radius: 1e39, intensity: 2})",
         "threw: InternalError: Point light radius must be greater than zero"},
        {"make({type: 'pointLight', radius: 5, height: -1, intensity: 2})",
         "threw: InternalError: Point light height must not be negative"},
        {"make({type: 'pointLight', radius: 5})", "threw: InternalError: Point light intensity must not be negative"},
        {"make({type: 'pointLight', radius: 5, intensity: 1, colour: [1, 1]})",
         "threw: InternalError: Point light colour is invalid"},
        {"make({type: 'pointLight', radius: 5, intensity: 1, color: 'x'})",
         "threw: InternalError: Point light color is invalid"},
        {"make({type: 'pointLight', radius: 5, intensity: 1, color: {r: 255, g: 200, b: 0}, offset: {x: 10, y: 0}, "
         "position: {x: 5, y: 5}})",
         "type 10 light r5 h0 i1 c1,0.784314,0,1 offset 15,5"},
    });
}

}  // namespace
