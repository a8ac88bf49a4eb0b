// What a window shows of the boards' worlds through a run's changes: a resize and
// fullscreen, a board stopped and started again while attached, and a reload of the host's
// scripts. The real program on the test's Xvfb with the software Vulkan driver; captures
// are read back as PNG and probed inside and outside each shape's edges.
#include <gtest/gtest.h>

#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "support/CaptureProbes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using WindowCapture::CaptureHelper;
using WindowCapture::Image;
using WindowCapture::capture;
using CaptureProbes::Rgb;

namespace {

const Rgb Black{0, 0, 0};

// A child board showing a 1 x 1 white box at the origin and a red circle of diameter 1 at
// (2, 0), then telling the host.
const char* ShapesChild = R"(
    import * as Board from 'Velmoradin/Board';
    import * as Sim from 'Velmoradin/Simulation';
    import * as Entity from 'Velmoradin/Entity';
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    export default function () {
        setTimeout(async () => {
            const box = await Sim.spawn({position: {x: 0, y: 0}});
            await Entity.createRenderable(box, {type: 'box', aabb: {min: {x: -0.5, y: -0.5}, max: {x: 0.5, y: 0.5}},
                colour: '#ffffff'});
            const circle = await Sim.spawn({position: {x: 2, y: 0}});
            await Entity.createRenderable(circle, {type: 'circle', aabb: {min: {x: -0.5, y: -0.5}, max: {x: 0.5, y: 0.5}},
                colour: '#ff0000', resolution: 64});
            const target = (await Sim.getClock()).physicsStep + 2;
            while ((await Sim.getClock()).physicsStep < target) await pause(5);
            Board.postHost('shown', {});
        }, 0);
    })";

// Probes around the shapes of `ShapesChild` drawn at `pixelsPerUnit` about the image's
// centre: inside each edge the shape's colour, outside it the black background, on both
// axes (a stretched world moves the edges of one axis only).
void expectShapes(const Image& image, float pixelsPerUnit, const std::string& label) {
    ASSERT_GT(image.width, 0) << label;
    SCOPED_TRACE(label);
    const float cx = image.width / 2.0f, cy = image.height / 2.0f;
    const Rgb white{255, 255, 255}, red{255, 0, 0};
    // World units from the centre.
    const auto at = [&](float x, float y, const Rgb& rgb, const char* what) {
        return CaptureProbes::Probe{static_cast<int>(cx + x * pixelsPerUnit), static_cast<int>(cy + y * pixelsPerUnit),
                                    rgb, what};
    };
    CaptureProbes::expectProbes(image,
                                {at(0.0f, 0.0f, white, "box centre"),
                                 at(0.4f, 0.0f, white, "inside the box's right edge"),
                                 at(0.6f, 0.0f, Black, "outside the box's right edge"),
                                 at(-0.6f, 0.0f, Black, "outside the box's left edge"),
                                 at(0.0f, 0.4f, white, "inside the box's bottom edge"),
                                 at(0.0f, 0.6f, Black, "outside the box's bottom edge"),
                                 at(0.0f, -0.6f, Black, "outside the box's top edge"),
                                 at(2.0f, 0.0f, red, "circle centre"),
                                 at(2.4f, 0.0f, red, "inside the circle's right edge"),
                                 at(2.6f, 0.0f, Black, "outside the circle's right edge"),
                                 at(2.0f, 0.4f, red, "inside the circle's bottom edge"),
                                 at(2.0f, 0.6f, Black, "outside the circle's bottom edge"),
                                 at(2.4f, 0.4f, Black, "outside the circle, inside its square")},
                                40);
}

}  // namespace

// Resizing the window, and going fullscreen, keeps a world unit 100 pixels wide on both
// axes: the window shows more of the world, never a stretched one.
TEST(WindowWorldView, AResizeAndFullscreenKeepTheWorldsProportions) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    WindowManager manager;
    const auto r = runWindowed({
        {"index.js", script(std::string(CaptureHelper) + R"(
        const sized = async (width, height, change) => {
            for (let i = 0; i < 400; ++i) {
                try { await change(); } catch (e) { info('change ' + e.message); }
                const size = await W.getSize(1);
                if (size.width === width && size.height === height) return true;
                await new Promise((resolve) => setTimeout(resolve, 25));
            }
            return false;
        };
        export default function () {
            on('ready', async () => {
                await W.window({ width: 800, height: 600, title: 'Proportions', resizable: true });
                const child = await Board.create();
                await Board.attach(child, 1);
                const shown = heard('shown');
                await Board.start(child, { bootstrap: 'child.js' });
                await shown;
                await shoot('at opened');
                info('resize applied ' + await sized(1000, 700, () => W.setDisplay(1, { width: 1000, height: 700 })));
                await shoot('at resized');
                info('fullscreen applied ' + await sized(1024, 768,
                    () => W.setDisplay(1, { width: 1000, height: 700, fullscreen: true })));
                await shoot('at fullscreen');
                quit();
            });
        })")},
        {"child.js", ShapesChild},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {"info resize applied true", "info fullscreen applied true"});
    const Image opened = capture(r, "at opened"), resized = capture(r, "at resized"),
                fullscreen = capture(r, "at fullscreen");
    EXPECT_EQ(resized.width, 1000);
    EXPECT_EQ(fullscreen.width, 1024);
    expectShapes(opened, 100.0f, "opened at 800 x 600");
    expectShapes(resized, 100.0f, "resized to 1000 x 700");
    expectShapes(fullscreen, 100.0f, "fullscreen at 1024 x 768");
}

// A board stopped while attached shows nothing in its window, and once started again it is
// drawn there again without being attached anew.
TEST(WindowWorldView, AStoppedBoardStartedAgainIsDrawnInItsWindowAgain) {
    const auto r = runWindowed({
        {"index.js", script(std::string(CaptureHelper) + R"(
        export default function () {
            on('ready', async () => {
                await W.window({ width: 800, height: 600, title: 'Restart' });
                const child = await Board.create();
                await Board.attach(child, 1);
                let shown = heard('shown');
                await Board.start(child, { bootstrap: 'child.js' });
                await shown;
                await shoot('running');
                await show('stop', Board.stop(child));
                await show('window while stopped', Board.getWindow(child));
                await shoot('stopped');
                shown = heard('shown');
                await show('start', Board.start(child, { bootstrap: 'child.js' }));
                await shown;
                await shoot('started again');
                quit();
            });
        })")},
        {"child.js", ShapesChild},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {"info stop true", "info window while stopped 1", "info start true"});
    expectShapes(capture(r, "running"), 100.0f, "running");
    const Image stopped = capture(r, "stopped");
    ASSERT_EQ(stopped.width, 800) << r.out << r.err;
    CaptureProbes::expectProbes(stopped, {{400, 300, Black, "nothing drawn while stopped: the box"},
                                          {600, 300, Black, "nothing drawn while stopped: the circle"}},
                                0);
    expectShapes(capture(r, "started again"), 100.0f, "started again");
}

// A reload of the host's scripts closes the old run's window: the new run's window is the
// only one, and it draws.
TEST(WindowWorldView, AHostReloadClosesTheOldRunsWindows) {
    const auto r = runWindowed({{"index.js", script(std::string(CaptureHelper) + R"(
        import * as Sim from 'Velmoradin/Simulation';
        export default function () {
            on('ready', async () => {
                // Boards outlive a reload, so the id of a new one tells the runs apart.
                const board = await Board.create();
                const window = await W.window({ width: 320, height: 240, title: 'Run ' + board });
                info('run ' + board + ' opened window ' + window);
                if (board === 2) {
                    await Sim.setRunState(6);
                    return;
                }
                await show('old window', W.getSize(1));
                await show('new window', W.getSize(window));
                quit();
            });
        })")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {"info run 2 opened window 1", "info run 3 opened window 2", "info old window rejects Window not found",
                   "info new window {\"width\":320,\"height\":240}"});
}
