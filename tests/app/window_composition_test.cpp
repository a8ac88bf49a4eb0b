// Boards on screen: the real program on the test's Xvfb with the software Vulkan driver,
// child boards attached to a window, captures read back through PNG encoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

// Runs examples/hello with `program` on the test's display, the loader's layer variables
// left out.
TestSupport::ProcessResult runExample(const std::string& program, const std::vector<std::string>& args) {
    ProcessOptions options;
    options.unsetEnv = {"VK_ADD_LAYER_PATH", "VK_INSTANCE_LAYERS"};
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    options.timeout = std::chrono::seconds(90);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"-m", std::string(VELMORADIN_SOURCE_DIR) + "/examples/hello"});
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

// The bundled example under a display as a player runs it: no layer named in the
// environment (the program enables its own on this driver); its window shows the child
// board's moving boxes.
TEST(WindowComposition, BundledExampleShowsItsBodies) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    VulkanTest::configureLoader(false, false);
    const auto r = runExample(TestSupport::programPath(), {"capture"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("[lighting]"), std::string::npos) << "the example draws nothing lit: " << r.err;
    const Image shot = capture(r, "capture");
    ASSERT_EQ(shot.width, 800) << r.out << r.err;
    // Not a blank frame: a good share of pixels differs from the black clear colour.
    std::size_t coloured = 0;
    for (std::size_t i = 0; i + 3 < shot.pixels.size(); i += 4)
        if (shot.pixels[i] + shot.pixels[i + 1] + shot.pixels[i + 2] > 150) ++coloured;
    EXPECT_GT(coloured, 5000u) << "pixels of the five 60 x 60 boxes";
}

// The program alone in a folder, without the layer the build puts beside it: the software
// driver offers no present wait, the example's only window cannot open, and the example
// quits with the error, which names the extensions the driver lacks.
TEST(WindowComposition, BundledExampleQuitsWithTheErrorWhenItsWindowCannotOpen) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    VulkanTest::configureLoader(false, false);
    TestSupport::TempDir dir;
    const std::filesystem::path alone = std::filesystem::path(dir.path()) / "velmoradin";
    std::error_code linked;
    std::filesystem::create_hard_link(TestSupport::programPath(), alone, linked);
    if (linked) std::filesystem::copy_file(TestSupport::programPath(), alone);
    const auto r = runExample(alone.string(), {});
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
