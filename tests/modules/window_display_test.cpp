// Display modes, visibility and window state from "Velmoradin/Window": the real program
// on the test's Xvfb, with openbox as the window manager where the state has to change.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <algorithm>
#include <string>

#include "modules/WindowScriptSupport.hpp"
#include "support/Process.hpp"

using namespace WindowScript;

namespace {

// Runs `body` under openbox. `await step('x')` in the script waits for the key x, which
// the test sends to the window titled `title` after running `before['x']` (when given);
// the script says "waiting x" until the key arrives, and a press that went astray (to a
// window not focused yet) is sent again a few rows later. The first step's key is sent
// once the window manager has taken the window on. When `interruptWhen` is given, the
// program gets SIGINT once the output meets it.
ProcessResult runManaged(const std::string& title, const std::string& body, std::vector<std::string> flags = {},
                         std::map<char, std::function<void(WindowManager&)>> before = {},
                         std::function<bool(const std::string&)> interruptWhen = {}) {
    std::string error;
    // Without a display the test is marked failed here and an empty result goes back, so the
    // caller's own checks then run on output that holds no rows.
    if (!VulkanTest::ensureDisplay(error)) {
        ADD_FAILURE() << error;
        return {};
    }
    // Declared before the options because the output callback keeps references to it, to
    // `answered` and to `interrupted`; all of them have to live until runProgram returns.
    WindowManager manager;
    ProcessOptions options;
    // For each step letter, how many "waiting" rows had been seen when its key was last pressed; a
    // letter with no entry has not been pressed yet. Steps are told apart by letter alone, so each
    // step in a run needs a letter of its own: a reused one would skip its `before` action and be
    // taken for a resend.
    std::map<char, std::size_t> answered;
    bool interrupted = false;
    // Only a run that ends by SIGINT keeps its stdin open; the other scripts end by calling quit()
    // themselves.
    options.keepStdinOpen = static_cast<bool>(interruptWhen);
    options.timeout = std::chrono::milliseconds(90'000);  // as the other window runs: a loaded machine is slow
    options.onOutput = [&answered, &before, &manager, &interrupted, interruptWhen, title](int pid,
                                                                                          const std::string& out) {
        // A run that ends on an output condition is stopped the way Ctrl-C stops it.
        if (interruptWhen && !interrupted && interruptWhen(out)) {
            // The condition stays true once the output has met it, and this callback runs again on
            // later output, so the flag keeps the signal to one.
            interrupted = true;
            kill(pid, SIGINT);
        }
        // The script takes its steps one after another, so the last "waiting" row names the step
        // that is open now. Before the first such row there is nothing to press.
        const std::size_t at = out.rfind("[ info ] waiting ");
        if (at == std::string::npos) return false;
        // The prefix "[ info ] waiting " is 17 characters long, so this is the step's letter.
        const char key = out[at + 17];
        // The script stops its ticking before it logs "got", so a "got" row after the last
        // "waiting" row means that the key arrived and the next step has not begun.
        if (out.find(std::string("[ info ] got ") + key, at) != std::string::npos) return false;
        const std::size_t waiting = occurrences(out, std::string("[ info ] waiting ") + key);
        const auto sent = answered.find(key);
        // A key is pressed again only after five more "waiting" rows. Pressed at the first row, it
        // is sent again when the count reaches 6; with a row every 50 ms that leaves the first
        // press about a quarter of a second to arrive.
        if (sent != answered.end() && waiting < sent->second + 5) return false;
        // The action runs on the first press only, never on a resend, and before the key goes out.
        // The script is still blocked in step() at that point, so whatever the action changes or
        // reads is done before the script's next call.
        if (sent == answered.end() && before.count(key)) before[key](manager);
        answered[key] = waiting;
        const std::string press = std::string("key ") + key;
        // The map holds one entry until a second letter comes up, so the first step's key, resends
        // included, goes through xdotoolOnWindow. Later keys set the input focus directly, which
        // works without a window manager too, as a step after manager.stop() needs. The comparison
        // with 0 belongs to std::system alone. The title lands in a quoted shell word and in a
        // regular expression, so it has to be plain text.
        EXPECT_TRUE(answered.size() == 1 ? xdotoolOnWindow(title, press)
                                         : std::system(("xdotool search --name '^" + title + "$' windowfocus --sync " +
                                                        press + " >/dev/null 2>&1")
                                                           .c_str()) == 0);
        return false;
    };
    VulkanTest::configureLoader(true, false);
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    // The helpers go on globalThis ahead of `body`, in the same module. step() matches keys by
    // their distance from 'a' (code 97), so 'g' is key 6, and only lower-case letters work.
    // apply() makes up to 20 attempts and logs only the last answer. until() reads up to 800
    // times, 10 ms apart, and logs the last value even if the condition was never met, so a failed
    // wait shows the state it was stuck in.
    return runProgram({{"index.js", script(R"(
        globalThis.step = letter => new Promise(resolve => {
            const code = letter.charCodeAt(0) - 97;
            const ticking = setInterval(() => info('waiting ' + letter), 50);
            const listener = e => {
                if (e.key !== code) return;
                clearInterval(ticking);
                info('got ' + letter);
                resolve();
            };
            on('keyDown', listener);
        });
        // A change the window manager confirms after SDL stopped waiting (a loaded machine)
        // is asked for again; the last answer is shown.
        globalThis.apply = async (label, call) => {
            let answer;
            for (let i = 0; i < 20; ++i) {
                try { answer = JSON.stringify(await call()); break; } catch (e) { answer = 'rejects ' + e.message; }
            }
            info(label + ' ' + answer);
        };
        globalThis.until = async (label, read, done) => {
            let value;
            for (let i = 0; i < 800; ++i) {
                value = await read();
                if (done(value)) break;
                await new Promise(r => setTimeout(r, 10));
            }
            info(label + ' ' + JSON.stringify(value));
        };
        )" + body)}},
                      flags, options);
}

// Looks for each row anywhere in the output. Neither the order nor the number of times a row
// appears is checked: a row listed twice is satisfied by one line.
void expectLines(const ProcessResult& r, const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
        // Turns the row form into the printed form: "info open 1" becomes "[ info ] open 1" and a
        // newline. The newline makes the match run to the end of the line, so "open 12" would not
        // pass for "open 1".
        const std::string line = "[ info ] " + row.substr(row.find(' ') + 1) + "\n";
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing row: " << row << "\n" << r.out << r.err;
    }
}

}  // namespace

// Arguments are checked on the script thread (the call throws, nothing changes); what the
// compositor refuses rejects the promise, and the window keeps its state.
TEST(WindowDisplay, ExportsRefuseBadArgumentsAndReportState) {
    // The table's calls are made without await inside try, so a bad argument has to throw at once;
    // a call that gets through logs "returned" and misses its expected row. Window 1 has a fixed
    // size and window 2 is resizable, which is why maximising is refused on window 1. State and
    // size are read again after the refusals to show that nothing moved.
    const auto r = runWindowed({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                await show('fixed', W.window({ width: 800, height: 600, title: 'F' }));
                await show('resizable', W.window({ width: 800, height: 600, title: 'R', resizable: true }));
                const calls = [
                    ['narrow', () => W.setDisplay(1, { width: 639, height: 480 })],
                    ['short', () => W.setDisplay(1, { width: 640, height: 479 })],
                    ['no size', () => W.setDisplay(1, {})],
                    ['not a number', () => W.setDisplay(1, { width: NaN, height: 600 })],
                    ['mode case', () => W.setDisplay(1, { mode: 'Fullscreen', width: 800, height: 600 })],
                    ['mode null', () => W.setDisplay(1, { mode: null, width: 800, height: 600 })],
                    ['huge', () => W.setDisplay(1, { width: 1e38, height: 600 })],
                    ['rate', () => W.setDisplay(1, { mode: 'fullscreen', width: 1024, height: 768, refreshRate: NaN })],
                    ['hidden', () => W.setVisibility(1, 'hidden')],
                    ['capital', () => W.setVisibility(1, 'Minimised')],
                ];
                for (const [label, call] of calls) {
                    try { call(); info(label + ' returned'); } catch (e) { info(label + ' throws ' + e.name + ': ' + e.message); }
                }
                await show('state', W.getState(1));
                await show('state resizable', W.getState(2));
                await show('modes', W.getDisplayModes(1));
                await show('maximise fixed', W.setVisibility(1, 'maximised'));
                await show('no such mode', W.setDisplay(1, { mode: 'fullscreen', width: 1920, height: 1080 }));
                await show('no such rate', W.setDisplay(1, { mode: 'fullscreen', width: 1024, height: 768, refreshRate: 144 }));
                await show('state after refusals', W.getState(1));
                await show('size after refusals', W.getSize(1));
                await show('missing display', W.setDisplay(9, { width: 800, height: 600 }));
                await show('missing visibility', W.setVisibility(9, 'restored'));
                await show('missing state', W.getState(9));
                await show('missing modes', W.getDisplayModes(9));
                await W.close();
                await show('closed state', W.getState(1));
                await show('closed modes', W.getDisplayModes(1));
                quit();
            });
        })")}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // 639x480 and 640x479 each miss the minimum by one pixel on one side. A missing size and a NaN
    // width end in the same refusal.
    const std::string sizeRule = "throws InternalError: Window display size must be at least 640x480";
    // Mode words are case-sensitive, and an explicit null is refused although leaving the mode out
    // is allowed, as the size cases above do.
    const std::string modeWords = "throws InternalError: Window display mode must be windowed, borderless, or fullscreen";
    // The message lists only the "-ised" spellings, but "maximized" is accepted as well: the
    // window manager test below uses it.
    const std::string visibilityWords =
        "throws InternalError: Window visibility must be restored, minimised, or maximised";
    // One text covers both refusals: a size the screen does not offer (1920x1080), and an offered
    // size with a rate it does not have (1024x768 at 144).
    const std::string unavailable = "rejects Requested exclusive fullscreen mode is not available on this display";
    // A width of 1e38 is expected to be capped at 2147483647, the largest 32-bit signed integer,
    // and then to fail the upper limit. It passes the minimum, so it gets a different message from
    // the NaN width.
    expectRows(r, {
        "info fixed 1",
        "info resizable 2",
        "info narrow " + sizeRule,
        "info short " + sizeRule,
        "info no size " + sizeRule,
        "info not a number " + sizeRule,
        "info mode case " + modeWords,
        "info mode null " + modeWords,
        "info huge throws InternalError: Window size must be between 1 and 16384 pixels on each side, got 2147483647 "
        "by 600",
        "info rate throws InternalError: Window refreshRate must be a finite number, got NaN",
        "info hidden " + visibilityWords,
        "info capital " + visibilityWords,
        "info state {\"visibility\":\"restored\",\"fullscreen\":false,\"resizable\":false}",
        "info state resizable {\"visibility\":\"restored\",\"fullscreen\":false,\"resizable\":true}",
        // Xvfb's one screen mode is its desktop mode and is offered for fullscreen too.
        "info modes [{\"width\":1024,\"height\":768,\"refreshRate\":0,\"desktop\":true,\"fullscreen\":true}]",
        "info maximise fixed rejects Window is not resizable and cannot be maximised",
        "info no such mode " + unavailable,
        "info no such rate " + unavailable,
        "info state after refusals {\"visibility\":\"restored\",\"fullscreen\":false,\"resizable\":false}",
        "info size after refusals {\"width\":800,\"height\":600}",
        "info missing display rejects Window not found or display size is invalid",
        "info missing visibility rejects Window not found",
        "info missing state rejects Window not found",
        "info missing modes rejects Window not found",
        "info closed state rejects Window not found",
        "info closed modes rejects Window not found",
    });
}

// Under a window manager: maximise, restore, desktop and exclusive fullscreen, windowed
// again and minimise change the state scripts read, sizes follow, and a minimised window
// suspends its presentation until it is restored.
TEST(WindowDisplay, WindowManagerAppliesVisibilityAndDisplayChanges) {
    // The script never calls quit(): the run lasts until the output condition at the end is met
    // and SIGINT stops it. The step before the first change holds the script until the window
    // manager has the window. The two verbose channels print the presentation lines that the
    // condition and the last checks read. Minimising is asked for once and then polled, since the
    // state may follow later than the answer.
    const auto r = runManaged("S", R"(
        export default function () {
            on('resized', e => info('resized ' + JSON.stringify(e)));
            on('ready', async () => {
                await show('open', W.window({ width: 800, height: 600, title: 'S', resizable: true }));
                await step('g');
                await apply('maximise', () => W.setVisibility(1, 'maximized'));
                await show('maximised', W.getState(1));
                await apply('restore', () => W.setVisibility(1, 'restored'));
                await show('restored', W.getState(1));
                await apply('borderless', () => W.setDisplay(1, { width: 800, height: 600, fullscreen: true }));
                await show('borderless state', W.getState(1));
                await show('borderless size', W.getSize(1));
                await apply('windowed', () => W.setDisplay(1, { width: 800, height: 600 }));
                await show('windowed state', W.getState(1));
                await show('windowed size', W.getSize(1));
                await apply('exclusive', () => W.setDisplay(1, { mode: 'fullscreen', width: 1024, height: 768 }));
                await show('exclusive state', W.getState(1));
                await show('exclusive size', W.getSize(1));
                await apply('windowed again', () => W.setDisplay(1, { mode: 'windowed', width: 700, height: 500 }));
                await show('windowed again size', W.getSize(1));
                await show('minimise', W.setVisibility(1, 'minimised'));
                await until('minimised', () => W.getState(1), s => s.visibility === 'minimised');
                await apply('restore from minimised', () => W.setVisibility(1, 'restored'));
                await until('back', () => W.getState(1), s => s.visibility === 'restored');
            });
        })",
                              {"--verbose", "compositor,renderer"}, {}, [](const std::string& out) {
                                  // Frames present again once the window is back.
                                  const auto resumed = out.find("[compositor] presentation resumed window=1");
                                  // The search for a presented frame starts at the resume line,
                                  // because frames shown before the window was minimised would
                                  // otherwise end the run too early.
                                  return resumed != std::string::npos &&
                                         out.find("transitioned to success at presentation", resumed) != std::string::npos;
                              });
    // Stopping by SIGINT has to be an orderly exit, with status 0.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The debug lines come between log rows, so rows are looked for as lines of the output.
    expectLines(r, {
        "info open 1",
        "info maximise true",
        "info maximised {\"visibility\":\"maximised\",\"fullscreen\":false,\"resizable\":true}",
        "info restore true",
        "info restored {\"visibility\":\"restored\",\"fullscreen\":false,\"resizable\":true}",
        "info borderless true",
        "info borderless state {\"visibility\":\"restored\",\"fullscreen\":true,\"resizable\":true}",
        "info borderless size {\"width\":1024,\"height\":768}",
        "info resized {\"windowId\":1,\"width\":1024,\"height\":768}",
        "info windowed true",
        "info windowed state {\"visibility\":\"restored\",\"fullscreen\":false,\"resizable\":true}",
        "info windowed size {\"width\":800,\"height\":600}",
        "info resized {\"windowId\":1,\"width\":800,\"height\":600}",
        "info exclusive true",
        "info exclusive state {\"visibility\":\"restored\",\"fullscreen\":true,\"resizable\":true}",
        "info exclusive size {\"width\":1024,\"height\":768}",
        "info windowed again true",
        "info windowed again size {\"width\":700,\"height\":500}",
        "info resized {\"windowId\":1,\"width\":700,\"height\":500}",
        "info minimise true",
        "info minimised {\"visibility\":\"minimised\",\"fullscreen\":false,\"resizable\":true}",
        "info restore from minimised true",
        "info back {\"visibility\":\"restored\",\"fullscreen\":false,\"resizable\":true}",
    });
    // The script asked for 800x600, but borderless takes the whole 1024x768 screen.
    EXPECT_NE(r.out.find("[compositor] display applied window=1 state=borderless coordinates=1024x768 pixels=1024x768"),
              std::string::npos)
        << r.out;
    // The three searches are chained by position: suspended, then resumed, then a presented frame.
    // The assertions stop the test at the first missing link, as a search starting from npos finds
    // nothing and would blame the wrong one.
    const auto suspended = r.out.find("[compositor] presentation suspended window=1");
    ASSERT_NE(suspended, std::string::npos) << r.out;
    const auto resumed = r.out.find("[compositor] presentation resumed window=1", suspended);
    ASSERT_NE(resumed, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VulkanRenderer window 1 transitioned to success at presentation", resumed), std::string::npos)
        << r.out;
}

// A change that fails after the window system has moved the window part of the way (here
// the window manager is gone, so leaving fullscreen is never confirmed) still leaves the
// window's records matching the real window: the size scripts read is the window's own.
// The exiting window manager puts the window back to 800x600 while the change is in flight;
// in some runs SDL never takes that in and keeps reporting the fullscreen size (1024x768).
TEST(WindowDisplay, AFailedChangeLeavesTheRecordsMatchingTheWindow) {
    // Filled by the 'q' action while the program is still running, and read after runManaged has
    // returned.
    std::string geometry;
    // Asks the X server for the window's size, independently of what the program believes. It runs
    // while the script waits for 'q', after the size has settled and just before the script reads
    // its own record, so both describe the same window.
    const auto readGeometry = [&geometry](WindowManager&) {
        FILE* pipe = popen("xdotool search --name '^T$' getwindowgeometry", "r");
        // A failed assertion here leaves only this lambda; the geometry then stays empty and the
        // search for "Geometry: " below fails the test.
        ASSERT_NE(pipe, nullptr);
        char buffer[256];
        while (fgets(buffer, sizeof(buffer), pipe)) geometry += buffer;
        pclose(pipe);
    };
    // The 'h' action stops the window manager before the key is sent, so the request to leave
    // fullscreen is made with none running. That request goes through show() and not apply(),
    // because the failure is the point and a retry would disturb the state under test.
    const auto r = runManaged("T", R"(
        export default function () {
            on('ready', async () => {
                await show('open', W.window({ width: 800, height: 600, title: 'T', resizable: true }));
                await step('g');
                await apply('borderless', () => W.setDisplay(1, { width: 800, height: 600, fullscreen: true }));
                await step('h');
                await show('windowed', W.setDisplay(1, { width: 700, height: 500 }));
                // SDL reports the failed leaving's size late; when the window stays at the
                // fullscreen size, its records must still match it: wait for the change or
                // for two seconds without one, and within the run's time limit.
                let last = '', since = Date.now(), size;
                for (const end = Date.now() + 8000; Date.now() < end;) {
                    const read = await W.getSize(1);
                    size = JSON.stringify(read);
                    if (size !== last) { last = size; since = Date.now(); }
                    if (read.width !== 1024 || Date.now() - since > 2000) break;
                    await new Promise(r => setTimeout(r, 10));
                }
                info('settled ' + size);
                await step('q');
                await show('after', W.getSize(1));
                quit();
            });
        })",
                              {}, {{'h', [](WindowManager& manager) { manager.stop(); }}, {'q', readGeometry}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Fullscreen must have been reached first; otherwise the later failure would not be one of
    // leaving it.
    expectRows(r, {"info borderless true"});
    const auto rows = logRows(r.out);
    // Only the start of the row is matched, so any rejection text will do.
    const auto failed = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.rfind("info windowed rejects ", 0) == 0;
    });
    // Does not stop the test, so the size comparison below still runs and reports.
    EXPECT_NE(failed, rows.end()) << "leaving fullscreen without a window manager should fail\n" << r.out;
    const auto after = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
        return row.rfind("info after ", 0) == 0;
    });
    ASSERT_NE(after, rows.end()) << r.out << r.err;
    const std::size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    // Skips the 10 characters of "Geometry: " and takes the rest of the line. "Geometry: 800x600"
    // gives "800x600", which is split at the 'x' into "800" and "600".
    const std::string size = geometry.substr(at + 10, geometry.find('\n', at) - at - 10);
    const std::string width = size.substr(0, size.find('x'));
    const std::string height = size.substr(size.find('x') + 1);
    // The expected size comes from the X server and not from a constant, since the window may end
    // at either size. With 800x600 the row must read exactly {"width":800,"height":600} after its
    // label.
    EXPECT_EQ(*after, "info after {\"width\":" + width + ",\"height\":" + height + "}") << r.out;
}
