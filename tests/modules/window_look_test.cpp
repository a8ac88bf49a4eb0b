// A window's look from script: scene background, lighting and post-processing through
// "Velmoradin/Window", on the real program under the test's Xvfb with the software driver,
// captures read back as PNG; and the texts of refused options, without a display.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "modules/WindowScriptSupport.hpp"
#include "support/PngBytes.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using TestSupport::logRows;
using WindowCapture::capture;
using WindowCapture::Image;

namespace {

// Reads in binary mode so that the SPIR-V words arrive byte for byte. A path that cannot be opened
// gives an empty string, not an error, so a shader absent from the build directory shows up later,
// when the program tries to load an empty file.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The test shaders built beside the tests, mounted under /rom/shaders.
std::map<std::string, std::string> withShaders(std::map<std::string, std::string> files,
                                               const std::vector<std::string>& names) {
    // The keys are relative to the mounted directory: "background_red.frag.spv" is stored as
    // "shaders/background_red.frag.spv" and opened by scripts as
    // /rom/shaders/background_red.frag.spv. An entry already under the same key is replaced;
    // others, such as a test's own not_spirv.spv, are kept.
    for (const std::string& name : names)
        files["shaders/" + name] = fileBytes(TestSupport::testShaderDir() + "/" + name);
    return files;
}

// A script can load a shader only if it is mounted, so each built shader that a script in this
// file names through shader() has to be listed here. The helper adds ".spv" itself:
// shader('postfx_tint.frag') needs the entry postfx_tint.frag.spv.
const std::vector<std::string> LookShaders{"background_ndc.vert.spv", "background_red.frag.spv",
                                           "background_box.frag.spv",  "postfx_fullscreen.vert.spv",
                                           "postfx_invert.frag.spv",   "postfx_bloom.frag.spv",
                                           "postfx_tint.frag.spv"};

// tryCall tells a synchronous throw from a rejected promise: it does not await what f returns, so
// a call that hands back a promise logs "returned" even when that promise rejects later. In pass,
// extra is merged last, so its fields win over the id and the two shader paths.
const std::string CaptureHelper = std::string(ShootHelper) + R"(
    const tryCall = (label, f) => {
        try { f(); info(label + ' returned'); } catch (e) { info(label + ' throws ' + e.message); }
    };
    const shader = (name) => '/rom/shaders/' + name + '.spv';
    const pass = (id, frag, extra) =>
        Object.assign({ id, vert: shader('postfx_fullscreen.vert'), frag: shader(frag) }, extra || {});
)";

using Rgb = std::array<int, 3>;

::testing::AssertionResult near(const Rgb& actual, const Rgb& expected) {
    // Each channel may be off by up to 3, which leaves room for rounding in the renderer: 252
    // matches an expected 255, 251 does not. The first channel outside the range ends the check,
    // and the message gives all three so that the whole colour can be read.
    for (int i = 0; i < 3; ++i)
        if (std::abs(actual[i] - expected[i]) > 3)
            return ::testing::AssertionFailure()
                   << "got " << actual[0] << "," << actual[1] << "," << actual[2] << " expected " << expected[0] << ","
                   << expected[1] << "," << expected[2];
    return ::testing::AssertionSuccess();
}

}  // namespace

// A background whose shader is not SPIR-V is disabled with one line and draws nothing, a
// new one draws again; a red background fills the frame; a one-pass chain that inverts colours shows cyan;
// switching the chain off shows red again; a pass whose shader file is not SPIR-V is
// skipped with its line and the chain's other passes still run.
TEST(WindowLook, BackgroundFillsTheFrameAndAnInvertingChainInvertsIt) {
    // The captures build on each other, because the window keeps its background and chain between
    // calls: the red background set once is what "inverted", "plain" and "skipped" all start from.
    // Reordering the steps changes the expected colours. The text file under a .spv name stands
    // for a shader that exists but cannot be used.
    const auto r = runWindowed(withShaders(
        {{"index.js", script(CaptureHelper + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 320, height: 240, title: 'L' }));
                await show('not spirv', W.setSceneBackground(1,
                    { vert: shader('background_ndc.vert'), frag: shader('not_spirv'), seed: 7 }));
                await shoot('disabled');
                await show('background', W.setSceneBackground(1,
                    { vert: shader('background_ndc.vert'), frag: shader('background_red.frag'), seed: 7 }));
                await shoot('red');
                await show('invert', W.setPostFx(1, { passes: [pass('inv', 'postfx_invert.frag')] }));
                await shoot('inverted');
                await show('off', W.setPostFxEnabled(1, false));
                await shoot('plain');
                await show('chain', W.setPostFx(1, { passes: [
                    pass('bad', 'not_spirv'), pass('inv', 'postfx_invert.frag'), pass('gone', 'missing')] }));
                await shoot('skipped');
                await show('clear', W.clearSceneBackground(1));
                await show('clear again', W.clearSceneBackground(1));
                quit();
            });
        })")},
         {"shaders/not_spirv.spv", "#version 450\nvoid main() {}\n"}},
        LookShaders),
        validationOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    // A background with an unusable shader still resolves true: the promise reports that the
    // window took the setting, and the shader failure appears only in the log. Clearing a
    // background that is already gone resolves true as well.
    expectRows(r, {"info window 1", "info not spirv true", "info background true", "info invert true", "info off true", "info chain true",
                   "info clear true", "info clear again true"});
    EXPECT_TRUE(near(capture(r, "disabled").at(160, 120), {0, 0, 0})) << "no background: the clear colour";
    // Exactly one line is expected, so a message repeated for each drawn frame would fail here
    // even though the picture is right.
    EXPECT_EQ(occurrences(r.err, "Scene background disabled for window=1 error=ShaderPool: shader file is not SPIR-V"),
              1u)
        << r.err;
    const Image red = capture(r, "red");
    // Stops the test with the program's output when the capture does not have the expected size,
    // since the pixel checks below would then say nothing useful.
    ASSERT_EQ(red.width, 320) << r.out << r.err;
    // Two opposite corners and the centre: 319 and 239 are the last column and row of a 320 by 240
    // frame, so a background that falls short of an edge is noticed.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {160, 120}, {319, 239}})
        EXPECT_TRUE(near(red.at(x, y), {255, 0, 0})) << "background at " << x << "," << y;
    // Inverting red takes each channel from 255: (255, 0, 0) becomes (0, 255, 255). The second
    // point lies near a corner, three pixels in from the edges, to show that the pass covers the
    // whole frame.
    EXPECT_TRUE(near(capture(r, "inverted").at(160, 120), {0, 255, 255}));
    EXPECT_TRUE(near(capture(r, "inverted").at(3, 236), {0, 255, 255}));
    // Switching the chain off leaves the background in place, so red comes back without being set
    // again.
    EXPECT_TRUE(near(capture(r, "plain").at(160, 120), {255, 0, 0}));
    // Cyan proves two things: the valid pass between the two broken ones ran, and a chain set
    // after setPostFxEnabled(1, false) draws again without being enabled by hand. Red would mean
    // that the broken passes took the whole chain down.
    EXPECT_TRUE(near(capture(r, "skipped").at(160, 120), {0, 255, 255}));
    // The two broken passes fail at different stages. The file of "bad" is read but gives no
    // shader module, while the file of "gone" cannot be loaded at all, so each has its own message
    // naming its pass.
    EXPECT_NE(r.err.find("[postfx] Failed to create shader modules for pass bad"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[postfx] Cannot load frag shader: /rom/shaders/missing.spv for pass gone"), std::string::npos)
        << r.err;
}

// Bloom brightens the neighbourhood of a bright box and leaves far pixels dark; a
// parameter set while the chain runs reaches the pass (a tint that turns the frame blue).
TEST(WindowLook, BloomBrightensTheNeighbourhoodOfABrightBox) {
    // The bloom parameters are given in both accepted forms, threshold with a bare value and
    // intensity with a type. The tint chain starts at (1, 1, 1), which changes nothing, so the
    // later blue and green can come only from the parameter calls made while that chain is
    // running.
    const auto r = runWindowed(withShaders({{"index.js", script(CaptureHelper + R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 320, height: 240, title: 'L' }));
                await show('background', W.setSceneBackground(1,
                    { vert: shader('background_ndc.vert'), frag: shader('background_box.frag'), seed: 0 }));
                await shoot('box');
                await show('bloom', W.setPostFx(1, { passes: [pass('bloom', 'postfx_bloom.frag', {
                    bloomPyramid: true,
                    params: { threshold: { value: 0.5 }, intensity: { type: 'float', value: 1 } } })] }));
                await shoot('bloomed');
                await show('tint', W.setPostFx(1, { passes: [pass('tint', 'postfx_tint.frag',
                    { params: { tint: { type: 'vec3', value: [1, 1, 1] } } })] }));
                await shoot('white');
                await show('param', W.setPostFxParam(1, 'tint', 'tint', { type: 'vec3', value: [0, 0, 1] }));
                await shoot('blue');
                await show('patch', W.patchPostFxParams(1, 'tint', { tint: { type: 'vec3', value: [0, 1, 0] } }));
                await shoot('green');
                await show('unknown pass', W.setPostFxParam(1, 'none', 'tint', { value: 1 }));
                await show('pass off', W.setPostFxPassEnabled(1, 'tint', false));
                await shoot('untinted');
                quit();
            });
        })")}},
                                           LookShaders),
                               validationOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectValidationSilent(r);
    // Setting a parameter on a pass id that the chain does not hold resolves true too, so the
    // result cannot be used to find out whether a pass exists. The tint captures afterwards show
    // that the real pass was left alone.
    expectRows(r, {"info background true", "info bloom true", "info tint true", "info param true", "info patch true",
                   "info unknown pass true", "info pass off true"});
    const Image box = capture(r, "box");
    const Image bloomed = capture(r, "bloomed");
    ASSERT_EQ(bloomed.width, 320) << r.out << r.err;
    // The box spans 140..179 x 100..139; 8 pixels beside it is black without bloom.
    EXPECT_TRUE(near(box.at(160, 120), {255, 255, 255}));
    // The baseline for the next check: the same pixel has to be black before bloom, or its
    // brightness afterwards would prove nothing.
    EXPECT_TRUE(near(box.at(188, 120), {0, 0, 0}));
    // Green stands for all channels here, since the light spreading from a white box is expected
    // to be grey. The limits of 40 beside the box and 10 in the corner leave a wide gap and do not
    // pin the exact falloff.
    EXPECT_GT(bloomed.at(188, 120)[1], 40) << "bloom spreads light beside the box";
    EXPECT_GT(bloomed.at(160, 92)[1], 40) << "above it too";
    EXPECT_LT(bloomed.at(5, 5)[1], 10) << "far corners stay dark";
    EXPECT_TRUE(near(capture(r, "white").at(160, 120), {255, 255, 255}));
    EXPECT_TRUE(near(capture(r, "blue").at(160, 120), {0, 0, 255}));
    // The patch replaces the whole vector. Had [0, 1, 0] been mixed into the earlier [0, 0, 1],
    // the box would be cyan and not green.
    EXPECT_TRUE(near(capture(r, "green").at(160, 120), {0, 255, 0}));
    // With its only pass switched off the chain passes the scene through, so the box is white
    // again although the tint parameter is still green.
    EXPECT_TRUE(near(capture(r, "untinted").at(160, 120), {255, 255, 255}));
}

// Refused options throw before any promise with their texts; the options that are taken
// resolve, and every export on a missing window rejects.
TEST(WindowLook, RefusedOptionsThrowTheirTextsAndMissingWindowsReject) {
    // Running headless means that no window can exist, which separates the two kinds of failure.
    // Options that are refused throw before a window is looked up, while accepted ones get as far
    // as the lookup and reject with "Window not found". That rejection is therefore the proof that
    // the options were taken.
    const auto r = runProgram({{"index.js", script(CaptureHelper + R"(
        export default function () {
            on('ready', async () => {
                const bg = (extra) => Object.assign({ vert: 'v', frag: 'f', seed: 1 }, extra);
                tryCall('no vert', () => W.setSceneBackground(1, bg({ vert: '', seed: -1 })));
                tryCall('no frag', () => W.setSceneBackground(1, { vert: 'v', frag: '' }));
                for (const seed of [4294967296, -1, NaN, undefined])
                    tryCall('seed ' + seed, () => W.setSceneBackground(1, bg({ seed })));
                tryCall('semantic', () => W.setSceneBackground(1, bg({ textureSemantic: 'Colour' })));
                const white = { r: 255, g: 255, b: 255 };
                const lit = (extra) => Object.assign({ ambient: { colour: white, intensity: 1 } }, extra);
                for (const cap of [17, 2.5, '4', null, true])
                    tryCall('cap ' + JSON.stringify(cap), () => W.setSceneLighting(1, lit({ maxPointLights: cap })));
                tryCall('colour range', () => W.setSceneLighting(1, { ambient: { colour: { r: 255.5, g: 0, b: 0 }, intensity: 1 } }));
                tryCall('colour text', () => W.setSceneLighting(1, { ambient: { colour: { r: 'x', g: 0, b: 0 }, intensity: 1 } }));
                tryCall('no intensity', () => W.setSceneLighting(1, { ambient: { colour: white } }));
                const sun = (direction, intensity) => lit({ directional: { direction, colour: white, intensity } });
                tryCall('zero direction', () => W.setSceneLighting(1, sun({ x: 0, y: 0, z: 0.00005 }, 1)));
                tryCall('infinite direction', () => W.setSceneLighting(1, sun({ x: Infinity, y: 0, z: 0 }, 1)));
                tryCall('negative sun', () => W.setSceneLighting(1, sun({ x: 3, y: 4, z: 0 }, -1)));
                tryCall('long chain', () => W.setPostFx(1, { passes: new Array(65).fill({}) }));
                const sparse = []; sparse.length = 2 ** 31;
                tryCall('huge chain', () => W.setPostFx(1, { passes: sparse }));
                tryCall('number pass', () => W.setPostFx(1, { passes: [{ id: 'a' }, 3] }));
                tryCall('window chain', () => W.window({ width: 10, height: 10, postFx: { passes: ['x'] } }).catch(
                    (e) => info('window chain rejects ' + e.message)));
                await show('background', W.setSceneBackground(1, bg({ seed: 4294967295, textureSemantic: 'data' })));
                await show('clear background', W.clearSceneBackground(1));
                await show('lighting', W.setSceneLighting(1, sun({ x: 3, y: 4, z: 0 }, 0)));
                await show('clear lighting', W.clearSceneLighting(1));
                await show('chain', W.setPostFx(1, 5));
                await show('enabled', W.setPostFxEnabled(1, true));
                await show('pass', W.setPostFxPassEnabled(1, 'a', true));
                await show('param', W.setPostFxParam(1, 'a', 'b', { type: 'int', value: 2 ** 40 }));
                await show('patch', W.patchPostFxParams(1, 'a', 7));
                quit();
            });
        })")}},
                              {"--headless"}, {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The limit is checked from both sides: 4294967296, one above the largest 32-bit value, is
    // refused, while 4294967295 is accepted further down and reaches the window lookup.
    const std::string seedRule = "Scene background seed must be an unsigned 32-bit number";
    // 17 is one past the top of the range and 2.5 is not whole. The text '4', null and true are
    // refused as well, so values are not converted to numbers first.
    const std::string capRule = "Scene maxPointLights must be an integer from 0 to 16";
    // Some rows fix the order of checks. "no vert" also carries seed -1, yet gets the path text,
    // so paths are checked before the seed. A direction of length 0.00005 counts as zero. The
    // sparse array of length 2 ** 31 is reported as 2147483648, so the length does not turn
    // negative and is refused without walking the elements. Pass numbers in the texts start at 0.
    // "window chain" has two rows because W.window returns a promise and rejects it, where
    // setPostFx throws.
    expectRows(r, {
        "info no vert throws Scene background requires vert and frag shader paths",
        "info no frag throws Scene background requires vert and frag shader paths",
        "info seed 4294967296 throws " + seedRule,
        "info seed -1 throws " + seedRule,
        "info seed NaN throws " + seedRule,
        "info seed undefined throws " + seedRule,
        "info semantic throws Scene background textureSemantic must be 'colour', 'color', or 'data'",
        "info cap 17 throws " + capRule,
        "info cap 2.5 throws " + capRule,
        "info cap \"4\" throws " + capRule,
        "info cap null throws " + capRule,
        "info cap true throws " + capRule,
        "info colour range throws Scene light colour components must be between 0 and 255",
        "info colour text throws Scene light colour components must be finite",
        "info no intensity throws Scene ambient intensity must not be negative",
        "info zero direction throws Scene directional light direction must be a finite non-zero vector",
        "info infinite direction throws Scene directional light direction must be a finite non-zero vector",
        "info negative sun throws Scene directional light intensity must not be negative",
        "info long chain throws Post-processing chain may hold at most 64 passes, got 65",
        "info huge chain throws Post-processing chain may hold at most 64 passes, got 2147483648",
        "info number pass throws Post-processing pass 1 must be an object",
        "info window chain returned",
        "info window chain rejects Post-processing pass 0 must be an object",
        "info background rejects Window not found",
        "info clear background rejects Window not found",
        "info lighting rejects Window not found",
        "info clear lighting rejects Window not found",
        "info chain rejects Window not found",
        "info enabled rejects Window not found",
        "info pass rejects Window not found",
        "info param rejects Window not found",
        "info patch rejects Window not found",
    });
}

// A board's point light brightens the lit box near it and not the one beyond its reach;
// the window's ambient light lights both, and clearing the lighting puts full white back.
// The game brings no lighting shaders: the ones built beside the program draw.
TEST(WindowLook, PointLightBrightensALitBoxNearIt) {
    // The work starts from a timer so that the bootstrap can return first. Each entity is given
    // two physics steps before its activation sequence is read, because the overlay calls need
    // that number along with the id. The light sits on the left box at x = -1 with radius 0.8 and
    // so reaches x = -0.2, short of the right box, which begins at 0.5. "lit" is posted last, when
    // all three overlays exist.
    const char* child = R"(
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const steps = async (n) => {
            const target = (await Sim.getClock()).physicsStep + n;
            while ((await Sim.getClock()).physicsStep < target) await pause(5);
        };
        export default function () {
            setTimeout(async () => {
                const me = Board.current();
                const box = { type: 'box', aabb: { min: { x: -0.5, y: -0.5 }, max: { x: 0.5, y: 0.5 } },
                              colour: '#ffffff', receivesLight: true };
                const spawn = async (x) => {
                    const id = await Sim.spawn({ position: { x, y: 0 } });
                    await steps(2);
                    return [id, (await Board.entityPresentation(me, id)).activationSequence];
                };
                const [left, leftSeq] = await spawn(-1);
                const [right, rightSeq] = await spawn(1);
                await Board.createEntityOverlay(me, left, leftSeq, box);
                await Board.createEntityOverlay(me, right, rightSeq, box);
                await Board.createEntityOverlay(me, left, leftSeq, { type: 'pointLight', radius: 0.8, intensity: 3 });
                Board.postHost('lit', {});
            }, 0);
        }
    )";
    // The listener for "lit" is registered before the board starts, so the message cannot arrive
    // unheard. The board is attached only after that message, which means that the first capture
    // already has both boxes and the light.
    std::map<std::string, std::string> files{
        {"index.js", script(CaptureHelper + R"(
        const heard = (name) => new Promise((resolve) => on(name, resolve));
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 400, height: 200, title: 'P' }));
                const white = { r: 255, g: 255, b: 255 };
                await show('lighting', W.setSceneLighting(1, { ambient: { colour: white, intensity: 0.1 } }));
                const ready = heard('lit'), board = await Board.create();
                await Board.start(board, { bootstrap: 'child.js' });
                await ready;
                await show('attach', Board.attach(board, 1));
                await shoot('dim');
                await show('clear', W.clearSceneLighting(1));
                await shoot('full');
                quit();
            });
        })")},
        {"child.js", child}};
    const auto r = runWindowed(files, validationOptions());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // No line from the lighting code may appear at all: a failure to load its shaders would be
    // logged, and this run mounts none of its own.
    EXPECT_EQ(r.err.find("[lighting]"), std::string::npos) << r.err;
    expectValidationSilent(r);
    expectRows(r, {"info window 1", "info lighting true", "info attach true", "info clear true"});
    const Image dim = capture(r, "dim");
    const Image full = capture(r, "full");
    ASSERT_EQ(dim.width, 400) << r.out << r.err;
    // 100 pixels a world unit, camera at the origin: the boxes are centred at x = 100 and 300.
    const int nearLight = dim.at(100, 100)[0];
    // The boxes and lights are white, so the red channel alone gives the brightness.
    const int beyondReach = dim.at(300, 100)[0];
    EXPECT_GT(nearLight, beyondReach + 60) << "the light brightens the box it reaches";
    // The range from 20 to 140 excludes both an unlit box and one at full brightness without
    // fixing the colour encoding: 0.1 of 255 is about 25 when stored linearly and about 89 when
    // stored as sRGB.
    EXPECT_GT(beyondReach, 20) << "ambient light at 0.1 still shows the far box";
    EXPECT_LT(beyondReach, 140);
    // Each box is 100 pixels wide and high, so they cover x 50 to 150 and 250 to 350, with y from
    // 50 to 150. The point (200, 20) lies outside both.
    EXPECT_LT(dim.at(200, 20)[0], 5) << "no box: the clear colour";
    // The right box is used because the point light cannot reach it, so its brightness can come
    // only from the ambient light that returns when the lighting is cleared.
    EXPECT_GT(full.at(300, 100)[0], 240) << "default lighting: white ambient at full intensity";
}
