// The window composition in-process on a real window under the test's Xvfb with the
// software driver: a board's scene from its published presentation, the board's interface
// layer with an element pinned to an entity, and the window's interface over both, each
// interface re-rendered into its target only when its picture changed, and no target for
// an interface that draws nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/WindowComposition.hpp"
#include "assets/Assets.hpp"
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "compositor/CompositorTestSupport.hpp"
#include "core/Profiler.hpp"
#include "renderables/Box.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "scripting/Scripting.hpp"
#include "ui/UserInterface.hpp"

using Velmoradin::BoardRuntime;
using namespace VulkanTest;

namespace {

std::shared_ptr<Orvek::Box> filledBox(const AABB& box, const glm::vec4& colour) {
    return std::make_shared<Orvek::Box>(box, 0.0f, 1, colour);
}

// Interface re-renders into targets so far.
std::uint64_t targetRenders() {
    for (const auto& counter : Orvek::Profiler::instance().snapshot().counters)
        if (counter.scope == "orchestrator" && counter.name == "render.uiTarget") return counter.calls;
    return 0;
}

class WindowCompositionLayers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CompositorTest::startWindowSystem(compositor));
        std::string error;
        window = compositor.createWindow(200, 150, "layers", false, false, &error);
        ASSERT_NE(window, 0u) << error;
        compositor.getWindow(window)->renderer->set_clear_color(0.5f, 0.5f, 0.5f, 1.0f);
        Orvek::Profiler::instance().setEnabled(true);
    }
    void TearDown() override {
        Orvek::Profiler::instance().setEnabled(false);
        compositor.cleanup();
    }

    // Publishes entity 1 of `board` at `position` with a red unit box.
    void publish(BoardRuntime& board, Point position) {
        BoardRuntime::EntityPresentation record;
        record.localId = 1;
        record.activationSequence = 1;
        record.previousPosition = record.currentPosition = position;
        record.visible = true;
        record.renderables = {entityBox};
        auto snapshot = std::make_shared<BoardRuntime::Presentation>();
        snapshot->insert(record);
        std::lock_guard lock(board.presentationMutex);
        board.presentation = snapshot;
    }
    Pixels frame() {
        Pixels pixels;
        std::string error;
        const auto compose = [this] { composition.composeWindow(window, time += 0.01, 1.0); };
        compose();
        EXPECT_TRUE(renderAndCapture(*compositor.getWindow(window)->renderer, pixels, error, compose))
            << error;
        return pixels;
    }

    Orvek::Assets assets;
    Velmoradin::Compositor compositor{assets};
    Velmoradin::BoardHost host;
    Orvek::Scripting scripting;
    Velmoradin::WindowComposition composition{compositor, host, scripting};
    std::uint32_t window = 0;
    double time = 0;
    std::shared_ptr<Orvek::Box> entityBox = filledBox(AABB(-0.5f, -0.5f, 0.5f, 0.5f), glm::vec4(1, 0, 0, 1));
};

// Adds a canvas-filling root to `ui` and a child of it; returns the child.
Orvek::UserInterface::Element& addElement(Orvek::UserInterface& ui, const std::shared_ptr<Orvek::Renderable>& look) {
    const int root = ui.createElement();
    ui.attach(root);
    const int id = ui.createElement();
    ui.findElement(root)->attach(static_cast<std::uint64_t>(id));
    Orvek::UserInterface::Element& e = *ui.findElement(id);
    e.renderable = look;
    e.contentFill = true;
    return e;
}

}  // namespace

TEST_F(WindowCompositionLayers, InterfacesOverTheBoardScenePinnedElementsFollowAndUnchangedLayersAreNotRedrawn) {
    BoardRuntime* board = host.createBoard();
    ASSERT_NE(board, nullptr);
    publish(*board, Point(0, 0));
    ASSERT_TRUE(host.attachBoardToWindow(board->getId(), window, Point()));

    // The window's interface: a green strip over the left of the board's box.
    compositor.getUiRegistry().referenceSize = Point(200, 150);
    Orvek::UserInterface& windowUi = *compositor.getUiRegistry().ensure(window, 200, 150);
    Orvek::UserInterface::Element& strip = addElement(windowUi, filledBox(AABB(0, 0, 1, 1), glm::vec4(0, 1, 0, 1)));
    strip.hasAbsoluteBox = true;
    strip.absoluteBox = AABB(0, 0, 70, 150);

    // The board's layer: a 20 x 20 blue element pinned to entity 1.
    board->uiRegistry.referenceSize = Point(200, 150);
    board->uiRegistry.ensure(window, 200, 150);
    const std::shared_ptr<Orvek::UserInterface> layer = board->uiRegistry.interfaces.at(window);
    Orvek::UserInterface::Element& pinned = addElement(*layer, filledBox(AABB(0, 0, 1, 1), glm::vec4(0, 0, 1, 1)));
    pinned.layoutSize = Point(20, 20);
    BoardRuntime::UiEntityAttachment pin;
    pin.entityId = 1;
    pin.activationSequence = 1;
    pin.windowId = window;
    pin.elementId = static_cast<std::int32_t>(pinned.id);
    pin.ui = layer;
    ASSERT_TRUE(board->attachUiToEntity(pin));

    // 100 pixels a world unit: the box covers (50, 25) to (150, 125), the pin starts at the
    // window centre.
    expectProbes(frame(), {{60, 75, Green, "window interface over the box"},
                           {80, 40, Red, "box"},
                           {110, 85, Blue, "pinned element at its entity"},
                           {160, 75, Grey, "right of the box"}});
    const std::uint64_t afterFirst = targetRenders();
    EXPECT_GE(afterFirst, 2u);
    frame();
    EXPECT_EQ(targetRenders(), afterFirst) << "nothing changed, nothing re-rendered";

    publish(*board, Point(0.3f, 0));
    expectProbes(frame(), {{60, 75, Green, "window interface still over the box"},
                           {90, 100, Red, "box moved right"},
                           {140, 85, Blue, "pinned element followed its entity"},
                           {110, 85, Red, "pin left its old place"},
                           {170, 75, Red, "box reaches further right"}});
    EXPECT_EQ(targetRenders(), afterFirst + 1) << "only the board layer changed";

    // Destroyed while attached: gone from the next frame, its layer's target unloaded.
    const std::uint32_t boardId = board->getId();
    ASSERT_NE(compositor.getWindow(window)->renderer->getTexturePool()->try_get(
                  Velmoradin::WindowComposition::boardLayerKey(boardId)),
              nullptr);
    ASSERT_TRUE(host.destroyBoard(boardId));
    expectProbes(frame(), {{110, 85, Grey, "nothing left of the board"}, {60, 75, Green, "window interface"}});
    EXPECT_EQ(compositor.getWindow(window)->renderer->getTexturePool()->try_get(
                  Velmoradin::WindowComposition::boardLayerKey(boardId)),
              nullptr);
}

// An interface layer that draws nothing has no target and adds nothing to the frame, and
// finding that out is not repeated while it stays so; with an element it is drawn, and once
// the element is gone its target is unloaded again.
TEST_F(WindowCompositionLayers, ALayerThatDrawsNothingHasNoTarget) {
    BoardRuntime* board = host.createBoard();
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(host.attachBoardToWindow(board->getId(), window, Point()));
    board->uiRegistry.referenceSize = Point(200, 150);
    board->uiRegistry.ensure(window, 200, 150);
    Orvek::UserInterface& layer = *board->uiRegistry.interfaces.at(window);
    const vk::TexturePool& pool = *compositor.getWindow(window)->renderer->getTexturePool();
    const std::string key = Velmoradin::WindowComposition::boardLayerKey(board->getId());

    expectProbes(frame(), {{100, 75, Grey, "only the clear colour"}});
    const std::uint64_t afterFirst = targetRenders();
    frame();
    EXPECT_EQ(pool.try_get(key), nullptr) << "an empty layer has no target";
    EXPECT_EQ(targetRenders(), afterFirst) << "an unchanged empty layer is not looked at again";

    Orvek::UserInterface::Element& strip = addElement(layer, filledBox(AABB(0, 0, 1, 1), glm::vec4(0, 1, 0, 1)));
    strip.hasAbsoluteBox = true;
    strip.absoluteBox = AABB(0, 0, 70, 150);
    expectProbes(frame(), {{30, 75, Green, "the element"}, {100, 75, Grey, "beside it"}});
    EXPECT_NE(pool.try_get(key), nullptr);

    for (const std::uint64_t root : std::vector<std::uint64_t>(layer.roots.begin(), layer.roots.end()))
        layer.destroyElement(static_cast<std::int32_t>(root));
    expectProbes(frame(), {{30, 75, Grey, "the element is gone"}});
    EXPECT_EQ(pool.try_get(key), nullptr) << "the target of a layer emptied again is unloaded";
}
