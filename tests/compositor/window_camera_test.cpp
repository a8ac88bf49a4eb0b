// Window cameras on real windows under the test's Xvfb: the compositor makes one per
// window (one world unit per 100 pixels) and drops it with the window, and the window's
// pointer handlers see world points through it, less a board's attachment offset.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/HostInput.hpp"
#include "assets/Assets.hpp"
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "compositor/CompositorTestSupport.hpp"

using Velmoradin::BoardHost;
using Velmoradin::BoardRuntime;
using Velmoradin::Compositor;

namespace {

// Members are built in the order assets, compositor, host, and the compositor keeps to the assets
// it was given. A new fixture is made for each test, so cameras and boards do not carry over.
class WindowCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here skips the test body, but TearDown still runs, so cleanup must
        // cope with a window system that did not start.
        ASSERT_TRUE(CompositorTest::startWindowSystem(compositor));
    }
    void TearDown() override { compositor.cleanup(); }

    // Returns 0 when the window could not be made. It uses EXPECT because ASSERT cannot be used in
    // a function that returns a value, so the test goes on with id 0.
    std::uint32_t open(int width, int height, const char* title) {
        std::string error;
        const std::uint32_t id = compositor.createWindow(width, height, title, false, false, &error);
        EXPECT_NE(id, 0u) << error;
        return id;
    }

    Orvek::Assets assets;
    Compositor compositor{assets};
    BoardHost host;
};

// What one press looked like to a handler, with the optional world points flattened to plain ones
// so that they compare easily.
struct Seen {
    Point position;
    Point world;
    Point startWorld;
};

// A handler set whose press handler records what it sees.
std::shared_ptr<Orvek::InputHandlers> recording(std::vector<Seen>& seen) {
    auto handlers = std::make_shared<Orvek::InputHandlers>();
    (*handlers)[Orvek::kindIndex(Orvek::InputKind::Press)] = [&seen](const Orvek::InputEvent& e) {
        // The vector is held by reference, so it must outlive the handler set. A missing world
        // point is stored as (-999, -999), which no check below expects.
        seen.push_back({e.position, e.world.value_or(Point(-999, -999)), e.startWorld.value_or(Point(-999, -999))});
    };
    return handlers;
}

// The world points are left unset: filling them in is the job of the targets' wrapped handlers,
// and that is what the tests measure.
Orvek::InputEvent press(Point position, Point start) {
    Orvek::InputEvent event;
    event.kind = Orvek::InputKind::Press;
    event.position = position;
    event.start = start;
    return event;
}

// Calls the press slot without asking has() first, so each target passed in needs a press handler.
void pressAll(const std::vector<Orvek::InputTarget>& targets, const Orvek::InputEvent& event) {
    for (const Orvek::InputTarget& target : targets) target.handlers[Orvek::kindIndex(Orvek::InputKind::Press)](event);
}

}  // namespace

TEST_F(WindowCameraTest, EachWindowHasItsOwnCameraUntilItCloses) {
    const std::uint32_t first = open(800, 600, "CamA");
    const std::uint32_t second = open(320, 240, "CamB");
    ASSERT_NE(compositor.getWindowCamera(first), nullptr);
    ASSERT_NE(compositor.getWindowCamera(second), nullptr);
    EXPECT_EQ(compositor.getWindowCamera(first)->frame, Point(8, 6)) << "one world unit per 100 pixels";
    EXPECT_EQ(compositor.getWindowCamera(first)->position, Point(0, 0));
    // An orthographic projection scales x by 2 / width, here 2 / 8 = 0.25.
    EXPECT_FLOAT_EQ(compositor.getWindowCamera(first)->projection[0][0], 0.25f) << "the projection is built";
    EXPECT_EQ(compositor.getWindowCamera(second)->frame, Point(3.2f, 2.4f));

    compositor.getWindowCamera(first)->move(0.0, Point(5, 5), 0.0f);
    compositor.getWindowCamera(first)->update(0.0);
    EXPECT_EQ(compositor.getWindowCamera(second)->position, Point(0, 0)) << "cameras are separate";

    // Pointers from getWindowCamera are fetched anew for each check, since closing the window ends
    // its camera.
    compositor.destroyWindow(first);
    EXPECT_EQ(compositor.getWindowCamera(first), nullptr) << "the camera goes with its window";
    EXPECT_NE(compositor.getWindowCamera(second), nullptr);
    // The first camera was moved to (5, 5), so a camera left over from it would show here.
    const std::uint32_t third = open(800, 600, "CamC");
    EXPECT_EQ(compositor.getWindowCamera(third)->position, Point(0, 0)) << "a new window starts a new camera";

    // TearDown calls cleanup again after this, so a second call must be harmless.
    compositor.cleanup();
    EXPECT_EQ(compositor.getWindowCamera(second), nullptr);
    EXPECT_EQ(compositor.getWindowCamera(third), nullptr);
}

// Boards' targets first, in attachment order, then the window's own. The current point
// follows the live camera, the start point the camera the target was built with.
TEST_F(WindowCameraTest, PointerHandlersSeeWorldPointsThroughTheCamera) {
    const std::uint32_t window = open(800, 600, "CamWorld");
    Orvek::UserInterface* ui = compositor.getUiRegistry().ensure(window, 800, 600);
    ASSERT_NE(ui, nullptr);
    BoardRuntime* shifted = host.createBoard();
    BoardRuntime* plain = host.createBoard();
    for (BoardRuntime* board : {shifted, plain}) ASSERT_TRUE(board->start([](BoardRuntime&) { return true; }));
    // The offset is in world units, not pixels: 100 here is far more than the 8 units the window
    // spans.
    ASSERT_TRUE(host.attachBoardToWindow(shifted->getId(), window, Point(100, 0)));
    ASSERT_TRUE(host.attachBoardToWindow(plain->getId(), window, Point(0, 0)));
    std::vector<Seen> shiftedSeen, plainSeen, hostSeen;
    const auto shiftedHandlers = recording(shiftedSeen);
    const auto plainHandlers = recording(plainSeen);
    // Handlers are keyed by the address of their owner, and the same address comes back as the
    // target's owner below.
    ui->windowHandlerRefs[&shifted->getScripting()] = shiftedHandlers;
    ui->windowHandlerRefs[&plain->getScripting()] = plainHandlers;
    // Only the address of this variable matters; it stands for an owner that is not a board.
    const int hostToken = 0;
    ui->windowHandlers[&hostToken] = recording(hostSeen);

    // The targets take their copy of the camera here, before it moves, and start points are worked
    // out from that copy.
    const std::vector<Orvek::InputTarget> targets = Velmoradin::windowInputTargets(host, compositor, window);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].owner, &shifted->getScripting());
    EXPECT_EQ(targets[1].owner, &plain->getScripting());
    EXPECT_EQ(targets[2].owner, &hostToken);
    EXPECT_FALSE(targets[2].has(Orvek::InputKind::Drag)) << "empty handlers stay empty";

    // (400, 300) is the middle of the window and maps to the world origin. The corner (0, 0) gives
    // (0 - 400) / 100 = -4 and (0 - 300) / 100 = -3.
    pressAll(targets, press(Point(400, 300), Point(0, 0)));
    ASSERT_EQ(hostSeen.size(), 1u);
    EXPECT_EQ(hostSeen[0].position, Point(400, 300)) << "the window position is kept";
    EXPECT_EQ(hostSeen[0].world, Point(0, 0));
    EXPECT_EQ(hostSeen[0].startWorld, Point(-4, -3));
    EXPECT_EQ(plainSeen[0].world, Point(0, 0));
    EXPECT_EQ(shiftedSeen[0].world, Point(-100, 0)) << "less the attachment offset";
    EXPECT_EQ(shiftedSeen[0].startWorld, Point(-104, -3));

    // The camera moves and zooms during the gesture.
    Game::Camera& camera = *compositor.getWindowCamera(window);
    // The same targets are used again after this change, as they would be for later events of one
    // gesture.
    camera.move(1.0, Point(2, 1), 0.0f);
    camera.scale(1.0, Point(2, 2), 0.0f);
    camera.update(1.0);
    pressAll(targets, press(Point(600, 150), Point(0, 0)));
    // From the middle, (600, 150) is (200, -150) pixels or (2, -1.5) units. Doubled by the zoom
    // that is (4, -3), and the camera's position (2, 1) brings it to (6, -2).
    EXPECT_EQ(hostSeen[1].world, Point(6, -2)) << "the current point follows the live camera";
    EXPECT_EQ(hostSeen[1].startWorld, Point(-4, -3)) << "the start point keeps the camera of the gesture's start";
    EXPECT_EQ(shiftedSeen[1].world, Point(-94, -2));

    // A window that closed meanwhile leaves the held camera and size.
    compositor.destroyWindow(window);
    // The reference taken above must not be used from here on. The held camera is the unmoved one:
    // (800, 600) gives (4, 3), where the moved and zoomed camera would give (10, 7).
    pressAll(targets, press(Point(800, 600), Point(400, 300)));
    EXPECT_EQ(hostSeen[2].world, Point(4, 3));
    EXPECT_EQ(hostSeen[2].startWorld, Point(0, 0));
    // Boards are stopped while the compositor is still up, because TearDown cleans it up only
    // afterwards.
    host.stopAll();
}
