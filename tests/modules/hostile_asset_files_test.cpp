// Hostile texture and shader files from script, on the real program under the test's Xvfb
// with the software driver: a board's sprite with a cut-off run-length HDR or a 16-bit PPM,
// and cut or over-bound SPIR-V through a renderable's shader, the scene background and the
// post-processing chain. Each is refused with its reason while the window goes on drawing.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "support/WindowCapture.hpp"

using namespace WindowScript;
using WindowCapture::CaptureHelper;
using WindowCapture::Image;
using WindowCapture::capture;

namespace {

// Reads the file in one go by streaming its whole buffer. A file that cannot be opened reports
// nothing and gives an empty string, so a caller that edits the bytes has to check the size first.
std::string testShader(const std::string& name) {
    // Binary mode keeps SPIR-V words from being altered by newline translation.
    std::ifstream in(TestSupport::testShaderDir() + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Overwrites the fourth 32-bit word of the SPIR-V header, at bytes 12 to 15, which holds the id
// bound. The module is taken by value, so the caller's copy stays intact; it must be at least 16
// bytes long.
std::string withIdBound(std::string module, std::uint32_t bound) {
    std::memcpy(module.data() + 12, &bound, 4);
    return module;
}

// The first half of a module, in whole words.
std::string cutInHalf(const std::string& module) { return module.substr(0, module.size() / 8 * 4); }

}  // namespace

// The host board spoils the background and post-processing shaders, and a child board attached to
// window 1 then adds two refused sprites and one box. The host listens for 'shown' before it
// starts the child, so the message cannot arrive unheard.
TEST(HostileAssetFiles, RefusedTexturesAndShadersLeaveTheWindowDrawing) {
    const std::string red = testShader("background_red.frag.spv");
    // A SPIR-V header is five words, 20 bytes. Stopping here keeps withIdBound from writing into a
    // string too short for its offset.
    ASSERT_GT(red.size(), 20u) << "test shader missing";
    std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16 +X 64\n";
    // The explicit length 8 is needed because the third byte is zero and would end a plain C
    // string. After the marker and the width 0x0040 = 64, C0 09 is a run of 0xC0 - 128 = 64
    // values, a whole channel; 8A 01 gives the second channel only 10 of its 64.
    hdr += std::string("\x02\x02\x00\x40\xC0\x09\x8A\x01", 8);  // a scanline cut inside its second channel
    // The map's files are what the scripts load under /rom/. deep.ppm carries all six bytes its
    // single pixel needs, three channels of two bytes, so it is the 65535 maximum that gets it
    // refused, not its length.
    const auto r = runWindowed({
        {"index.js", script(std::string(CaptureHelper) + R"(
        const shader = (name) => '/rom/shaders/' + name;
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'H' }));
                await show('background', W.setSceneBackground(1,
                    { vert: shader('background_ndc.vert.spv'), frag: shader('bound.spv'), seed: 1 }));
                await show('postfx', W.setPostFx(1, { passes: [{ id: 'cut',
                    vert: shader('postfx_fullscreen.vert.spv'), frag: shader('half.spv') }] }));
                const child = await Board.create();
                await Board.attach(child, 1);
                const shown = heard('shown');
                await Board.start(child, { bootstrap: 'child.js' });
                await shown;
                await shoot('after');
                quit();
            });
        })")},
        {"child.js", R"(
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        import * as Entity from 'Velmoradin/Entity';
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const frame = [{size: {x: 1, y: 1}, origin: {x: 0.5, y: 0.5}, aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 8}}}];
        export default function () {
            setTimeout(async () => {
                await Entity.createRenderable(await Sim.spawn({position: {x: -2, y: 0}}),
                    {type: 'sprite', texture: '/rom/cut.hdr', frames: frame});
                await Entity.createRenderable(await Sim.spawn({position: {x: -1, y: 0}}),
                    {type: 'sprite', texture: '/rom/deep.ppm', frames: frame});
                await Entity.createRenderable(await Sim.spawn({position: {x: 2, y: 0}}),
                    {type: 'box', aabb: {min: {x: -0.5, y: -0.5}, max: {x: 0.5, y: 0.5}}, colour: '#0000ff',
                     shader: {vert: '/rom/shaders/background_ndc.vert.spv', frag: '/rom/shaders/half.spv'}});
                const target = (await Sim.getClock()).physicsStep + 3;
                while ((await Sim.getClock()).physicsStep < target) await pause(5);
                Board.postHost('shown', {});
            }, 0);
        })"},
        {"cut.hdr", hdr},
        {"deep.ppm", std::string("P6\n1 1\n65535\n") + std::string(6, '\x7f')},
        {"shaders/background_ndc.vert.spv", testShader("background_ndc.vert.spv")},
        {"shaders/postfx_fullscreen.vert.spv", testShader("postfx_fullscreen.vert.spv")},
        {"shaders/half.spv", cutInHalf(red)},
        {"shaders/bound.spv", withIdBound(red, 0xFFFFFFFFu)},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Both calls answer true although their fragment shaders are unusable; the refusal shows only
    // in the error output checked further down.
    expectRows(r, {"info window 1", "info background true", "info postfx true"});
    // Texture refusals are looked for as whole warning rows in the program's standard output.
    for (const char* row : {"warn [renderable] Failed to load /rom/cut.hdr: TexturePool: image format not supported: "
                            "/rom/cut.hdr",
                            "warn [renderable] Failed to load /rom/deep.ppm: TexturePool: image format not supported: "
                            "/rom/deep.ppm"})
        EXPECT_TRUE(TestSupport::hasRow(r.out, row)) << row << "\n" << r.out;
    // Shader refusals go to standard error and are matched as substrings. The post-processing line
    // stops after the pass name, so the reason that follows it is left open.
    for (const char* line : {"Scene background disabled for window=1 error=ShaderPool: invalid fragment shader "
                             "/rom/shaders/bound.spv: id bound "
                             "4294967295 is too large",
                             "[postfx] Invalid shader /rom/shaders/half.spv for pass cut: "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    // The name must match the one given to shoot() in the host script.
    const Image after = capture(r, "after");
    // An assertion, since sampling a pixel means nothing if no picture of the window's width came
    // back.
    ASSERT_EQ(after.width, 800) << r.out << r.err;
    // The box was spawned at x = 2 with colour #0000ff, so only the blue digit is set.
    EXPECT_EQ(after.at(2.0f), "001") << "the box drawn with the default pipeline";
}
