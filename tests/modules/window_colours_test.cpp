// One colour value gives one pixel on every kind of drawing, and batching changes no pixel:
// the real program on the test's Xvfb with the software Vulkan driver, captures read back
// as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

const auto px = CaptureProbes::worldPixelX;
const auto py = CaptureProbes::worldPixelY;
const Rgb Black{0, 0, 0};

// An 8 x 8 opaque white PNG.
const std::string WhitePng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00"
                           "\x00\x00\x08\x08\x06\x00\x00\x00\xc4\x0f\xbe\x8b\x00\x00\x00\x0f\x49\x44\x41\x54\x78"
                           "\xda\x63\xf8\x4f\x00\x30\x8c\x0c\x05\x00\x84\xb5\xff\x01\xcd\x39\x65\xc7\x00\x00\x00"
                           "\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
                           72);

// Starts "child.js" on a board attached to window 1 and waits for what it posts as "shown".
const char* ShowChild = R"(
    const showChild = async () => {
        const child = await Board.create();
        await Board.attach(child, 1);
        const shown = heard('shown');
        await Board.start(child, { bootstrap: 'child.js' });
        info('child says ' + (await shown).text);
        return child;
    };
)";

const char* ChildPrelude = R"(
    import * as Board from 'Velmoradin/Board';
    import * as Sim from 'Velmoradin/Simulation';
    import * as Entity from 'Velmoradin/Entity';
    import * as R from 'Orvek/Renderable';
    import { on } from 'Orvek/Event';
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const steps = async (n) => {
        const target = (await Sim.getClock()).physicsStep + n;
        while ((await Sim.getClock()).physicsStep < target) await pause(5);
    };
    const square = {min: {x: -0.5, y: -0.5}, max: {x: 0.5, y: 0.5}};
    const unit = {min: {x: 0, y: 0}, max: {x: 1, y: 1}};
    const eight = {min: {x: 0, y: 0}, max: {x: 8, y: 8}};
    const at = async (x, y, description) => {
        const id = await Sim.spawn({position: {x, y}});
        await Entity.createRenderable(id, description);
        return id;
    };
)";

}  // namespace

// The same colour value, [1, 0.5, 0.2, 1], drawn as a box, a circle, a panel, a polyline, a
// text (a full block glyph), a sprite's tint, particles and an interface element: every one
// shows the same pixel inside its shape, within 3 levels, and black outside it. The
// particles once read the value as linear light and showed (255, 188, 124).
TEST(WindowColours, OneColourValueGivesOnePixelOnEveryKind) {
    const auto r = runWindowed(
        {{"index.js", script(std::string(CaptureHelper) + ShowChild + R"(
        import * as UI from 'Orvek/UserInterface';
        import * as S2 from 'Velmoradin/Screenshot';
        export default function () {
            on('ready', async () => {
                await W.window({ width: 800, height: 600, title: 'C' });
                await W.setUiScaling(1, { mode: 'fixed' });
                const root = await UI.createElement(1, {item: {size: {x: 800, y: 600}}, child: [
                    {item: {aabb: {min: {x: 650, y: 350}, max: {x: 750, y: 450}}},
                     renderable: {type: 'box', colour: [1, 0.5, 0.2, 1]}}]});
                info('element attached ' + await UI.attachRoot(1, root));
                await showChild();
                // Frames drawn while the burst's particles settle in.
                for (let i = 0; i < 5; ++i) await S2.capture(1, { id: 'frame' });
                await shoot('kinds');
                quit();
            });
        })")},
         {"white.png", WhitePng},
         {"child.js", std::string(ChildPrelude) + R"(
        const colour = [1, 0.5, 0.2, 1];
        export default function () {
            setTimeout(async () => {
                let text = 'ok';
                try {
                    await at(-3, -1.5, {type: 'box', aabb: square, colour});
                    await at(-1, -1.5, {type: 'circle', aabb: square, colour});
                    await at(1, -1.5, {type: 'panel', frames: [{size: {x: 1, y: 1}, origin: {x: 0.5, y: 0.5}, aabb: unit, colour}]});
                    await at(3, -1.5, {type: 'polyline', width: 0.5, colour,
                                       points: [{x: -0.5, y: 0}, {x: 0.5, y: 0}]});
                    await at(-3, 1, {type: 'text', string: '\u2588', size: 60, colour, justify: 'centre'});
                    await at(-1, 1, {type: 'sprite', texture: '/rom/white.png',
                                     frames: [{size: {x: 1, y: 1}, origin: {x: 0.5, y: 0.5}, aabb: eight, colour}]});
                    const sparks = await at(1, 1, {type: 'particles', config: {main: {lifetime: 600},
                        emission: {rate: 0}, shape: {type: 'box', size: {x: 1, y: 1}}, appearance: {size: 0.25, colour}}});
                    await R.burstParticles(await Entity.getRenderable(sparks, 0), 1000);
                    await steps(2);
                } catch (e) { text = 'failed: ' + e.message; }
                Board.postHost('shown', {text});
            }, 0);
        })"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {"info element attached true", "info child says ok"});
    const Image image = capture(r, "kinds");
    ASSERT_EQ(image.width, 800) << r.out << r.err;
    // [1, 0.5, 0.2] is gamma-encoded: 0.5 and 0.2 decode with the power 2.2 and the sRGB
    // target encodes them again, 128 and 48.
    const Rgb colour{255, 128, 48};
    struct Shape {
        const char* kind;
        float x, y;  // centre, world units
        float inX, inY;  // a point inside, from the centre
        float outX, outY;  // a point outside, from the centre
    };
    const Shape shapes[] = {
        {"box", -3, -1.5f, 0.45f, 0.45f, 0.55f, 0.0f},
        {"circle", -1, -1.5f, 0.3f, 0.3f, 0.4f, 0.4f},  // the square's corner lies outside the disc
        {"panel", 1, -1.5f, -0.45f, 0.45f, 0.0f, -0.55f},
        {"polyline", 3, -1.5f, 0.45f, 0.2f, 0.0f, 0.3f},  // half a width of 0.5 is 0.25
        // The block hangs below its entity: about 0.36 wide and 0.7 tall at 60 pixels.
        {"text", -3, 1, 0.1f, 0.3f, 0.3f, 0.3f},
        {"sprite", -1, 1, 0.45f, -0.45f, -0.55f, 0.0f},
        {"particles", 1, 1, 0.4f, 0.4f, 0.7f, 0.0f},
        {"interface element", 3, 1, -0.45f, -0.45f, 0.0f, 0.55f},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.kind);
        const float centreY = std::string(s.kind) == "text" ? s.y + 0.3f : s.y;
        CaptureProbes::expectProbes(image,
                                    {{px(s.x), py(centreY), colour, "centre"},
                                     {px(s.x + s.inX), py(s.y + s.inY), colour, "inside"},
                                     {px(s.x + s.outX), py(s.y + s.outY), Black, "outside"},
                                     {px(s.x - s.outX), py(s.y - s.outY), Black, "outside, opposite"}},
                                    3);
    }
}

// A mixed scene (translucent boxes over each other, a circle, a text, a sprite with a
// texture over a panel without one, a polyline) captured as the renderer batches it, and again after every
// renderable got shader parameters, which draw each one alone: the two captures match
// within one level at every pixel.
TEST(WindowColours, BatchedAndUnbatchedCapturesMatch) {
    const auto r = runWindowed(
        {{"index.js", script(std::string(CaptureHelper) + ShowChild + R"(
        export default function () {
            on('ready', async () => {
                await W.window({ width: 800, height: 600, title: 'B' });
                const child = await showChild();
                await shoot('batched');
                const unbatched = heard('unbatched');
                await Board.post(child, 'unbatch', {});
                info('child says ' + (await unbatched).text);
                await shoot('unbatched');
                quit();
            });
        })")},
         {"white.png", WhitePng},
         {"child.js", std::string(ChildPrelude) + R"(
        const ids = [];
        const add = async (x, y, d) => { ids.push(await at(x, y, d)); };
        export default function () {
            on('unbatch', async () => {
                let text = 'ok';
                try {
                    for (const id of ids) {
                        await R.setShaderParams(await Entity.getRenderable(id, 0), {x: 0, y: 0, z: 0, w: 0},
                                                {x: 0, y: 0, z: 0, w: 0});
                    }
                    await steps(2);
                } catch (e) { text = 'failed: ' + e.message; }
                Board.postHost('unbatched', {text});
            });
            setTimeout(async () => {
                let text = 'ok';
                try {
                    await add(-2, -1, {type: 'box', aabb: square, colour: [1, 0, 0, 1]});
                    await add(-1.6, -0.8, {type: 'box', aabb: square, colour: [0, 0.5, 1, 0.5]});
                    await add(-1.2, -0.6, {type: 'box', aabb: square, colour: '#ffff0080', cornerRadius: 0.2});
                    await add(1, -1, {type: 'circle', aabb: square, colour: [0.2, 1, 0.4, 0.7]});
                    await add(1.3, -0.8, {type: 'box', aabb: square, colour: [1, 1, 1, 0.25], inset: 0.1});
                    await add(-2, 1.2, {type: 'text', string: 'Mixed 42', size: 36, colour: '#80ffc0'});
                    await add(0.5, 1, {type: 'sprite', texture: '/rom/white.png',
                        frames: [{size: {x: 0.8, y: 0.8}, origin: {x: 0.4, y: 0.4}, aabb: eight,
                                  colour: [0.5, 0.3, 1, 0.8]}]});
                    await add(0.8, 1.2, {type: 'panel', frames: [{size: {x: 0.6, y: 0.6}, aabb: unit, colour: [1, 0.6, 0, 0.6]}]});
                    await add(2.5, 1, {type: 'polyline', width: 0.1, colour: [0.9, 0.9, 0.2, 1],
                        points: [{x: -0.5, y: -0.5}, {x: 0.5, y: 0.5}, {x: 0.5, y: -0.5}]});
                    await steps(2);
                } catch (e) { text = 'failed: ' + e.message; }
                Board.postHost('shown', {text});
            }, 0);
        })"}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {"info child says ok"});
    const Image batched = capture(r, "batched"), unbatched = capture(r, "unbatched");
    ASSERT_EQ(batched.width, 800) << r.out << r.err;
    ASSERT_EQ(unbatched.width, 800) << r.out << r.err;
    int lit = 0, differing = 0, largest = 0;
    for (int y = 0; y < batched.height; ++y) {
        for (int x = 0; x < batched.width; ++x) {
            const Rgb a = batched.at(x, y), b = unbatched.at(x, y);
            int difference = 0;
            for (int i = 0; i < 3; ++i) difference = std::max(difference, std::abs(a[i] - b[i]));
            if (a != Black) ++lit;
            if (difference > 1) ++differing;
            largest = std::max(largest, difference);
        }
    }
    EXPECT_GT(lit, 30'000) << "the scene is drawn";
    EXPECT_EQ(differing, 0) << "pixels more than one level apart; the largest difference is " << largest;
}
