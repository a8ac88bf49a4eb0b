/*
 * Checks how shapes are built, measured and refused by the b2 calls the tests make. Points go
 * through b2ComputeHull and b2MakePolygon into b2CreatePolygonShape, and the results are read back
 * as polygons, bounds, mass, chain segments or ray hits. Bad input must surface as a PhysicsError,
 * and where the message matters the tests catch it and compare the text. The hull test needs no
 * world. The others take theirs from the fixture and create their own bodies, so none relies on
 * what another left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "physics/physics_fixture.hpp"

namespace {

class PhysicsShapes : public PhysicsWorldFixture {};

// One input to b2ComputeHull with the number of hull points it must give. An expected count of 0
// means the set is refused, since a failed hull comes back empty.
struct HullCase {
    const char* name;
    std::vector<b2Vec2> points;
    int expected;
};

TEST(PhysicsHull, KeepsTheConvexOutlineAndFailsOnDegenerateSets)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The near misses matter most here. In "welded to two points" the first two points are 0.001
    // apart and count as one, which leaves two, too few for a hull. In "nearly collinear" the
    // middle point is only 0.001 off the line through the others. "too many" has nine points, one
    // over Box2D's limit of eight.
    const HullCase cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, 4},
        {"interior point dropped", {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, 4},
        {"collinear edge point dropped", {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}}, 4},
        {"all collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0},
        {"nearly collinear", {{0, 0}, {1, 0.001f}, {2, 0}}, 0},
        {"welded to two points", {{0, 0}, {0.001f, 0}, {1, 0}}, 0},
        {"too few", {{0, 0}, {1, 0}}, 0},
        {"too many", {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {3, 2}, {2, 3}, {1, 3}, {0, 2}, {-1, 1}}, 0},
        {"not finite", {{0, 0}, {1, 0}, {nan, 1}}, 0},
    };
    for (const HullCase& c : cases) {
        const b2Hull hull = b2ComputeHull(c.points.data(), static_cast<int>(c.points.size()));
        EXPECT_EQ(hull.count, c.expected) << c.name;
        for (int i = 0; i < hull.count; ++i) {
            const b2Vec2 a = hull.points[i], b = hull.points[(i + 1) % hull.count], d = hull.points[(i + 2) % hull.count];
            // The cross product of a to b and a to d is positive only for a left turn, so this
            // also rules out three hull points in a line. For the square's (0,0), (1,0), (1,1) it
            // is 1 * 1 - 0 * 1 = 1. An empty hull skips the loop.
            EXPECT_GT((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x), 0.0f) << c.name << ": counter-clockwise";
        }
    }
}

TEST_F(PhysicsShapes, DegeneratePolygonsAreRefusedNotTurnedIntoBoxes)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeDef def = b2DefaultShapeDef();
    const b2Vec2 line[] = {{0, 0}, {1, 0}, {2, 0}};
    const b2Hull hull = b2ComputeHull(line, 3);
    // The three points lie on one line, so the hull is empty. The polygon made from it must be
    // refused below, not pass as some default shape.
    const b2Polygon fromEmptyHull = b2MakePolygon(&hull, 0.0f);
    b2Polygon collinear = fromEmptyHull;
    collinear.count = 3;
    collinear.vertices[0] = {0, 0};
    collinear.vertices[1] = {1, 0};
    collinear.vertices[2] = {2, 0};
    b2Polygon clockwise = b2MakeBox(1, 1);
    // Exchanging the second and fourth corners walks the same box the other way round, so its
    // winding is the only thing changed.
    std::swap(clockwise.vertices[1], clockwise.vertices[3]);
    const b2Polygon rounded = [] {
        b2Polygon p = b2MakeBox(1, 1);
        p.radius = 0.1f;
        return p;
    }();
    // With a half-height of 0 all four corners fall on y = 0, so the box has no area.
    const b2Polygon flat = b2MakeBox(1.0f, 0.0f);

    const std::pair<const char*, const b2Polygon*> bad[] = {
        {"empty hull", &fromEmptyHull}, {"collinear", &collinear}, {"clockwise", &clockwise}, {"zero height", &flat}};
    // Caught by hand instead of with EXPECT_THROW so that the message can be compared as well as
    // the type.
    for (const auto& [name, polygon] : bad) {
        try {
            b2CreatePolygonShape(body, &def, polygon);
            ADD_FAILURE() << name << " was accepted";
        } catch (const PhysicsError& e) {
            EXPECT_STREQ(e.what(), kErrorBadPolygon) << name;
        }
    }
    EXPECT_THROW(b2CreatePolygonShape(body, &def, &rounded), PhysicsError);

    const b2Vec2 triangle[] = {{0, 0}, {2, 0}, {0, 2}};
    const b2Hull good = b2ComputeHull(triangle, 3);
    const b2Polygon polygon = b2MakePolygon(&good, 0.0f);
    const b2ShapeId shape = b2CreatePolygonShape(body, &def, &polygon);
    const b2Polygon back = b2Shape_GetPolygon(shape);
    EXPECT_EQ(back.count, 3);
    EXPECT_NEAR(back.centroid.x, 2.0f / 3.0f, 1e-5f);
    // The triangle's area is 2 * 2 / 2 = 2, so density 1 gives mass 2. The refused polygons were
    // aimed at this same body, so a box left attached by one of them would show up as extra mass.
    EXPECT_NEAR(b2Body_GetMass(body), 2.0f, 1e-5f) << "density 1 by default";
}

TEST_F(PhysicsShapes, AabbIsTheTightWorldBox)
{
    const b2ShapeId circle = addCircle(makeBody(b2_staticBody, {0.0f, 0.0f}), 1.0f);
    // The bounds are compared exactly, so a box widened by a broad-phase margin would fail.
    const b2AABB c = b2Shape_GetAABB(circle);
    EXPECT_EQ(c.lowerBound.x, -1.0f);
    EXPECT_EQ(c.lowerBound.y, -1.0f);
    EXPECT_EQ(c.upperBound.x, 1.0f);
    EXPECT_EQ(c.upperBound.y, 1.0f);

    // An offset box, turned a quarter on a body that is itself moved and turned.
    const b2BodyId body = makeBody(b2_dynamicBody, {10.0f, 0.0f});
    b2Body_SetTransform(body, {10.0f, 0.0f}, b2ComputeCosSin(1.5707963f));
    const b2ShapeDef def = b2DefaultShapeDef();
    const b2Polygon box = b2MakeOffsetBox(2.0f, 1.0f, {3.0f, 0.0f}, b2Rot_identity);
    const b2AABB p = b2Shape_GetAABB(b2CreatePolygonShape(body, &def, &box));
    // In body space the box spans x 1 to 5 and y -1 to 1. A quarter turn takes (x, y) to (-y, x),
    // giving x -1 to 1 and y 1 to 5, and the body's position then adds 10 to x.
    EXPECT_NEAR(p.lowerBound.x, 9.0f, 1e-4f);
    EXPECT_NEAR(p.upperBound.x, 11.0f, 1e-4f);
    EXPECT_NEAR(p.lowerBound.y, 1.0f, 1e-4f);
    EXPECT_NEAR(p.upperBound.y, 5.0f, 1e-4f);
}

TEST_F(PhysicsShapes, ChainsMakeOneSegmentShapePerEdgeWithGhosts)
{
    const b2BodyId body = makeBody(b2_staticBody, {0.0f, 0.0f});
    const b2Vec2 points[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}};
    // An open chain uses its first and last points only as ghosts, so n points make n - 3
    // segments: 4 give 1 and 6 give 3. A loop has an edge from every point, so 4 give 4. Each case
    // takes the first count entries of points.
    const struct {
        int count;
        bool loop;
        int segments;
    } cases[] = {{4, false, 1}, {6, false, 3}, {4, true, 4}};
    for (const auto& c : cases) {
        b2ChainDef def = b2DefaultChainDef();
        def.points = points;
        def.count = c.count;
        def.isLoop = c.loop;
        const b2ChainId chain = b2CreateChain(body, &def);
        ASSERT_EQ(b2Chain_GetSegmentCount(chain), c.segments) << c.count << " points, loop " << c.loop;
        std::vector<b2ShapeId> segments(static_cast<std::size_t>(c.segments));
        ASSERT_EQ(b2Chain_GetSegments(chain, segments.data(), c.segments), c.segments);
        for (const b2ShapeId s : segments) {
            EXPECT_TRUE(b2Shape_IsValid(s));
            EXPECT_EQ(b2Shape_GetType(s), b2_chainSegmentShape);
        }
        // Four open points leave a single segment, from the second point to the third, with the
        // first and fourth as its ghosts. Their x values run 0, 1, 2, 3, so a shifted index would
        // show.
        if (!c.loop && c.count == 4) {
            const b2ChainSegment s = b2Shape_GetChainSegment(segments[0]);
            EXPECT_EQ(s.ghost1.x, 0.0f);
            EXPECT_EQ(s.segment.point1.x, 1.0f);
            EXPECT_EQ(s.segment.point2.x, 2.0f);
            EXPECT_EQ(s.ghost2.x, 3.0f);
            EXPECT_THROW(b2Shape_GetSegment(segments[0]), PhysicsError) << "a chain segment is not a plain segment";
            EXPECT_THROW(b2DestroyShape(segments[0], false), PhysicsError) << "segments go with their chain";
        }
        b2DestroyChain(chain);
        EXPECT_FALSE(b2Chain_IsValid(chain));
        // The ids were copied out before the chain was destroyed, so this shows that its segment
        // shapes went with it.
        for (const b2ShapeId s : segments) EXPECT_FALSE(b2Shape_IsValid(s));
    }

    b2ChainDef tooShort = b2DefaultChainDef();
    tooShort.points = points;
    // By the same n - 3 count, three open points would leave no segment at all.
    tooShort.count = 3;
    EXPECT_THROW(b2CreateChain(body, &tooShort), PhysicsError);
}

TEST_F(PhysicsShapes, RayCastTakesWorldOriginAndTranslation)
{
    const b2BodyId body = makeBody(b2_staticBody, {2.0f, 0.0f});
    const b2ShapeId box = addBox(body);
    const b2RayCastInput along{{-3.0f, 0.0f}, {10.0f, 0.0f}, 1.0f};
    const b2CastOutput hit = b2Shape_RayCast(box, &along);
    ASSERT_TRUE(hit.hit);
    // The box's left face is at x = 1.5, so the fraction is (1.5 + 3) / 10 = 0.45. Were the ray
    // read in body space, the face would be at -0.5 and the fraction 0.25.
    EXPECT_NEAR(hit.fraction, 0.45f, 1e-5f);
    EXPECT_NEAR(hit.point.x, 1.5f, 1e-5f);
    EXPECT_NEAR(hit.normal.x, -1.0f, 1e-5f);

    // 0.4 of the translation ends at x = -3 + 4 = 1, short of the face at 1.5.
    const b2RayCastInput shortRay{{-3.0f, 0.0f}, {10.0f, 0.0f}, 0.4f};
    EXPECT_FALSE(b2Shape_RayCast(box, &shortRay).hit) << "stops at the maximum fraction";
    const b2RayCastInput above{{-3.0f, 2.0f}, {10.0f, 0.0f}, 1.0f};
    EXPECT_FALSE(b2Shape_RayCast(box, &above).hit);
}

TEST_F(PhysicsShapes, NonFiniteInputIsRefusedBeforeItReachesBox2D)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeId shape = addBox(body);
    const b2ShapeDef def = b2DefaultShapeDef();
    // Each call is wrapped in a lambda so that it runs inside the try below, and each spoils one
    // argument while the rest stay valid, so the refusal can be traced to that argument.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"step", [&] { b2World_Step(world, nan, 1); }},
        {"position", [&] { b2Body_SetTransform(body, {nan, 0.0f}, b2Rot_identity); }},
        {"rotation", [&] { b2Body_SetTransform(body, {0.0f, 0.0f}, b2ComputeCosSin(inf)); }},
        {"velocity", [&] { b2Body_SetLinearVelocity(body, {inf, 0.0f}); }},
        {"spin", [&] { b2Body_SetAngularVelocity(body, nan); }},
        {"force", [&] { b2Body_ApplyForce(body, {1.0f, 1.0f}, {0.0f, inf}, true); }},
        {"torque", [&] { b2Body_ApplyTorque(body, nan, true); }},
        {"world point", [&] { b2Body_GetWorldPoint(body, {nan, nan}); }},
        {"body definition",
            [&] {
                b2BodyDef d = b2DefaultBodyDef();
                d.position.y = inf;
                b2CreateBody(world, &d);
            }},
        {"circle",
            [&] {
                const b2Circle c{{0.0f, 0.0f}, nan};
                b2CreateCircleShape(body, &def, &c);
            }},
        {"density",
            [&] {
                b2ShapeDef d = def;
                d.density = inf;
                const b2Polygon p = b2MakeBox(1.0f, 1.0f);
                b2CreatePolygonShape(body, &d, &p);
            }},
        {"query", [&] { b2World_OverlapAABB(world, {{nan, 0}, {1, 1}}, b2DefaultQueryFilter(), [](b2ShapeId, void*) { return true; }, nullptr); }},
        {"ray", [&] {
             const b2RayCastInput in{{0.0f, 0.0f}, {inf, 0.0f}, 1.0f};
             b2Shape_RayCast(shape, &in);
         }},
    };
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << ": non-finite input was accepted";
        } catch (const PhysicsError& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test and the
            // message may go on after the shared text.
            EXPECT_EQ(std::string(e.what()).rfind(kErrorNonFinite, 0), 0u) << name << ": " << e.what();
        }
    }
    // These two values are finite, so the non-finite check does not cover them. A rotation of zero
    // sine and cosine has no direction, and only the exception type is compared.
    EXPECT_THROW(b2Body_SetTransform(body, {0.0f, 0.0f}, b2Rot{0.0f, 0.0f}), PhysicsError) << "zero rotation";
    EXPECT_THROW(b2World_Step(world, -1.0f, 1), PhysicsError) << "negative time step";
    EXPECT_TRUE(std::isfinite(b2Body_GetPosition(body).x)) << "nothing reached the body";
}

}  // namespace
