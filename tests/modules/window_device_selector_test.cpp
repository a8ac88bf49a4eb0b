// A script choosing a window's GPU through "deviceSelector", end to end on the test's Xvfb
// with the software Vulkan driver: the chosen device is the one the renderer takes, every
// refusal rejects the window promise with its text, and a board stopped while its selector
// is open stops cleanly.
#include <gtest/gtest.h>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;

namespace {

// The windowed run with the "vulkan" channel on, so the candidate and selection lines show.
ProcessResult runWithDeviceLines(const std::map<std::string, std::string>& files) {
    std::string error;
    if (!VulkanTest::ensureDisplay(error)) {
        ADD_FAILURE() << "no display: " << error;
        return {};
    }
    VulkanTest::configureLoader(true, false);
    ProcessOptions options;
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    // Eight windows and a 5 s selector time-out: a loaded machine needs more than the default.
    options.timeout = std::chrono::milliseconds(90'000);
    return runProgram(files, {"--verbose", "vulkan"}, options);
}

// The output without the channel's lines, so that the rows alone are compared.
ProcessResult withoutDeviceLines(ProcessResult r) {
    std::string kept;
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        end = end == std::string::npos ? r.out.size() : end + 1;
        if (r.out.compare(start, 9, "[vulkan] ") != 0) kept += r.out.substr(start, end - start);
        start = end;
    }
    r.out = kept;
    return r;
}

TEST(WindowDeviceSelector, ChoosesTheAnsweredDeviceAndRejectsBadAnswers) {
    const auto full = runWithDeviceLines({{"index.js", script(R"(
        export default function () {
            on('ready', async () => {
                // Never answers: its time-out runs while the other cases go on.
                const silent = W.window({ width: 64, height: 48, title: 'Silent', deviceSelector: () => new Promise(() => {}) });
                let seen;
                await show('chosen', W.window({ width: 64, height: 48, title: 'Chosen', state: 'windowed',
                    deviceSelector: (request) => {
                        seen = request;
                        info('request keys ' + Object.keys(request).join());
                        info('request window ' + JSON.stringify(request.window));
                        const d = request.devices[0];
                        info('first device ' + typeof d.name + ' ' + d.type + ' suitable ' + d.suitable +
                             ' preferred ' + (d.id === request.preferredDeviceId) + ' keys ' + Object.keys(d).length);
                        info('chosen name ' + d.name);
                        return request.preferredDeviceId;
                    } }));
                await show('chosen size', W.getSize(2));
                await show('unknown id', W.window({ width: 64, height: 48, title: 'Unknown', deviceSelector: () => 'vk-device-0-9' }));
                await show('id of another request', W.window({ width: 64, height: 48, title: 'Stale',
                    deviceSelector: async () => seen.devices[0].id }));
                await show('not a function', W.window({ width: 64, height: 48, title: 'Number', deviceSelector: 5 }));
                await show('throws', W.window({ width: 64, height: 48, title: 'Throws',
                    deviceSelector: () => { throw new Error('boom'); } }));
                await show('no string', W.window({ width: 64, height: 48, title: 'Object', deviceSelector: () => ({}) }));
                await show('null selector', W.window({ width: 64, height: 48, title: 'Native', deviceSelector: null }));
                await show('silent', silent);
                quit();
            });
        })")}});
    const ProcessResult r = withoutDeviceLines(full);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectRows(r, {
        "info request keys window,preferredDeviceId,devices",
        "info request window {\"runtime\":\"velmoradin\",\"title\":\"Chosen\",\"role\":null,\"logicalWidth\":64,"
        "\"logicalHeight\":48,\"fullscreen\":false,\"transparent\":false,\"display\":null}",
        "info first device string cpu suitable true preferred true keys 23",
        "info chosen 2",
        "info chosen size {\"width\":64,\"height\":48}",
        "info unknown id rejects deviceSelector returned an unknown device candidate id",
        "info id of another request rejects deviceSelector returned an unknown device candidate id",
        "info not a function rejects deviceSelector must be a function",
        "info throws rejects deviceSelector rejected: Error: boom",
        "info no string rejects deviceSelector must return a device candidate id string",
        "info null selector 8",
        "info silent rejects deviceSelector timed out after 5000ms",
    });
    // The renderer took the device the script answered, under the script's policy (it
    // enumerates again, so the id it logs carries a serial of its own).
    const auto rows = logRows(r.out);
    const auto chosen = std::find_if(rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("info chosen name ", 0) == 0; });
    ASSERT_NE(chosen, rows.end()) << r.out;
    const std::string name = chosen->substr(std::string("info chosen name ").size());
    EXPECT_EQ(occurrences(full.out, "[vulkan] selected policy=javascript "), 1u) << full.out;
    const std::size_t line = full.out.find("[vulkan] selected policy=javascript ");
    ASSERT_NE(line, std::string::npos);
    const std::string selected = full.out.substr(line, full.out.find('\n', line) - line);
    EXPECT_TRUE(selected.ends_with(" name=\"" + name + "\"")) << selected;
}

// A board stopped while its selector is open: one that never answers is cancelled when the
// board's scripting is cleared, one stuck in a loop is interrupted (its outcome then finds
// the board's process-thread queue closed). Either way the stop completes, the half-made
// window is undone on the process thread, and the host can still open windows.
TEST(WindowDeviceSelector, StoppingTheBoardEndsAnOpenSelector) {
    // A board busy in a loop delivers its messages only once the loop ends, so the looping
    // child says it is about to ask before it opens the window, and the host gives it a
    // moment to get into the selector; the stop is correct whether or not it has.
    const struct {
        const char* selector;
        const char* stopWhen;
    } cases[] = {
        {"() => { Board.postHost('asked', {}); return new Promise(() => {}); }", "asked"},
        {"() => { for (;;) {} }", "asking"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        const auto r = runWindowed({
            {"index.js", script(R"(
                export default function () {
                    let child;
                    const stop = async () => {
                        await show('stop', Board.destroy(child));
                        await show('host window', W.window({ width: 64, height: 48, title: 'Host' }));
                        quit();
                    };
                    on('asked', stop);
                    on('asking', () => setTimeout(stop, 300));
                    on('ready', async () => {
                        child = await Board.create();
                        await Board.start(child, { bootstrap: 'child.js' });
                    });
                })")},
            {"child.js", std::string(Prelude) + R"(
                export default function () {
                    setTimeout(() => {
                        Board.postHost('asking', {});
                        show('child window', W.window({ width: 64, height: 48, title: 'Pending', deviceSelector: )" +
                                 c.selector + R"( }));
                    }, 0);
                })"},
        });
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(r.timedOut);
        expectRows(r, {"info stop true", "info host window 2"});
        EXPECT_EQ(r.out.find("outside the process thread"), std::string::npos) << r.out;
    }
}

}  // namespace
