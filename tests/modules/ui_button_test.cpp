// A button made the plain way with "Orvek/UserInterface" createElement: a box without a
// rectangle or content alignment, a label without a font, centred by the layout, and real
// clicks (XTEST through xdotool) with openbox managing the window. The real program on the
// test's Xvfb with the software Vulkan driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "support/CaptureProbes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using WindowCapture::Image;
using WindowCapture::capture;

namespace {

bool lit(const std::array<int, 3>& rgb) { return rgb[0] > 200 && rgb[1] > 200 && rgb[2] > 200; }

}  // namespace

// The button's box fills its laid-out frame, its label (no font named) is drawn and
// measured with the default font, `alignItems: 'centre'` centres both in their containers,
// and each click activates the button exactly once.
TEST(UiButton, ABoxAndLabelDrawCentredAndEachClickActivatesOnce) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    WindowManager manager;
    ProcessOptions options;
    bool clicked = false;
    options.onOutput = [&clicked](int, const std::string& out) {
        if (clicked || out.find("] ready for input") == std::string::npos) return false;
        // Five clicks on the button, well apart, then one on "done" ends the count: its
        // events come after every event of the clicks before it.
        clicked = std::system("xdotool search --sync --name '^Buy$' windowactivate --sync mousemove --sync --window %1 "
                              "200 150 click --repeat 5 --delay 200 1 mousemove --sync --window %1 20 20 click 1") == 0;
        return !clicked;
    };
    const auto r = runWindowed({{"index.js", script(std::string(WindowCapture::CaptureHelper) + R"(
        import * as UI from 'Orvek/UserInterface';
        const frame = async (w, name) => {
            const f = await UI.getElementFrame(w, await UI.getElementById(w, name));
            return name + ' ' + [f.min.x, f.min.y, f.max.x, f.max.y].map(Math.round).join(',');
        };
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 400, height: 300, title: 'Buy' });
                await W.setUiScaling(w, { mode: 'fixed' });
                let presses = 0, activations = 0;
                const root = await UI.createElement(w, {
                    id: 'root', item: {size: {x: 400, y: 300}},
                    child: [
                        {id: 'row', item: {size: {x: 'auto', y: 'auto'}},
                         layout: {type: 'row', alignItems: 'centre', justifyContent: 'centre'},
                         child: [{id: 'button', item: {size: {x: 200, y: 80}},
                                  layout: {type: 'row', alignItems: 'center', justifyContent: 'center'},
                                  renderable: {type: 'box', colour: '#0000ff'},
                                  onPress: (e) => { if (e.phase === 'start') ++presses; },
                                  onActivate: () => { ++activations; },
                                  child: [{id: 'label', item: {size: {x: 100, y: 30}},
                                           renderable: {type: 'text', string: 'Buy', size: 24, colour: '#ffffff'}}]}]},
                        {id: 'done', item: {aabb: {min: {x: 0, y: 0}, max: {x: 40, y: 40}}},
                         renderable: {type: 'box', colour: '#00ff00'},
                         onActivate: () => {
                             info('presses ' + presses + ' activations ' + activations);
                             quit();
                         }},
                    ],
                });
                await UI.attachRoot(w, root);
                for (const name of ['button', 'label']) info(await frame(w, name));
                const size = (await UI.measureText(w, await UI.getElementById(w, 'label'))).size;
                info('label measures ' + (size.x > 10 && size.y > 10));
                await shoot('picture');
                info('ready for input');
            });
        })")}},
                               options);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {
        // A single line of a row spans the container's height: centred across it.
        "info button 100,110,300,190",
        "info label 150,135,250,165",
        "info label measures true",
        "info presses 5 activations 5",
    });
    const Image shot = capture(r, "picture");
    ASSERT_EQ(shot.width, 400) << r.out << r.err;
    const CaptureProbes::Rgb blue{0, 0, 255}, black{0, 0, 0};
    CaptureProbes::expectProbes(shot,
                                {{105, 115, blue, "inside the button's top-left corner"},
                                 {295, 185, blue, "inside the button's bottom-right corner"},
                                 {120, 150, blue, "the button left of its label"},
                                 {95, 150, black, "left of the button"},
                                 {305, 150, black, "right of the button"},
                                 {200, 105, black, "above the button"},
                                 {200, 195, black, "below the button"}},
                                40);
    // The label's glyphs: white pixels inside its frame, none outside it on the button.
    int inside = 0, outside = 0;
    for (int y = 112; y < 188; ++y) {
        for (int x = 102; x < 298; ++x) {
            if (!lit(shot.at(x, y))) continue;
            // Anti-aliased edges may reach a pixel or two past the frame.
            (x >= 147 && x < 253 && y >= 132 && y < 168 ? inside : outside) += 1;
        }
    }
    EXPECT_GT(inside, 40) << "the label's glyphs";
    EXPECT_EQ(outside, 0) << "white outside the label's frame";
}
