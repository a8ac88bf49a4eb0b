/*
 * Checks the meshes built for boxes and circles: vertex order, counts, texture coordinates and
 * upload flags. Shape setters such as setInset take effect in the mesh at the next prepare, while
 * setColor rewrites the vertex colours at once. The counts follow from the segments, so each
 * expected number can be worked out by hand. Odd input, such as NaN, swapped corners or huge
 * segment counts, must still give a finite mesh that 16-bit indices can address.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "tests/renderables/RenderablesTestSupport.hpp"

namespace {

using Orvek::Box;
using Orvek::Circle;
using RenderablesTest::expectUV;
using RenderablesTest::expectXY;

const glm::vec4 Red(1.0f, 0.0f, 0.0f, 1.0f);

// The 30 indices are 6 for the quad between the corner centres and 6 for each of the four edge
// strips. With radius 0 the strips have no width and there are no corner fans, yet the layout
// stays the same as for rounded corners.
TEST(Box, SquareCornersVertexTable) {
    Box box(AABB(0, 0, 4, 2), 0.0f, 0, Red);
    const vkr::Model& m = box.getModel();
    ASSERT_EQ(m.vertices.size(), 8u);
    ASSERT_EQ(m.indices.size(), 30u);
    // Four corner centres, then a one-point arc per corner on the same spot.
    const float table[8][4] = {{0, 0, 0, 0}, {4, 0, 1, 0}, {4, 2, 1, 1}, {0, 2, 0, 1},
                               {0, 0, 0, 0}, {4, 0, 1, 0}, {4, 2, 1, 1}, {0, 2, 0, 1}};
    for (std::size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        expectXY(m.vertices[i], table[i][0], table[i][1]);
        expectUV(m.vertices[i], table[i][2], table[i][3]);
        EXPECT_EQ(m.vertices[i].colour, Red);
    }
    const std::uint16_t first[12] = {0, 1, 2, 2, 3, 0, 4, 5, 0, 0, 5, 1};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(m.indices[i], first[i]) << "index " << i;
}

TEST(Box, RoundedCornersFilledAndOutlined) {
    // Four segments need 5 points per arc, so there are 4 + 4 × 5 = 24 vertices. The 16 corner
    // triangles add 48 indices to the 30 of a square box, which makes 78.
    Box box(AABB(0, 0, 100, 50), 10.0f, 4, Red);
    const vkr::Model& m = box.getModel();
    EXPECT_EQ(m.vertices.size(), 24u);
    EXPECT_EQ(m.indices.size(), 78u);
    expectXY(m.vertices[0], 10, 10);
    expectXY(m.vertices[4], 0, 10);
    // Vertices 4 to 8 form the arc of corner 0, so vertex 6 is its middle, at 45 degrees from the
    // centre (10, 10).
    expectXY(m.vertices[6], 10 - 10 * std::sqrt(0.5f), 10 - 10 * std::sqrt(0.5f));
    expectXY(m.vertices[8], 10, 0);
    expectXY(m.vertices[9], 90, 0, "corner 1 starts at the top edge");
    expectXY(m.vertices[23], 0, 40, "corner 3 ends on the left edge");
    expectUV(m.vertices[8], 0.1f, 0.0f);

    // An inset turns the filled box into an outline. The inner arcs add 20 vertices after the
    // first 24, and the band takes 6 indices for each of 4 edges and 16 arc segments.
    box.setInset(5.0f);
    box.prepare();
    EXPECT_EQ(m.vertices.size(), 44u);
    EXPECT_EQ(m.indices.size(), 24u + 6u * 16u);
    expectXY(m.vertices[24], 5, 10, "the inner arc of corner 0, radius 5");
    expectXY(m.vertices[28], 10, 5);
}

TEST(Box, LimitsAndOddInput) {
    Box big(AABB(0, 0, 100, 50), 40.0f, 4, Red);
    expectXY(big.getModel().vertices[0], 25, 25, "a radius of 40 is limited to half the shorter side");

    Box thick(AABB(0, 0, 100, 50), 10.0f, 2, Red);
    thick.setInset(30.0f);
    thick.prepare();
    const vkr::Model& t = thick.getModel();
    // The inner arcs start after 4 centres and 4 outer arcs of 3 points each, at vertex 16. An
    // inset of 30 is limited to 25, half the height, and it exceeds the radius of 10, so each
    // inner arc shrinks to a point.
    const std::size_t inner = 4 + 4 * 3;
    expectXY(t.vertices[inner], 25, 25, "inner radii collapse to the inner corner on the centre line");
    expectXY(t.vertices[inner + 3], 75, 25);

    Box negative(AABB(0, 0, 10, 10), 2.0f, -3, Red);
    EXPECT_EQ(negative.getModel().vertices.size(), 8u) << "negative segments count as 0";
    EXPECT_EQ(negative.getModel().indices.size(), 30u);

    Box swapped(AABB(Point(100, 50), Point(0, 0)), 10.0f, 4, Red);
    Box straight(AABB(0, 0, 100, 50), 10.0f, 4, Red);
    for (std::size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(swapped.getModel().vertices[i].position, straight.getModel().vertices[i].position);
    }

    // NaN compares false with any limit, so a plain range check could let it through into the
    // corner positions.
    Box nan(AABB(0, 0, 10, 10), std::nanf(""), 3, Red);
    for (const vkr::Vertex& v : nan.getModel().vertices) {
        EXPECT_TRUE(std::isfinite(v.position.x) && std::isfinite(v.position.y)) << "a NaN radius draws square corners";
    }

    // The inset matters here because it doubles the arcs, and the limit has to hold for both sets.
    // 65536 is the number of vertices that 16-bit indices can reach.
    Box huge(AABB(0, 0, 100, 100), 10.0f, 1000000, Red);
    huge.setInset(1.0f);
    huge.prepare();
    EXPECT_LE(huge.getModel().vertices.size(), 65536u) << "the mesh stays within 16-bit indices";
}

TEST(Box, ColourChangesRewriteColoursOnly) {
    Box box(AABB(0, 0, 10, 10), 2.0f, 2, Red);
    vkr::Model& m = box.getModel();
    // The flags start out set, so they are cleared first; a flag found set later must come from
    // the colour change.
    RenderablesTest::markUploaded(m);
    const std::uint64_t version = box.getContentVersion();
    box.setColor(Red);
    EXPECT_EQ(box.getContentVersion(), version);
    EXPECT_FALSE(m.cacheInvalid) << "the same colour touches nothing";

    // Writing the field alone does not touch the mesh. The next setColor multiplies it in: 0.8 ×
    // 0.5 = 0.4.
    box.opacity = 0.5f;
    box.setColor(glm::vec4(0, 1, 0, 0.8f));
    EXPECT_EQ(box.getContentVersion(), version + 1);
    EXPECT_TRUE(m.cacheInvalid);
    EXPECT_FALSE(m.indexCacheInvalid) << "indices are not uploaded again";
    EXPECT_FALSE(box.isDirty());
    RenderablesTest::expectColour(m.vertices[5].colour, glm::vec4(0, 1, 0, 0.4f));
}

TEST(Circle, RingAndArcCountsAndExtents) {
    struct Case {
        const char* what;
        float startDeg, endDeg, inset;
        int resolution;
        std::size_t vertices, indices;
    };
    // A pie or disc of n segments has n + 2 vertices and 3n indices; a ring has 2(n + 1) and 6n.
    // The segments are the arc's share of the resolution: 90 of 360 degrees at 64 gives 16, so 18
    // and 48. From 350 to 10 degrees is 20 degrees, 2 segments of 36, so 6 and 12.
    const Case cases[] = {
        {"resolution 2 becomes a triangle", 0, 360, 0, 2, 5, 9},
        {"a quarter pie uses a quarter of the segments", 0, 90, 0, 64, 18, 48},
        {"one degree still has one segment", 0, 1, 0, 64, 3, 3},
        {"a ring", 0, 360, 2, 16, 34, 96},
        {"an arc band wrapping through 360", 350, 10, 2, 36, 6, 12},
        {"an inset past both half sizes draws a disc", 0, 360, 50, 8, 10, 24},
    };
    for (const Case& c : cases) {
        Circle circle(AABB(0, 0, 20, 10), Red, c.resolution);
        circle.setStartDegrees(c.startDeg);
        circle.setEndDegrees(c.endDeg);
        circle.setInset(c.inset);
        circle.prepare();
        EXPECT_EQ(circle.getModel().vertices.size(), c.vertices) << c.what;
        EXPECT_EQ(circle.getModel().indices.size(), c.indices) << c.what;
    }

    Circle disc(AABB(0, 0, 20, 10), Red, 4);
    disc.prepare();
    const vkr::Model& m = disc.getModel();
    // The centre comes first, then the rim from the right-hand side downwards, as y grows down.
    // The last vertex repeats the first rim point and closes the turn.
    const float table[6][4] = {{10, 5, 0.5f, 0.5f}, {20, 5, 1, 0.5f}, {10, 10, 0.5f, 1},
                               {0, 5, 0, 0.5f},     {10, 0, 0.5f, 0}, {20, 5, 1, 0.5f}};
    ASSERT_EQ(m.vertices.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        expectXY(m.vertices[i], table[i][0], table[i][1]);
        expectUV(m.vertices[i], table[i][2], table[i][3]);
    }

    Circle bottom(AABB(0, 0, 20, 10), Red, 8);
    bottom.setStartDegrees(90);
    bottom.setEndDegrees(90);
    bottom.prepare();
    EXPECT_EQ(bottom.getModel().vertices.size(), 10u) << "equal angles give a full turn";
    expectXY(bottom.getModel().vertices[1], 10, 10, "90 degrees points down");

    Circle flat(AABB(0, 0, 100, 10), Red, 8);
    // The half sizes are 50 and 5, so the inset leaves 40 across and nothing in height. The outer
    // rim takes vertices 0 to 8, and vertex 9 starts the inner one at 50 + 40 = 90.
    flat.setInset(10);
    flat.prepare();
    EXPECT_EQ(flat.getModel().vertices.size(), 18u) << "iry is 0 but irx is 40: still a ring";
    expectXY(flat.getModel().vertices[9], 90, 5);
}

TEST(Circle, RebuildsOnlyOnChangeAndSurvivesExtremeAngles) {
    Circle circle(AABB(Point(20, 10), Point(0, 0)), Red, 12);
    EXPECT_EQ(circle.getLocalBoundsAABB().min, Point(0, 0)) << "bounds are ordered";
    circle.prepare();
    vkr::Model& m = circle.getModel();
    RenderablesTest::markUploaded(m);
    circle.prepare();
    EXPECT_FALSE(m.cacheInvalid) << "a second prepare without a change does not rebuild";

    const std::uint64_t version = circle.getContentVersion();
    circle.setColor(glm::vec4(0, 0, 1, 1));
    circle.setColor(glm::vec4(0, 0, 1, 1));
    EXPECT_EQ(circle.getContentVersion(), version + 1) << "the same colour twice counts once";
    // The colour change marked the vertices for upload, so the flags are cleared again before
    // checking that prepare finds no geometry to rebuild.
    RenderablesTest::markUploaded(m);
    circle.prepare();
    EXPECT_FALSE(m.indexCacheInvalid) << "a colour never marks the geometry";

    // Taking off full turns one by one would never end for 1e300, because subtracting 2π from it
    // leaves the same double.
    for (const double radians : {1e300, -1e30, std::nan(""), static_cast<double>(INFINITY)}) {
        circle.setStart(Angle(radians));
        circle.prepare();
        EXPECT_FALSE(m.vertices.empty()) << "the angle reduction ends and builds a mesh";
    }
    // setResolution stores the limited value. The inset makes a ring, with two vertices per step,
    // and even that must fit 16-bit indices.
    circle.setResolution(10000000);
    circle.setInset(1.0f);
    circle.setStart(Angle(0.0));
    circle.prepare();
    EXPECT_EQ(circle.getResolution(), Circle::MaxResolution);
    EXPECT_LE(m.vertices.size(), 65536u);
}

}  // namespace
