// A plug-in drawing through the exported interface functions, end to end: the probe
// plug-in builds a row with a text, a button and a scrolling list in a real window on the
// test's Xvfb, animates the button, lays the row out and scrolls the list, all from its
// work on the process thread; the capture shows what it built. It also commits the misuse
// the functions must survive.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <map>
#include <regex>

#include "modules/WindowScriptSupport.hpp"
#include "support/CaptureProbes.hpp"
#include "support/PngBytes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using TestSupport::logRows;

namespace {

// A colour at a pixel of an RGBA capture.
struct Rgb {
    int r, g, b;
};
Rgb at(const std::vector<int>& pixels, int width, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

ProcessResult runWithPlugins(const std::string& body, ProcessOptions options = {}) {
    std::string error;
    if (!VulkanTest::ensureDisplay(error)) {
        ADD_FAILURE() << "no display: " << error;
        return {};
    }
    VulkanTest::configureLoader(true, false);
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    options.timeout = std::chrono::milliseconds(90'000);
    return runProgram({{"index.js", script(body)}}, {"-n", TestSupport::testPluginDir()}, options);
}

}  // namespace

TEST(PluginInterface, APluginBuildsLaysOutAnimatesAndScrollsAnInterface) {
    const auto r = runWithPlugins(R"(
        import * as P from 'Module/probe';
        import * as S from 'Velmoradin/Screenshot';
        import * as I from 'Velmoradin/Image';
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'P' }));
                info('from the script thread ' + P.interfaceHere(1));
                info(await P.buildInterface(1));
                info(await P.misuse(1));
                // The button's animation runs as the window draws its interface.
                while (P.interfaceCounts().animationEnds < 1) await new Promise((done) => setTimeout(done, 20));
                await show('shot', S.capture(1, { id: 'ui' }));
                const png = await I.encode(1, { src: '/ram/screenshot/ui' });
                info('png ' + Array.from(png).join(','));
                quit();
            });
        })");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {
                      "info window 1",
                      "info from the script thread 0",
                      "error Presentation API called outside the process thread",
                      "info misuse unknownHandle=0 unknownWindow=0 staleElement=0 oversizedMesh=-1 indexPastEnd=-1 "
                      "mesh=1 missingTexture=0 missingShader=0 hugeTexture=0",
                      "info probe animation ended",
                  });

    const std::string rows = joined(logRows(r.out));
    std::smatch built;
    const std::regex pattern(
        "info built text=1 box=1 handler=1 animation=111 scroll=11 offset=200 found=1 canvas=0,0,(\\d+),(\\d+) "
        "label=(\\d+),(\\d+),400,200 button=(\\d+),(\\d+),400,200 list=(\\d+),(\\d+),400,600\n");
    ASSERT_TRUE(std::regex_search(rows, built, pattern)) << rows;
    const float canvasWidth = std::stof(built[1]);
    const int labelX = std::stoi(built[3]), buttonX = std::stoi(built[5]), listX = std::stoi(built[7]);
    EXPECT_EQ(labelX, 100) << "inside the row's padding";
    EXPECT_EQ(buttonX, 600) << "after the label and the gap";
    EXPECT_EQ(listX, 1100);

    int width = 0, height = 0;
    const auto pixels = TestSupport::decodePng(TestSupport::loggedBytes(logRows(r.out), "info png "), width, height);
    ASSERT_EQ(width, 800) << r.out;
    // Canvas units to pixels: the window's interface scales its canvas to the window.
    const float scale = static_cast<float>(width) / canvasWidth;
    const auto pixel = [&](float canvasX, float canvasY) {
        return at(pixels, width, static_cast<int>(canvasX * scale), static_cast<int>(canvasY * scale));
    };
    // Margins of 8 canvas units stay clear of the software driver's edge rounding.
    const Rgb button = pixel(buttonX + 200, std::stof(built[6]) + 100);
    EXPECT_GT(button.r, 200) << "the button is red once its fade-in ended";
    EXPECT_LT(button.g, 40);
    const Rgb list = pixel(listX + 200, std::stof(built[8]) + 300);
    EXPECT_GT(list.g, 200) << "the scrolled list still shows its green items";
    EXPECT_LT(list.r, 40);
    const Rgb below = pixel(listX + 200, std::stof(built[8]) + 600 + 8);
    EXPECT_LT(below.g, 40) << "scrolled, the second item ends at the bottom of the clipping list";
    const Rgb label = pixel(labelX + 200, std::stof(built[4]) + 100);
    EXPECT_LT(label.r + label.g, 80) << "a text without a font draws nothing";
}

// The render capability from a plug-in's process-thread work: pixels uploaded under a key
// (padded rows packed first) show in the element that uses the key, new pixels under the
// same key replace them in place, and destroying textures answers as the pool held them.
TEST(PluginInterface, APluginsTexturesShowInItsWindow) {
    const auto r = runWithPlugins(R"(
        import * as P from 'Module/probe';
        import * as S from 'Velmoradin/Screenshot';
        import * as I from 'Velmoradin/Image';
        const shoot = async (label) => {
            await S.capture(1, { id: label + '-settle' });
            await S.capture(1, { id: label });
            const png = await I.encode(1, { src: '/ram/screenshot/' + label });
            info(label + ' ' + Array.from(png).join(','));
        };
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'T' }));
                await W.setUiScaling(1, { mode: 'fixed' });
                info(await P.showTexture(1));
                await shoot('first');
                info(await P.recolour(1));
                await shoot('second');
                info(await P.dropTextures(1));
                quit();
            });
        })",
                                  validationOptions());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info texture target=1 targetFilled=1 upload=1 noWindow=0 shortStride=0 applied=1 uiShader=0 noHandle=0",
                   "info recoloured 1 1 0", "info dropped 1 1 0"});
    // The element spans canvas (100, 100) to (500, 300), one pixel a unit.
    struct Probe {
        const char* label;
        int x, y;
        Rgb expected;
        const char* what;
    };
    const Probe probes[] = {
        {"first", 180, 200, {255, 0, 0}, "the red half of the pixels"},
        {"first", 420, 200, {0, 0, 255}, "the blue half"},
        {"first", 104, 104, {255, 0, 0}, "inside the element's top-left corner"},
        {"first", 496, 296, {0, 0, 255}, "inside its bottom-right corner"},
        {"first", 95, 200, {0, 0, 0}, "left of the element"},
        {"first", 505, 200, {0, 0, 0}, "right of it"},
        {"first", 300, 305, {0, 0, 0}, "below it"},
        {"second", 180, 200, {0, 255, 0}, "the new pixels, left"},
        {"second", 420, 200, {0, 255, 0}, "the new pixels, right"},
        {"second", 505, 200, {0, 0, 0}, "right of the element"},
    };
    std::map<std::string, std::vector<int>> captures;
    for (const char* label : {"first", "second"}) {
        int width = 0, height = 0;
        captures[label] = TestSupport::decodePng(
            TestSupport::loggedBytes(logRows(r.out), std::string("info ") + label + " "), width, height);
        ASSERT_EQ(width, 800) << label << "\n" << r.out;
    }
    for (const Probe& p : probes) {
        const Rgb seen = at(captures[p.label], 800, p.x, p.y);
        EXPECT_TRUE(std::abs(seen.r - p.expected.r) <= 4 && std::abs(seen.g - p.expected.g) <= 4 &&
                    std::abs(seen.b - p.expected.b) <= 4)
            << p.label << ": " << p.what << " at " << p.x << "," << p.y << " is " << seen.r << "," << seen.g << ","
            << seen.b;
    }
}

// An emitter a plug-in gives an element reaches the window like a script's: its particles
// cover their box in the element's centre and nothing beyond.
TEST(PluginInterface, APluginsElementEmitterIsDrawn) {
    const auto r = runWithPlugins(std::string(WindowCapture::CaptureHelper) + R"(
        import * as P from 'Module/probe';
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'E' }));
                await W.setUiScaling(1, { mode: 'fixed' });
                info(await P.showParticles(1));
                for (let i = 0; i < 10; ++i) await S.capture(1, { id: 'frame' });
                await shoot('scene');
                quit();
            });
        })",
                                  validationOptions());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info particles 1"});
    const WindowCapture::Image image = WindowCapture::capture(r, "scene");
    ASSERT_EQ(image.width, 800) << r.out << r.err;
    const CaptureProbes::Rgb blue{0, 0, 255}, black{0, 0, 0};
    // The element spans (100, 100) to (300, 300); the particles' box (150, 150) to (250, 250).
    CaptureProbes::expectProbes(image, {{200, 200, blue, "centre of the box"},
                                        {155, 155, blue, "inside its top-left corner"},
                                        {245, 245, blue, "inside its bottom-right corner"},
                                        {130, 200, black, "left of the box"},
                                        {270, 200, black, "right of the box"},
                                        {200, 130, black, "above the box"},
                                        {200, 270, black, "below the box"}},
                                6);
}
