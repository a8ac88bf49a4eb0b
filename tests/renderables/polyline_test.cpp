/*
 * Tests how a polyline turns points, widths and colours into a strip of triangles, and when it
 * does so again. buildOffsets gives the vector from each point to one side of the stroke, and the
 * mesh puts one vertex at the point plus that offset and one at the point minus it. In the
 * Polyline cases setters change the state, updateGeometry builds a mesh from it if needed, and
 * acquireModel hands out the current one. The geometry revision counts applied meshes, which lets
 * the tests tell a rebuild from a skipped or delayed one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "renderables/Polyline.hpp"
#include "tests/renderables/RenderablesTestSupport.hpp"

namespace {

using Orvek::Polyline;
using Orvek::polyline_detail::buildOffsets;
using RenderablesTest::expectVec2;
using RenderablesTest::expectXY;

// The points are local (space 0) and carry no width or colour of their own, so the stroke's
// defaults apply until a test fills them in.
std::vector<Polyline::PointStyle> line(std::initializer_list<Point> points) {
    std::vector<Polyline::PointStyle> list;
    for (const Point& p : points) list.push_back({p, 0, std::nullopt, std::nullopt});
    return list;
}

// Logical pixels (origin top left, y down) to normalised device coordinates.
glm::mat4 logicalToNDC(float w, float h) {
    // The scale applies first, then the shift: for a width of 100, x = 0 goes to -1, 50 to 0 and
    // 100 to 1.
    return glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, -1.0f, 0.0f)) *
           glm::scale(glm::mat4(1.0f), glm::vec3(2.0f / w, 2.0f / h, 1.0f));
}

TEST(PolylineOffsets, JoinsAndEnds) {
    struct Case {
        const char* what;
        std::vector<glm::vec2> points;
        std::size_t index;
        glm::vec2 expected;
    };
    const float r = std::sqrt(2.0f);
    // Widths are 2, so h is 1, and perp(x, y) is (-y, x). At the right angle the two normals (0,
    // 1) and (-1, 0) combine to (-1, 1), which keeps both sides h from their segments. A near
    // reversal would make that mitre very long, hence the limit of 4h, and an exact one has no
    // mitre at all.
    const Case cases[] = {
        {"an end is perpendicular and h long", {{0, 0}, {10, 0}}, 0, {0, 1}},
        {"a straight middle matches the ends", {{0, 0}, {5, 0}, {10, 0}}, 1, {0, 1}},
        {"a right angle mitres to h·√2", {{0, 0}, {10, 0}, {10, 10}}, 1, {-1, 1}},
        {"a hairpin is limited to 4h", {{0, 0}, {10, 0}, {0, 0.01f}}, 1, {4.0f * 0.0f, 4.0f}},
        {"an exact reversal uses perp(out)·h", {{0, 0}, {10, 0}, {0, 0}}, 1, {0, -1}},
        {"identical points have no direction", {{3, 3}, {3, 3}}, 0, {0, 0}},
        {"a degenerate segment takes the last direction", {{0, 0}, {5, 0}, {5, 0}, {10, 0}}, 2, {0, 1}},
    };
    for (const Case& c : cases) {
        Orvek::polyline_detail::OffsetBuildStats stats;
        const auto offsets = buildOffsets(c.points, std::vector<float>(c.points.size(), 2.0f), &stats);
        SCOPED_TRACE(c.what);
        // The limit is a matter of length, so the hairpin is compared by length and its direction
        // is left open.
        if (std::string(c.what).find("hairpin") != std::string::npos) {
            EXPECT_NEAR(glm::length(offsets[c.index]), 4.0f, 1e-3f);
        } else {
            expectVec2(offsets[c.index], c.expected.x, c.expected.y);
        }
        EXPECT_GT(stats.directionEvaluations, 0u);
    }
    EXPECT_NEAR(glm::length(buildOffsets({{0, 0}, {10, 0}, {10, 10}}, {2, 2, 2}, nullptr)[1]), r, 1e-5f);
    // A negative width acts as zero: both sides fall on the point itself.
    const auto zeroWidth = buildOffsets({{0, 0}, {10, 0}}, {0.0f, -3.0f}, nullptr);
    expectVec2(zeroWidth[0], 0, 0);
    expectVec2(zeroWidth[1], 0, 0);
}

TEST(Polyline, MitredStrokeInWorldAndScreenWidth) {
    // World width: 2 units of the space the parent maps into.
    Polyline world(2.0f, glm::vec4(1.0f), Polyline::WidthSpace::World);
    world.setPoints(line({{0, 0}, {10, 0}, {10, 10}}));
    world.updateGeometry(100, 100, glm::mat4(1.0f), logicalToNDC(100, 100));
    const vkr::Model& w = *world.acquireModel();
    ASSERT_EQ(w.vertices.size(), 6u);
    ASSERT_EQ(w.indices.size(), 12u);
    // Pairs of point plus offset and point minus offset. The corner (10, 0) with offset (-1, 1)
    // gives (9, 1) and (11, -1).
    const float table[6][2] = {{0, 1}, {0, -1}, {9, 1}, {11, -1}, {9, 10}, {11, 10}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        expectXY(w.vertices[i], table[i][0], table[i][1]);
        EXPECT_EQ(w.vertices[i].texCoord.x, static_cast<float>(i % 2));
    }
    // Two triangles per segment. The second segment starts again from vertices 2 and 3, so the
    // joint is shared and has no gap.
    const std::uint16_t indices[12] = {0, 1, 2, 2, 1, 3, 2, 3, 4, 4, 3, 5};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(w.indices[i], indices[i]);

    // Screen width: 2 logical pixels whatever the parent's scale, so half a local unit here.
    Polyline screen(2.0f, glm::vec4(1.0f), Polyline::WidthSpace::Screen);
    screen.setPoints(line({{0, 0}, {10, 0}, {10, 10}}));
    const glm::mat4 zoom = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 2.0f, 1.0f));
    screen.updateGeometry(100, 100, zoom, logicalToNDC(100, 100));
    const vkr::Model& s = *screen.acquireModel();
    expectXY(s.vertices[0], 0, 0.5f);
    expectXY(s.vertices[2], 9.5f, 0.5f);
    expectXY(s.vertices[3], 10.5f, -0.5f);

    world.setPoints(line({{0, 0}, {10, 0}, {10, 10}}));
    // The parent doubles lengths, so 2 world units are 1 local unit and h is 0.5, which moves the
    // corner vertex to (10 - 0.5, 0.5).
    world.updateGeometry(100, 100, zoom, logicalToNDC(100, 100));
    expectXY(world.acquireModel()->vertices[2], 9.5f, 0.5f, "world width scales with the parent");
}

TEST(Polyline, WidthsAndColoursAlongTheLine) {
    Polyline p(1.0f, glm::vec4(1.0f), Polyline::WidthSpace::World);
    auto points = line({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}});
    points[0].width = 2.0f;
    points[4].width = 10.0f;
    points[0].colour = glm::vec4(1, 0, 0, 1);
    points[2].colour = glm::vec4(0, 0, 1, 0);
    p.setPoints(points);
    p.opacity = 0.5f;
    p.updateGeometry(1, 1, glm::mat4(1.0f), glm::mat4(1.0f));
    const vkr::Model& m = *p.acquireModel();
    // Points 1 to 3 have no width of their own and are filled in between 2 and 10, a step of 2 for
    // each equal segment.
    const float widths[5] = {2, 4, 6, 8, 10};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(m.vertices[2 * i].position.y, widths[i] / 2, 1e-5f) << i;
    // Point 1 lies halfway between opaque red and fully transparent blue. Mixing premultiplied
    // colours gives (0.5, 0, 0, 0.5), and dividing by alpha restores full red, so the invisible
    // blue does not tint it.
    RenderablesTest::expectColour(m.vertices[2].colour, glm::vec4(1, 0, 0, 0.25f), "premultiplied blending keeps the red; alpha 0.5 times opacity 0.5");
    RenderablesTest::expectColour(m.vertices[8].colour, glm::vec4(0, 0, 1, 0), "the last colour runs to the end");

    Polyline negative(-4.0f, glm::vec4(1.0f), Polyline::WidthSpace::World);
    EXPECT_EQ(negative.getWidth(), 0.0f);
    negative.setWidth(std::nanf(""));
    EXPECT_EQ(negative.getWidth(), 0.0f);
}

TEST(Polyline, RebuildsOnlyWhenTheKeyChanges) {
    Polyline world(2.0f, glm::vec4(1.0f), Polyline::WidthSpace::World);
    world.setPoints(line({{0, 0}, {10, 0}}));
    const glm::mat4 ndc = logicalToNDC(100, 100);
    world.updateGeometry(100, 100, glm::mat4(1.0f), ndc);
    EXPECT_EQ(world.getGeometryRevision(), 1u);
    // A shift leaves the parent's scale unchanged, and a world-width stroke takes nothing else
    // from that matrix.
    world.updateGeometry(100, 100, glm::translate(glm::mat4(1.0f), glm::vec3(30, -5, 0)), ndc);
    EXPECT_EQ(world.getGeometryRevision(), 1u) << "moving the camera sideways keeps a world-width stroke";
    world.opacity = 0.5f;
    world.updateGeometry(100, 100, glm::mat4(1.0f), ndc);
    EXPECT_EQ(world.getGeometryRevision(), 2u) << "an opacity change installs recoloured vertices";

    Polyline screen(2.0f, glm::vec4(1.0f), Polyline::WidthSpace::Screen);
    screen.setPoints(line({{0, 0}, {10, 0}}));
    screen.updateGeometry(100, 100, glm::mat4(1.0f), ndc);
    screen.updateGeometry(100, 100, glm::translate(glm::mat4(1.0f), glm::vec3(30, -5, 0)), ndc);
    EXPECT_EQ(screen.getGeometryRevision(), 2u) << "a screen-width stroke follows the camera";

    const std::uint64_t state = world.stateHeader().version;
    world.setWorldOrigin({5, 5});
    EXPECT_EQ(world.stateHeader().version, state) << "no world points: the origin does not matter";
    auto mixed = line({{0, 0}, {10, 0}});
    mixed[1].space = 1;
    // Less the origin (7, 7) this is (10, 0) in local space, so with h = 1 its first vertex lies
    // at (10, 1).
    mixed[1].position = Point(17, 7);
    world.setPoints(mixed);
    world.setWorldOrigin({7, 7});
    const std::uint64_t withWorld = world.stateHeader().version;
    world.setWorldOrigin({7, 7});
    EXPECT_EQ(world.stateHeader().version, withWorld) << "the same origin twice counts once";
    world.updateGeometry(100, 100, glm::mat4(1.0f), ndc);
    expectXY(world.acquireModel()->vertices[2], 10, 1, "a world point less the world origin");
}

TEST(Polyline, PointLimitsAndEmptyStrokes) {
    Polyline p(2.0f, glm::vec4(1.0f), Polyline::WidthSpace::World);
    p.setPoints(std::vector<Polyline::PointStyle>(40000));
    EXPECT_EQ(p.snapshot().points.size(), Polyline::MaxPoints);

    // One point makes no segment, so there is nothing to draw, but the earlier mesh must still be
    // replaced.
    p.setPoints(line({{1, 1}}));
    p.updateGeometry(10, 10, glm::mat4(1.0f), glm::mat4(1.0f));
    EXPECT_TRUE(p.acquireModel()->vertices.empty());
    EXPECT_TRUE(p.acquireModel()->indices.empty());
    EXPECT_EQ(p.getGeometryRevision(), 1u) << "an empty stroke still counts as applied geometry";

    // Holding a model pins its buffer. This one holds the empty mesh and held2 the next, so the
    // third update has nowhere to write and the revision stays at 2.
    auto held = p.acquireModel();
    p.setPoints(line({{0, 0}, {1, 0}}));
    p.updateGeometry(10, 10, glm::mat4(1.0f), glm::mat4(1.0f));  // fills the free buffer
    const auto held2 = p.acquireModel();
    p.setPoints(line({{0, 0}, {2, 0}}));
    p.updateGeometry(10, 10, glm::mat4(1.0f), glm::mat4(1.0f));
    EXPECT_EQ(p.getGeometryRevision(), 2u) << "both buffers held by draws: the update waits";
    held.reset();
    // No setter runs before this call: the waiting points were kept, and the released buffer now
    // receives them, ending at x = 2.
    p.updateGeometry(10, 10, glm::mat4(1.0f), glm::mat4(1.0f));
    EXPECT_EQ(p.getGeometryRevision(), 3u);
    expectXY(p.acquireModel()->vertices[2], 2, 1);
}

}  // namespace
