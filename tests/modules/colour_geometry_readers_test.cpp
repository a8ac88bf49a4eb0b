// The shared colour, blend-mode and geometry readers.
#include <gtest/gtest.h>

#include <sstream>

#include "modules/UserInterfaceParsers.hpp"
#include "modules/ReaderTestSupport.hpp"

namespace {

using ReaderTest::Case;
using ReaderTest::num;
namespace Readers = Module::UserInterfaceInternal;

// Writes the channels in r, g, b, a order, so a byte of 128 read as 128/255 appears in the
// expected rows as 0.501961.
std::string colourText(const glm::vec4& c) {
    return num(c.r) + "," + num(c.g) + "," + num(c.b) + "," + num(c.a);
}

// The default scale treats the channels as units unless one is above 1, and then as bytes; the
// fixture passes the other scales explicitly.
std::string readColourText(qjs::Value v, Orvek::ColourScale scale = Orvek::ColourScale::UnitOrBytes) {
    // Starts at -1 in all channels, so a reader that reported success without writing a channel
    // would show up as -1 in the text.
    glm::vec4 out(-1.0f);
    return Readers::readColour(v, out, scale) ? colourText(out) : "refused";
}

// The model after reading: vertex count, each vertex, the index list and the upload flags.
std::string modelText(const vkr::Model& m, bool result) {
    std::ostringstream out;
    // The first word is what applyGeometry returned, so a value that is not a geometry is told
    // apart from one that was read and left the mesh empty.
    out << (result ? "read" : "untouched") << " v" << m.vertices.size();
    for (const vkr::Vertex& v : m.vertices) {
        // A vertex prints as position, colour and texture coordinates split by bars: {x: 1, r: 0,
        // g: 1, b: 0} becomes (1,0,0|0,1,0,1|0,0).
        out << " (" << num(v.position.x) << "," << num(v.position.y) << "," << num(v.position.z) << "|"
            << colourText(v.colour) << "|" << num(v.texCoord.x) << "," << num(v.texCoord.y) << ")";
    }
    // Written even when there are no indices, so an empty list ends the text with a bare i.
    out << " i";
    for (const std::uint16_t i : m.indices) out << " " << i;
    return out.str();
}

// Binds script function names to the readers, so a test row is a script expression and the text it
// should produce. GoogleTest builds a new fixture for each test, so the model starts empty there,
// but rows within one test share it and can depend on their order.
class ColourGeometryReaders : public ::testing::Test {
protected:
    // Declared before the harness, so it is destroyed after it and outlives the lambdas that reach
    // it through this.
    vkr::Model model;  // kept between calls, as a renderable keeps its model
    ReaderTest::Harness harness{{
        {"colour", [](qjs::Value v) { return readColourText(v); }},
        {"bytes", [](qjs::Value v) { return readColourText(v, Orvek::ColourScale::Bytes); }},
        {"unit", [](qjs::Value v) { return readColourText(v, Orvek::ColourScale::Unit); }},
        {"unclamped", [](qjs::Value v) { return readColourText(v, Orvek::ColourScale::Unclamped); }},
        {"blend", [](qjs::Value v) { return std::to_string(Readers::readBlendMode(v, 9)); }},
        {"geometry",
         [this](qjs::Value v) {
             // If this throws, no model text is made and the row shows the error after 'threw:'
             // instead.
             const bool result = Readers::applyGeometry(model, v);
             return modelText(model, result);
         }},
        {"destroyFlag",
         [this](qjs::Value v) {
             // Cleared first because the model lives on between calls; otherwise a flag set by an
             // earlier row would make a later unchanged size read as destroy.
             model.cacheDestroy = false;
             Readers::applyGeometry(model, v);
             return std::string(model.cacheDestroy ? "destroy" : "keep");
         }},
    }};
};

TEST_F(ColourGeometryReaders, ColoursReadOneWayInEveryForm) {
    harness.expectAll({
        // hexadecimal texts are exact
        {"colour('#fff')", "1,1,1,1"},
        {"colour(' 0X80FF0040 ')", "0.501961,1,0,0.25098"},
        {"colour('#12345')", "refused"},
        {"colour('#ggg')", "refused"},
        {"colour('#0x123')", "refused"},
        {"colour('   ')", "refused"},
        // arrays: unit channels, a missing alpha is opaque
        {"colour([1, 0.5, 0])", "1,0.5,0,1"},
        {"colour([1, 0, 0, 1])", "1,0,0,1"},
        {"colour([1, 1])", "refused"},
        // a channel above 1 makes the whole colour bytes, in an array as in an object
        {"colour([255, 0, 0])", "1,0,0,1"},
        {"colour({r: 255, g: 0, b: 0})", "1,0,0,1"},
        {"colour({r: 255, g: 128, b: 0})", "1,0.501961,0,1"},
        {"colour({r: 1, g: 0, b: 0, a: 128})", "0.00392157,0,0,0.501961"},
        {"colour({r: -0.5, g: 2, b: 0})", "0,0.00784314,0,1"},
        {"colour({r: 1, g: 0, b: 0, a: 'x'})", "1,0,0,1"},
        {"colour({r: '1', g: 0, b: 0})", "refused"},
        // no NaN reaches a colour, and nothing above a byte is guessed at
        {"colour([1, 0, 0, NaN])", "refused"},
        {"colour({r: 1, g: 0, b: 0, a: NaN})", "refused"},
        {"colour([NaN, 0, 0])", "refused"},
        {"colour([256, 0, 0])", "refused"},
        {"colour({r: 0, g: 0, b: Infinity})", "refused"},
        {"colour(undefined)", "refused"},
        {"colour(7)", "refused"},
    });
}

// The fixed scales take {r, g, b, a} objects only: a missing channel is full and every
// channel is clamped, while another form, an object with none of the channels and a channel
// that is not a number are refused, never read as white. The particle colours of a
// description take arrays and objects as given, brighter than white too.
TEST_F(ColourGeometryReaders, FixedScalesReadObjectsAndRefuseOtherForms) {
    // On the byte scale 127.5 gives 0.5 and 0.5 gives 0.00196078, as no guess between units and
    // bytes is made. Text that converts to a number is taken, so '255' is full while 'x' is
    // refused. The unclamped scale is stricter about gaps: only alpha may be missing, and a
    // lacking r, g or b refuses the colour.
    harness.expectAll({
        {"bytes({r: 255, g: 127.5, b: 0, a: 255})", "1,0.5,0,1"},
        {"bytes({r: 0.5})", "0.00196078,1,1,1"},
        {"bytes({r: 300, g: -5})", "1,0,1,1"},
        {"bytes({r: '255', g: 0, b: 0})", "1,0,0,1"},
        {"bytes({r: 'x', g: 0, b: 0})", "refused"},
        {"bytes({r: 1, g: NaN})", "refused"},
        {"bytes({})", "refused"},
        {"bytes(7)", "refused"},
        {"bytes([255, 0, 0, 255])", "refused"},
        {"bytes('#ff0000')", "refused"},
        {"bytes(undefined)", "refused"},
        {"unit({r: 0.5})", "0.5,1,1,1"},
        {"unit({g: 255, b: 255, a: 255})", "1,1,1,1"},
        {"unit({r: 1, g: 0, b: 0})", "1,0,0,1"},
        {"unit({r: -1, g: 2, b: 0, a: 0.25})", "0,1,0,0.25"},
        {"unit('#ff0000')", "refused"},
        {"unit([1, 0, 0])", "refused"},
        {"unit(() => 1)", "refused"},
        {"unclamped([1, 0.5, 0.2])", "1,0.5,0.2,1"},
        {"unclamped([2, 4, 0, 0.5])", "2,4,0,0.5"},
        {"unclamped({r: 255, g: 0, b: 0})", "255,0,0,1"},
        {"unclamped({r: 1, g: 0})", "refused"},
        {"unclamped({g: 1, b: 1})", "refused"},
        {"unclamped([1, 0])", "refused"},
        {"unclamped([1, 0, Infinity])", "refused"},
        {"unclamped('#ff0000')", "refused"},
        {"unclamped(null)", "refused"},
    });
}

// The fixture passes 9 as the fallback, so 9 in a row means the value was not recognised. Words
// ignore case, outer spaces and the choice of dash or underscore. A number is cut to an integer,
// 7.9 to 7, without being limited to the modes the words name.
TEST_F(ColourGeometryReaders, BlendModesByNumberOrWord) {
    harness.expectAll({
        {"blend('Premultiplied-Alpha')", "0"},
        {"blend(' straight_alpha ')", "3"},
        {"blend('ADD')", "2"},
        {"blend('opaque')", "1"},
        {"blend('multiply')", "9"},
        {"blend('')", "9"},
        {"blend(7.9)", "7"},
        {"blend(true)", "9"},
        {"blend(null)", "9"},
    });
}

// A flat array takes nine numbers per vertex, so 18 numbers make two vertices and 10 are an error.
// In the object form an element that is no object, such as 7, still makes a default vertex: at the
// origin, white and opaque. Only the spelling colour is read; color leaves the vertex white.
TEST_F(ColourGeometryReaders, GeometryFormsAndDefaults) {
    harness.expectAll({
        {"geometry(0)", "untouched v0 i"},
        {"geometry({vertex: [0,0,0, 1,1,1,1, 0,0, 10,0,0, 1,0,0,1, 1,0]})",
         "read v2 (0,0,0|1,1,1,1|0,0) (10,0,0|1,0,0,1|1,0) i"},
        {"geometry({vertex: [1,2,3,4,5,6,7,8,9,10]})",
         "threw: RangeError: vertex flat array length must be a multiple of 9 (x,y,z,r,g,b,a,u,v)"},
        {"geometry({vertex: []})", "read v0 i"},
        {"geometry({vertex: [{pos: [1, 2]}]})", "read v1 (1,2,0|1,1,1,1|0,0) i"},
        // a key given as 0 is a value; only absent, falsy non-numbers and NaN take the default
        {"geometry({vertex: [{x: 1, r: 0, g: 1, b: 0}]})", "read v1 (1,0,0|0,1,0,1|0,0) i"},
        {"geometry({vertex: [{r: NaN, a: ''}]})", "read v1 (0,0,0|1,1,1,1|0,0) i"},
        {"geometry({vertex: [{color: {r: 1, g: 0, b: 0}}]})", "read v1 (0,0,0|1,1,1,1|0,0) i"},
        {"geometry({vertex: [{uv: [0.5, 1], colour: [0, 0, 1]}, 7]})",
         "read v2 (0,0,0|0,0,1,1|0.5,1) (0,0,0|1,1,1,1|0,0) i"},
    });
}

TEST_F(ColourGeometryReaders, IndicesMustNameVerticesWithinSixteenBits) {
    // A source fragment with three vertices, making 0 to 2 the valid indices.
    const std::string triangle = "vertex: [{x: 0}, {x: 1}, {y: 1}]";
    // The joined strings are temporaries that live until this whole statement ends, so their c_str
    // pointers hold during expectAll but not after it. Index 65537 cut to 16 bits would be 1, a
    // valid vertex, so the range has to be checked before narrowing. The last row has no vertex
    // key and counts 0 vertices, although the first row had read three into the same model.
    harness.expectAll({
        {("geometry({" + triangle + ", indices: [0, 1, 2, 2]})").c_str(),
         "read v3 (0,0,0|1,1,1,1|0,0) (1,0,0|1,1,1,1|0,0) (0,1,0|1,1,1,1|0,0) i 0 1 2 2"},
        {("geometry({" + triangle + ", indices: [0, 1, 3]})").c_str(),
         "threw: InternalError: Mesh index 3 points past the mesh's 3 vertices"},
        {("geometry({" + triangle + ", indices: [0, 1, 65537]})").c_str(),
         "threw: InternalError: Mesh index 65537 is outside the 16-bit range 0..65535"},
        {("geometry({" + triangle + ", indices: [-1]})").c_str(),
         "threw: InternalError: Mesh index -1 is outside the 16-bit range 0..65535"},
        {"geometry({indices: [0, 1, 2]})", "threw: InternalError: Mesh index 0 points past the mesh's 0 vertices"},
    });
}

// These arrays claim a length but hold almost no elements, so the limit must be tested on the
// length itself. The flat limit 589824 is 9 * 65536 and the object limit is 65536, the number of
// vertices a 16-bit index can name; both rows go one vertex over.
TEST_F(ColourGeometryReaders, ClaimedLengthsAreBoundedBeforeAnyWork) {
    harness.expectAll({
        {"var sparse = []; sparse.length = 2 ** 31; geometry({vertex: [], indices: sparse})",
         "threw: RangeError: Array length 2147483648 exceeds the limit of 1048576 elements"},
        {"geometry({vertex: {length: 2 ** 31, 0: 0}})", "read v0 i"},  // not an array: no vertices
        {"var many = []; many.length = 9 * 65537; geometry({vertex: many})",
         "threw: RangeError: Array length 589833 exceeds the limit of 589824 elements"},
        {"var objects = [{}]; objects.length = 65537; geometry({vertex: objects})",
         "threw: RangeError: Array length 65537 exceeds the limit of 65536 elements"},
    });
}

// The rows depend on their order because they share the model: going from 0 to 1 vertex gives
// destroy, a new position at the same counts gives keep, and growing to 2 vertices gives destroy
// again.
TEST_F(ColourGeometryReaders, SizeChangeMarksBuffersForReplacement) {
    harness.expectAll({
        {"destroyFlag({vertex: [{x: 1}], indices: [0]})", "destroy"},
        {"destroyFlag({vertex: [{x: 2}], indices: [0]})", "keep"},
        {"destroyFlag({vertex: [{x: 2}, {x: 3}], indices: [0]})", "destroy"},
    });
}

}  // namespace
