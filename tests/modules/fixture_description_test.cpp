// Fixture descriptions: reading them from script values and making the shapes on a body.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "modules/FixtureDescription.hpp"
#include "scripting/GeometryTraits.hpp"
#include "simulation/Simulation.hpp"
#include "support/ScriptHarness.hpp"

using TestSupport::ScriptHarness;

namespace {

// Keeps the filter bits readable as hex: the default mask prints as 0xffffffffffffffff and zero as
// 0x0. The stream is local, so its hex setting can't leak into the decimal fields of the caller.
std::string bits(std::uint64_t value) {
    std::ostringstream out;
    out << std::hex << "0x" << value;
    return out.str();
}

// The parsed record, as "key=value" words in the record's order.
std::string describe(const Velmoradin::FixtureDescription& f) {
    std::ostringstream out;
    // The flag prints as 0 or 1, since the stream isn't set to boolalpha, and the numbers use the
    // default six digits, which is why a friction of 0.3 appears as 0.3 and not with its float
    // rounding.
    out << "type=" << f.type << " density=" << f.density << " friction=" << f.friction << " restitution=" << f.restitution
        << " sensor=" << f.isSensor << " category=" << bits(f.filter.categoryBits) << " mask=" << bits(f.filter.maskBits)
        << " group=" << f.filter.groupIndex;
    // Optional fields add a word only when they are set, so an expected row without "size=" or
    // "aabb=" also asserts that the parser left them empty.
    if (f.size) out << " size=" << f.size->x << "," << f.size->y;
    if (f.aabb) out << " aabb=" << f.aabb->min.x << "," << f.aabb->min.y << "," << f.aabb->max.x << "," << f.aabb->max.y;
    // The angle is widened to double and printed with 17 digits to show its exact stored value: 90
    // degrees gives 1.5707963705062866, which is pi/2 rounded to single precision. The precision
    // then goes back to 6 for the fields after it.
    out.precision(17);
    out << " angle=" << static_cast<double>(f.angle);
    out.precision(6);
    out << " radius=" << f.radius;
    if (f.position) out << " position=" << f.position->x << "," << f.position->y;
    out << " vertices=" << f.vertices.size() << " start=" << f.start.x << "," << f.start.y << " end=" << f.end.x << ","
        << f.end.y;
    return out.str();
}

// What one apply made: the result, then each new shape as kind:fixtureIndex with its
// geometry (circle radius and centre, polygon vertex count and first vertex).
std::string shapesMade(Game::Entity& entity, std::size_t before, bool ok) {
    // The caller passes the shape count it read before applying, so the loop lists just the shapes
    // added since. A bare "none" therefore also proves that a refused description left no shape
    // behind.
    std::ostringstream out;
    out << (ok ? "made" : "none");
    for (std::size_t i = before; i < entity.shapes.size(); ++i) {
        const auto& shape = entity.shapes[i];
        out << " " << int(shape.kind) << ":" << shape.fixtureIndex;
        // Box2D's geometry getters require a shape of the matching type, so each one is called
        // only after the kind is checked. Segments and chain segments print without geometry, as
        // in "1:9".
        if (shape.kind == Game::Entity::PhysicsShape::Circle) {
            const b2Circle c = b2Shape_GetCircle(shape.shapeId);
            out << "(r" << c.radius << " at " << c.center.x << "," << c.center.y << ")";
        } else if (shape.kind == Game::Entity::PhysicsShape::Polygon) {
            const b2Polygon p = b2Shape_GetPolygon(shape.shapeId);
            out << "(n" << p.count << " v0 " << p.vertices[0].x << "," << p.vertices[0].y << ")";
        }
    }
    return out.str();
}

// GoogleTest builds a new fixture object for each test, so each one starts with a new simulation
// and a body without shapes, and its fixture indexes count from 0. Within one test the scripts
// share that body, and shapes and indexes pile up from call to call.
class FixtureDescriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pointer is kept across the second spawn and used by the script functions for the
        // whole test, so it relies on the entity staying where it is.
        body = sim->getEntity(sim->spawn());
        b2BodyDef def = b2DefaultBodyDef();
        def.type = b2_dynamicBody;
        body->createBody(sim->world, def);
        bodiless = sim->getEntity(sim->spawn());

        harness.modules["main.js"] = "export default function () {}";
        // Has to be set before start(), which is when the script context gets these functions.
        // They capture the fixture by pointer, so they must not outlive it.
        harness.beforeModule = [this](Orvek::Scripting& s) {
            qjs::Context& ctx = s.getContext();
            ctx.global().set("parse", ctx.newFunction("parse", [](qjs::Value v) {
                return describe(Module::parseFixtureFromJS(v));
            }));
            // The description is parsed before applyFixture runs, so one that throws while being
            // parsed changes nothing on the body and uses up no fixture index.
            ctx.global().set("apply", ctx.newFunction("apply", [this](qjs::Value v) {
                const std::size_t before = body->shapes.size();
                const bool ok = Velmoradin::applyFixture(*body, Module::parseFixtureFromJS(v));
                return shapesMade(*body, before, ok);
            }));
            ctx.global().set("applyBodiless", ctx.newFunction("applyBodiless", [this](qjs::Value v) {
                return Velmoradin::applyFixture(*bodiless, Module::parseFixtureFromJS(v));
            }));
        };
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test evaluates
        // scripts in a harness that didn't start.
        ASSERT_TRUE(harness.start());
    }

    std::unique_ptr<Velmoradin::Simulation> sim = std::make_unique<Velmoradin::Simulation>();
    Game::Entity* body = nullptr;
    Game::Entity* bodiless = nullptr;
    // Declared after the simulation and so destroyed before it: the script functions, which hold
    // pointers into the simulation, go first.
    ScriptHarness harness;
};

// A script expression and the text its evaluation must give. An exception counts as a result too,
// written as "threw: " and the error.
struct Case {
    const char* source;
    const char* expected;
};

}  // namespace

TEST_F(FixtureDescriptionTest, Parsing) {
    // The filter rows pin how bits are converted. The string '-1' gives all ones but the number -1
    // gives 0, 2.9 is cut to 2, and '017 trailing' is read as octal up to the space, giving 0xf.
    // Other rows show that a circle ignores angleDeg, an edge ignores radius, swapped aabb corners
    // are put in order and ten vertices are cut to eight.
    const Case cases[] = {
        // zeros are values: a massless, frictionless shape
        {"parse({type: 'circle', density: 0, friction: 0, restitution: 0})",
         "type=circle density=0 friction=0 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=1 vertices=0 start=0,0 end=0,0"},
        {"parse({type: 'circle', density: 2, friction: 0.5, restitution: 0.25, isSensor: 'yes', radius: 3, "
         "position: {x: 1, y: 2}, angleDeg: 90})",
         "type=circle density=2 friction=0.5 restitution=0.25 sensor=1 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=3 position=1,2 vertices=0 start=0,0 end=0,0"},
        {"parse({type: 'box', isSensor: undefined, angleDeg: 90, size: {x: 2, y: 4}, aabb: {min: {x: 3, y: 3}, max: "
         "{x: 1, y: 1}}})",
         "type=box density=1 friction=0.3 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "size=2,4 aabb=1,1,3,3 angle=1.5707963705062866 radius=1 vertices=0 start=0,0 end=0,0"},
        {"parse({type: 'polygon', vertices: Array.from({length: 10}, (_, i) => ({x: i, y: i * i}))})",
         "type=polygon density=1 friction=0.3 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=1 vertices=8 start=0,0 end=0,0"},
        {"parse({type: 'chain', vertices: {length: 3, 0: {x: 1, y: 1}}})",  // not an array: no vertices
         "type=chain density=1 friction=0.3 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=1 vertices=0 start=0,0 end=0,0"},
        {"parse({type: 'edge', start: {x: 1, y: 2}, end: {x: 3, y: 4}, radius: 5})",
         "type=edge density=1 friction=0.3 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=1 vertices=0 start=1,2 end=3,4"},
        // Filter layers: own keys, then "filter", then "collision", each over the one before.
        {"parse({type: 'x', categoryBits: '0x8000000000000000', maskBits: -1, groupIndex: -2.7, filter: {maskBits: '-1'}, "
         "collision: {groupIndex: 3}})",
         "type=x density=1 friction=0.3 restitution=0 sensor=0 category=0x8000000000000000 mask=0xffffffffffffffff "
         "group=3 angle=0 radius=1 vertices=0 start=0,0 end=0,0"},
        {"parse({type: 'x', categoryBits: 'abc', maskBits: -1, filter: 5, collision: null})",
         "type=x density=1 friction=0.3 restitution=0 sensor=0 category=0x0 mask=0x0 group=0 angle=0 radius=1 "
         "vertices=0 start=0,0 end=0,0"},
        {"parse({type: 'x', categoryBits: 6, maskBits: '017 trailing', filter: {categoryBits: 2.9}})",
         "type=x density=1 friction=0.3 restitution=0 sensor=0 category=0x2 mask=0xf group=0 angle=0 radius=1 "
         "vertices=0 start=0,0 end=0,0"},
        // Keys a prototype gives are read as own ones.
        {"parse(Object.create({type: 'circle', isSensor: 1, filter: {groupIndex: 4}, collision: {maskBits: 2}}))",
         "type=circle density=1 friction=0.3 restitution=0 sensor=1 category=0x1 mask=0x2 group=4 angle=0 radius=1 "
         "vertices=0 start=0,0 end=0,0"},
        {"parse({})",
         "type=undefined density=1 friction=0.3 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=1 vertices=0 start=0,0 end=0,0"},
        {"parse(5)",
         "type=undefined density=1 friction=0.3 restitution=0 sensor=0 category=0x1 mask=0xffffffffffffffff group=0 "
         "angle=0 radius=1 vertices=0 start=0,0 end=0,0"},
        {"parse(null)", "threw: TypeError: cannot read property 'type' of null"},
        {"parse({type: 'box', aabb: {}})", "threw: InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}"},
        {"parse({type: 'circle', radius: Symbol()})", "threw: TypeError: cannot convert symbol to number"},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << c.source;
}

// Kinds: 0 circle, 1 segment, 2 polygon, 3 chain segment. Each apply takes the next
// fixture index, whether or not it makes a shape.
TEST_F(FixtureDescriptionTest, Applying) {
    // The rows depend on their order, because the number after the colon counts all earlier
    // applies. The two refused polygons take 6 and 7, so the next polygon is 8; a row put in the
    // middle shifts all the later ones. A size wins over an aabb, and turning the corner -1,-1 of
    // a 2 by 2 box by 90 degrees gives the expected 1,-1.
    const Case cases[] = {
        {"apply({type: 'circle', radius: -2, position: {x: 1, y: 2}})", "made 0:0(r1 at 1,2)"},
        {"apply({type: 'circle', radius: NaN})", "made 0:1(r1 at 0,0)"},
        {"apply({type: 'box', size: {x: 2, y: 4}, aabb: {min: {x: 10, y: 10}, max: {x: 20, y: 20}}})",
         "made 2:2(n4 v0 -1,-2)"},
        {"apply({type: 'box', aabb: {min: {x: 10, y: 10}, max: {x: 20, y: 12}}})", "made 2:3(n4 v0 10,10)"},
        {"apply({type: 'box', angleDeg: 45})", "made 2:4(n4 v0 -0.5,-0.5)"},
        {"apply({type: 'box', size: {x: 2, y: 2}, angleDeg: 90})", "made 2:5(n4 v0 1,-1)"},
        {"apply({type: 'polygon', vertices: [{x: 0, y: 0}, {x: 1, y: 0}, {x: 2, y: 0}]})", "none"},
        {"apply({type: 'polygon', vertices: [{x: 0, y: 0}, {x: 1, y: 0}]})", "none"},
        {"apply({type: 'polygon', vertices: [{x: 0, y: 0}, {x: 1, y: 0}, {x: 0, y: 1}, {x: 0.2, y: 0.2}]})",
         "made 2:8(n3 v0 0,0)"},
        {"apply({type: 'chain', vertices: [{x: 0, y: 0}, {x: 1, y: 0}, {x: 2, y: 1}]})", "made 1:9 1:9"},
        {"apply({type: 'chain', vertices: [{x: 0, y: 0}, {x: 1, y: 0}, {x: 2, y: 1}, {x: 3, y: 3}]})", "made 3:10"},
        {"apply({type: 'chain', vertices: [{x: 0, y: 0}, {x: 0, y: 0}, {x: 2, y: 1}]})", "made 1:11"},
        {"apply({type: 'chain', vertices: [{x: 0, y: 0}]})", "none"},
        {"apply({type: 'edge', start: {x: 0, y: 0}, end: {x: 0, y: 3}})", "made 1:13"},
        {"apply({type: 'edge'})", "none"},
        {"apply({type: 'box', size: {x: 0, y: 1}})", "none"},
        {"apply({type: 'circle', radius: Infinity})", "none"},
        {"apply({})", "none"},
        {"applyBodiless({type: 'circle'})", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.eval(c.source), c.expected) << c.source;
    // An entity without a body is refused before an index is taken: the counter still stands at
    // -1, whereas the first apply on the other entity got 0.
    EXPECT_EQ(bodiless->fixtureIndex, -1);
}

// The reserved query bit stays out of the category a script asks for and in its mask.
TEST_F(FixtureDescriptionTest, AppliedFilterKeepsQueryBit) {
    EXPECT_EQ(harness.eval("apply({type: 'circle', categoryBits: '0xffffffffffffffff', maskBits: 0, groupIndex: -4})"),
              "made 0:0(r1 at 0,0)");
    // Read back from the Box2D shape, not from the parsed record, because the query bit is handled
    // when the description is applied.
    const b2Filter filter = b2Shape_GetFilter(body->shapes.back().shapeId);
    // The query bit is the top one, 0x8000000000000000. It is cleared from a category of all ones
    // and set in a mask of 0, while the group passes through unchanged.
    EXPECT_EQ(filter.categoryBits, 0x7fffffffffffffffull);
    EXPECT_EQ(filter.maskBits, 0x8000000000000000ull);
    EXPECT_EQ(filter.groupIndex, -4);
}
