// Interface drawing without a device: the state hash (what changes it and what does not),
// layout and fitting at prepare time, opacity handed down, the placement of content inside
// its frame, and the draw pass's clip, mask and composite decisions as queued on a renderer
// that was never initialised (draws, scissors and masks are only recorded).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <glm/gtc/matrix_transform.hpp>

#include "renderables/Box.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "tests/ui/UiTestSupport.hpp"
#include "ui/UiStateHash.hpp"

namespace {

using namespace UiTest;
using Orvek::Box;
using Orvek::Renderable;
using Orvek::VulkanRenderer;
using Element = UserInterface::Element;

// The box spans (0,0) to (w,h) in its own space, so its place on the canvas comes from the
// element's frame alone. The tests that count draws give their boxes a texture; the elements built
// by the support helpers add nothing to those counts.
std::shared_ptr<Box> solidBox(float w, float h, vk::Texture* texture = nullptr) {
    auto b = std::make_shared<Box>(AABB(0, 0, w, h), 0.0f, 1, glm::vec4(1, 0, 0, 1));
    if (texture != nullptr) b->setTexture(texture);
    return b;
}

// What a frame's upload does to a mesh: its flags are cleared.
void markUploaded(Renderable& r) {
    // No device is there to upload the mesh, so the flags are cleared by hand. The state hash must
    // not depend on them: otherwise the frame after each upload would count as changed.
    vkr::Model& m = r.getModel();
    m.cacheInvalid = m.indexCacheInvalid = m.cacheDestroy = false;
}

// A renderer with no device whose queued transforms are in interface units.
struct QueueOnly {
    // With the identity in place of the logical-to-NDC matrix, a queued transform can be read
    // directly: a left edge at 100 units shows up as 100 in the translation column. Members are
    // constructed before this body runs, so the renderer's internals already exist.
    QueueOnly() {
        internals(renderer).logicalToNdcOverrideEnabled = true;
        internals(renderer).logicalToNdcOverride = glm::mat4(1.0f);
    }
    VulkanRenderer renderer;
};

// Each hash starts from a seed of 0, where a fold comes down to mix(word + constant). Every
// expectation therefore shows exactly which 64-bit word a helper makes of its argument.
TEST(StateHash, FoldsAsDocumented) {
    // seed = 0 folded with 0: mix(0x9e3779b97f4a7c15).
    Orvek::UiStateHash h;
    h.fold64(0);
    EXPECT_EQ(h.value(), Orvek::UiStateHash::mix(0x9e3779b97f4a7c15ull));
    Orvek::UiStateHash floats, ints, flags, plain;
    floats.foldFloat(1.0f);
    ints.foldInt(-1);
    flags.hashedFlag(true);
    plain.plainFlag(true);
    EXPECT_EQ(floats.value(), Orvek::UiStateHash::mix(0x3f800000ull + 0x9e3779b97f4a7c15ull)) << "bit pattern";
    // Sign extension makes -1 sixty-four one bits, and the unsigned sum wraps to the constant less
    // one, 0x9e3779b97f4a7c14. Zero extension from 32 bits would fold 0x00000000ffffffff and give
    // another hash.
    EXPECT_EQ(ints.value(), Orvek::UiStateHash::mix(0xffffffffffffffffull + 0x9e3779b97f4a7c15ull))
        << "sign-extended";
    // For the same true, hashedFlag folds a wide constant while plainFlag folds 1, so swapping one
    // helper for the other changes the resulting hash.
    EXPECT_EQ(flags.value(), Orvek::UiStateHash::mix(0x9ae16a3b2f90404full + 0x9e3779b97f4a7c15ull));
    EXPECT_EQ(plain.value(), Orvek::UiStateHash::mix(1 + 0x9e3779b97f4a7c15ull));
}

// Under a canvas-filling root, `shown` holds a box and `hidden` is disabled. Each case changes one thing between
// two prepare passes; the meshes count as uploaded after the first, as after a drawn frame.
TEST(StateHash, ChangesExactlyWithWhatIsShown) {
    struct Case {
        const char* what;
        // Receives live references into the interface under test; `box` is the renderable that
        // `shown` holds, so a case can alter either the element or its content.
        std::function<void(UserInterface&, Element& shown, Element& hidden, Box& box)> change;
        // Whether the hash must differ after the change. False is checked as strictly as true: a
        // needless difference fails the case too.
        bool changes;
        bool versionStays = false;  // a change the renderable's content version does not count
    };
    // Boxes are given raw pointers to these and one case captures `second` by reference, so both
    // are declared ahead of the table and outlive every interface built in the loop. They are made
    // alike so that only their identity tells them apart.
    vk::Texture first(4, 4), second(4, 4);
    const Case cases[] = {
        {"nothing", [](auto&, auto&, auto&, auto&) {}, false},
        {"a frame moved by one unit", [](auto&, Element& e, auto&, auto&) { e.absoluteBox = AABB(11, 10, 61, 40); },
         true},
        {"hit target toggled", [](auto&, Element& e, auto&, auto&) { e.hitTarget = !e.hitTarget; }, true},
        {"renderable moved", [](auto&, auto&, auto&, Box& b) { b.setPosition(1, 0); }, true},
        {"renderable recoloured", [](auto&, auto&, auto&, Box& b) { b.setColor(glm::vec4(0, 1, 0, 1)); }, true},
        {"scrolled", [](auto&, Element& e, auto&, auto&) { e.scrollOffset = Point(0, 3); }, true},
        {"shader parameters", [](auto&, auto&, auto&, Box& b) { b.hasShaderParams = true; }, true},
        {"a disabled element changed",
         [](auto&, auto&, Element& h, auto&) {
             // Three changes at once, none of which may reach the hash, because `hidden` was
             // disabled before the first pass.
             h.absoluteBox = AABB(0, 0, 99, 99);
             h.hitTarget = true;
             h.renderable->setPosition(5, 5);
         },
         false},
        {"output size", [](UserInterface& ui, auto&, auto&, auto&) { ui.setOutputSize(Point(801, 600)); }, true},
        // Changes that leave the renderable's content version where it was.
        {"renderable disabled", [](auto&, auto&, auto&, Box& b) { b.enabled = false; }, true, true},
        {"custom shader set", [](auto&, auto&, auto&, Box& b) { b.setShader(vk::ShaderHandle{}); }, true, true},
        {"texture swapped for one of equal version",
         [&second](auto&, auto&, auto&, Box& b) { b.setTexture(&second); }, true, true},
        {"mesh written in place",
         [](auto&, auto&, auto&, Box& b) { Orvek::recolour(b.getModel(), glm::vec4(0, 0, 1, 1)); }, true, true},
    };
    for (const Case& c : cases) {
        // A fresh interface for every case keeps one change from leaking into the next case's
        // baseline.
        auto ui = makeUi();
        const int root = canvasRoot(*ui);
        const int shown = box(*ui, root, AABB(10, 10, 60, 40));
        const int hidden = box(*ui, root, AABB(0, 0, 10, 10));
        auto b = solidBox(50, 30, &first);
        ui->findElement(shown)->renderable = b;
        ui->findElement(hidden)->enabled = false;
        // All calls pass the same argument, so a difference between two hashes can only come from
        // the change under test.
        const std::uint64_t before = ui->prepareAndComputeCombinedHash(1.0);
        EXPECT_EQ(ui->prepareAndComputeCombinedHash(1.0), before) << c.what << ": an unchanged frame hashes alike";
        markUploaded(*b);
        EXPECT_EQ(ui->prepareAndComputeCombinedHash(1.0), before) << c.what << ": an upload is no change";
        // Read after the passes and the simulated upload, directly before the change, so the later
        // comparison covers the change and the pass that follows it and nothing earlier.
        const std::uint64_t version = b->getContentVersion();
        c.change(*ui, *ui->findElement(shown), *ui->findElement(hidden), *b);
        // Marked in every case, including "nothing", which shows that laying out again does not
        // alter the hash by itself. The case that writes absoluteBox directly relies on this mark
        // to have its new frame computed.
        ui->findElement(shown)->layoutDirty = true;
        const std::uint64_t after = ui->prepareAndComputeCombinedHash(1.0);
        EXPECT_EQ(after != before, c.changes) << c.what;
        if (c.versionStays) EXPECT_EQ(b->getContentVersion(), version) << c.what << ": the content version stays";
        // A second pass over the changed state must agree with the first. A hash that kept moving
        // would make a still interface look different at every frame.
        EXPECT_EQ(ui->prepareAndComputeCombinedHash(1.0), after) << c.what << ": and then stays";
    }
}

TEST(PreparePass, LaysOutWhenTheCanvasChangedAndFitsOnlyNewFrames) {
    // Counts the two notifications a renderable gets from its element at prepare time: the new
    // bounds while contentFill is on, and the notice that filling is off.
    struct Fitted : Renderable {
        Fitted() : Renderable(Type::Box) {}
        void onElementBoundsChanged(const AABB& b) override {
            ++fits;
            last = b;
        }
        void onElementFillDisabled() override { ++fillOff; }
        int fits = 0;
        int fillOff = 0;
        AABB last;
    };
    auto ui = makeUi(200, 100);
    const int root = canvasRoot(*ui);
    auto fitted = std::make_shared<Fitted>();
    ui->findElement(root)->renderable = fitted;
    ui->findElement(root)->contentFill = true;
    // The first pass computes the frame (0,0)-(200,100) and fits the content to it; the second
    // finds the same frame and must leave the count at 1.
    ui->prepareAndComputeCombinedHash(0);
    ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(fitted->fits, 1) << "an unchanged frame is not fitted again";
    EXPECT_EQ(fitted->last.max, Point(200, 100));

    ui->canvasSize = Point(300, 120);  // as the scaling sets it, but with no element marked
    // Guards the premise: with no element marked dirty, the next pass can only learn of the new
    // size by noticing that the canvas itself differs from the one last laid out.
    ASSERT_FALSE(ui->hasDirtyLayout());
    ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(ui->findElement(root)->frame.max, Point(300, 120)) << "the new canvas was laid out";
    EXPECT_EQ(fitted->fits, 2);
    EXPECT_EQ(fitted->last.max, Point(300, 120));

    // Unlike a fit, which needs a new frame, this notice comes again with each pass: two passes,
    // two calls. An override of onElementFillDisabled must therefore tolerate repetition.
    ui->findElement(root)->contentFill = false;
    ui->prepareAndComputeCombinedHash(0);
    ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(fitted->fillOff, 2) << "told at every pass while fill is off";
}

TEST(PreparePass, HandsDownTheAnimationOpacityOnlyWhenSet) {
    auto ui = makeUi();
    const int parent = canvasRoot(*ui);
    const int child = box(*ui, parent, AABB(0, 0, 10, 10));
    const int grandchild = box(*ui, child, AABB(0, 0, 5, 5));
    Renderable& p = *ui->findElement(parent)->renderable;
    p.animationOpacity = 0.5f;
    p.hasAnimationOpacity = true;
    ui->findElement(child)->renderable->animationOpacity = 0.5f;  // flag off: ignored
    ui->prepareAndComputeCombinedHash(0);
    // The animation opacity acts on the descendants' `opacity` field; the parent's own field stays
    // at 1.
    EXPECT_EQ(p.opacity, 1.0f);
    EXPECT_EQ(ui->findElement(child)->renderable->opacity, 0.5f);
    // Still 0.5, because the child's animationOpacity is not flagged. Had it been multiplied in,
    // the grandchild would have 0.5 * 0.5 = 0.25.
    EXPECT_EQ(ui->findElement(grandchild)->renderable->opacity, 0.5f);
    // Clearing the flag is enough, though animationOpacity still holds 0.5. The child returns to
    // 1, so each pass works opacity out afresh and does not build on the last result.
    p.hasAnimationOpacity = false;
    ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(ui->findElement(child)->renderable->opacity, 1.0f);
}

TEST(DrawPass, PlacesContentByAlignmentAndPositioning) {
    // For alignX, 0 is left, 1 centre and 2 right. Positioning 1 keeps content from starting
    // before the frame's left edge, while 0 lets it overhang.
    struct Case {
        const char* what;
        float contentWidth;
        std::int32_t alignX;
        std::int32_t positioning;
        bool fill;
        float x;
    };
    // The frame runs from x = 100 to 200. Content 40 wide leaves 60 free: centred it starts at 100
    // + 30 = 130, right-aligned at 160. Content 150 wide leaves -50, so right alignment gives 50
    // when free and 100 when clamped.
    const Case cases[] = {
        {"centred", 40, 1, 1, false, 130},
        {"left", 40, 0, 1, false, 100},
        {"right", 40, 2, 1, false, 160},
        {"right, too wide, clamped", 150, 2, 1, false, 100},
        {"right, too wide, free", 150, 2, 0, false, 50},
        {"filling ignores alignment", 40, 2, 1, true, 100},
    };
    vk::Texture texture(1, 1);
    for (const Case& c : cases) {
        auto ui = makeUi();
        const int id = box(*ui, canvasRoot(*ui), AABB(100, 20, 200, 60));
        Element& e = *ui->findElement(id);
        auto b = solidBox(c.contentWidth, 10, &texture);
        e.renderable = b;
        e.contentAlignX = c.alignX;
        e.contentAlignY = 1;
        e.contentPositioning = c.positioning;
        e.contentFill = c.fill;
        ui->prepareAndComputeCombinedHash(0);
        // Has to come after the prepare pass, which fits filling content to its frame, and before
        // the draw. Content left at the frame's full width would have no slack, and alignment
        // could not show either way.
        if (c.fill) b->setRect(AABB(0, 0, c.contentWidth, 10));  // keep the width under test
        QueueOnly q;
        ui->drawPrepared(q.renderer);
        // An ASSERT, since the next line indexes the first draw and must not run on an empty
        // queue.
        ASSERT_EQ(q.renderer.queued_draws().size(), 1u) << c.what;
        const glm::mat4& m = q.renderer.queued_draws()[0].transform;
        EXPECT_FLOAT_EQ(m[3][0], c.x) << c.what;
        // The frame is 40 high and the content 10, so centring adds (40 - 10) / 2 = 15 to the top
        // edge at 20.
        EXPECT_FLOAT_EQ(m[3][1], c.fill ? 20.0f : 35.0f) << c.what << " (centred vertically unless filling)";
    }
}

// Layout stays in unscaled units and the scale enters through the draw transform. At scale 2 the
// box at (10,20) is queued at (20,40) with 2 on the x and y diagonal, while z keeps its value.
TEST(DrawPass, ScalesRootsByTheInterfaceScale) {
    vk::Texture texture(1, 1);
    for (const float scale : {1.0f, 2.0f}) {
        auto ui = makeUi(400, 300);
        const int id = box(*ui, canvasRoot(*ui), AABB(10, 20, 50, 40));
        ui->findElement(id)->renderable = solidBox(40, 20, &texture);
        ui->uiScale = scale;
        ui->prepareAndComputeCombinedHash(0);
        QueueOnly q;
        ui->drawPrepared(q.renderer);
        ASSERT_EQ(q.renderer.queued_draws().size(), 1u);
        const glm::mat4& m = q.renderer.queued_draws()[0].transform;
        EXPECT_FLOAT_EQ(m[0][0], scale);
        EXPECT_FLOAT_EQ(m[1][1], scale);
        EXPECT_FLOAT_EQ(m[2][2], -1.0f) << "the renderable's own z flip, unscaled";
        EXPECT_FLOAT_EQ(m[3][0], 10.0f * scale);
        EXPECT_FLOAT_EQ(m[3][1], 20.0f * scale);
    }
}

// clipped > masked (a box as mask) > inner box, then an element whose mask has nothing to
// draw with > last box.
TEST(DrawPass, ClipsMasksAndBalancesItsStacks) {
    vk::Texture texture(1, 1);
    auto ui = makeUi(400, 300);
    // Despite its name, this is a child of the canvas root. It is the only clipping element, so
    // its frame gives the one clip rectangle expected below: offset 10, width 110 - 10 = 100.
    const int root = box(*ui, canvasRoot(*ui), AABB(10, 10, 110, 60));
    const int masked = box(*ui, root, AABB(20, 20, 60, 50));
    const int inner = box(*ui, masked, AABB(20, 20, 60, 50));
    const int none = box(*ui, root, AABB(0, 0, 5, 5));  // mask with nothing to draw: skipped
    const int after = box(*ui, none, AABB(0, 0, 5, 5));
    ui->findElement(root)->clipToBounds = true;
    ui->findElement(masked)->clipToMask = true;
    ui->findElement(masked)->contentFill = true;
    ui->findElement(masked)->renderable = solidBox(40, 30, &texture);
    ui->findElement(inner)->renderable = solidBox(40, 30, &texture);
    // The mask is asked for, but this element's content queues no draw, so no increment and
    // decrement pair may appear and its child must still be drawn.
    ui->findElement(none)->clipToMask = true;
    ui->findElement(after)->renderable = solidBox(5, 5, &texture);
    ui->prepareAndComputeCombinedHash(0);
    QueueOnly q;
    ui->drawPrepared(q.renderer);
    const auto& draws = q.renderer.queued_draws();
    // The masked element is first drawn as ordinary content and then again to open the mask. The
    // decrement follows its children, so the last box, a later sibling's child, is back at depth
    // 0.
    ASSERT_EQ(draws.size(), 5u) << "masked box, its mask scope (in, out), inner box, last box";
    EXPECT_EQ(draws[0].kind, VulkanRenderer::Normal);
    EXPECT_EQ(draws[1].kind, VulkanRenderer::MaskIncrement);
    EXPECT_EQ(draws[2].maskDepth, 1u) << "the inner box is drawn inside the mask";
    EXPECT_EQ(draws[3].kind, VulkanRenderer::MaskDecrement);
    EXPECT_EQ(draws[4].maskDepth, 0u) << "an element with nothing to mask with masks nothing";
    // The draws that open and close the mask carry the clip as well, so a mask cannot be written
    // outside the clipped area.
    for (const auto& d : draws) {
        EXPECT_TRUE(d.clipEnabled);
        EXPECT_EQ(d.clipRect.offset.x, 10);
        EXPECT_EQ(d.clipRect.extent.width, 100u);
    }
    EXPECT_TRUE(internals(q.renderer).scissorStack.empty()) << "every pushed clip is popped";
    // One entry is the balanced state for the mask stack, where the scissor stack's is none.
    EXPECT_EQ(internals(q.renderer).maskStack.size(), 1u);
}

TEST(DrawPass, CompositeFallsBackToPropagatedOpacity) {
    vk::Texture texture(1, 1);
    auto ui = makeUi(400, 300);
    const int root = canvasRoot(*ui);
    const int group = box(*ui, root, AABB(0, 0, 100, 100));
    const int child = box(*ui, group, AABB(0, 0, 50, 50));
    const int lone = box(*ui, root, AABB(0, 0, 10, 10));
    Element& g = *ui->findElement(group);
    // Asks for the group to be composited as a whole. Without a texture pool there is no target to
    // draw it into, so the draw pass must queue group and child directly in the frame.
    g.opacityMode = 1;
    g.renderable = solidBox(100, 100, &texture);
    g.renderable->animationOpacity = 0.5f;
    g.renderable->hasAnimationOpacity = true;
    ui->findElement(child)->renderable = solidBox(50, 50, &texture);
    ui->findElement(lone)->opacityMode = 1;  // no children: the plain path
    ui->findElement(lone)->renderable = solidBox(10, 10, &texture);
    ui->prepareAndComputeCombinedHash(0);
    QueueOnly q;  // no texture pool
    // Keeps whatever the draw pass prints out of the test log. The capture must be ended by
    // GetCapturedStdout, whose text is dropped here, or later output would stay hidden.
    testing::internal::CaptureStdout();
    ui->drawPrepared(q.renderer);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(q.renderer.queued_draws().size(), 3u) << "group, child and lone drawn in the frame";
    EXPECT_EQ(ui->findElement(child)->renderable->opacity, 0.5f) << "the group's opacity is handed down";
    // The fallback must not leave the element naming a target that was never obtained.
    EXPECT_TRUE(g.compositeTargetName.empty());
}

TEST(DrawPass, AVeryDeepChainIsPreparedHashedAndDrawnWithoutRecursion) {
    vk::Texture texture(1, 1);
    auto ui = makeUi();
    int parent = canvasRoot(*ui);
    // With the canvas root this makes 30,000 nested levels, where a walk that used one call frame
    // per level could exhaust the stack. Only the deepest element gets drawable content and a
    // clip, so the single expected draw proves that the walk reached the end.
    for (int i = 1; i < 30'000; ++i) parent = box(*ui, parent, AABB());
    ui->findElement(parent)->renderable = solidBox(10, 10, &texture);
    ui->findElement(parent)->clipToBounds = true;
    const std::uint64_t hash = ui->prepareAndComputeCombinedHash(0);
    EXPECT_EQ(ui->prepareAndComputeCombinedHash(0), hash);
    QueueOnly q;
    ui->drawPrepared(q.renderer);
    EXPECT_EQ(q.renderer.queued_draws().size(), 1u);
}

}  // namespace
