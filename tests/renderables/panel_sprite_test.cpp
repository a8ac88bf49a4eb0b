/*
 * Checks the quads, texture coordinates, origins and versions that panels and sprites derive from
 * their frame lists. A case sets a texture, pushes frames or edges, then calls prepare() or
 * getModel() and reads the vertices. Vertex 0 of a quad is its top left corner and vertex 2 its
 * bottom right, so these two pin the rectangle. After a setFrame call, prepare() runs before
 * results are read. Textures are passed by pointer and declared before the objects that use them,
 * so they outlive them.
 */
#include <gtest/gtest.h>

#include "renderables/Panel.hpp"
#include "renderables/Sprite.hpp"
#include "tests/renderables/RenderablesTestSupport.hpp"

namespace {

using Orvek::Panel;
using Orvek::Sprite;
using RenderablesTest::expectUV;
using RenderablesTest::expectXY;

// The origin comes last here so that callers can leave it out, although it is the second field of
// Panel::Frame.
Panel::Frame panelFrame(Point size, AABB region, Point origin = Point()) {
    return Panel::Frame{size, origin, region, glm::vec4(1.0f)};
}

TEST(Panel, NineSliceColumnsRowsAndUVs) {
    vk::Texture texture(64, 64);
    Panel panel(Panel::Type::Sliced);
    panel.setTexture(&texture);
    panel.frames.push_back(panelFrame({100, 50}, AABB(0, 0, 64, 64)));
    // Edges go top, right, bottom, left. In a 100 by 50 panel the inner cuts lie at x = 12 and 100
    // - 12 = 88, and at y = 8 and 50 - 8 = 42.
    panel.setEdge(8, 12, 8, 12);
    const vkr::Model& m = panel.getModel();
    // Nine quads that share no vertices: 9 * 4 = 36 vertices and 9 * 6 = 54 indices.
    ASSERT_EQ(m.vertices.size(), 36u);
    ASSERT_EQ(m.indices.size(), 54u);
    const float xs[4] = {0, 12, 88, 100}, ys[4] = {0, 8, 42, 50};
    // Edges keep their size in texels, so the right cut is 64 - 12 = 52 in the texture but 88 in
    // the panel; the middle takes up the stretch.
    const float us[4] = {0, 12, 52, 64}, vs[4] = {0, 8, 56, 64};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            const vkr::Vertex* q = &m.vertices[12 * r + 4 * c];
            expectXY(q[0], xs[c], ys[r]);
            expectXY(q[2], xs[c + 1], ys[r + 1]);
            expectUV(q[0], us[c] / 64, vs[r] / 64);
            expectUV(q[2], us[c + 1] / 64, vs[r + 1] / 64);
            // The fifth index of a quad names its fourth corner. For row 1, column 1, index 6 * 4
            // + 4 = 28 must hold 12 + 4 + 3 = 19.
            EXPECT_EQ(m.indices[6 * (3 * r + c) + 4], 12 * r + 4 * c + 3);
        }
    }
    // m refers to the panel's own model, so a rebuild caused by the second setEdge would show in
    // the flag read through it.
    RenderablesTest::markUploaded(panel.getModel());
    const std::uint64_t version = panel.getContentVersion();
    panel.setEdge(8, 12, 8, 12);
    EXPECT_EQ(panel.getContentVersion(), version) << "the same edges change nothing";
    EXPECT_FALSE(m.cacheInvalid) << "and build nothing";
}

TEST(Panel, DefaultsRegionsOriginsAndCover) {
    Panel bare(Panel::Type::Stretched);
    bare.prepare();
    ASSERT_EQ(bare.frames.size(), 1u) << "a default frame is kept";
    expectXY(bare.getModel().vertices[2], 64, 64);
    expectUV(bare.getModel().vertices[2], 64, 64, "without a texture, coordinates are pixels");

    vk::Texture texture(32, 16);
    Panel wide(Panel::Type::Stretched);
    wide.setTexture(&texture);
    wide.frames.push_back(panelFrame({200, 100}, AABB(5, 5, 5, 9), {0.5f, 0.5f}));
    wide.prepare();
    EXPECT_EQ(wide.frames[0].aabb.max, Point(32, 16)) << "a zero-width region takes the whole texture";
    EXPECT_EQ(wide.getOrigin(), Point(100, 50)) << "fractional origins scale with the frame";
    // One component outside 0..1 makes both local units: the 0.5 stays 0.5 instead of becoming 50.
    wide.frames[0].origin = Point(2.0f, 0.5f);
    wide.setFrame(3);  // past the list: frame 0 is used
    wide.prepare();
    EXPECT_EQ(wide.getOrigin(), Point(2.0f, 0.5f)) << "origins outside 0..1 are local units";
    EXPECT_EQ(wide.getCurrentFrame(), 0u);

    Panel cover(Panel::Type::Cover);
    cover.setTexture(&texture);
    cover.frames.push_back(panelFrame({200, 100}, AABB(0, 0, 32, 16)));
    cover.prepare();
    // The zero-width region of wide resolved to the same 32 by 16 pixels that cover names, so the
    // two quads must match exactly.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(cover.getModel().vertices[i].position, wide.getModel().vertices[i].position);
        EXPECT_EQ(cover.getModel().vertices[i].texCoord, wide.getModel().vertices[i].texCoord)
            << "cover without edges equals stretched";
    }
    // The edges cut the quad down instead of slicing it: left 40, top 10, right 200 - 20 = 180,
    // bottom 100 - 30 = 70. The texture is cut in proportion, starting at u = 0.2 and v = 0.1.
    cover.setEdge(10, 20, 30, 40);
    expectXY(cover.getModel().vertices[0], 40, 10);
    expectXY(cover.getModel().vertices[2], 180, 70);
    expectUV(cover.getModel().vertices[0], (40.0f / 200 * 32) / 32, (10.0f / 100 * 16) / 16);

    RenderablesTest::markUploaded(cover.getModel());
    cover.setTintColor(glm::vec4(0.5f, 0.5f, 0.5f, 1.0f));
    EXPECT_FALSE(cover.getModel().indexCacheInvalid) << "a tint rewrites colours without a rebuild";
    EXPECT_EQ(cover.getModel().vertices[0].colour.r, 0.5f);
}

TEST(Sprite, FramesFromAnAtlas) {
    vk::Texture texture(32, 16);
    Sprite plain;
    plain.prepare();
    EXPECT_TRUE(plain.isDirty()) << "nothing is built without a texture";
    plain.setTexture(&texture);
    plain.prepare();
    ASSERT_EQ(plain.frames.size(), 1u);
    expectXY(plain.getModel().vertices[2], 32, 16);
    expectUV(plain.getModel().vertices[0], 0, 0);
    expectUV(plain.getModel().vertices[2], 1, 1);

    vk::Texture atlas(64, 16);
    Sprite sheet;
    sheet.setTexture(&atlas);
    // The zero size resolves to 64 by 16, the whole texture, not the 16 by 16 region. The region
    // still sets the coordinates: 16 / 64 = 0.25 to 32 / 64 = 0.5.
    sheet.frames.push_back(Sprite::Frame{{0, 0}, {}, AABB(16, 0, 32, 16), glm::vec4(1.0f)});
    sheet.frames.push_back(Sprite::Frame{{8, 8}, {}, AABB(48, 0, 64, 16), glm::vec4(1.0f)});
    sheet.frames.push_back(Sprite::Frame{{8, 8}, {}, AABB(0, 0, 16, 16), glm::vec4(1.0f)});
    sheet.prepare();
    const vkr::Model& m = sheet.getModel();
    expectXY(m.vertices[2], 64, 16, "a zero size takes the texture's");
    expectUV(m.vertices[0], 0.25f, 0);
    expectUV(m.vertices[2], 0.5f, 1);
    sheet.setFrame(1);
    sheet.prepare();
    expectUV(m.vertices[1], 1.0f, 0);
    sheet.setFrame(5);
    sheet.prepare();
    EXPECT_EQ(sheet.getCurrentFrame(), 0u) << "an out-of-range frame falls back to frame 0";
    expectUV(m.vertices[0], 0.25f, 0);
}

TEST(Sprite, KeepsTheScriptScaleAndPivot) {
    vk::Texture texture(16, 16);
    Sprite sprite;
    sprite.setTexture(&texture);
    sprite.frames.push_back(Sprite::Frame{{16, 16}, {8, 8}, AABB(0, 0, 16, 16), glm::vec4(1.0f)});
    sprite.frames.push_back(Sprite::Frame{{16, 16}, {2, 2}, AABB(0, 0, 16, 16), glm::vec4(1.0f)});
    sprite.prepare();
    EXPECT_EQ(sprite.getOrigin(), Point(8, 8));
    sprite.setScale(2.0f, 2.0f);
    sprite.setFrame(1);
    sprite.prepare();
    EXPECT_EQ(sprite.getScale(), Point(2, 2)) << "a frame change keeps the scale a script set";
    EXPECT_EQ(sprite.getOrigin(), Point(2, 2));
    sprite.setTexture(&texture);
    sprite.prepare();
    EXPECT_EQ(sprite.getScale(), Point(2, 2)) << "so does a texture change";

    // With this off, prepare() no longer copies the frame's pivot; otherwise frame 0 would bring
    // back (8, 8).
    sprite.useFrameOrigin = false;
    sprite.setOrigin(5.0f, 5.0f);
    sprite.setFrame(0);
    sprite.prepare();
    EXPECT_EQ(sprite.getOrigin(), Point(5, 5)) << "an origin the interface set stays";
}

TEST(Sprite, ColourChannelReplacesTheTint) {
    vk::Texture texture(16, 16);
    Sprite sprite;
    sprite.setTexture(&texture);
    sprite.frames.push_back(Sprite::Frame{{16, 16}, {}, AABB(0, 0, 16, 16), glm::vec4(0.5f, 1.0f, 1.0f, 1.0f)});
    sprite.prepare();
    Orvek::Animation::KeyFrame k;
    k.channels = Orvek::Animation::Colour;
    k.colour = glm::vec4(1.0f, 0.5f, 1.0f, 1.0f);
    sprite.applyAnimationDerived(k);
    // The frame's colour and the key's multiply per channel: 0.5 * 1 for red and 1 * 0.5 for
    // green. The stored colour stays as it was, as the next check shows.
    RenderablesTest::expectColour(sprite.getModel().vertices[3].colour, glm::vec4(0.5f, 0.5f, 1.0f, 1.0f));
    RenderablesTest::expectColour(sprite.getColor(), glm::vec4(0.5f, 1.0f, 1.0f, 1.0f));
}

}  // namespace
