// What scripts ask to be drawn, checked in the window: the real program on the test's Xvfb
// with the software Vulkan driver and the validation layer, captures read back as PNG and
// probed inside and outside each shape's edges.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "support/CaptureProbes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using CaptureProbes::Rgb;
using WindowCapture::CaptureHelper;
using WindowCapture::Image;
using WindowCapture::capture;

namespace {

const Rgb Black{0, 0, 0};
const Rgb Red{255, 0, 0};

const auto px = CaptureProbes::worldPixelX;
const auto py = CaptureProbes::worldPixelY;

// PNG bytes of a width x height image whose pixel (x, y) is `colour(x, y)`.
template <typename Colour>
std::string pngOf(int width, int height, Colour colour) {
    std::vector<std::uint8_t> rgba;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb c = colour(x, y);
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                                     static_cast<std::uint8_t>(c[2]), 255});
        }
    TestSupport::TempDir dir;
    const std::filesystem::path file = std::filesystem::path(dir.path()) / "image.png";
    VulkanTest::writePng(file, width, height, rgba);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A child board attached to window 1 runs child.js; the host captures "scene" once the
// child posts "shown".
std::string sceneHost() {
    return script(std::string(CaptureHelper) + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'D' }));
                const child = await Board.create();
                await Board.attach(child, 1);
                const shown = heard('shown');
                await Board.start(child, { bootstrap: 'child.js' });
                info('child says ' + (await shown).text);
                await shoot('scene');
                quit();
            });
        })");
}

const char* ChildPrelude = R"(
    import * as Board from 'Velmoradin/Board';
    import * as Sim from 'Velmoradin/Simulation';
    import * as Entity from 'Velmoradin/Entity';
    const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const steps = async (n) => {
        const target = (await Sim.getClock()).physicsStep + n;
        while ((await Sim.getClock()).physicsStep < target) await pause(5);
    };
    const report = async (work) => {
        let text = 'ok';
        try { await work(); } catch (e) { text = 'failed: ' + e.message; }
        await steps(2);
        Board.postHost('shown', {text});
    };
)";

// Runs `child` (after the prelude) on a board attached to window 1, beside `files`, and gives
// the capture of what the window shows once the child reported.
Image childScene(const std::string& child, std::map<std::string, std::string> files) {
    files["index.js"] = sceneHost();
    files["child.js"] = std::string(ChildPrelude) + child;
    const auto r = runWindowed(files, validationOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info child says ok"});
    Image image = capture(r, "scene");
    EXPECT_EQ(image.width, 800) << r.out << r.err;
    return image;
}

}  // namespace

// A group with composite opacity fades its children as one picture, once: at 0.5 a red box
// over black shows the red of half its light, and a blue box over it hides it entirely; a
// group at 0.25 shows a quarter of its green.
TEST(WindowDrawing, CompositeOpacityFadesTheGroupOnce) {
    const auto r = runWindowed(
        {{"index.js", script(std::string(CaptureHelper) + R"(
        import * as UI from 'Orvek/UserInterface';
        const box = (colour, min, max) => ({
            contentAlign: 'fill', renderable: {type: 'box', colour}, item: {aabb: {min, max}}});
        const group = async (w, opacity, children) => {
            const id = await UI.createElement(w, {opacityMode: 'composite', renderable: {type: 'none'},
                                                  item: {aabb: {min: {x: 0, y: 0}, max: {x: 800, y: 600}}},
                                                  child: children});
            const fade = await UI.addAnimation(w, id, [{time: 0, opacity}, {time: 3600, opacity}]);
            await UI.startAnimation(w, id, fade);
            return id;
        };
        export default function () {
            on('ready', async () => {
                const w = await W.window({ width: 800, height: 600, title: 'C' });
                await W.setUiScaling(w, { mode: 'fixed' });
                const half = await group(w, 0.5, [box([1, 0, 0, 1], {x: 100, y: 100}, {x: 300, y: 250}),
                                                  box([0, 0, 1, 1], {x: 200, y: 100}, {x: 300, y: 250})]);
                const quarter = await group(w, 0.25, [box([0, 1, 0, 1], {x: 100, y: 350}, {x: 300, y: 500})]);
                info('attached ' + await UI.attachRoot(w, half) + ' ' + await UI.attachRoot(w, quarter));
                await shoot('scene');
                quit();
            });
        })")}},
        validationOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info attached true true"});
    const Image image = capture(r, "scene");
    ASSERT_EQ(image.width, 800) << r.out << r.err;
    const Rgb halfRed = CaptureProbes::blendOver(Red, Black, 0.5);
    const Rgb halfBlue = CaptureProbes::blendOver({0, 0, 255}, Black, 0.5);
    const Rgb quarterGreen = CaptureProbes::blendOver({0, 255, 0}, Black, 0.25);
    ASSERT_EQ(halfRed[0], 188) << "half the light of full red, encoded";
    CaptureProbes::expectProbes(image, {{104, 104, halfRed, "red box, inside its top-left corner"},
                                        {196, 246, halfRed, "red box, inside its bottom-left part"},
                                        {250, 175, halfBlue, "overlap: the blue box alone, faded"},
                                        {296, 246, halfBlue, "blue box, inside its bottom-right corner"},
                                        {96, 175, Black, "left of the group"},
                                        {250, 254, Black, "below the boxes"},
                                        {304, 175, Black, "right of the boxes"},
                                        {200, 425, quarterGreen, "the quarter-opacity group"},
                                        {104, 354, quarterGreen, "inside its top-left corner"},
                                        {200, 504, Black, "below it"}});
}

// Tiles of an atlas whose neighbours have other colours: every pixel of the map shows its
// own tile's colour, also at the cell edges where the atlas neighbours meet.
TEST(WindowDrawing, TileEdgesShowNoAtlasNeighbour) {
    // Three 8 x 8 tiles side by side: green, red, blue. The map uses the red one only.
    const std::string atlas = pngOf(24, 8, [](int x, int) -> Rgb {
        return x < 8 ? Rgb{0, 255, 0} : (x < 16 ? Red : Rgb{0, 0, 255});
    });
    const Image image = childScene(R"(
        export default function () {
            setTimeout(() => report(async () => {
                // Three cells of one unit from (-1.5, -0.5) to (1.5, 0.5).
                const id = await Sim.spawn({position: {x: -1.5, y: -0.5}});
                await Entity.createRenderable(id, {type: 'tiles', texture: '/rom/atlas.png', size: {x: 1, y: 1},
                    textureSize: {x: 8, y: 8}, mapSize: {x: 3, y: 1}, tileData: [2, 2, 2]});
            }), 0);
        })",
                                   {{"atlas.png", atlas}});
    ASSERT_EQ(image.width, 800);
    // Every pixel along the edges of the three cells (and a line through their middle).
    int wrong = 0;
    const auto check = [&](int x, int y, const Rgb& expected) {
        const Rgb seen = image.at(x, y);
        for (int i = 0; i < 3; ++i)
            if (std::abs(seen[i] - expected[i]) > 4) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << seen[0] << "," << seen[1] << "," << seen[2];
                return;
            }
    };
    for (int x = px(-1.5f); x < px(1.5f); ++x)
        for (const int y : {py(-0.5f), py(-0.5f) + 1, py(0.0f), py(0.5f) - 2, py(0.5f) - 1}) check(x, y, Red);
    for (int y = py(-0.5f); y < py(0.5f); ++y)
        for (const float edge : {-1.5f, -0.5f, 0.5f, 1.5f}) {
            if (edge > -1.5f) check(px(edge) - 1, y, Red);
            if (edge < 1.5f) check(px(edge), y, Red);
        }
    EXPECT_EQ(wrong, 0) << "pixels of the map showing another colour";
    CaptureProbes::expectProbes(image, {{px(-1.5f) - 3, py(0.0f), Black, "left of the map"},
                                        {px(1.5f) + 2, py(0.0f), Black, "right of the map"},
                                        {px(0.0f), py(-0.5f) - 3, Black, "above the map"},
                                        {px(0.0f), py(0.5f) + 2, Black, "below the map"}});
}

// A sprite frame's origin is the point of the picture that sits on the entity; a frame
// without one puts the picture's top-left corner there.
TEST(WindowDrawing, SpriteFramesSitOnTheirEntityAtTheirOrigin) {
    const std::string red = pngOf(8, 8, [](int, int) { return Red; });
    const Image image = childScene(R"(
        export default function () {
            setTimeout(() => report(async () => {
                const centred = await Sim.spawn({position: {x: -2, y: 0}});
                await Entity.createRenderable(centred, {type: 'sprite', texture: '/rom/red.png',
                    frames: [{size: {x: 1, y: 1}, origin: {x: 0.5, y: 0.5}, aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 8}}}]});
                const cornered = await Sim.spawn({position: {x: 1, y: -1}});
                await Entity.createRenderable(cornered, {type: 'sprite', texture: '/rom/red.png',
                    frames: [{size: {x: 2, y: 1}, aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 8}}}]});
            }), 0);
        })",
                                   {{"red.png", red}});
    ASSERT_EQ(image.width, 800);
    CaptureProbes::expectProbes(
        image, {// Centred on (-2, 0): from (-2.5, -0.5) to (-1.5, 0.5).
                {px(-2.5f) + 3, py(0.0f), Red, "centred sprite, inside its left edge"},
                {px(-1.5f) - 4, py(0.0f), Red, "inside its right edge"},
                {px(-2.0f), py(-0.5f) + 3, Red, "inside its top edge"},
                {px(-2.0f), py(0.5f) - 4, Red, "inside its bottom edge"},
                {px(-2.5f) - 4, py(0.0f), Black, "left of it"},
                {px(-1.5f) + 3, py(0.0f), Black, "right of it"},
                {px(-2.0f), py(-0.5f) - 4, Black, "above it"},
                {px(-2.0f), py(0.5f) + 3, Black, "below it"},
                // Top-left corner on (1, -1): from (1, -1) to (3, 0).
                {px(1.0f) + 3, py(-1.0f) + 3, Red, "cornered sprite, inside its top-left corner"},
                {px(3.0f) - 4, py(0.0f) - 4, Red, "inside its bottom-right corner"},
                {px(1.0f) - 4, py(-0.5f), Black, "left of it"},
                {px(2.0f), py(-1.0f) - 4, Black, "above it"},
                {px(2.0f), py(0.0f) + 3, Black, "below it"}});
}
