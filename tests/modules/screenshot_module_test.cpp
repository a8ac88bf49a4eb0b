// "Velmoradin/Screenshot" end to end: captures of a real window on the test's Xvfb with
// the software Vulkan driver, read back through the image module's PNG encoding.
#include <gtest/gtest.h>

#include "modules/WindowScriptSupport.hpp"
#include "support/PngBytes.hpp"

using namespace WindowScript;
using TestSupport::logRows;

// Bad ids and missing arguments throw from capture itself, so tryCall needs no await, while a
// missing or closed window comes back as a rejection and goes through show. The number 5 is
// accepted as an id and becomes the name '5', and a second capture under 'shot1' succeeds again.
// The window is closed last, since the good captures above need window 1 open.
TEST(ScreenshotModule, CapturesAWindowIntoTheImageStoreAndRefusesBadRequests) {
    const auto r = runWindowed({{"index.js", script(R"(
        import * as S from 'Velmoradin/Screenshot';
        import * as I from 'Velmoradin/Image';
        const tryCall = (label, f) => {
            try { f(); info(label + ' returned'); } catch (e) { info(label + ' throws ' + e.name + ' ' + e.message); }
        };
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'S' }));
                await show('shot1', S.capture(1, { id: 'shot1' }));
                const png = await I.encode(1, { src: '/ram/screenshot/shot1' });
                info('png ' + Array.from(png).join(','));
                // Two captures asked in the same frame finish in the order asked.
                const order = [];
                await Promise.all([S.capture(1, { id: 'a' }).then(() => order.push('a')),
                                   S.capture(1, { id: 'b', mipmaps: 1 }).then(() => order.push('b'))]);
                info('order ' + order.join(','));
                await show('number id', S.capture(1, { id: 5 }));
                await show('again', S.capture(1, { id: 'shot1' }));
                await show('missing window', S.capture(9, { id: 'x' }));
                tryCall('no id', () => S.capture(1, {}));
                tryCall('empty id', () => S.capture(1, { id: '' }));
                tryCall('no options', () => S.capture(1, undefined));
                tryCall('one argument', () => S.capture(1));
                tryCall('slash', () => S.capture(1, { id: 'a/b' }));
                tryCall('dots', () => S.capture(1, { id: '..' }));
                tryCall('nul', () => S.capture(1, { id: 'a\0b' }));
                await W.close();
                await show('closed window', S.capture(1, { id: 'late' }));
                quit();
            });
        })")}});
    // EXPECT lets the row comparison below still run after a bad exit, which shows how far the
    // script got before quit().
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // One text serves three ids: 'a/b', '..' and 'a\0b'. The raw string hands the backslash and
    // the zero to the script as they are, and JavaScript turns them into the NUL.
    const char* NameRefusal = "Invalid screenshot id: it may not contain '/', '..' or NUL";
    expectRows(r, {
        "info window 1",
        "info shot1 {\"texture\":\"/ram/screenshot/shot1\",\"width\":800,\"height\":600}",
        "info order a,b",
        "info number id {\"texture\":\"/ram/screenshot/5\",\"width\":800,\"height\":600}",
        "info again {\"texture\":\"/ram/screenshot/shot1\",\"width\":800,\"height\":600}",
        "info missing window rejects Invalid or closed window",
        "info no id throws RangeError Missing screenshot id",
        "info empty id throws RangeError Missing screenshot id",
        "info no options throws RangeError Missing screenshot id",
        "info one argument throws TypeError Expected at least 2 arguments but received 1 for capture of \"Velmoradin/Screenshot\"",
        std::string("info slash throws RangeError ") + NameRefusal,
        std::string("info dots throws RangeError ") + NameRefusal,
        std::string("info nul throws RangeError ") + NameRefusal,
        "info closed window rejects Invalid or closed window",
    });
    // The window shows nothing but its clear colour, opaque black.
    int width = 0, height = 0;
    // The PNG reached the log as decimal numbers joined by commas; loggedBytes picks that row by
    // its prefix, and decodePng fills in width and height.
    const auto pixels = TestSupport::decodePng(TestSupport::loggedBytes(logRows(r.out), "info png "), width, height);
    // An empty result has to stop the test here, or the loop below would run zero times and leave
    // wrong at 0.
    ASSERT_FALSE(pixels.empty()) << r.out;
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    // Bad pixels are counted, so a wrong image of 480,000 pixels gives one failure with a number
    // in it.
    int wrong = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Four bytes make a pixel, alpha last: the first pixel is at 0 to 3, the next at 4 to 7.
        if (pixels[i] != 0 || pixels[i + 1] != 0 || pixels[i + 2] != 0 || pixels[i + 3] != 255) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}
