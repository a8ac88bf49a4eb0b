// Entity renderables on screen: the real program on the test's Xvfb with the software
// Vulkan driver, a child board attached to window 1, captures read back as PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "modules/WindowScriptSupport.hpp"
#include "support/CaptureProbes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using WindowCapture::CaptureHelper;
using WindowCapture::Image;
using WindowCapture::capture;
using CaptureProbes::Rgb;
using CaptureProbes::expectProbes;

namespace {

const auto px = CaptureProbes::worldPixelX;
const auto py = CaptureProbes::worldPixelY;

// An 8 x 8 opaque red PNG.
const std::string RedPng("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x08\x00\x00\x00"
                         "\x08\x08\x06\x00\x00\x00\xc4\x0f\xbe\x8b\x00\x00\x00\x12\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
                         "\xc0\xf0\x1f\x1f\x66\x18\x19\x0a\x00\xc2\xd7\x7f\x81\x2f\x71\xe0\x01\x00\x00\x00\x00\x49\x45"
                         "\x4e\x44\xae\x42\x60\x82",
                         75);

const char* ChildPrelude = R"(
    import * as Board from 'Velmoradin/Board';
    import * as Sim from 'Velmoradin/Simulation';
    import * as Entity from 'Velmoradin/Entity';
    import { on } from 'Orvek/Event';
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const steps = async (n) => {
        const target = (await Sim.getClock()).physicsStep + n;
        while ((await Sim.getClock()).physicsStep < target) await pause(5);
    };
    const unitBox = (colour) => ({type: 'box', aabb: {min: {x: -0.5, y: -0.5}, max: {x: 0.5, y: 0.5}}, colour});
)";

// A host that opens an 800 x 600 window, starts "child.js" on a board attached to it,
// shoots `label` once the child posts "shown", and quits.
std::string shootChildScene(const std::string& label) {
    return script(std::string(CaptureHelper) + R"(
        export default function () {
            on('ready', async () => {
                await W.window({ width: 800, height: 600, title: 'T' });
                const child = await Board.create();
                await Board.attach(child, 1);
                const shown = heard('shown');
                await Board.start(child, { bootstrap: 'child.js' });
                await shown;
                await shoot(')" + label + R"(');
                quit();
            });
        })");
}

}  // namespace

// A sprite given to an entity from script shows at the entity's place; an animation's
// colour replaces the box's own between two captures, and a short animation's end
// callback is called once the window has played it through.
TEST(WindowEntityRenderables, SpriteAtItsEntityAndAnimatedColour) {
    const auto r = runWindowed({
        {"index.js", script(std::string(CaptureHelper) + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'R' }));
                const child = await Board.create();
                await show('attach', Board.attach(child, 1));
                const shown = heard('shown');
                await Board.start(child, { bootstrap: 'child.js' });
                await shown;
                await shoot('first');
                const animated = heard('animated'), ended = heard('ended');
                await Board.post(child, 'animate', {});
                await animated;
                await shoot('second');
                await ended;
                info('end callback called');
                quit();
            });
        })")},
        {"red.png", RedPng},
        {"child.js", std::string(ChildPrelude) + R"(
        export default function () {
            let boxId = 0, shortId = 0;
            on('animate', async () => {
                const green = [{time: 0, colour: '#00ff00'}, {time: 3600, colour: '#00ff00'}];
                const index = await Entity.addAnimation(boxId, 0, green);
                await Entity.startAnimation(boxId, 0, index);
                const quick = await Entity.addAnimation(shortId, 0, [{time: 0, scale: {x: 1, y: 1}}, {time: 0.05, scale: {x: 1, y: 1}}]);
                await Entity.onAnimationEnd(shortId, 0, quick, (time) => Board.postHost('ended', {time}));
                await Entity.startAnimation(shortId, 0, quick);
                Board.postHost('animated', {});
            });
            setTimeout(async () => {
                const spriteId = await Sim.spawn({position: {x: -2, y: 0}});
                await Entity.createRenderable(spriteId, {type: 'sprite', texture: '/rom/red.png',
                    frames: [{size: {x: 1, y: 1}, origin: {x: 0.5, y: 0.5}, aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 8}}}]});
                boxId = await Sim.spawn({position: {x: 2, y: 0}});
                await Entity.createRenderable(boxId, unitBox('#0000ff'));
                shortId = await Sim.spawn({position: {x: 0, y: 3}});
                await Entity.createRenderable(shortId, unitBox('#ffffff'));
                await steps(2);
                Board.postHost('shown', {});
            }, 0);
        })"},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {"info end callback called"});
    const Image first = capture(r, "first"), second = capture(r, "second");
    ASSERT_EQ(first.width, 800) << r.out << r.err;
    ASSERT_EQ(second.width, 800) << r.out << r.err;
    // Probes inside and outside each edge of the sprite and the boxes (world units; 100 pixels
    // a unit about the window's centre), in the expected colour within a tolerance.
    const Rgb red{255, 0, 0}, blue{0, 0, 255}, green{0, 255, 0}, white{255, 255, 255}, black{0, 0, 0};
    // The sprite, 1 x 1 about its entity at (-2, 0), in both captures.
    for (const Image* image : {&first, &second}) {
        SCOPED_TRACE(image == &first ? "first capture" : "second capture");
        expectProbes(*image, {{px(-2.0f), py(0.0f), red, "sprite centre"},
                              {px(-2.4f), py(0.0f), red, "inside the sprite's left edge"},
                              {px(-2.6f), py(0.0f), black, "outside the sprite's left edge"},
                              {px(-1.6f), py(0.0f), red, "inside the sprite's right edge"},
                              {px(-1.4f), py(0.0f), black, "outside the sprite's right edge"},
                              {px(-2.0f), py(-0.4f), red, "inside the sprite's top edge"},
                              {px(-2.0f), py(-0.6f), black, "outside the sprite's top edge"},
                              {px(-2.0f), py(0.4f), red, "inside the sprite's bottom edge"},
                              {px(-2.0f), py(0.6f), black, "outside the sprite's bottom edge"}},
                     8);
    }
    expectProbes(first, {{px(2.0f), py(0.0f), blue, "box centre in its own colour"},
                         {px(1.6f), py(0.0f), blue, "inside the box's left edge"},
                         {px(1.4f), py(0.0f), black, "outside the box's left edge"},
                         {px(2.4f), py(0.0f), blue, "inside the box's right edge"},
                         {px(2.6f), py(0.0f), black, "outside the box's right edge"},
                         {px(2.0f), py(-0.4f), blue, "inside the box's top edge"},
                         {px(2.0f), py(-0.6f), black, "outside the box's top edge"},
                         {px(2.0f), py(0.4f), blue, "inside the box's bottom edge"},
                         {px(2.0f), py(0.6f), black, "outside the box's bottom edge"},
                         {px(0.0f), py(0.0f), black, "nothing between sprite and box"},
                         {px(0.0f), py(2.6f), white, "inside the white box's top edge"},
                         {px(0.0f), py(2.4f), black, "outside the white box's top edge"}},
                 8);
    expectProbes(second, {{px(2.0f), py(0.0f), green, "box in the animation's colour"},
                          {px(1.6f), py(0.0f), green, "inside the animated box's left edge"},
                          {px(1.4f), py(0.0f), black, "outside the animated box's left edge"},
                          {px(2.0f), py(0.4f), green, "inside the animated box's bottom edge"},
                          {px(2.0f), py(0.6f), black, "outside the animated box's bottom edge"}},
                 8);
}

// A board whose looping animation keeps calling its end callback is stopped and destroyed
// while the window goes on drawing: the callbacks reach nothing and the program ends cleanly.
TEST(WindowEntityRenderables, BoardStoppedWhileAnAnimationEndCallbackRuns) {
    const auto r = runWindowed({
        {"index.js", script(std::string(CaptureHelper) + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'S' }));
                const child = await Board.create();
                await Board.attach(child, 1);
                const ticks = heard('tick');
                await Board.start(child, { bootstrap: 'child.js' });
                await ticks;
                await show('stop', Board.stop(child));
                await shoot('after stop');
                await show('destroy', Board.destroy(child));
                await shoot('after destroy');
                quit();
            });
        })")},
        {"child.js", std::string(ChildPrelude) + R"(
        export default function () {
            setTimeout(async () => {
                const id = await Sim.spawn({position: {x: 0, y: 0}});
                await Entity.createRenderable(id, unitBox('#ffffff'));
                const loop = [{time: 0, scale: {x: 1, y: 1}}, {time: 0.02, scale: {x: 1.2, y: 1.2}, looping: true}];
                const index = await Entity.addAnimation(id, 0, loop);
                await Entity.onAnimationEnd(id, 0, index, () => Board.postHost('tick', {}));
                await Entity.startAnimation(id, 0, index);
            }, 0);
        })"},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {"info stop true", "info destroy true"});
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
}

// Texts that name no font are drawn with the default one; `justify` takes both spellings
// of "centre": such a text is centred on its entity, a left-justified one starts there.
TEST(WindowEntityRenderables, TextsWithoutAFontDrawAndBothCentreSpellingsCentre) {
    const auto r = runWindowed({
        {"index.js", shootChildScene("texts")},
        {"child.js", std::string(ChildPrelude) + R"(
        export default function () {
            setTimeout(async () => {
                const words = ['centre', 'center', 'left'];
                for (let i = 0; i < words.length; ++i) {
                    const id = await Sim.spawn({position: {x: -3 + 3 * i, y: 0}});
                    await Entity.createRenderable(id, {type: 'text', string: 'MMMM', size: 30, colour: '#ffffff',
                        justify: words[i]});
                }
                await steps(2);
                Board.postHost('shown', {});
            }, 0);
        })"},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Image shot = capture(r, "texts");
    ASSERT_EQ(shot.width, 800) << r.out << r.err;
    // Per text (entities at x = 100, 400 and 700 pixels; 30-pixel glyphs): the span of its
    // white pixels.
    struct Span {
        int lit = 0, minX = 1 << 20, maxX = -1;
        double centre() const { return (minX + maxX) / 2.0; }
    };
    const auto span = [&shot](int entityX) {
        Span s;
        for (int y = 150; y < 450; ++y) {
            for (int x = std::max(0, entityX - 140); x < std::min(shot.width, entityX + 140); ++x) {
                const auto c = shot.at(x, y);
                if (c[0] < 150 || c[1] < 150 || c[2] < 150) continue;
                ++s.lit;
                s.minX = std::min(s.minX, x), s.maxX = std::max(s.maxX, x);
            }
        }
        return s;
    };
    const Span centre = span(100), center = span(400), left = span(700);
    for (const auto& [what, s] : {std::pair{"centre", centre}, std::pair{"center", center}, std::pair{"left", left}}) {
        EXPECT_GT(s.lit, 100) << what << ": drawn with the default font";
    }
    EXPECT_NEAR(centre.centre(), 100, 8) << "'centre' centres the text on its entity";
    EXPECT_NEAR(center.centre(), 400, 8) << "'center' centres it too";
    EXPECT_NEAR(left.minX, 700, 8) << "'left' starts it at its entity";
    EXPECT_GT(left.centre(), 720) << "'left' does not centre";
}

// A text's size is a character size in pixels at the default camera (100 pixels a world
// unit): a full block of size 40 is about 31 x 47 pixels with crisp edges, and the
// description's `scale` multiplies that. Taken in world units, the same size once drew a
// blurred slab over the whole window.
TEST(WindowEntityRenderables, TextSizeIsInPixelsAtTheDefaultCamera) {
    const auto r = runWindowed({
        {"index.js", shootChildScene("sizes")},
        {"child.js", std::string(ChildPrelude) + R"(
        export default function () {
            setTimeout(async () => {
                const plain = await Sim.spawn({position: {x: -2, y: 0}});
                await Entity.createRenderable(plain, {type: 'text', string: '\u2588', size: 40, colour: '#ffffff',
                                                      justify: 'centre'});
                const doubled = await Sim.spawn({position: {x: 2, y: 0}});
                await Entity.createRenderable(doubled, {type: 'text', string: '\u2588', size: 40, colour: '#ffffff',
                                                        justify: 'centre', scale: {x: 2, y: 2}});
                await steps(2);
                Board.postHost('shown', {});
            }, 0);
        })"},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const Image shot = capture(r, "sizes");
    ASSERT_EQ(shot.width, 800) << r.out << r.err;
    const auto lit = [&shot](int x, int y) { return shot.at(x, y)[0] > 127; };
    // The lit run through (x, y) along a row (dx 1) or a column (dy 1), and the pixels on
    // its row or column that are neither black nor white (the edges' blur).
    struct Run {
        int length = 0, blurred = 0;
    };
    const auto run = [&](int x, int y, int dx, int dy) {
        Run out;
        const int limit = dx != 0 ? shot.width : shot.height;
        for (int i = 0; i < limit; ++i) {
            const int v = shot.at(dx != 0 ? i : x, dy != 0 ? i : y)[0];
            if (v > 127) ++out.length;
            if (v > 40 && v < 215) ++out.blurred;
        }
        return out;
    };
    // The block hangs below its entity (the top of its ink at the entity's y).
    const int plainX = px(-2.0f), doubledX = px(2.0f), y = py(0.0f);
    ASSERT_TRUE(lit(plainX, y + 20)) << "the plain block is drawn below its entity";
    ASSERT_TRUE(lit(doubledX, y + 40)) << "the doubled block is drawn below its entity";
    // The row at y + 20 crosses both blocks; each column crosses one.
    const Run row = run(0, y + 20, 1, 0), plainHeight = run(plainX, 0, 0, 1), doubledHeight = run(doubledX, 0, 0, 1);
    int plainWidth = 0, doubledWidth = 0;
    for (int x = plainX - 100; x <= plainX + 100; ++x) plainWidth += lit(x, y + 20) ? 1 : 0;
    for (int x = doubledX - 100; x <= doubledX + 100; ++x) doubledWidth += lit(x, y + 40) ? 1 : 0;
    EXPECT_GE(plainWidth, 26);
    EXPECT_LE(plainWidth, 36) << "40 pixels make a block about 31 wide";
    EXPECT_GE(plainHeight.length, 38);
    EXPECT_LE(plainHeight.length, 56) << "40 pixels make a block about 47 tall";
    EXPECT_NEAR(doubledWidth, 2 * plainWidth, 4) << "scale 2 doubles it";
    EXPECT_NEAR(doubledHeight.length, 2 * plainHeight.length, 4);
    EXPECT_LE(plainHeight.blurred, 4) << "crisp edges: the glyph is rasterised at its size";
    EXPECT_LE(row.blurred, 8) << "the two blocks' four edges on the row, crisp";
    CaptureProbes::expectProbes(shot, {{plainX + 40, y + 20, {0, 0, 0}, "right of the plain block"},
                                       {plainX, y - 20, {0, 0, 0}, "above the plain block"},
                                       {plainX, y + 80, {0, 0, 0}, "below the plain block"},
                                       {doubledX + 70, y + 40, {0, 0, 0}, "right of the doubled block"}},
                                2);
}
