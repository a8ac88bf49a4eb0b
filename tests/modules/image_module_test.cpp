// "Velmoradin/Image" end to end: gradients drawn into real windows (the test's Xvfb and the
// software Vulkan driver), their PNG bytes decoded back here, and the refusals.
#include <gtest/gtest.h>

#include "modules/WindowScriptSupport.hpp"
#include "support/PngBytes.hpp"

using namespace WindowScript;
using TestSupport::logRows;

namespace {

// Script text put in front of each test body. tryCall records errors thrown by the call itself, as
// opposed to rejected promises, and logs 'returned' if nothing was thrown, so a refusal that
// disappears changes the row. bytes logs whether the value is a Uint8Array and then its contents
// separated by commas, the form loggedBytes searches for.
const char* ImagePrelude =
    "import * as I from 'Velmoradin/Image';\n"
    "globalThis.tryCall = (label, f) => { try { f(); info(label + ' returned'); } "
    "catch (e) { info(label + ' throws ' + e.name + ' ' + e.message); } };\n"
    "globalThis.bytes = (label, a) => info(label + ' ' + (a instanceof Uint8Array) + ' ' + Array.from(a).join(','));\n";

// The prelude goes first and script() wraps the whole, so a body can use I, tryCall and bytes
// without importing or defining them.
std::string imageScript(const std::string& body) { return script(std::string(ImagePrelude) + body); }

// The 'true' in the prefix is the instanceof result logged by bytes(), so a row for a value of
// another type does not match.
std::vector<unsigned char> loggedBytes(const std::vector<std::string>& rows, const std::string& label) {
    return TestSupport::loggedBytes(rows, "info " + label + " true ");
}

using TestSupport::decodePng;

// JavaScript source for an options object, pasted into the scripts wherever a plain valid gradient
// is needed. Each paste creates a new object, so the child script can change dst on its own
// without affecting other calls. The dst 'sky' becomes the key '/ram/sky'.
const char* BlackToWhite =
    "{ type: 'linear', width: 2, height: 1, dst: 'sky', linear: { from: { x: 0, y: 0 }, to: { x: 1, y: 0 } },"
    " stops: [{ at: 0, colour: [0, 0, 0, 1] }, { at: 1, colour: [1, 1, 1, 1] }] }";

}  // namespace

// One window serves all the cases, and their order matters: '/ram/sky' is encoded before it is
// destroyed, then destroyed and encoded again to see the refusals. Bad arguments throw from the
// call and are caught by tryCall, while failures that depend on the window, the device or the
// stored images reject the promise and are logged by show.
TEST(ImageModule, GradientEncodesDestroysAndRefusesUnderXvfb) {
    // The 'default name' case mixes spellings on purpose: offset and color work like at and
    // colour, a fifth colour component is accepted, and so is a stop position of 2. In 'flat' the
    // two end points coincide, so the gradient has no direction. Window 9 was never opened.
    const auto r = runWindowed({{"index.js", imageScript(std::string(R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 320, height: 200, title: 'I' }));
                await show('gradient', I.gradient(1, )") + BlackToWhite + R"());
                bytes('png', await I.encode(1, { src: '/ram/sky' }));
                await show('encode without prefix', I.encode(1, { src: 'sky' }));
                await show('default name', I.gradient(1, { type: 'radial', size: { x: 8, y: 4 },
                    stops: [{ offset: 0, color: [1, 0, 0, 0.5, 9] }, { at: 2, colour: [1, 0, 0, 0.5] }] }));
                bytes('translucent', await I.encode(1, { src: '/ram/gradient' }));
                await show('flat', I.gradient(1, { type: 'linear', width: 4, height: 4,
                    linear: { from: { x: 0.5, y: 0.5 }, to: { x: 0.5, y: 0.5 } },
                    stops: [{ at: 0, colour: [0, 0, 0, 1] }, { at: 1, colour: [1, 1, 1, 1] }] }));
                await show('unload store name', I.unload(1, '/ram/sky'));
                await show('unload empty', I.unload(1, ''));
                await show('unload unknown', I.unload(1, 'nothing.png'));
                await show('destroy other prefix', I.destroy(1, '/rom/a.png'));
                await show('destroy', I.destroy(1, 'sky'));
                await show('destroy again', I.destroy(1, 'sky'));
                await show('encode destroyed', I.encode(1, { src: '/ram/sky' }));
                await show('gradient missing window', I.gradient(9, )" + BlackToWhite + R"());
                await show('destroy missing window', I.destroy(9, '/rom/a.png'));
                await show('encode missing window', I.encode(9, { src: '/ram/gradient' }));
                await show('too wide for the device', I.gradient(1, { type: 'linear', width: 100000, height: 1,
                    stops: [{ at: 0, colour: [0, 0, 0, 1] }, { at: 1, colour: [1, 1, 1, 1] }] }));
                const stops = [{ at: 0, colour: [0, 0, 0, 1] }, { at: 1, colour: [1, 1, 1, 1] }];
                tryCall('huge', () => I.gradient(1, { type: 'linear', width: 2000000000, height: 2000000000, stops }));
                tryCall('type', () => I.gradient(1, { type: 'Linear', width: 2, height: 2, stops }));
                tryCall('not an object', () => I.gradient(1, 5));
                tryCall('size', () => I.gradient(1, { type: 'linear', width: -5, stops }));
                tryCall('size x only', () => I.gradient(1, { type: 'linear', width: 10, size: { x: 8 }, stops }));
                tryCall('no stops', () => I.gradient(1, { type: 'linear', width: 2, height: 2 }));
                tryCall('stops not array', () => I.gradient(1, { type: 'linear', width: 2, height: 2, stops: 3 }));
                tryCall('one stop', () => I.gradient(1, { type: 'linear', width: 2, height: 2, stops: [stops[0]] }));
                tryCall('number stop', () => I.gradient(1, { type: 'linear', width: 2, height: 2, stops: [1, 2] }));
                tryCall('negative at', () => I.gradient(1, { type: 'linear', width: 2, height: 2,
                    stops: [{ at: -0.1, colour: [0, 0, 0, 1] }, stops[1]] }));
                tryCall('NaN at', () => I.gradient(1, { type: 'linear', width: 2, height: 2,
                    stops: [{ at: NaN, colour: [0, 0, 0, 1] }, stops[1]] }));
                tryCall('short colour', () => I.gradient(1, { type: 'linear', width: 2, height: 2,
                    stops: [{ at: 0, colour: [0, 0, 0] }, stops[1]] }));
                tryCall('encode no src', () => I.encode(1, { format: 'jpg' }));
                tryCall('encode format', () => I.encode(1, { src: '/ram/sky', format: 'PNG' }));
                tryCall('encode undefined', () => I.encode(1, undefined));
                tryCall('one argument', () => I.destroy(1));
                quit();
            });
        })")}});
    // A zero status is expected, which the script reaches through quit(). Both outputs are
    // attached because a script error could show up in either.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Several rows fix the order of checks. A width of 100000 with height 1 is under the pixel
    // limit of 67108864, four bytes each making 256 MiB, so it gets as far as the device's side
    // limit and rejects; the 2000000000 square fails the pixel limit at once and throws.
    // Destroying '/rom/a.png' gives false on window 1 but rejects on window 9, so the window is
    // checked before the prefix. Encoding without src but with format 'jpg' complains about the
    // source first.
    expectRows(r, {
        "info window 1",
        "info gradient \"/ram/sky\"",
        "info encode without prefix rejects Source image is unavailable in RAM",
        "info default name \"/ram/gradient\"",
        "info flat \"\"",
        "info unload store name false",
        "info unload empty false",
        "info unload unknown false",
        "info destroy other prefix false",
        "info destroy true",
        "info destroy again false",
        "info encode destroyed rejects Source image is unavailable in RAM",
        "info gradient missing window rejects Invalid window",
        "info destroy missing window rejects Invalid window",
        "info encode missing window rejects Invalid window",
        "info too wide for the device rejects Gradient size 100000x1 exceeds the device's largest image side of 16384",
        "info huge throws RangeError Gradient size 2000000000x2000000000 exceeds the limit of 67108864 pixels (256 MiB)",
        "info type throws RangeError Invalid gradient type (expected 'linear' or 'radial')",
        "info not an object throws RangeError Invalid gradient type (expected 'linear' or 'radial')",
        "info size throws RangeError Invalid gradient size",
        "info size x only throws RangeError Invalid gradient size",
        "info no stops throws RangeError Missing gradient stops",
        "info stops not array throws RangeError Gradient stops must be an array",
        "info one stop throws RangeError Gradient requires at least two stops",
        "info number stop throws RangeError Gradient stop must be an object",
        "info negative at throws RangeError Gradient stop missing 'at' (or 'offset')",
        "info NaN at throws RangeError Gradient stop missing 'at' (or 'offset')",
        "info short colour throws RangeError Gradient stop colour must be [r,g,b,a]",
        "info encode no src throws RangeError Missing source image key",
        "info encode format throws RangeError Unsupported image format",
        "info encode undefined throws RangeError Missing source image key",
        "info one argument throws TypeError Expected at least 2 arguments but received 1 for destroy of \"Velmoradin/Image\"",
    });
    const auto rows = logRows(r.out);
    // The label must equal the one passed to bytes() in the script.
    const auto png = loggedBytes(rows, "png");
    // Ends the test on a short or absent result, because the next check copies the first eight
    // bytes.
    ASSERT_GE(png.size(), 8u) << r.out;
    // The eight bytes are the signature that opens a PNG stream.
    EXPECT_EQ(std::vector<unsigned char>(png.begin(), png.begin() + 8),
              (std::vector<unsigned char>{137, 80, 78, 71, 13, 10, 26, 10}));
    // Filled in by decodePng, and reused for the second image below, so the checks on one image
    // must come before the next decode.
    int width = 0, height = 0;
    // The gradient runs across two pixels and is sampled at their centres, 0.25 and 0.75. That
    // gives 0.25 * 255 = 63.75, stored as 64, and 0.75 * 255 = 191.25, stored as 191, with full
    // alpha.
    EXPECT_EQ(decodePng(png, width, height), (std::vector<int>{64, 64, 64, 255, 191, 191, 191, 255}));
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    // Half-transparent red, stored premultiplied once; 8 × 4 from "size".
    const auto translucent = decodePng(loggedBytes(rows, "translucent"), width, height);
    // These now describe the translucent image: its size came from size {x: 8, y: 4} instead of
    // width and height.
    EXPECT_EQ(width, 8);
    EXPECT_EQ(height, 4);
    // 8 * 4 pixels of four channels make 128 values. The assertion guards the copy of the first
    // pixel that follows.
    ASSERT_EQ(translucent.size(), 8u * 4u * 4u);
    // Both stops have the same colour, so the first pixel stands for the image. Alpha 0.5 * 255 =
    // 127.5 is stored as 128 and red is scaled by alpha once to the same value; scaling it twice
    // would give about 64.
    EXPECT_EQ(std::vector<int>(translucent.begin(), translucent.begin() + 4), (std::vector<int>{128, 0, 0, 128}));
}

// A board other than the host draws into its own window: the work runs on the process
// thread, not on the board's engine thread; and it may not touch the host's window.
TEST(ImageModule, BoardsDrawOnTheProcessThreadIntoTheirOwnWindows) {
    // The host opens window 1 and starts the child, which is Board 2. The child is refused on
    // window 1, opens window 2 and draws '/ram/child' through it, then posts 'childDone'. Only
    // then does the host encode that image through its own window and quit. The 'childDone'
    // handler is registered before the child exists, so the message has a listener when it comes.
    const auto r = runWindowed({
        {"index.js", imageScript(R"(
            export default function () {
                on('childDone', async () => {
                    bytes('host reads child image', await I.encode(1, { src: '/ram/child' }));
                    quit();
                });
                on('ready', async () => {
                    await show('host window', W.window({ width: 200, height: 100, title: 'H' }));
                    const child = await Board.create();
                    await Board.start(child, { bootstrap: 'child.js' });
                });
            })")},
        {"child.js", imageScript(std::string(R"(
            // The work runs after the bootstrap returns: opening a window on a loaded machine
            // must not count against the bootstrap's time limit.
            export default function () { setTimeout(draw, 0); }
            async function draw() {
                await show('child on host window', I.gradient(1, )") + BlackToWhite + R"());
                await show('child window', W.window({ width: 120, height: 80, title: 'C' }));
                const options = )" + BlackToWhite + R"(;
                options.dst = 'child';
                await show('child gradient', I.gradient(2, options));
                const png = await I.encode(2, { src: '/ram/child' });
                info('child png ' + png.length);
                await show('child unload on host window', I.unload(1, 'x.png'));
                Board.postHost('childDone', 0);
            })")},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The child was started without being attached, which is why window 1 is closed to it. The
    // refusal is the same for drawing and for unloading, and it comes as a rejection, not as
    // false. Window numbers run on across boards, so the child's first window is 2.
    expectRows(r, {
        "info host window 1",
        "info child on host window rejects Board 2 may not act on window 1: it neither opened it nor is attached to it",
        "info child window 2",
        "info child gradient \"/ram/child\"",
        "info child unload on host window rejects Board 2 may not act on window 1: it neither opened it nor is attached "
        "to it",
    });
    int width = 0, height = 0;
    // The same pixels as in the single-board test, read by the host through window 1 although the
    // child drew them through window 2: images are found by key, whichever board or window made
    // them.
    EXPECT_EQ(decodePng(loggedBytes(logRows(r.out), "host reads child image"), width, height),
              (std::vector<int>{64, 64, 64, 255, 191, 191, 191, 255}));
}

// No window is opened, so window 1 is invalid for each of the four calls. Destroying or unloading
// an unknown name answers false when the window exists; here the window check comes first and
// rejects.
TEST(ImageModule, HeadlessEveryExportRejectsInvalidWindow) {
    // Started with runProgram and the headless flag. The 'ready' event still has to arrive, since
    // the calls and quit() are inside its handler.
    const auto r = runProgram({{"index.js", imageScript(std::string(R"(
        export default function () {
            on('ready', async () => {
                await show('gradient', I.gradient(1, )") + BlackToWhite + R"());
                await show('destroy', I.destroy(1, 'sky'));
                await show('unload', I.unload(1, 'a.png'));
                await show('encode', I.encode(1, { src: '/ram/sky' }));
                quit();
            });
        })")}},
                              {"--headless"}, {});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // encode names an image that was never drawn, yet the reason given is the window and not the
    // source image.
    expectRows(r, {
        "info gradient rejects Invalid window",
        "info destroy rejects Invalid window",
        "info unload rejects Invalid window",
        "info encode rejects Invalid window",
    });
}
