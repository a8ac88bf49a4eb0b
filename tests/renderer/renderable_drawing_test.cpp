// Renderables drawn by the real renderer on the software driver under Xvfb, read back
// through the swapchain capture: placement, mirroring, rounded corners, polylines, tile maps,
// and alpha-mask scopes on the stencil buffer. Also what each draw queues (texture fallback,
// overload choice, pixel snapping of text, mask depths). The validation layer must stay silent.
//
// Pixels are compared as in PixelProbes.hpp; probes keep at least 3 pixels away from edges
// that are not axis-aligned pixel boundaries.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/RenderableMask.hpp"
#include "renderables/TileMap.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

using Orvek::Box;
using Orvek::Circle;
using Orvek::Renderable;
using Orvek::VulkanRenderer;
using namespace VulkanTest;  // colours and probes

// Each test queues renderables inside a callback, captures the window and compares single pixels.
// Tests that look only at what was queued read queued_draws instead and discard the draws at the
// end.
class RenderableDrawingTest : public VulkanTest::RendererFixture {
protected:
    // The clear colour is set on the renderer, so open has to come first. Grey differs from the
    // colours the tests draw with, so a pixel that nothing covered can be told from a drawn one.
    void openGrey() {
        open();
        renderer->set_clear_color(0.5f, 0.5f, 0.5f, 1.0f);
    }
    // The callback is run here and also handed to capture, so it must be repeatable: it may queue
    // draws but must not change the state the next run depends on.
    Pixels captureRendering(const std::function<void()>& queue) {
        queue();
        return capture(queue);
    }
};

TEST_F(RenderableDrawingTest, RedBoxOnGreyLandsWhereItsTransformPutsIt) {
    openGrey();
    Box box(AABB(0.0f, 0.0f, 60.0f, 40.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    // Position and parent offset add up: the 60 x 40 box starts at (30 + 10, 20) and covers x
    // 40..99 and y 20..59, which are the corner pixels probed below.
    box.setPosition(30.0f, 20.0f);
    // The parent moves it a further 10 to the right.
    const glm::mat4 parent = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, 0.0f));
    const Pixels pixels = captureRendering([&] { box.render(*renderer, parent); });
    // The probes are written for a window 200 pixels wide; with any other width their positions
    // would mean nothing.
    ASSERT_EQ(pixels.width, 200);
    expectProbes(pixels, {{40, 20, Red, "top-left pixel"},
                          {99, 59, Red, "bottom-right pixel"},
                          {70, 40, Red, "inside"},
                          {39, 40, Grey, "left of it"},
                          {100, 40, Grey, "right of it"},
                          {70, 19, Grey, "above it"},
                          {70, 60, Grey, "below it"},
                          {5, 5, Grey, "far away"}});
}

TEST_F(RenderableDrawingTest, MirroredBoxesStayVisible) {
    openGrey();
    // Mirrored about their own left edge (x), top edge (y) and both: each lands left of
    // and/or above its position instead of vanishing as a back face.
    Box flipX(AABB(0.0f, 0.0f, 40.0f, 30.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    // The box reaches from 0 to 40 in its own x. Mirrored, that is -40..0, and at position 60 it
    // covers x 20..60 with y still 10..40.
    flipX.setPosition(60.0f, 10.0f);
    flipX.setScale(-1.0f, 1.0f);
    Box flipY(AABB(0.0f, 0.0f, 40.0f, 30.0f), 0.0f, 1, glm::vec4(0, 0, 1, 1));
    // Here y is mirrored: 0..30 becomes -30..0, and at position 50 it covers y 20..50.
    flipY.setPosition(100.0f, 50.0f);
    flipY.setScale(1.0f, -1.0f);
    Box flipBoth(AABB(0.0f, 0.0f, 40.0f, 30.0f), 0.0f, 1, glm::vec4(0, 1, 0, 1));
    // Two mirrorings restore the winding order, so this box would show even with back faces
    // culled. The two above are the ones that depend on mirrored faces being drawn.
    flipBoth.setPosition(100.0f, 140.0f);
    flipBoth.setScale(-1.0f, -1.0f);
    const Pixels pixels = captureRendering([&] {
        flipX.render(*renderer, glm::mat4(1.0f));
        flipY.render(*renderer, glm::mat4(1.0f));
        flipBoth.render(*renderer, glm::mat4(1.0f));
    });
    expectProbes(pixels, {{40, 25, Red, "x mirrored: 20..60"},
                          {70, 25, Grey, "x mirrored: nothing right of its position"},
                          {120, 35, Blue, "y mirrored: 20..50"},
                          {120, 60, Grey, "y mirrored: nothing below its position"},
                          {80, 125, Green, "both mirrored: 60..100 x 110..140"}});
}

TEST_F(RenderableDrawingTest, RoundedBoxLeavesItsCornersOpen) {
    openGrey();
    // With radius 30 the top-left arc has its centre at (50, 50). Pixel (23, 23) is about 38 away
    // and stays open, while (35, 35) is about 21 away and is filled.
    Box panel(AABB(20.0f, 20.0f, 180.0f, 130.0f), 30.0f, 16, glm::vec4(0, 0, 1, 1));
    const Pixels pixels = captureRendering([&] { panel.render(*renderer, glm::mat4(1.0f)); });
    expectProbes(pixels, {{100, 75, Blue, "centre"},
                          {22, 75, Blue, "middle of the left edge"},
                          {100, 22, Blue, "middle of the top edge"},
                          {178, 128, Grey, "bottom-right corner is rounded off"},
                          {23, 23, Grey, "top-left corner is rounded off"},
                          {35, 35, Blue, "inside the top-left arc"}});
}

TEST_F(RenderableDrawingTest, PolylineStrokesItsPoints) {
    openGrey();
    // A width of 10 reaches 5 to each side of the line: the first segment covers y 35..45, so y 37
    // is inside and y 48 is not. The second covers x 175..185, which leaves x 170 free.
    Orvek::Polyline line(10.0f, glm::vec4(1, 0, 0, 1), Orvek::Polyline::WidthSpace::World);
    line.setPoints({{Point(20, 40), 0, {}, {}}, {Point(180, 40), 0, {}, {}}, {Point(180, 130), 0, {}, {}}});
    const Pixels pixels = captureRendering([&] { line.render(*renderer, glm::mat4(1.0f)); });
    expectProbes(pixels, {{100, 40, Red, "on the first segment"},
                          {100, 37, Red, "within half the width of it"},
                          {100, 48, Grey, "beyond half the width"},
                          {180, 100, Red, "on the second segment"},
                          {170, 100, Grey, "beside the second segment"},
                          {10, 40, Grey, "before the flat start"}});
}

TEST_F(RenderableDrawingTest, TileMapDrawsAtlasTilesPerCell) {
    // A 2 x 1 atlas of 4 x 4 tiles: id 1 red, id 2 blue (filtering blends only at tile edges).
    std::vector<std::uint8_t> atlasPixels;
    // Rows form the outer loop because the pixels are stored row by row. The image is 8 x 4: its
    // left half is the first tile and its right half the second.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // One value sets both channels: 255 gives pure red, and 0 gives 255 - 0 = 255 in blue.
            const std::uint8_t red = x < 4 ? 255 : 0;
            atlasPixels.insert(atlasPixels.end(), {red, 0, static_cast<std::uint8_t>(255 - red), 255});
        }
    VulkanTest::writePng(scratch / "atlas.png", 8, 4, atlasPixels);
    openGrey();
    vk::Texture* atlas = renderer->getTexturePool()->load("/rom/atlas.png", vkr::TextureSemantic::Color);
    ASSERT_NE(atlas, nullptr);
    Orvek::TileMap map;
    map.setMapShape({3, 2});
    map.setTileSize({40, 40});
    map.setTileTextureSize({4, 4});
    // Cells run row by row, three to a row, so the fourth entry is cell (0, 1). Ids count from 1,
    // and 0 leaves a cell empty.
    map.setMapData({1, 2, 0, 2, 0, 1});
    map.setTexture(atlas);
    // With tiles of 40 the map covers x 10..130 and y 10..90. Cell (1, 0) spans x 50..90, so its
    // probe at 70 sits in the middle, away from the blended tile edges.
    map.setPosition(10.0f, 10.0f);
    const Pixels pixels = captureRendering([&] { map.render(*renderer, glm::mat4(1.0f)); });
    expectProbes(pixels, {{30, 30, Red, "cell (0, 0)"},
                          {70, 30, Blue, "cell (1, 0)"},
                          {110, 30, Grey, "cell (2, 0) is empty"},
                          {30, 70, Blue, "cell (0, 1)"},
                          {70, 70, Grey, "cell (1, 1) is empty"},
                          {110, 70, Red, "cell (2, 1)"},
                          {140, 30, Grey, "right of the map"}});
}

TEST_F(RenderableDrawingTest, CircleMaskHidesTheCornersOfABox) {
    openGrey();
    Box box(AABB(40.0f, 20.0f, 160.0f, 140.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    // The circle fills the box's square: centre (100, 80), radius 60. Pixel (44, 80) is 56 away
    // and shows; (44, 24) is about 79 away and is hidden.
    Circle mask(AABB(40.0f, 20.0f, 160.0f, 140.0f), glm::vec4(1.0f), 64);
    Box after(AABB(0.0f, 0.0f, 30.0f, 30.0f), 0.0f, 1, glm::vec4(0, 0, 1, 1));
    // Kept outside the callback so the result of opening the scope can be checked after the
    // capture.
    bool opened = false;
    const Pixels pixels = captureRendering([&] {
        opened = beginAlphaMask(*renderer, glm::mat4(1.0f), mask, 0.5f);
        box.render(*renderer, glm::mat4(1.0f));
        // The end takes the same transform, mask and threshold as the begin, because it draws the
        // mask again to lower the stencil where the begin raised it. Other values would leave some
        // pixels at the wrong depth for later draws.
        endAlphaMask(*renderer, glm::mat4(1.0f), mask, 0.5f);
        after.render(*renderer, glm::mat4(1.0f));
    });
    EXPECT_TRUE(opened);
    expectProbes(pixels, {{100, 80, Red, "centre, inside the circle"},
                          {44, 80, Red, "left edge middle, inside the circle"},
                          {44, 24, Grey, "top-left corner of the box, outside the circle"},
                          {156, 136, Grey, "bottom-right corner of the box, outside the circle"},
                          {15, 15, Blue, "drawn after the scope: unmasked"}});
}

TEST_F(RenderableDrawingTest, NestedMasksShowOnlyWhereBothCover) {
    openGrey();
    // This mask covers x 0..120 and the next one y 0..80, so they overlap only in the top-left
    // area. Both fills cover the whole window; what shows is decided by the masks alone.
    Box left(AABB(0.0f, 0.0f, 120.0f, 150.0f), 0.0f, 1, glm::vec4(1.0f));
    Box top(AABB(0.0f, 0.0f, 200.0f, 80.0f), 0.0f, 1, glm::vec4(1.0f));
    Box fill(AABB(0.0f, 0.0f, 200.0f, 150.0f), 0.0f, 1, glm::vec4(0, 1, 0, 1));
    Box innerFill(AABB(0.0f, 0.0f, 200.0f, 150.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    const Pixels pixels = captureRendering([&] {
        ASSERT_TRUE(beginAlphaMask(*renderer, glm::mat4(1.0f), left, 0.5f));
        fill.render(*renderer, glm::mat4(1.0f));
        ASSERT_TRUE(beginAlphaMask(*renderer, glm::mat4(1.0f), top, 0.5f));
        innerFill.render(*renderer, glm::mat4(1.0f));
        // Scopes close in reverse order, the inner one first, because the mask depths form a
        // stack.
        endAlphaMask(*renderer, glm::mat4(1.0f), top, 0.5f);
        endAlphaMask(*renderer, glm::mat4(1.0f), left, 0.5f);
    });
    expectProbes(pixels, {{60, 40, Red, "inside both masks"},
                          {60, 110, Green, "inside the outer mask only"},
                          {160, 40, Grey, "inside the inner mask only"},
                          {160, 110, Grey, "inside neither"}});
}

TEST_F(RenderableDrawingTest, MaskThresholdKeepsOnlyOpaqueEnoughPixels) {
    openGrey();
    // A half-transparent mask passes a threshold of 0.25 and fails one of 0.75.
    Box faint(AABB(0.0f, 0.0f, 100.0f, 150.0f), 0.0f, 1, glm::vec4(1, 1, 1, 0.5f));
    Box fillLeft(AABB(0.0f, 0.0f, 100.0f, 150.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    Box faintRight(AABB(100.0f, 0.0f, 200.0f, 150.0f), 0.0f, 1, glm::vec4(1, 1, 1, 0.5f));
    Box fillRight(AABB(100.0f, 0.0f, 200.0f, 150.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    const Pixels pixels = captureRendering([&] {
        ASSERT_TRUE(beginAlphaMask(*renderer, glm::mat4(1.0f), faint, 0.25f));
        fillLeft.render(*renderer, glm::mat4(1.0f));
        endAlphaMask(*renderer, glm::mat4(1.0f), faint, 0.25f);
        // The second scope opens after the first has ended, so its mask is judged on its own and
        // not within the first.
        ASSERT_TRUE(beginAlphaMask(*renderer, glm::mat4(1.0f), faintRight, 0.75f));
        fillRight.render(*renderer, glm::mat4(1.0f));
        endAlphaMask(*renderer, glm::mat4(1.0f), faintRight, 0.75f);
    });
    expectProbes(pixels, {{50, 75, Red, "alpha 0.5 above threshold 0.25"}, {150, 75, Grey, "alpha 0.5 below 0.75"}});
}

// Every input of a draw's matrix and colour changed between frames, one at a time, on the
// same renderable: each frame shows it where and how the latest state puts it, never where
// the frame before did.
TEST_F(RenderableDrawingTest, EachChangeBetweenFramesShowsInTheNextFrame) {
    openGrey();
    Box box(AABB(0.0f, 0.0f, 40.0f, 30.0f), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    box.setPosition(20.0f, 20.0f);
    glm::mat4 parent(1.0f);
    glm::mat4 projection = renderer->getLogicalToNDCTransform();
    // Captures by reference, so each call renders with the current parent and projection. With
    // copies the later changes would never reach the frame.
    const auto frame = [&] { return captureRendering([&] { box.render(*renderer, parent, projection); }); };

    expectProbes(frame(), {{40, 35, Red, "first frame: inside"}, {65, 35, Grey, "first frame: right of it"}});
    // The same frame twice: reusing what the first one prepared must give the same picture.
    expectProbes(frame(), {{40, 35, Red, "unchanged: inside"}, {65, 35, Grey, "unchanged: right of it"}});

    box.setPosition(100.0f, 20.0f);  // x 100..140, y 20..50
    expectProbes(frame(), {{120, 35, Red, "moved: inside"},
                           {40, 35, Grey, "moved: where it was"},
                           {96, 35, Grey, "moved: left of it"},
                           {144, 35, Grey, "moved: right of it"}});

    box.setRotation(Angle(glm::half_pi<double>()));  // (x, y) -> (-y, x): x 70..100, y 20..60
    // Rotating turns the 40 x 30 box into one 30 wide and 40 high, reaching left of its position
    // at x 100.
    expectProbes(frame(), {{85, 55, Red, "rotated: inside"},
                           {120, 35, Grey, "rotated: where it was"},
                           {85, 64, Grey, "rotated: below it"},
                           {66, 40, Grey, "rotated: left of it"}});

    box.setColor(glm::vec4(0, 0, 1, 1));
    expectProbes(frame(), {{85, 55, Blue, "recoloured: inside"}, {85, 64, Grey, "recoloured: below it"}});

    parent = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 70.0f, 0.0f));  // y 90..130
    expectProbes(frame(), {{85, 110, Blue, "parent moved: inside"},
                           {85, 55, Grey, "parent moved: where it was"},
                           {85, 86, Grey, "parent moved: above it"}});

    // The translation is multiplied on the right, so it acts in logical units before the
    // projection and moves the whole scene 50 to the left.
    projection = projection * glm::translate(glm::mat4(1.0f), glm::vec3(-50.0f, 0.0f, 0.0f));  // x 20..50
    expectProbes(frame(), {{35, 110, Blue, "camera moved: inside"},
                           {85, 110, Grey, "camera moved: where it was"},
                           {54, 110, Grey, "camera moved: right of it"}});

    // Applied before the renderable's own matrix, so it moves along the rotated axes: x 120..150.
    box.animationTransformable.setPosition(0.0f, -100.0f);
    expectProbes(frame(), {{135, 110, Blue, "animated: inside"},
                           {35, 110, Grey, "animated: where it was"},
                           {116, 110, Grey, "animated: left of it"}});

    // The scale applies to the rotated and animated shape, whose x then runs from 70 to 100
    // relative to the position. Halved that is 35..50, plus position 100 and camera -50 gives
    // 85..100. y keeps its 90..130.
    box.setScale(0.5f, 1.0f);  // along the parent's x after the rotation: x 85..100
    expectProbes(frame(), {{92, 110, Blue, "scaled: inside"},
                           {135, 110, Grey, "scaled: where it was"},
                           {81, 110, Grey, "scaled: left of it"}});
}

// Draw records are reused only for the parent and projection they were made from, however
// the renderables and their parents alternate.
TEST_F(RenderableDrawingTest, AlternatingParentsEachGiveTheirOwnMatrix) {
    open();
    Box first(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    Box second(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    first.setPosition(5.0f, 0.0f);
    second.setPosition(0.0f, 7.0f);
    const glm::mat4 projection = renderer->getLogicalToNDCTransform();
    const glm::mat4 a = glm::translate(glm::mat4(1.0f), glm::vec3(30.0f, 0.0f, 0.0f));
    const glm::mat4 b = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 40.0f, 0.0f));
    // A reference to the live queue, so each render below shows up in it without asking the
    // renderer again.
    const std::vector<VulkanRenderer::PendingDraw>& queued = renderer->queued_draws();
    // The order mixes repeats with switches: the same box under the same parent again, another box
    // under that parent, then a return to an earlier pair. A record kept from the wrong pair would
    // give a matrix that differs.
    const struct {
        Box* box;
        const glm::mat4* parent;
        const char* what;
    } draws[] = {{&first, &a, "first under a"},  {&second, &b, "second under b"}, {&first, &a, "first under a again"},
                 {&second, &a, "second under a"}, {&first, &b, "first under b"},  {&first, &a, "first back under a"},
                 {&second, &b, "second back under b"}};
    for (const auto& draw : draws) {
        draw.box->render(*renderer, *draw.parent, projection);
        ASSERT_FALSE(queued.empty());
        // The expected matrix is computed afresh from the box and compared exactly, so a reused
        // record has to equal a new calculation bit for bit in value.
        EXPECT_EQ(queued.back().transform, projection * draw.box->getLogicalTransform(*draw.parent)) << draw.what;
    }
    renderer->discard_queued_draws();
}

TEST_F(RenderableDrawingTest, TheStencilFormatIsOneTheDriverOffersForAttachments) {
    open();
    // The format was chosen while opening the window. The test asks the driver about that very
    // format and does not assume a particular one, since drivers differ in which they support.
    const VkFormat format = internals(*renderer).windowBackend->current.depthStencilFormat;
    ASSERT_NE(format, VK_FORMAT_UNDEFINED);
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(internals(*renderer).windowBackend->physicalDevice, format, &properties);
    EXPECT_TRUE(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT);
}

// What the scopes queue and how the depth stack moves, without rendering.
TEST_F(RenderableDrawingTest, MaskScopesQueueStencilDrawsAndTrackDepths) {
    open();
    Box mask(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    Box content(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    Renderable none(Renderable::Type::None);
    const std::vector<VulkanRenderer::PendingDraw>& queued = renderer->queued_draws();
    // Starts from an empty stack to show that the first begin puts the base depth 0 there before
    // it adds its own.
    internals(*renderer).maskStack.clear();

    ASSERT_TRUE(beginAlphaMask(*renderer, glm::mat4(1.0f), mask, 0.3f));
    EXPECT_EQ(internals(*renderer).maskStack, (std::vector<std::uint32_t>{0, 1})) << "the first begin pushes 0, then 1";
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].kind, VulkanRenderer::MaskIncrement);
    // The increment is drawn at the outer depth, 0, so it raises only pixels that already belong
    // to the enclosing scope. This is what makes nested masks intersect.
    EXPECT_EQ(queued[0].maskDepth, 0u);
    EXPECT_TRUE(queued[0].hasShaderParams);
    // The threshold travels in the first component of the first shader parameter; the other three
    // are zero.
    EXPECT_EQ(queued[0].user0, glm::vec4(0.3f, 0, 0, 0));
    EXPECT_EQ(queued[0].texture, renderer->getDefaultTexture()) << "a mask without texture uses the default";
    // The draw is recorded later, so it must hold the mask's model itself.
    EXPECT_TRUE(queued[0].modelKeepAlive);
    content.render(*renderer, glm::mat4(1.0f));
    EXPECT_EQ(queued.back().maskDepth, 1u) << "draws inside the scope carry its depth";

    // A refused begin pushes no depth and queues no draw, so the two draws counted next are the
    // mask and the content from before.
    EXPECT_FALSE(beginAlphaMask(*renderer, glm::mat4(1.0f), none, 0.3f)) << "a mask of kind None";
    EXPECT_EQ(queued.size(), 2u);
    endAlphaMask(*renderer, glm::mat4(1.0f), mask, 0.3f);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[2].kind, VulkanRenderer::MaskDecrement);
    EXPECT_EQ(queued[2].maskDepth, 1u) << "the decrement runs at the raised depth";
    content.render(*renderer, glm::mat4(1.0f));
    EXPECT_EQ(queued.back().maskDepth, 0u) << "draws after the end carry the outer depth again";

    // One end too many: the stack holds just the base 0 at this point, and a pop would leave later
    // draws without a depth.
    endAlphaMask(*renderer, glm::mat4(1.0f), mask, 0.3f);
    EXPECT_EQ(queued.size(), 4u) << "an end on the base value queues nothing";
    EXPECT_EQ(internals(*renderer).maskStack, (std::vector<std::uint32_t>{0})) << "and never pops it";

    // Puts a depth on the stack by hand, since a begin with a None mask would not. The end must
    // still pop it, or the stack would stay out of step.
    internals(*renderer).maskStack.push_back(5);
    endAlphaMask(*renderer, glm::mat4(1.0f), none, 0.3f);
    EXPECT_EQ(queued.size(), 4u) << "an end with a None mask pops without a draw";
    EXPECT_EQ(internals(*renderer).maskStack.size(), 1u);

    // Another level would raise the depth to 255. The begin refuses it and leaves stack and queue
    // as they were.
    internals(*renderer).maskStack = {0, 254};
    EXPECT_FALSE(beginAlphaMask(*renderer, glm::mat4(1.0f), mask, 0.3f)) << "the stencil is full at 254";
    EXPECT_EQ(internals(*renderer).maskStack, (std::vector<std::uint32_t>{0, 254}));
    EXPECT_EQ(queued.size(), 4u);
    // Puts the base depth back after the hand-made stacks, so the renderer does not close with a
    // depth that no scope opened.
    internals(*renderer).maskStack.assign(1, 0);
    renderer->discard_queued_draws();
}

TEST_F(RenderableDrawingTest, RenderChoosesTheDrawFromTheRenderablesState) {
    writeGreenShader();
    open();
    Box box(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    const std::vector<VulkanRenderer::PendingDraw>& queued = renderer->queued_draws();

    box.enabled = false;
    box.render(*renderer, glm::mat4(1.0f));
    Renderable light(Renderable::Type::PointLight);
    light.render(*renderer, glm::mat4(1.0f));
    // Checked once for both, since nothing else has been queued yet.
    EXPECT_TRUE(queued.empty()) << "disabled renderables and point lights queue nothing";

    box.enabled = true;
    box.render(*renderer, glm::mat4(1.0f));
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].texture, renderer->getDefaultTexture());
    EXPECT_FALSE(queued[0].hasShaderParams);
    // Key 0 stands for no shader of its own.
    EXPECT_EQ(queued[0].shader.key, 0u);
    // Compares the shared pointers, so it also shows that asking for the model again gives the
    // same one and not a rebuilt copy.
    EXPECT_EQ(queued[0].modelKeepAlive, box.acquireModel()) << "the queued draw keeps the model alive";

    // Parameters with a handle that names no shader (no pipeline, no key): the parameter
    // overload without it.
    box.hasShaderParams = true;
    box.shaderParams[0] = glm::vec4(1, 2, 3, 4);
    vk::ShaderHandle broken = loadGreenShader();
    // Both fields are cleared, because a null pipeline with a key left in place means something
    // else, as the next case shows.
    broken.pipeline = VK_NULL_HANDLE;
    broken.key = 0;
    box.setShader(broken);
    box.render(*renderer, glm::mat4(1.0f));
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_TRUE(queued[1].hasShaderParams);
    EXPECT_EQ(queued[1].user0, glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(queued[1].shader.key, 0u);

    // A key whose pipeline is still being read keeps its key: the frame resolves it when it
    // is recorded and draws the default pipeline until then.
    vk::ShaderHandle pending = loadGreenShader();
    // Only the pipeline is cleared here. The key survives, and that alone is enough to choose the
    // overload with a shader.
    pending.pipeline = VK_NULL_HANDLE;
    box.setShader(pending);
    box.render(*renderer, glm::mat4(1.0f));
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued[2].shader.key, pending.key);

    box.setShader(loadGreenShader());
    box.render(*renderer, glm::mat4(1.0f));
    ASSERT_EQ(queued.size(), 4u);
    EXPECT_TRUE(queued[3].hasShaderParams);
    EXPECT_NE(queued[3].shader.key, 0u);
    renderer->discard_queued_draws();
}

TEST_F(RenderableDrawingTest, TextSnapsPureTranslationsToTheDevicePixelGrid) {
    open();
    Renderable text(Renderable::Type::Text);
    Renderable mesh(Renderable::Type::Mesh);
    const std::vector<VulkanRenderer::PendingDraw>& queued = renderer->queued_draws();
    // Both offsets lie off the pixel grid at each scale used below, so snapping shows as a change
    // in x and in y.
    const glm::mat4 parent = glm::translate(glm::mat4(1.0f), glm::vec3(10.3f, 4.6f, 0.0f));
    // A transformable's matrix negates z; as a parent it leaves -1 in the product.
    const glm::mat4 flipped = parent * vk::Transformable().getTransform();
    // The cases overwrite the renderer's buffer scale, so the value is kept and put back at the
    // end.
    const int savedScale = renderer->get_buffer_scale();
    // One row of the table: the scale and parent to render with, the renderable, and where its
    // translation should end up.
    struct Case {
        int scale;
        glm::mat4 parent;
        Renderable* renderable;
        float x;
        float y;
        const char* what;
    };
    // The rotation is multiplied on the right of the parent, so the translation column keeps 10.3
    // and 4.6. Only the upper part of the matrix tells this case from a pure translation.
    const glm::mat4 rotated = glm::rotate(parent, 0.1f, glm::vec3(0, 0, 1));
    // Snapping rounds to 1/scale: at scale 2, 10.3 * 2 = 20.6 rounds to 21 and gives 10.5, and 4.6
    // * 2 = 9.2 rounds to 9 and gives 4.5. At scale 1 the same values become 10 and 5.
    const Case cases[] = {
        {2, parent, &text, 10.5f, 4.5f, "half-pixel grid at buffer scale 2"},
        {1, parent, &text, 10.0f, 5.0f, "whole pixels at scale 1"},
        {0, parent, &text, 10.0f, 5.0f, "scale 0 counts as 1"},
        {1, flipped, &text, 10.3f, 4.6f, "column 2 row 2 is -1: no snapping"},
        {1, rotated, &text, rotated[3][0], rotated[3][1], "rotated: no snapping"},
        {1, parent, &mesh, 10.3f, 4.6f, "only text snaps"},
    };
    for (const Case& c : cases) {
        internals(*renderer).bufferScale = c.scale;
        // Empties the queue for each case, so that entry 0 is the draw of this case and not of the
        // one before.
        renderer->discard_queued_draws();
        // The identity as projection leaves the queued matrix in logical units, so its last column
        // can be compared with the table directly.
        c.renderable->render(*renderer, c.parent, glm::mat4(1.0f));
        ASSERT_EQ(queued.size(), 1u) << c.what;
        EXPECT_NEAR(queued[0].transform[3][0], c.x, 1e-4f) << c.what;
        EXPECT_NEAR(queued[0].transform[3][1], c.y, 1e-4f) << c.what;
    }
    internals(*renderer).bufferScale = savedScale;
    renderer->discard_queued_draws();
}

}  // namespace
