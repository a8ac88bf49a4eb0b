// Particle emitters made by scripts reach the window: the real program on the test's Xvfb
// with the software Vulkan driver and the validation layer, captures read back as PNG.
//
// Each emitter is born over a box and its particles do not move, so once a few hundred of
// them live the box is covered: probes inside it see the particles' colour, probes beyond
// the box and half a particle see the black background.
#include <gtest/gtest.h>

#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "support/CaptureProbes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using CaptureProbes::Rgb;
using WindowCapture::CaptureHelper;
using WindowCapture::Image;
using WindowCapture::capture;

namespace {

const Rgb Black{0, 0, 0};
const auto px = CaptureProbes::worldPixelX;
const auto py = CaptureProbes::worldPixelY;

// Thousands of particles under synchronization validation make slow frames on a loaded
// machine.
ProcessOptions slowOptions() {
    ProcessOptions options = validationOptions();
    options.timeout = std::chrono::milliseconds(240'000);
    return options;
}

// Starts "child.js" on a board attached to window 1, logs what it posts as "shown", lets
// emission run with the frames drawn (ten of them cover a sixth of a second at least, a few
// hundred particles of each emitter), then shoots "scene" and quits.
const char* ChildScene = R"(
    async function showChildAndShoot() {
        const child = await Board.create();
        await Board.attach(child, 1);
        const shown = heard('shown');
        await Board.start(child, { bootstrap: 'child.js' });
        info('child says ' + (await shown).text);
        for (let i = 0; i < 10; ++i) await S.capture(1, { id: 'frame' });
        await shoot('scene');
        quit();
    }
)";

}  // namespace

// A board's entities carry emitters from their descriptions: one bursts a thousand
// particles through "Orvek/Renderable", the other emits at its rate from the start.
TEST(WindowParticles, EmittersOfEntitiesAreDrawn) {
    const auto r = runWindowed(
        {{"index.js", script(std::string(CaptureHelper) + ChildScene + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'P' }));
                await showChildAndShoot();
            });
        })")},
         {"child.js", R"(
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        import * as Entity from 'Velmoradin/Entity';
        import * as R from 'Orvek/Renderable';
        const unitBox = {type: 'box', size: {x: 1, y: 1}};
        const orange = {size: 0.25, colour: {r: 1, g: 0.5, b: 0, a: 1}};
        export default function () {
            setTimeout(async () => {
                let text = 'ok';
                try {
                    const bursting = await Sim.spawn({position: {x: -2, y: 0}});
                    await Entity.createRenderable(bursting, {type: 'particles',
                        config: {main: {lifetime: 600}, emission: {rate: 0}, shape: unitBox, appearance: orange}});
                    await R.burstParticles(await Entity.getRenderable(bursting, 0), 1000);
                    const emitting = await Sim.spawn({position: {x: 2, y: 0}});
                    await Entity.createRenderable(emitting, {type: 'particles',
                        config: {main: {lifetime: 1}, emission: {rate: 2000}, shape: unitBox, appearance: orange}});
                    await R.startParticles(await Entity.getRenderable(emitting, 0));
                } catch (e) { text = 'failed: ' + e.message; }
                Board.postHost('shown', {text});
            }, 0);
        })"}},
        slowOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info child says ok"});
    const Image image = capture(r, "scene");
    ASSERT_EQ(image.width, 800) << r.out << r.err;
    // One colour value, one pixel: the particles' [1, 0.5, 0] is a box's (255, 128, 0).
    const Rgb orange{255, 128, 0};
    for (const float x : {-2.0f, 2.0f}) {
        SCOPED_TRACE(x < 0 ? "the bursting emitter" : "the emitting one");
        CaptureProbes::expectProbes(image, {{px(x), py(0.0f), orange, "centre of its box"},
                                            {px(x - 0.45f), py(-0.45f), orange, "inside the top-left corner"},
                                            {px(x + 0.45f), py(0.45f), orange, "inside the bottom-right corner"},
                                            {px(x - 0.7f), py(0.0f), Black, "left of the box"},
                                            {px(x + 0.7f), py(0.0f), Black, "right of the box"},
                                            {px(x), py(-0.7f), Black, "above the box"},
                                            {px(x), py(0.7f), Black, "below the box"}},
                                    6);
    }
}

// Interface elements carry emitters too: one in the window's own interface (one canvas unit a
// pixel), its colour given as one array, and one in the interface layer of a board attached to
// the window (the canvas of 1920 x 1440 units a 800 x 600 window gets by default, 0.4167 pixels
// a unit). Each is centred in its element and fills a box of 100 x 100 pixels with still
// particles, which are scaled like the box: the board's particles of 96 units are 40 pixels.
TEST(WindowParticles, EmittersOfInterfaceElementsAreDrawn) {
    const char* Emitter = R"(
        export const emitterAt = (x, y, side, size, colour) => ({child: [{
            contentAlign: 'centre', item: {aabb: {min: {x: x - side, y: y - side}, max: {x: x + side, y: y + side}}},
            renderable: {type: 'particles', config: {main: {lifetime: 600}, emission: {rate: 1000},
                shape: {type: 'box', size: {x: side, y: side}}, appearance: {size, colour}}}}]});
    )";
    const auto r = runWindowed(
        {{"emitter.js", Emitter},
         {"index.js", script(std::string(CaptureHelper) + ChildScene + R"(
        import * as UI from 'Orvek/UserInterface';
        import { emitterAt } from './emitter.js';
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'P' }));
                await W.setUiScaling(1, { mode: 'fixed' });
                const own = await UI.createElement(1, emitterAt(200, 300, 100, 12, [1, 0.5, 0, 1]));
                info('own attached ' + await UI.attachRoot(1, own));
                await showChildAndShoot();
            });
        })")},
         {"child.js", R"(
        import * as Board from 'Velmoradin/Board';
        import * as UI from 'Orvek/UserInterface';
        import { emitterAt } from './emitter.js';
        export default function () {
            setTimeout(async () => {
                let text = 'ok';
                try {
                    // Canvas (1440, 720) is pixel (600, 300); 240 units are 100 pixels.
                    const id = await UI.createElement(1, emitterAt(1440, 720, 240, 96, {r: 0, g: 1, b: 0}));
                    if (!(await UI.attachRoot(1, id))) text = 'not attached';
                } catch (e) { text = 'failed: ' + e.message; }
                Board.postHost('shown', {text});
            }, 0);
        })"}},
        slowOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info own attached true", "info child says ok"});
    const Image image = capture(r, "scene");
    ASSERT_EQ(image.width, 800) << r.out << r.err;
    const Rgb orange{255, 128, 0};
    const Rgb green{0, 255, 0};
    // Per emitter: its centre, colour and how far its particles reach beyond the box's centre
    // (half the box and half a particle) plus a margin.
    struct Shown {
        int x;
        Rgb colour;
        int outside;
    };
    for (const Shown& e : {Shown{200, orange, 50 + 6 + 14}, Shown{600, green, 50 + 20 + 14}}) {
        SCOPED_TRACE(e.x < 400 ? "the window's own emitter" : "the board's emitter");
        CaptureProbes::expectProbes(image, {{e.x, 300, e.colour, "centre of its box"},
                                            {e.x - 45, 255, e.colour, "inside the top-left corner"},
                                            {e.x + 45, 345, e.colour, "inside the bottom-right corner"},
                                            {e.x - e.outside, 300, Black, "left of the box"},
                                            {e.x + e.outside, 300, Black, "right of the box"},
                                            {e.x, 300 - e.outside, Black, "above the box"},
                                            {e.x, 300 + e.outside, Black, "below the box"}},
                                    6);
    }
}
