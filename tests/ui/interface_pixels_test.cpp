// Interfaces drawn by the real renderer on the software driver under the tests' own Xvfb,
// read back through the swapchain capture, with the validation layer watching: content at
// its laid-out frame, clipping of a scrolled container and by an alpha mask, and a layer
// that is re-rendered only when its picture changed.
//
// Pixels are compared as in PixelProbes.hpp; probes keep at least 3 pixels away from edges
// that are not axis-aligned pixel boundaries.
#include <gtest/gtest.h>

#include <initializer_list>

#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Text.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "ui/UiLayerState.hpp"
#include "ui/UiRenderToTexture.hpp"
#include "ui/UserInterface.hpp"

namespace {

using Orvek::Box;
using Orvek::UserInterface;
using Element = UserInterface::Element;

using namespace VulkanTest;  // colours and probes

constexpr const char* SystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::shared_ptr<Box> filledBox(const glm::vec4& colour) {
    return std::make_shared<Box>(AABB(0, 0, 1, 1), 0.0f, 1, colour);
}

class InterfacePixelsTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        open();
        renderer->set_clear_color(0.5f, 0.5f, 0.5f, 1.0f);
        ui = std::make_shared<UserInterface>(Point(200, 150));
        const int id = ui->createElement();
        ui->attach(id);
        root = id;
    }
    // A child of `parent` (0: of the canvas-filling root).
    Element& add(int parent, const AABB* frame = nullptr) {
        if (parent == 0) parent = root;
        const int id = ui->createElement();
        Element& e = *ui->findElement(id);
        if (frame != nullptr) {
            e.hasAbsoluteBox = true;
            e.absoluteBox = *frame;
        }
        ui->findElement(parent)->attach(static_cast<std::uint64_t>(id));
        return *ui->findElement(id);
    }
    // Draws the prepared interface into every frame until the capture arrives.
    Pixels captureInterface() {
        const auto queue = [this] { ui->drawPrepared(*renderer); };
        queue();
        return capture(queue);
    }

    std::shared_ptr<UserInterface> ui;
    int root = 0;
    Pixels lastPicture;
};

TEST_F(InterfacePixelsTest, PanelAndTextAppearAtTheirLaidOutFrames) {
    // A row with padding 20 and gap 10: an 80 x 60 panel, then a 60 x 60 label whose full
    // block glyph is centred in it.
    Element& row = add(0);
    row.layoutType = 1;
    row.padding = Orvek::UiEdges{20, 20, 20, 20};
    row.gap = 10;
    Element& panel = add(static_cast<int>(row.id));
    panel.layoutSize = Point(80, 60);
    panel.renderable = filledBox(glm::vec4(0, 0, 1, 1));
    panel.contentFill = true;
    Element& label = add(static_cast<int>(row.id));
    label.layoutSize = Point(60, 60);
    label.contentAlignX = 1;
    label.contentAlignY = 1;
    auto text = std::make_shared<Orvek::Text>();
    text->setFont(renderer->share_font(SystemFont));
    ASSERT_NE(text->getFont(), nullptr);
    text->setCharacterSize(30);
    text->setString("\xe2\x96\x88");  // U+2588 FULL BLOCK
    text->setFillColor(glm::vec4(1, 0, 0, 1));
    label.renderable = text;

    ui->prepareAndComputeCombinedHash(0);
    const Element& laidPanel = *ui->findElement(static_cast<int>(panel.id));
    const Element& laidLabel = *ui->findElement(static_cast<int>(label.id));
    ASSERT_EQ(laidPanel.frame.min, Point(20, 20));
    ASSERT_EQ(laidPanel.frame.max, Point(100, 80));
    ASSERT_EQ(laidLabel.frame.min, Point(110, 20));
    ASSERT_EQ(laidLabel.frame.max, Point(170, 80));
    const AABB ink = text->getInkBox();
    ASSERT_GT(ink.size.x, 10.0f) << "the glyph was laid out";

    const Pixels pixels = captureInterface();
    expectProbes(pixels, {{22, 22, Blue, "panel, top-left"},
                          {97, 77, Blue, "panel, bottom-right"},
                          {17, 50, Grey, "left of the panel"},
                          {103, 50, Grey, "between panel and label"},
                          {140, 50, Red, "glyph at the label's centre"},
                          {140 - static_cast<int>(ink.size.x / 2) + 3, 50, Red, "glyph, near its left edge"},
                          {140 - static_cast<int>(ink.size.x / 2) - 4, 50, Grey, "left of the glyph"},
                          {140, 50 - static_cast<int>(ink.size.y / 2) - 4, Grey, "above the glyph"},
                          {112, 22, Grey, "label frame corner, outside the glyph"}});
}

TEST_F(InterfacePixelsTest, ScrolledContentIsClippedToItsContainer) {
    // A container from (40, 30) to (160, 110) scrolls a 200-high red child by 30: the child
    // starts at y 0 and shows only inside the container.
    const AABB containerFrame(40, 30, 160, 110);
    Element& container = add(0, &containerFrame);
    container.layoutType = 2;
    container.scrollEnabled = true;
    container.scrollOffset = Point(0, 30);
    Element& content = add(static_cast<int>(container.id));
    content.layoutSize = Point(120, 200);
    content.renderable = filledBox(glm::vec4(1, 0, 0, 1));
    content.contentFill = true;
    ui->prepareAndComputeCombinedHash(0);
    ASSERT_EQ(ui->findElement(static_cast<int>(content.id))->frame.min, Point(40, 0));

    const Pixels pixels = captureInterface();
    expectProbes(pixels, {{100, 31, Red, "top of the container"},
                          {100, 108, Red, "bottom of the container"},
                          {100, 27, Grey, "scrolled content above the container is clipped"},
                          {100, 113, Grey, "content below the container is clipped"},
                          {37, 70, Grey, "left of the container"}});
}

TEST_F(InterfacePixelsTest, AMaskClipsChildrenToItsShape) {
    // A blue disc over (50, 25)-(150, 125) masks a green child that fills the same frame.
    const AABB frame(50, 25, 150, 125);
    Element& masked = add(0, &frame);
    masked.renderable = std::make_shared<Orvek::Circle>(AABB(0, 0, 1, 1), glm::vec4(0, 0, 1, 1), 64);
    masked.contentFill = true;
    masked.clipToMask = true;
    const AABB whole(0, 0, 100, 100);  // in the parent's frame
    Element& child = add(static_cast<int>(masked.id), &whole);
    child.renderable = filledBox(glm::vec4(0, 1, 0, 1));
    child.contentFill = true;
    ui->prepareAndComputeCombinedHash(0);

    const Pixels pixels = captureInterface();
    expectProbes(pixels, {{100, 75, Green, "centre of the disc"},
                          {100, 29, Green, "just inside the top of the disc"},
                          {54, 29, Grey, "frame corner outside the disc"},
                          {146, 121, Grey, "opposite frame corner"}});
}

TEST_F(InterfacePixelsTest, ACompositeGroupFadesAsOnePicture) {
    if constexpr (!Orvek::RendersToTexture<Orvek::VulkanRenderer>) {
        GTEST_SKIP() << "this renderer cannot render to a texture";
    } else {
        // A group at half opacity holds a red box and, overlapping its right part, a blue
        // one. Flattened first, the overlap shows only the faded blue; fading each box on
        // its own would let the red through.
        const AABB groupFrame(20, 20, 120, 100), left(0, 0, 60, 80), right(40, 0, 100, 80);
        Element& group = add(0, &groupFrame);
        group.opacityMode = 1;
        group.renderable->animationOpacity = 0.5f;
        group.renderable->hasAnimationOpacity = true;
        Element& red = add(static_cast<int>(group.id), &left);
        red.renderable = filledBox(glm::vec4(1, 0, 0, 1));
        red.contentFill = true;
        Element& blue = add(static_cast<int>(group.id), &right);
        blue.renderable = filledBox(glm::vec4(0, 0, 1, 1));
        blue.contentFill = true;
        ui->prepareAndComputeCombinedHash(0);

        const Pixels pixels = captureInterface();
        const Element& drawn = *ui->findElement(static_cast<int>(group.id));
        EXPECT_EQ(drawn.compositeTargetName, "ui.composite." + std::to_string(group.id));
        const vk::Texture* target = renderer->getTexturePool()->try_get(drawn.compositeTargetName);
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->getSize(), Point(200, 150)) << "the whole canvas";
        EXPECT_EQ(drawn.compositeQuadSize, Point(200, 150));
        // Half of each box over half of the grey, blended in linear light.
        const Rgba blueOnly = VulkanTest::blendOver(Blue, Grey, 0.5f);
        const Rgba redOnly = VulkanTest::blendOver(Red, Grey, 0.5f);
        expectProbes(pixels, {{100, 60, blueOnly, "the blue box alone, faded"},
                              {70, 60, blueOnly, "the overlap shows the blue box alone"},
                              {40, 60, redOnly, "the red box alone, faded"},
                              {22, 22, redOnly, "inside the group's top-left corner"},
                              {117, 97, blueOnly, "inside the group's bottom-right corner"},
                              {17, 60, Grey, "left of the group"},
                              {70, 103, Grey, "below the group"}});
        expectProbes(pixels, {{150, 60, Grey, "outside the group"}});
    }
}

TEST_F(InterfacePixelsTest, ALayerIsRenderedAgainOnlyWhenItsPictureChanged) {
    const AABB frame(20, 20, 100, 80);
    Element& panel = add(0, &frame);
    auto box = filledBox(glm::vec4(0, 0, 1, 1));
    panel.renderable = box;
    panel.contentFill = true;

    Orvek::UiLayerState layer;
    double now = 0;
    // One frame of a window that keeps the interface's last picture: the interface is
    // drawn only when the layer reports a change.
    const auto frameDrawn = [&] {
        now += 16;
        const bool changed = layer.prepare(*ui, now);
        if (changed) {
            const Pixels pixels = captureInterface();
            layer.rendered();
            lastPicture = pixels;
        } else {
            EXPECT_EQ(renderer->render().kind, Orvek::RendererResultKind::Success);
        }
        return changed;
    };

    EXPECT_TRUE(frameDrawn()) << "the first frame draws";
    EXPECT_TRUE(near(lastPicture.at(60, 50), Blue));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(frameDrawn()) << "unchanged frame " << i;
    EXPECT_EQ(layer.renderCount(), 1u);

    box->setColor(glm::vec4(0, 1, 0, 1));
    EXPECT_TRUE(frameDrawn()) << "a new colour";
    EXPECT_TRUE(near(lastPicture.at(60, 50), Green));
    EXPECT_FALSE(frameDrawn());

    // New vertex colours written straight into the mesh: the box's content version stays.
    const std::uint64_t version = box->getContentVersion();
    Orvek::recolour(box->getModel(), glm::vec4(1, 0, 0, 1));
    ASSERT_EQ(box->getContentVersion(), version);
    EXPECT_TRUE(frameDrawn()) << "a mesh change that raised no content version";
    EXPECT_TRUE(near(lastPicture.at(60, 50), Red));
    EXPECT_FALSE(frameDrawn());

    ui->findElement(static_cast<int>(panel.id))->absoluteBox = AABB(21, 20, 101, 80);
    ui->findElement(static_cast<int>(panel.id))->layoutDirty = true;
    EXPECT_TRUE(frameDrawn()) << "moved by one unit";
    // Refitted to its new frame, the box is rebuilt in its own colour.
    EXPECT_TRUE(near(lastPicture.at(100, 50), Green));
    EXPECT_FALSE(frameDrawn());
    EXPECT_EQ(layer.renderCount(), 4u);
}

}  // namespace
