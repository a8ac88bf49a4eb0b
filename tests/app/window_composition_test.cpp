// Boards on screen: the real program on the test's Xvfb with the software Vulkan driver,
// child boards attached to a window, captures read back through PNG encoding.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Runs an example folder with a window system (the test's Xvfb and the software driver),
// its arguments before -m, with `program` (the built one by default); the loader's layer
// variables are left out. A failure to find the display fails the test.
ProcessResult runExampleWindowed(const std::string& folder, const std::vector<std::string>& args,
                                 ProcessOptions options = {},
                                 const std::string& program = TestSupport::programPath()) {
    if (!prepareWindowed(options)) return {};
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-m", TestSupport::sourceDir() + "/examples/" + folder});
    return runProcess(argv, options);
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

// The bundled example under a display as a player runs it (no layer named in the
// environment: the program enables its own on this driver): its window shows the child
// board's boxes, each in its colour where the example says its body is, with the
// background around it.
TEST(WindowComposition, BundledExampleShowsItsBodies) {
    const auto r = runExampleWindowed("hello", {"capture"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("[lighting]"), std::string::npos) << "the example draws nothing lit: " << r.err;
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

// The program alone in a folder, without the layer the build puts beside it: the software
// driver offers no present wait, the example's only window cannot open, and the example
// quits with the error, which names the extensions the driver lacks.
TEST(WindowComposition, BundledExampleQuitsWithTheErrorWhenItsWindowCannotOpen) {
    TestSupport::TempDir dir;
    const std::filesystem::path alone = std::filesystem::path(dir.path()) / "velmoradin";
    std::error_code linked;
    std::filesystem::create_hard_link(TestSupport::programPath(), alone, linked);
    if (linked) std::filesystem::copy_file(TestSupport::programPath(), alone);
    const auto r = runExampleWindowed("hello", {}, {}, alone.string());
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    int told = 0;
    for (const std::string& row : logRows(r.out)) {
        if (row.rfind("error the window cannot open: ", 0) != 0) continue;
        ++told;
        EXPECT_NE(row.find("missing device extensions: VK_KHR_present_id, VK_KHR_present_wait"), std::string::npos)
            << row;
    }
    EXPECT_EQ(told, 1) << r.out << r.err;
}

namespace {

// Colours at places of a capture, each within 40 of the expected value per channel.
struct Probe {
    const char* what;
    int x, y;
    std::array<int, 3> rgb;
};

void expectProbes(const Image& shot, const std::vector<Probe>& probes) {
    for (const Probe& p : probes) {
        const auto at = shot.at(p.x, p.y);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(at[c], p.rgb[c], 40) << p.what << " channel " << c;
    }
}

// Pixels in the box [x0, x1) x [y0, y1) that `match` takes, and their mean x.
template <typename Match>
std::pair<int, double> countPixels(const Image& shot, int x0, int y0, int x1, int y1, Match match) {
    int count = 0;
    double sumX = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (match(shot.at(x, y))) {
                ++count;
                sumX += x;
            }
    return {count, count > 0 ? sumX / count : -1.0};
}

const auto white = [](const std::array<int, 3>& c) { return c[0] > 200 && c[1] > 200 && c[2] > 200; };
const auto playerBlue = [](const std::array<int, 3>& c) { return c[0] < 80 && c[1] > 80 && c[1] < 140 && c[2] > 200; };

}  // namespace

// The example game under a display: its window shows the player's sprite, a crate, the
// walls and a coin through a camera on the player, and the interface's restart button and
// score text over them; after a walk to the first coin the camera has followed the player.
TEST(WindowComposition, CratesExampleShowsItsWorldAndInterface) {
    ProcessOptions options;
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    options.timeout = std::chrono::seconds(90);
    const auto r = runExampleWindowed("crates", {"capture"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Image shot = capture(r, "capture"), walked = capture(r, "walked");
    ASSERT_EQ(shot.width, 800) << r.out << r.err;
    ASSERT_EQ(shot.height, 600);
    ASSERT_EQ(walked.width, 800);
    // World (x, y) is at pixel (400 + 100x, 300 + 100y) at the start; the colours are the example's.
    expectProbes(shot, {
        {"player sprite, lower half (plain blue)", 400, 325, {40, 110, 230}},
        {"player sprite, left of centre", 375, 315, {40, 110, 230}},
        {"crate at (2, 0), centre", 600, 300, {181, 120, 42}},
        {"crate at (2, 0), inner outline", 573, 300, {122, 76, 20}},
        {"top wall, right of the interface", 700, 65, {138, 143, 153}},
        {"left wall", 10, 300, {138, 143, 153}},
        {"coin at (-2.5, 1.5)", 150, 450, {255, 210, 31}},
        {"restart button, left of its label", 214, 48, {47, 143, 70}},
        {"floor between player and crate", 500, 300, {0, 0, 0}},
        {"floor left of the player", 340, 300, {0, 0, 0}},
        {"floor right of the crate", 660, 300, {0, 0, 0}},
        {"floor below the top wall", 700, 90, {0, 0, 0}},
        {"floor beside the coin", 185, 450, {0, 0, 0}},
    });
    EXPECT_GT(countPixels(shot, 12, 12, 192, 52, white).first, 40) << "the text \"Score: 0\"";
    EXPECT_EQ(countPixels(shot, 12, 80, 192, 200, white).first, 0) << "nothing white below the score";

    // Some four units to the right, the player is still in the middle of the window (alone in its
    // blue), the walls have kept their rows and the interface its place.
    const auto [blue, blueX] = countPixels(walked, 0, 0, 800, 600, playerBlue);
    EXPECT_GT(blue, 3000) << "the player's sprite, 80 x 80 pixels";
    EXPECT_NEAR(blueX, 400, 10) << "the camera follows the player";
    expectProbes(walked, {
        {"player sprite", 400, 325, {40, 110, 230}},
        {"floor left of the player", 340, 300, {0, 0, 0}},
        {"floor above the player", 400, 200, {0, 0, 0}},
        {"top wall", 700, 65, {138, 143, 153}},
        {"restart button", 214, 48, {47, 143, 70}},
    });
}

// The example game played through real X input: the right arrow held walks the player to
// the first coin, one click on the restart button restarts once (the walk to the coin
// again, after it, shows that no second restart was on its way), Ctrl-C ends the game.
TEST(WindowComposition, CratesExamplePlaysWithKeysAndTheRestartButton) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    WindowManager manager;
    ProcessOptions options;
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    options.timeout = std::chrono::seconds(90);
    const std::string coin = "crates: picked up a coin, score 1 (2 left)";
    enum class Step { Walk, Click, WalkAgain, Stop, Done } step = Step::Walk;
    bool sent = true;
    options.onOutput = [&](int pid, const std::string& out) {
        if (step == Step::Walk && out.find("world: 5 walls") != std::string::npos &&
            out.find("crates: window open") != std::string::npos) {
            sent = xdotoolOnWindow("Crates", "keydown Right");
            step = Step::Click;
        } else if (step == Step::Click && out.find(coin) != std::string::npos) {
            // The click through XTEST at the pointer, not sent to a window stack's window.
            sent = xdotoolOnWindow("Crates", "keyup Right") &&
                   std::system("xdotool search --name '^Crates$' mousemove --window %1 --sync 215 32 && xdotool click 1") == 0;
            step = Step::WalkAgain;
        } else if (step == Step::WalkAgain && out.find("crates: restarted") != std::string::npos) {
            sent = xdotoolOnWindow("Crates", "keydown Right");
            step = Step::Stop;
        } else if (step == Step::Stop && occurrences(out, coin) == 2) {
            sent = xdotoolOnWindow("Crates", "keyup Right");
            kill(pid, SIGINT);
            step = Step::Done;
        }
        return !sent || step == Step::Done;
    };
    const auto r = runExampleWindowed("crates", {}, options);
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    const auto rows = logRows(r.out);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info " + coin), 2) << r.out;
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info crates: restarted"), 1) << "one click, one restart\n" << r.out;
    for (const std::string& row : rows) EXPECT_NE(row.rfind("error", 0), 0u) << row;
}
