// Keyboard, text and close requests from real X input (XTEST through xdotool, a window
// manager for the close button) to the host script's events.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "modules/WindowScriptSupport.hpp"
#include "support/Process.hpp"

using namespace WindowScript;

TEST(WindowInput, KeysTextAndTheCloseButtonReachTheHostScript) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    WindowManager manager;
    ProcessOptions options;
    bool sent = false;
    std::size_t closeTries = 0;
    options.onOutput = [&sent, &closeTries](int, const std::string& out) {
        if (!sent) {
            if (out.find("opened 1") == std::string::npos) return false;
            // Shift+A, then B after the listener threw, then the window manager's close.
            sent = xdotoolOnWindow("Keys", "key shift+a key b key alt+F4");
            closeTries = 1;
            return !sent;
        }
        if (out.find("info closed") != std::string::npos) return true;
        // A window manager that has not bound Alt+F4 yet passes the F4 on to the window,
        // which shows as its key code 88: that press closed nothing, so press again.
        std::size_t passedOn = 0;
        for (std::size_t at = out.find("\"key\":88"); at != std::string::npos; at = out.find("\"key\":88", at + 1)) {
            ++passedOn;
        }
        if (passedOn >= closeTries && closeTries < 50) {
            ++closeTries;
            return std::system("xdotool key alt+F4") != 0;
        }
        return false;
    };
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            let thrown = false;
            on('keyDown', e => {
                info('keyDown ' + JSON.stringify(e));
                if (e.key === 0 && !thrown) { thrown = true; throw new Error('listener fails on A'); }
            });
            on('keyUp', e => { if (e.key === 1) info('keyUp B'); });
            on('textInput', e => info('textInput ' + JSON.stringify(e)));
            on('closed', e => {
                info('closed ' + JSON.stringify(e));
                setTimeout(quit, 300);
            });
            on('ready', async () => info('opened ' + await W.window({ width: 200, height: 100, title: 'Keys' })));
        })")}},
                               options);
    EXPECT_TRUE(sent);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {
        "info keyDown {\"id\":1,\"key\":0,\"alt\":false,\"control\":false,\"shift\":true,\"code\":0}",
        "info textInput {\"id\":1,\"text\":\"A\"}",
        "info keyDown {\"id\":1,\"key\":1,\"alt\":false,\"control\":false,\"shift\":false,\"code\":1}",
        "info textInput {\"id\":1,\"text\":\"b\"}",
        "info keyUp B",
    });
    EXPECT_NE((r.out + r.err).find("listener fails on A"), std::string::npos) << r.out << r.err;
    const auto rows = logRows(r.out);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info closed {\"windowId\":1}"), 1) << r.out;
}

// Resizing the window from outside (XTEST's window-size request) raises "resized" with the
// new size in pixels.
TEST(WindowInput, AResizeFromOutsideRaisesResizedWithTheNewSize) {
    ProcessOptions options;
    options.onOutput = [](int, const std::string& out) {
        if (out.find("opened 1") == std::string::npos) return false;
        EXPECT_EQ(std::system("xdotool search --sync --name '^R$' windowsize --sync %1 500 400"), 0);
        return true;
    };
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('resized', async e => {
                info('resized ' + JSON.stringify(e));
                await show('size', W.getSize(e.windowId));
                quit();
            });
            on('ready', async () => info('opened ' + await W.window({ width: 320, height: 200, title: 'R', resizable: true })));
        })")}},
                               options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    expectRows(r, {"info resized {\"windowId\":1,\"width\":500,\"height\":400}", "info size {\"width\":500,\"height\":400}"});
}

// SIGTERM with two windows open ends the program the way Ctrl-C does: "closed" once (the
// console's, naming no window), then an orderly stop.
TEST(WindowInput, TerminateWithTwoWindowsRaisesClosedOnceAndEnds) {
    ProcessOptions options;
    options.keepStdinOpen = true;
    options.onOutput = [](int pid, const std::string& out) {
        if (out.find("opened 1 2") == std::string::npos) return false;
        kill(pid, SIGTERM);
        return true;
    };
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('closed', e => info('closed ' + JSON.stringify(e ?? null)));
            on('ready', async () => {
                const first = await W.window({ width: 200, height: 100, title: 'T1' });
                const second = await W.window({ width: 200, height: 100, title: 'T2' });
                info('opened ' + first + ' ' + second);
            });
        })")}},
                               options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    const auto rows = logRows(r.out);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("info closed", 0) == 0; }),
              1)
        << r.out;
}
