// Boards on screen: the real program on the test's Xvfb with the software Vulkan driver,
// child boards attached to a window, captures read back through PNG encoding.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "modules/WindowScriptSupport.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using TestSupport::logRows;
using WindowCapture::CaptureHelper;
using WindowCapture::Image;
using WindowCapture::capture;

namespace {

// A child board: one box overlay per entry of `boxes` ([x, colour]), on entities at y = 0;
// "boxes" goes to the host once they are published, and "move" shifts the first entity
// to x = 2 and answers "moved" once that is published.
std::string childBoard(const std::string& boxes) {
    return R"(
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        import * as Entity from 'Velmoradin/Entity';
        import { on } from 'Orvek/Event';
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const steps = async (n) => {
            const target = (await Sim.getClock()).physicsStep + n;
            while ((await Sim.getClock()).physicsStep < target) await pause(5);
        };
        export default function () {
            const ids = [];
            on('move', async () => {
                await Entity.setTransform(ids[0], {x: 2, y: 0}, 0);
                await steps(2);
                Board.postHost('moved', {});
            });
            setTimeout(async () => {
                const me = Board.current();
                for (const [x, colour] of )" + boxes + R"() {
                    ids.push(await Sim.spawn({position: {x, y: 0}}));
                }
                await steps(2);
                for (const id of ids) {
                    const p = await Board.entityPresentation(me, id);
                    const box = {type: 'box', aabb: {min: {x: -0.5, y: -0.5}, max: {x: 0.5, y: 0.5}},
                                 colour: )" + boxes + R"([ids.indexOf(id)][1]};
                    await Board.createEntityOverlay(me, id, p.activationSequence, box);
                }
                Board.postHost('boxes', {});
            }, 0);
        }
    )";
}

}  // namespace

// Two boards attached in order: every item of the first is drawn before any of the second,
// so where their boxes overlap the second shows; a box moved by its board moves on screen.
TEST(WindowComposition, AttachedBoardsDrawInAttachmentOrderAndFollowTheirEntities) {
    const auto r = runWindowed({
        {"index.js", script(std::string(CaptureHelper) + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'C' }));
                const readyA = heard('boxes'), a = await Board.create();
                await Board.start(a, { bootstrap: 'a.js' });
                await readyA;
                const readyB = heard('boxes'), b = await Board.create();
                await Board.start(b, { bootstrap: 'b.js' });
                await readyB;
                await show('attach a', Board.attach(a, 1));
                await show('attach b', Board.attach(b, 1));
                await shoot('first');
                const moved = heard('moved');
                await Board.post(a, 'move', {});
                await moved;
                await shoot('second');
                await Board.destroy(b);
                await shoot('third');
                quit();
            });
        })")},
        {"a.js", childBoard("[[-1, '#ff0000'], [-3, '#00ff00']]")},
        {"b.js", childBoard("[[-1, '#0000ff']]")},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Image first = capture(r, "first"), second = capture(r, "second"), third = capture(r, "third");
    ASSERT_EQ(first.width, 800) << r.out << r.err;
    ASSERT_EQ(second.width, 800);
    ASSERT_EQ(third.width, 800);
    // Cases: where, which capture, expected RGB.
    struct Case {
        const char* what;
        const Image& image;
        float x;
        const char* rgb;
    };
    const Case cases[] = {
        {"second board over first", first, -1.0f, "001"},
        {"green box", first, -3.0f, "010"},
        {"background", first, 1.0f, "000"},
        {"red box moved away from under the blue", second, 2.0f, "100"},
        {"blue box stays", second, -1.0f, "001"},
        {"green box stays", second, -3.0f, "010"},
        {"destroyed board gone: red box", third, 2.0f, "100"},
        {"destroyed board gone: nothing at its box", third, -1.0f, "000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.image.at(c.x), c.rgb) << c.what;
}

// The bundled example under a display: its window shows the child board's boxes, each in
// its colour where the example says its body is, with the background around it.
TEST(WindowComposition, BundledExampleShowsItsBodies) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    VulkanTest::configureLoader(true, false);
    ProcessOptions options;
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    const auto r = runProcess(
        {TestSupport::programPath(), "capture", "-m", std::string(VELMORADIN_SOURCE_DIR) + "/examples/hello"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Image shot = capture(r, "capture");
    ASSERT_EQ(shot.width, 800) << r.out << r.err;
    // The bodies' colours, in the example's order; each box is 0.6 world units (60 pixels)
    // wide about its body, the camera at the origin with 100 pixels a unit.
    const std::array<std::array<int, 3>, 5> colours{{{224, 64, 64}, {64, 192, 64}, {64, 96, 224}, {224, 192, 64}, {192, 64, 192}}};
    std::vector<std::pair<float, float>> bodies;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const std::string prefix = "info body " + std::to_string(i) + " at ";
        float x = 0, y = 0;
        int read = 0;
        for (const std::string& row : TestSupport::logRows(r.out)) {
            if (row.rfind(prefix, 0) == 0) read = std::sscanf(row.c_str() + prefix.size(), "{\"x\":%f,\"y\":%f}", &x, &y);
        }
        ASSERT_EQ(read, 2) << "where body " << i << " is\n" << r.out;
        bodies.emplace_back(x * 100.0f + 400.0f, y * 100.0f + 300.0f);
    }
    const auto underAnotherBox = [&bodies](std::size_t self, float px, float py) {
        for (std::size_t j = 0; j < bodies.size(); ++j) {
            if (j != self && std::fabs(px - bodies[j].first) < 32 && std::fabs(py - bodies[j].second) < 32) return true;
        }
        return false;
    };
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const auto [bx, by] = bodies[i];
        // Inside each edge (20 pixels from the centre) the body's colour; outside (40) the
        // black background, where no other box or the window's edge is.
        const std::pair<float, float> offsets[] = {{0, 0}, {-20, 0}, {20, 0}, {0, -20}, {0, 20}};
        for (const auto& [dx, dy] : offsets) {
            if (underAnotherBox(i, bx + dx, by + dy)) continue;
            const auto at = shot.at(static_cast<int>(bx + dx), static_cast<int>(by + dy));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(at[c], colours[i][c], 40) << "body " << i << " inside at " << dx << "," << dy << " channel " << c;
        }
        const std::pair<float, float> outside[] = {{-40, 0}, {40, 0}, {0, -40}, {0, 40}};
        for (const auto& [dx, dy] : outside) {
            const float px = bx + dx, py = by + dy;
            if (px < 0 || py < 0 || px >= 800 || py >= 600 || underAnotherBox(i, px, py)) continue;
            const auto at = shot.at(static_cast<int>(px), static_cast<int>(py));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(at[c], 0, 40) << "body " << i << " outside at " << dx << "," << dy << " channel " << c;
        }
    }
}
