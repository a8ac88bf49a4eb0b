// "Velmoradin/Window" end to end: the real program opens real windows on the test's own
// Xvfb with the software Vulkan driver, and without a display or headless it refuses.
#include <gtest/gtest.h>

#include <signal.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "compositor/StartupError.hpp"
#include "compositor/WindowIds.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "modules/WindowScriptSupport.hpp"
#include "support/Process.hpp"

using namespace WindowScript;
using TestSupport::hasRow;
using TestSupport::logRows;
using TestSupport::ProcessOptions;
using TestSupport::ProcessResult;


// One long script in which each step depends on the state left by the ones before: window ids
// count up from 1, board 1 is the host's own, and the scaling set on window 1 stays until it is
// replaced. A step added or moved in the middle changes the rows expected after it.
TEST(WindowModule, OpensWindowsReadsSizesScalesAndClosesUnderXvfb) {
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                await show('first', W.window({ width: 800, height: 600, title: 'A' }));
                await show('second', W.window({ width: 800, height: 600, title: 'A' }));
                await show('size', W.getSize(1));
                await show('ui', W.getUiSize(1));
                await show('fixed', W.setUiScaling(1, { referenceWidth: 400, referenceHeight: 300, mode: 'fixed' }));
                await show('ui fixed', W.getUiSize(1));
                await show('matchWidth', W.setUiScaling(1, { referenceWidth: 400, mode: 'matchWidth' }));
                await show('ui matchWidth', W.getUiSize(1));
                await show('ui other window', W.getUiSize(2));
                await show('scale missing', W.setUiScaling(99, {}));
                await show('set clipboard', W.setClipboardText('héllo'));
                await show('clipboard', W.getClipboardText());
                await show('display modes', W.getDisplayModes(1));
                await show('attach missing window', W.attach(7, 1));
                await show('attach missing board', W.attach(1, 42));
                await show('attach offset missing board', W.attachOffset(1, 42, { x: 1, y: 2 }));
                await show('attach', W.attach(1, 1));
                await show('attach offset', W.attachOffset(2, 1, { x: 10, y: -5 }));
                await show('attached to', Board.getWindow(1));
                await show('detach', W.detach(2));
                await show('detach again', W.detach(2));
                await show('attach again', W.attach(1, 1));
                await show('close', W.close());
                await show('attached after close', Board.getWindow(1));
                await show('detachBoard after close', W.detachBoard(1));
                await show('size after close', W.getSize(1));
                await show('ui after close', W.getUiSize(2));
                await show('third', W.window({ width: 320, height: 200, title: 'C' }));
                quit();
            });
        })")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The default canvas for 800 by 600 comes from 800 / 1920 = 0.4167, which is less than 600 /
    // 1080 = 0.5556: 800 / 0.4167 = 1920 and 600 / 0.4167 = 1440. Mode "fixed" gives the window's
    // own pixels whatever the reference, and "matchWidth" scales by 800 / 400 = 2, giving 400 by
    // 300. Window 2 keeps the default throughout. Attaching board 1 to window 2 moves it away from
    // window 1, so getWindow reports 2. Scaling a window that does not exist resolves false, where
    // most other calls reject.
    expectRows(r, {
        "info first 1",
        "info second 2",
        "info size {\"width\":800,\"height\":600}",
        // Expand against 1920 by 1080: the smaller ratio, 600 / 1080.
        "info ui {\"width\":1920,\"height\":1440}",
        "info fixed true",
        "info ui fixed {\"width\":800,\"height\":600}",
        "info matchWidth true",
        "info ui matchWidth {\"width\":400,\"height\":300}",
        "info ui other window {\"width\":1920,\"height\":1440}",
        "info scale missing false",
        "info set clipboard true",
        "info clipboard \"héllo\"",
        "info display modes [{\"width\":1024,\"height\":768,\"refreshRate\":0,\"desktop\":true,\"fullscreen\":true}]",
        "info attach missing window rejects Window not found",
        "info attach missing board rejects Failed to attach board to window",
        "info attach offset missing board rejects Failed to attach board to window with offset",
        "info attach true",
        "info attach offset true",
        "info attached to 2",
        "info detach true",
        "info detach again rejects No board attachments found for window",
        "info attach again true",
        "info close undefined",
        // Closing a window drops its attachments.
        "info attached after close null",
        "info detachBoard after close rejects Board has no window attachment",
        "info size after close rejects Window not found",
        "info ui after close rejects Window UI not found",
        // Ids of closed windows are never handed out again.
        "info third 3",
    });
}

// Sizes and reference sizes that are not finite, negative or absurd are refused before
// SDL or Vulkan see them, and a refused size uses up no window id.
TEST(WindowModule, RefusesBadSizesAndScalingWithClearErrors) {
    // The refused sizes come first so that the id of the first good window shows whether they used
    // any up. The scaling calls then all act on that window 1, and the ones that are refused must
    // leave its scaling as it was for the getUiSize calls that follow.
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                const sizes = [[Infinity, 600], [800, NaN], [-1, 600], [0, 0], [1e38, 600], [800, 20000]];
                for (const [width, height] of sizes) await show('size ' + width + 'x' + height, W.window({ width, height, title: 'X' }));
                await show('empty options', W.window({}));
                await show('good', W.window({ width: 64, height: 48, title: 'G' }));
                for (const referenceWidth of [-5, Infinity, 1e9]) await show('reference ' + referenceWidth, W.setUiScaling(1, { referenceWidth }));
                await show('reference height', W.setUiScaling(1, { referenceHeight: -Infinity }));
                await show('reference zero is the default', W.setUiScaling(1, { referenceWidth: 0 }));
                await show('ui', W.getUiSize(1));
                // NaN is no value either: the default, not a canvas of NaN.
                await show('reference NaN is the default', W.setUiScaling(1, { referenceWidth: NaN, mode: 'matchWidth' }));
                await show('ui NaN', W.getUiSize(1));
                try { W.window(); } catch (e) { info('no options: ' + e.name + ': ' + e.message); }
                await show('selector', W.window({ width: 64, height: 48, deviceSelector: () => '0' }));
                quit();
            });
        })")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The text shared by all the sizes that are finite but out of range; each row adds the width
    // and height that were refused.
    const std::string range = "Window size must be between 1 and 16384 pixels on each side, got ";
    // Whether a number is finite is checked before its range, so Infinity and NaN get a text
    // naming the side. 1e38 is finite and is reported as 2147483647, the largest 32-bit integer,
    // and not as a wrapped value. Absent sides count as 0. After seven refusals the good window
    // still gets id 1. On 64 by 48 the default reference gives a scale of 64 / 1920 = 1/30, hence
    // 1920 by 1440. A call without arguments throws at once, which is why the script catches it
    // and does not pass it to show.
    expectRows(r, {
        "info size Infinityx600 rejects Window width must be a finite number, got Infinity",
        "info size 800xNaN rejects Window height must be a finite number, got NaN",
        "info size -1x600 rejects " + range + "-1 by 600",
        "info size 0x0 rejects " + range + "0 by 0",
        "info size 1e+38x600 rejects " + range + "2147483647 by 600",
        "info size 800x20000 rejects " + range + "800 by 20000",
        "info empty options rejects " + range + "0 by 0",
        "info good 1",
        "info reference -5 rejects UI scaling referenceWidth must be a finite number from 0 to 65536, got -5",
        "info reference Infinity rejects UI scaling referenceWidth must be a finite number from 0 to 65536, got Infinity",
        "info reference 1000000000 rejects UI scaling referenceWidth must be a finite number from 0 to 65536, got "
        "1000000000",
        "info reference height rejects UI scaling referenceHeight must be a finite number from 0 to 65536, got -Infinity",
        "info reference zero is the default true",
        // Expand against the default 1920 by 1080 on a 64 by 48 window.
        "info ui {\"width\":1920,\"height\":1440}",
        "info reference NaN is the default true",
        "info ui NaN {\"width\":1920,\"height\":1440}",
        "info no options: TypeError: Expected at least 1 arguments but received 0 for window of \"Velmoradin/Window\"",
        "info selector rejects deviceSelector returned an unknown device candidate id",
    });
}

// The host acts on every window; another board only on windows it opened or is attached
// to, only on itself when attaching or detaching (through "Velmoradin/Window" and
// "Velmoradin/Board" alike), and on the clipboard only while it has a window.
TEST(WindowModule, BoardsActOnlyOnTheirOwnWindows) {
    // Board 1 is the host and the child is board 2; window 1 belongs to the host and window 2 to
    // the child. The host registers "childDone" before it starts the child, and the child posts it
    // as its last act, so the host's own checks run only when the child has finished. Its second
    // window, 3, is left open on purpose for the host's close to deal with.
    const auto r = runWindowed({
        {"index.js", script(R"(
            export default function () {
                on('childDone', async () => {
                    await show('host window survives the child', W.getSize(1));
                    await show('host sees 2', W.getSize(2));
                    await show('host close', W.close());
                    await show('after host close', W.getSize(2));
                    quit();
                });
                on('ready', async () => {
                    await show('host window', W.window({ width: 200, height: 100, title: 'H' }));
                    const child = await Board.create();
                    await Board.start(child, { bootstrap: 'child.js' });
                });
            })")},
        {"child.js", script(R"(
            // The work runs after the bootstrap returns: window start-up under a loaded
            // machine must not count against the bootstrap's time limit.
            export default function () { run(); }
            async function run() {
                const me = Board.current();
                await show('child clipboard without window', W.getClipboardText());
                await show('child size of host window', W.getSize(1));
                await show('child state of host window', W.getState(1));
                await show('child display of host window', W.setDisplay(1, { width: 800, height: 600 }));
                await show('child attach self to host window', W.attach(1, me));
                await show('child board-attach self to host window', Board.attach(me, 1));
                await show('child own window', W.window({ width: 120, height: 80, title: 'C' }));
                await show('child size of own window', W.getSize(2));
                await show('child attach host to own window', W.attach(2, 1));
                await show('child attach self', W.attach(2, me));
                await show('child detach host', W.detachBoard(1));
                await show('child board-attach host to own window', Board.attachOffset(1, 2, { x: 1, y: 1 }));
                await show('child board-detach host', Board.detach(1));
                await show('child board-attach self', Board.attachOffset(me, 2, { x: 1, y: 1 }));
                await show('child board-detach self', Board.detach(me));
                await show('child clipboard', W.setClipboardText('from child'));
                await show('child close', W.close());
                await show('child own window after close', W.getSize(2));
                await show('child opens another', W.window({ width: 120, height: 80, title: 'D' }));
                Board.postHost('childDone', 0);
            })")},
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Opening a window is enough to act on it: the child reads the size of window 2 before
    // attaching to it. The clipboard works after the child has detached itself, so there too the
    // right rests on having opened the window. The refusals come through both modules with the
    // same texts. The host's look at window 2 gives "Window not found" and not a refusal, since
    // the host may act on any window and this one is closed.
    expectRows(r, {
        "info host window 1",
        "info child clipboard without window rejects Board 2 may not use the clipboard: it has no window of its own and "
        "is attached to none",
        "info child size of host window rejects Board 2 may not act on window 1: it neither opened it nor is attached to it",
        "info child state of host window rejects Board 2 may not act on window 1: it neither opened it nor is attached "
        "to it",
        "info child display of host window rejects Board 2 may not act on window 1: it neither opened it nor is "
        "attached to it",
        "info child attach self to host window rejects Board 2 may not act on window 1: it neither opened it nor is "
        "attached to it",
        "info child board-attach self to host window rejects Board 2 may not act on window 1: it neither opened it nor "
        "is attached to it",
        "info child own window 2",
        "info child size of own window {\"width\":120,\"height\":80}",
        "info child attach host to own window rejects Board 2 may not attach or detach board 1: only the host moves other "
        "boards",
        "info child attach self true",
        "info child detach host rejects Board 2 may not attach or detach board 1: only the host moves other boards",
        "info child board-attach host to own window rejects Board 2 may not attach or detach board 1: only the host "
        "moves other boards",
        "info child board-detach host rejects Board 2 may not attach or detach board 1: only the host moves other boards",
        "info child board-attach self true",
        "info child board-detach self true",
        "info child clipboard true",
        "info child close undefined",
        "info child own window after close rejects Window not found",
        "info child opens another 3",
        // The child's close left the host's window open; the host closes everything.
        "info host window survives the child {\"width\":200,\"height\":100}",
        "info host sees 2 rejects Window not found",
        "info host close undefined",
    });
}

// No display: SDL runs on its dummy driver, which cannot make Vulkan windows. The script
// gets the start-up error text, the log has it, and the program goes on.
TEST(WindowModule, WithoutADisplayWindowRejectsWithTheStartupErrorAndTheProgramStaysUp) {
    // The program is started without --headless, so video does start and the failure comes from
    // creating the window. Removing both display variables keeps a desktop on the developer's
    // machine from being used in place of the dummy driver.
    ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.env["SDL_VIDEO_DRIVER"] = "dummy";
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    const auto r = runProgram({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                try { await W.window({ width: 800, height: 600, title: 'A' }); info('opened'); }
                catch (e) { info('rejected ' + JSON.stringify(e.message)); }
                setTimeout(() => { info('still running'); quit(); }, 50);
            });
        })")}},
                              {}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = logRows(r.out);
    // Matched by its start, because the middle of the message is SDL's own text and may differ
    // between SDL builds.
    const auto rejected = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.rfind("info rejected ", 0) == 0;
    });
    // Has to stop the test when no row was found, because the iterator is dereferenced below.
    ASSERT_NE(rejected, rows.end()) << r.out << r.err;
    // JSON.stringify in the script turns each line break into a backslash and an n, which keeps
    // the message on one log row. That is why the expected text has \\n where the message itself
    // has a line break. Searching backwards from position 0 tests for a prefix.
    EXPECT_EQ(rejected->rfind("info rejected \"A could not initialize its graphics renderer.\\n\\nSDL could not create a "
                              "window: ",
                              0),
              0u)
        << *rejected;
    // The advice closes the message: the full stop is followed directly by the closing quote of
    // the JSON string.
    EXPECT_NE(rejected->find("\\n\\nUpdate your graphics driver and restart A.\""), std::string::npos) << *rejected;
    // Logged for whoever reads the output, even though no box could be shown.
    EXPECT_NE(r.out.find("[ error ] A cannot start: A could not initialize its graphics renderer."), std::string::npos)
        << r.out;
    // The row comes from a timer set after the rejection, so it shows that the event loop was
    // still turning and that the program ended through quit().
    EXPECT_TRUE(hasRow(r.out, "info still running")) << r.out;
}

// A desktop with X11 only and no XDG_RUNTIME_DIR, SDL left to choose its video driver: the
// Wayland library has nothing to find, so it is not asked, and its "XDG_RUNTIME_DIR is
// invalid or not set" line, which reads like a fault, is not printed.
TEST(WindowModule, AWindowedRunWithoutARuntimeDirectoryPrintsNoWaylandComplaint) {
    // SDL_VIDEO_DRIVER is removed as well, because a forced driver would skip the choice that this
    // test is about. With neither Wayland variable set, nothing points SDL to a Wayland session.
    ProcessOptions options;
    options.unsetEnv = {"XDG_RUNTIME_DIR", "SDL_VIDEO_DRIVER", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 200, height: 100, title: 'Quiet' }));
                quit();
            });
        })")}},
                               options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {"info window 1"});
    // Both streams are searched, so the check does not depend on where the library or the
    // program's log would write the line.
    EXPECT_EQ(r.out.find("XDG_RUNTIME_DIR"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << r.err;
}

// Each export has to settle with its own answer when video was never started. Nothing may hang or
// crash, as each await must finish before the next row is written and quit() is reached.
TEST(WindowModule, HeadlessExportsRejectAndTheClipboardReadFailsAsAFailure) {
    ProcessOptions options;
    const auto r = runProgram({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                await show('window', W.window({ width: 800, height: 600, title: 'A' }));
                await show('size', W.getSize(1));
                await show('ui', W.getUiSize(1));
                await show('scale', W.setUiScaling(1, {}));
                await show('attach', W.attach(1, 1));
                await show('detach', W.detach(1));
                await show('detachBoard', W.detachBoard(1));
                await show('close', W.close());
                await show('get clipboard', W.getClipboardText());
                await show('set clipboard', W.setClipboardText('x'));
                await show('state', W.getState(1));
                await show('modes', W.getDisplayModes(1));
                await show('display', W.setDisplay(1, { width: 800, height: 600 }));
                await show('visibility', W.setVisibility(1, 'restored'));
                quit();
            });
        })")}},
                              {"--headless"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The window is refused with the reason, --headless, while calls on an existing window find
    // none and say so. Closing with no windows is no error and gives undefined, and setUiScaling
    // resolves false as it does for an unknown id in a windowed run. The clipboard calls pass on
    // SDL's message about the missing video subsystem. setDisplay has one text for a missing
    // window and for a bad size; the size here is valid, so the window is the cause.
    expectRows(r, {
        "info window rejects Cannot open a window: the program runs with --headless, which starts no video",
        "info size rejects Window not found",
        "info ui rejects Window UI not found",
        "info scale false",
        "info attach rejects Window not found",
        "info detach rejects No board attachments found for window",
        "info detachBoard rejects Board has no window attachment",
        "info close undefined",
        "info get clipboard rejects Video subsystem has not been initialized",
        "info set clipboard rejects Video subsystem has not been initialized",
        "info state rejects Window not found",
        "info modes rejects Window not found",
        "info display rejects Window not found or display size is invalid",
        "info visibility rejects Window not found",
    });
}

// With a window open, Ctrl-C still raises "closed" once and ends the program: SDL's own
// signal handlers are off.
TEST(WindowModule, InterruptWithAWindowOpenRaisesClosedOnceAndEnds) {
    // The script never calls quit(), so a clean exit can come only from the signal. Standard input
    // is kept open so that its end does not play a part in the run.
    ProcessOptions options;
    options.keepStdinOpen = true;
    // Returning false asks for more output, and true says that the callback has done its work. The
    // signal waits for "opened 1", because an interrupt sent earlier would test a program that has
    // no window yet.
    options.onOutput = [](int pid, const std::string& out) {
        if (out.find("opened 1") == std::string::npos) return false;
        kill(pid, SIGINT);
        return true;
    };
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('closed', () => info('closed'));
            on('ready', async () => info('opened ' + await W.window({ width: 200, height: 100, title: 'I' })));
        })")}},
                               options);
    // Status 0 means that the program handled the interrupt and left by itself; the default action
    // of SIGINT would have killed it.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    const auto rows = logRows(r.out);
    // The count catches both failures: 0 if the interrupt never reached the script, and 2 if SDL
    // and the console each reported it.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info closed"), 1) << r.out;
}

// A start-up error box that nobody answers (on the test's Xvfb) holds up neither the
// script's promise nor the main loop.
TEST(WindowModule, StartupErrorBoxDoesNotBlockTheMainLoop) {
    // Pointing the Vulkan loader at a driver file that does not exist makes start-up fail while
    // the display still works, so an error box can be shown. Both variables are set because newer
    // loaders read VK_DRIVER_FILES and older ones VK_ICD_FILENAMES.
    ProcessOptions options;
    options.env["VK_ICD_FILENAMES"] = "/nonexistent/icd.json";
    options.env["VK_DRIVER_FILES"] = "/nonexistent/icd.json";
    // The await must finish while the box is still up, since nobody closes it. Only then is the
    // timer set that ends the program, so a promise or a loop held up by the box would run into
    // the time limit.
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                await W.window({ width: 320, height: 200, title: 'A' }).catch(e => info('rejected'));
                setTimeout(() => { info('still running'); quit(); }, 50);
            });
        })")}},
                               options, true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A blocked loop shows up here, as the run would last until the harness stops it.
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(hasRow(r.out, "info rejected")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info still running")) << r.out;
}

namespace {

// Waits up to a minute until `done` holds, checking every 50 ms.
bool waitUntil(const std::function<bool()>& done) {
    // 1200 rounds of 50 ms make 60 seconds, plus the time that `done` itself takes. The condition
    // is tested before each sleep, so one that already holds costs no waiting.
    for (int i = 0; i < 1200; ++i) {
        if (done()) return true;
        usleep(50'000);
    }
    // One more look after the last sleep, so that a change during those final 50 ms still counts.
    return done();
}

// True when a top-level window on the test's display has exactly this title. xwininfo,
// since xdotool does not match the UTF-8 titles of SDL's box.
bool topLevelWindowTitled(const std::string& title) {
    // The listing covers the direct children of the root window. Error output is dropped to keep
    // the test log readable.
    FILE* pipe = popen("xwininfo -root -children 2>/dev/null", "r");
    // A command that cannot be started counts as no such window, so a caller waiting for the box
    // goes on polling.
    if (!pipe) return false;
    std::string listing;
    // The buffer size sets no limit on titles: fgets returns a longer line in pieces, and
    // appending them joins it again.
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) listing += buffer;
    // Waits for the shell to end, so that repeated polling leaves no finished processes behind.
    pclose(pipe);
    // In the listing a title stands between quotes, with a space before and a colon after.
    // Searching with those marks makes the match exact: "A cannot start" is not found inside "BA
    // cannot start" or "A cannot start now".
    return listing.find(" \"" + title + "\": ") != std::string::npos;
}

// The ids of the processes whose parent is `parent`.
std::vector<int> childrenOf(int parent) {
    std::vector<int> children;
    // /proc has one directory for each process, named by its number, among many other entries.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Skips names with anything but digits, such as "self" or "meminfo", which also makes the
        // later std::stoi valid.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read. Its file then gives no line, and it
        // is passed over without failing the test.
        if (!std::getline(stat, line)) continue;
        // "pid (command) state ppid ...": the command may hold spaces and parentheses.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        // Starting after the last closing parenthesis leaves the state and then the parent: "42
        // (my (x) app) S 7 ..." is cut to " S 7 ...", which gives state S and parent 7.
        std::string state;
        int ppid = 0;
        if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace

// The box is shown by a process of its own, never by a thread beside the process thread's
// video; the program's loop goes on while it is up (the interrupt is handled), and it ends
// with the program, which therefore ends without waiting for it.
TEST(WindowModule, StartupErrorBoxIsAProcessOfItsOwnThatEndsWithTheProgram) {
    ProcessOptions options;
    options.env["VK_ICD_FILENAMES"] = "/nonexistent/icd.json";
    options.env["VK_DRIVER_FILES"] = "/nonexistent/icd.json";
    // Both are filled in by the callback while the program runs and checked after it has ended.
    // The callback holds them by reference, which works because runWindowed returns before they go
    // out of scope.
    bool boxShown = false;
    std::vector<int> children;
    // The order matters. The box has to be up before the children are counted, and both have to
    // happen before the interrupt, because the box goes away with the program. Waiting for "still
    // running" first means that the promise was rejected and the loop went on.
    options.onOutput = [&](int pid, const std::string& out) {
        if (!hasRow(out, "info still running")) return false;
        // The title comes from the name that the script gave its window, 'A'. The wait holds up
        // the callback, and with it the interrupt, until the box appears or the minute is over.
        boxShown = waitUntil([] { return topLevelWindowTitled("A cannot start"); });
        children = childrenOf(pid);
        // Sent while the box is still open, so the "closed" row checked below shows that the loop
        // handles events beside it.
        kill(pid, SIGINT);
        return true;
    };
    // Nothing here calls quit(): the timer only reports, and the program has to end through the
    // interrupt.
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('closed', () => info('closed'));
            on('ready', async () => {
                await W.window({ width: 320, height: 200, title: 'A' }).catch(e => info('rejected'));
                setTimeout(() => info('still running'), 50);
            });
        })")}},
                               options, true);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    EXPECT_TRUE(boxShown) << "no window titled \"A cannot start\" appeared\n" << r.out << r.err;
    // One child is the box. None would mean that the program shows the box within its own process,
    // and more would mean helpers that this design does not expect.
    EXPECT_EQ(children.size(), 1u) << "the program should have one child process, the box's, while it is up";
    const auto rows = logRows(r.out);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info closed"), 1) << r.out;
    // Polled and not tested once, since the X server may take a moment to remove the window after
    // its process has ended.
    EXPECT_TRUE(waitUntil([] { return !topLevelWindowTitled("A cannot start"); }))
        << "the box outlived the program";
}

// Ids start at 1 and take() hands out the next one. Skipping to 1 after 1 and 2 were taken changes
// nothing, so the next is 3. Skipping to the largest 32-bit value still allows that id once; from
// then on take() gives no value, and the second empty result shows that it stays so and does not
// start again at 0 or 1.
TEST(WindowIds, NeverWrapOntoUsedIds) {
    Velmoradin::WindowIds ids;
    EXPECT_EQ(ids.take(), 1u);
    EXPECT_EQ(ids.take(), 2u);
    ids.skipTo(1);  // never backwards
    EXPECT_EQ(ids.take(), 3u);
    ids.skipTo(UINT32_MAX);
    EXPECT_EQ(ids.take(), UINT32_MAX);
    EXPECT_EQ(ids.take(), std::nullopt);
    EXPECT_EQ(ids.take(), std::nullopt);
}

// The texts depend on two inputs, the application's name and the renderer's message, and the cases
// cover a message that selects its own text, empty values for both, and an ordinary message.
TEST(RendererStartupError, TextsNameTheApplicationAndTheCause) {
    struct Case {
        std::string name;
        std::string resultMessage;
        std::string title;
        std::string message;
    };
    // A message starting with "UnsupportedDevice" selects the text about the required Vulkan
    // features, and its detail, "no present wait", is not shown. With an empty name the body says
    // "This application" and the title changes to one without a name. An empty message leaves out
    // the middle paragraph altogether, where the third case puts the message between the opening
    // and the advice.
    const std::vector<Case> cases = {
        {"Game", "UnsupportedDevice: no present wait", "Game cannot start",
         "No compatible graphics device was found.\n\nGame requires Vulkan 1.3 with synchronization2, timeline "
         "semaphores, present ID, and present wait support.\n\nUpdate your graphics driver or use a supported GPU, then "
         "restart Game."},
        {"", "", "Graphics initialization failed",
         "This application could not initialize its graphics renderer.\n\nUpdate your graphics driver and restart This "
         "application."},
        {"Game", "Vulkan could not be initialized", "Game cannot start",
         "Game could not initialize its graphics renderer.\n\nVulkan could not be initialized\n\nUpdate your graphics "
         "driver and restart Game."},
    };
    for (const Case& c : cases) {
        // Kind, stage and Vulkan code are the same in every case, so the differences between the
        // expected texts come from the name and the message alone.
        Orvek::RendererResult result{Orvek::RendererResultKind::FatalFailure, Orvek::RendererStage::Device,
                                     VK_ERROR_INITIALIZATION_FAILED, c.resultMessage};
        const auto error = Velmoradin::rendererStartupError(c.name, result);
        EXPECT_EQ(error.title, c.title);
        EXPECT_EQ(error.message, c.message);
    }
}
