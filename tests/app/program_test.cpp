// The program end to end: start-up, console, interrupt, boards and their messages.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>

#include "support/Process.hpp"
#include "support/ZipFixture.hpp"

using TestSupport::hasRow;
using TestSupport::logRows;
using TestSupport::ProcessOptions;
using TestSupport::runProcess;
using TestSupport::runScript;

namespace {

// Pasted in front of most scripts below, so these names can be used without importing them. They
// are module bindings: a script that imports Board itself must not get this text too, since
// declaring a name twice is a syntax error, and code outside the module cannot see them.
const char* Prelude =
    "import { info } from 'Orvek/Log';\n"
    "import { on, emit } from 'Orvek/Event';\n"
    "import * as Board from 'Velmoradin/Board';\n"
    "import { quit, setRunState } from 'Velmoradin/Simulation';\n";

// The last import ends in a newline, so the body starts on a line of its own. A body may open with
// further imports, as those from Velmoradin/Data and Velmoradin/Assets do, as long as the names
// they bind differ from the ones in Prelude.
std::string script(const std::string& body) { return std::string(Prelude) + body; }

// A board that, told to "spin", tells the host and then loops forever.
const std::string SpinnerBoard = script(R"(
    export default function () {
        on('spin', () => { Board.postHost('spinning', 0); for (;;) {} });
    })");

// Puts one row on each line for failure messages; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& row : rows) out += row + "\n";
    return out;
}

}  // namespace

// The script ends the run itself: quit() is called only in the "ready" handler, so a program that
// never raised the event would not get to the status check by this route.
TEST(Program, ArgumentsReachTheScriptAndReadyIsRaised) {
    TestSupport::TempDir dir;
    dir.write("index.js", script(R"(
        export default function (args) {
            info('args ' + JSON.stringify(args));
            on('ready', e => { info('ready ' + JSON.stringify(e)); quit(); });
        })"));
    // The expected list shows which arguments are handed on: "one", "--version" and "--headless"
    // reach the script in their order, while the program path, "-m" and the directory after it do
    // not.
    const auto r = runProcess({TestSupport::programPath(), "one", "--version", "--headless", "-m", dir.path()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The version, the build number and the Orvek version are literal here and must be changed
    // along with the program's own. Only the git revision is left open, as a run of word
    // characters. The doubled-looking backslashes in front of dots and parentheses make those
    // characters literal.
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^Velmoradin 0\.6\.1 \(build 914, Orvek 0\.5\.1, git \w+\)\n)")));
    EXPECT_TRUE(hasRow(r.out, "info args [\"one\",\"--version\",\"--headless\"]")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info ready {}")) << r.out;
}

// Two failures with different statuses and different streams: a missing start script gives 128 and
// an error row on standard output, a missing display gives 1 and a message on standard error.
TEST(Program, StartFailuresEndWithTheirStatus) {
    TestSupport::TempDir empty;
    // The mounted directory exists but holds no index.js, so the mount itself is fine and only the
    // script is missing. Running headless keeps the display out of this case.
    const auto missing = runProcess({TestSupport::programPath(), "--headless", "-m", empty.path()});
    EXPECT_EQ(missing.status, 128);
    EXPECT_TRUE(hasRow(missing.out, "error Failed to execute '/rom/index.js'")) << missing.out;

    // No display reachable: the compositor cannot start.
    ProcessOptions noDisplay;
    // Both variables have to go, because a desktop session may offer either kind of display. The
    // run mounts the same empty directory as the one above, so status 1 instead of 128 tells that
    // the display was the cause.
    noDisplay.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto windowed = runProcess({TestSupport::programPath(), "-m", empty.path()}, noDisplay);
    EXPECT_EQ(windowed.status, 1);
    // SDL's display back ends may add lines of their own before ours.
    EXPECT_NE(windowed.err.find("Failed to initialize SDL compositor: no display was found"), std::string::npos)
        << windowed.err;
}

TEST(Program, ConsoleLinesAreEvaluatedAndInterruptClosesAfterADelay) {
    TestSupport::TempDir dir;
    // Console lines are evaluated outside this module and cannot see its imports, so the script
    // copies info to globalThis. Without that, the first console line would fail with a
    // ReferenceError instead of printing 42.
    dir.write("index.js", script(R"(
        export default function () {
            globalThis.info = info;
            on('closed', () => info('closed'));
            on('ready', () => info('ready'));
        })"));
    ProcessOptions options;
    // The first line has a value that must be computed, 6 * 7, so the row cannot come from an echo
    // of the input. The second one throws, which must be logged as an error without ending the
    // program: the later "closed" row and status 0 depend on that.
    options.stdinText = "info('console says ' + (6 * 7))\nthrow new Error('console error')\n";
    // The input stays open after the two lines, so the end of input plays no part in how this run
    // ends and the interrupt alone is measured.
    options.keepStdinOpen = true;
    std::chrono::steady_clock::time_point interruptedAt{};
    // Answers false as long as the awaited text is absent and true once the signal has been sent.
    // The awaited text belongs to the second console line, so both lines have been evaluated
    // before the interrupt.
    options.onOutput = [&](int pid, const std::string& out) {
        if (out.find("console error") == std::string::npos) return false;
        // The clock is read before the signal is sent. The measured time can then only be longer
        // than the program's own delay, never shorter, which keeps the lower bound below
        // meaningful.
        interruptedAt = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        return true;
    };
    const auto r = runProcess({TestSupport::programPath(), "--headless", "-m", dir.path()}, options);
    // Taken after runProcess has returned, so it covers the delay, the teardown and the collecting
    // of the last output. If the signal was never sent, interruptedAt is still the clock's epoch
    // and the result is no measure of the delay.
    const auto afterInterrupt = std::chrono::steady_clock::now() - interruptedAt;
    EXPECT_EQ(r.status, 0) << r.out;
    const auto rows = logRows(r.out);
    EXPECT_TRUE(hasRow(r.out, "info console says 42")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "error Error: console error")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info closed")) << r.out;
    // The process keeps running about 1.5 s of engine time after "closed", and then ends:
    // the stop of the scripts and the teardown get a generous allowance on a loaded machine.
    EXPECT_GE(afterInterrupt, std::chrono::milliseconds(1400));
    // The upper bound is 3500 ms: the 1500 ms delay plus 2000 ms for stopping and teardown. The
    // lower bound of 1400 ms leaves 100 ms below the nominal delay.
    EXPECT_LT(afterInterrupt, std::chrono::milliseconds(1500 + 2000));
}

// With a board stepping bodies, calling back and holding a network endpoint, an interrupt
// still ends the program about 1.5 s later: the boards' stop fits in the allowance.
TEST(Program, InterruptEndsSoonAfterItsDelayWithABoardRunning) {
    TestSupport::TempDir dir;
    // The handler is registered before the board is created, so the board's message cannot arrive
    // without a listener. There is no quit() here; the interrupt is what ends this run.
    dir.write("index.js", script(R"(
        export default async function () {
            on('boardReady', () => info('ready'));
            const b = await Board.create();
            await Board.start(b, { bootstrap: 'board.js' });
        })"));
    // Written without script(), since this module imports Board under the same name as Prelude
    // does. It spawns 20 bodies one after the other, each with an update callback that pushes it,
    // then opens the connection. The message to the host leaves from a 100 ms timer set after all
    // that, so the signal finds the board with its work in place.
    dir.write("board.js", R"(
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
        import * as Entity from 'Velmoradin/Entity';
        import * as Net from 'Velmoradin/Network';
        export default async function () {
            for (let i = 0; i < 20; ++i) {
                const id = await Sim.spawn({ position: { x: i, y: 0 },
                    body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.4 } } });
                await Entity.registerUpdate(id, () => { Entity.addForceToCenter(id, { x: 0, y: 5 }); return 0; });
            }
            await Net.connect('127.0.0.1', 9, undefined);
            setTimeout(() => Board.postHost('boardReady', {}), 100);
        })");
    ProcessOptions options;
    // SDL's dummy audio driver lets the board run on a machine without a sound device.
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    std::chrono::steady_clock::time_point interruptedAt{};
    options.onOutput = [&](int pid, const std::string& out) {
        // The row comes from the host's "boardReady" handler, so the interrupt is sent only after
        // the board has finished its setup and its message has crossed to the host.
        if (!hasRow(out, "info ready")) return false;
        interruptedAt = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        return true;
    };
    const auto r = runProcess({TestSupport::programPath(), "--headless", "-m", dir.path()}, options);
    const auto afterInterrupt = std::chrono::steady_clock::now() - interruptedAt;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(hasRow(r.out, "info ready")) << r.out;
    EXPECT_GE(afterInterrupt, std::chrono::milliseconds(1400));
    EXPECT_LT(afterInterrupt, std::chrono::milliseconds(1500 + 2000));
}

// The exchange runs in a fixed chain: the host starts board 2, the child makes its probes and
// posts "childProbed", the host answers with "ping" and n = 1, the child returns "pong" with n =
// 2, and that handler does the remaining checks and quits. A break anywhere in the chain means
// quit() is never reached.
TEST(Program, BoardsStartExchangeMessagesAndStop) {
    // The handlers use id and idle, constants declared further down. This works because both are
    // set before the child is started, and "pong" and "childProbed" come from the child alone.
    // Starting it before idle was created could make a handler read a constant that has no value
    // yet. The raw string hands \0 to JavaScript as two characters, and JavaScript turns them into
    // the NUL.
    const auto r = runScript({
        {"index.js", script(R"(
            export default async function () {
                info('current ' + Board.current());
                on('pong', async v => {
                    info('pong ' + JSON.stringify(v));
                    info('list ' + JSON.stringify((await Board.list()).sort()));
                    info('running ' + await Board.isRunning(id));
                    info('stop self: ' + await Board.stop(1).catch(e => e.message));
                    info('destroy self: ' + await Board.destroy(1).catch(e => e.message));
                    info('start self: ' + await Board.start(1, {}).catch(e => e.message));
                    info('start nul: ' + await Board.start(idle, { bootstrap: 'other.js\0.js' }).catch(e => e.message));
                    info('stop missing: ' + await Board.stop(-1).catch(e => e.message));
                    info('signal empty: ' + await Board.signal(77, '').catch(e => e.message));
                    info('signal idle: ' + await Board.signal(idle, 'x').catch(e => e.message));
                    info('post idle ' + Board.post(idle, 'x', 1));
                    info('attach ' + await Board.attach(id, 5).catch(e => e.message));
                    info('detach ' + await Board.detach(id).catch(e => e.message));
                    info('window ' + await Board.getWindow(id));
                    info('attachments ' + JSON.stringify(await Board.getWindowAttachments(5)));
                    info('destroyed ' + await Board.destroy(id));
                    info('list ' + JSON.stringify((await Board.list()).sort()));
                    quit();
                });
                on('hostProbe', v => info('host probe ' + v.text));
                // The child is destroyed at the end of the exchange, which drops whatever it
                // still awaits: the ping waits until the child has logged all its rows.
                on('childProbed', () => info('post ' + Board.post(id, 'ping', { n: 1 })));
                const id = await Board.create();
                const idle = await Board.create();
                info('ids ' + id + ' ' + idle);
                info('start ' + await Board.start(id, { bootstrap: 'child.js', args: ['a', 2] }));
                info('start again ' + await Board.start(id, { bootstrap: 'other.js' }));
                const huge = [];
                huge.length = 2 ** 31 - 1;
                try { Board.start(idle, { args: huge }); } catch (e) { info('start huge args: ' + e.message); }
                info('post unsendable ' + Board.post(id, 'ping', undefined) + ' ' + Board.post(id, 'ping', () => 1));
                info('post empty name ' + Board.post(id, '', 1));
                info('post self ' + Board.post(1, 'hostProbe', { text: 'to myself' }));
            })")},
        {"child.js", script(R"(
            export default async function (args) {
                info('child ' + Board.current() + ' args ' + JSON.stringify(args));
                on('ping', v => Board.postHost('pong', { n: v.n + 1 }));
                info('child stops host: ' + await Board.stop(1).catch(e => e.message));
                info('child starts host: ' + await Board.start(1, {}).catch(e => e.message));
                Board.postHost('childProbed', {});
            })")},
        {"other.js", script("export default function () { info('other must not run'); }")},
    });
    EXPECT_EQ(r.status, 0) << r.out;
    // The rows are grouped by sender, not by time. Some values show a conversion: the argument 2
    // arrives at the child as "2". The huge array has the length 2 ** 31 - 1 = 2147483647 but no
    // elements, so it costs no memory, and it is refused by an exception thrown at the call
    // instead of a rejected promise.
    const std::vector<std::string> expected = {
        "info current 1",
        "info ids 2 3",
        "info start true",
        "info start again true",
        "info start huge args: Array length 2147483647 exceeds the limit of 1048576 elements",
        "info post unsendable false false",
        "info post empty name false",
        "info host probe to myself",
        "info post true",
        "info pong {\"n\":2}",
        "info list [1,2,3]",
        "info running true",
        "info stop self: Cannot stop the current board from this script context",
        "info destroy self: Cannot destroy the current board from this script context",
        "info start self: Cannot start the current board from this script context",
        "info start nul: Bootstrap path contains a NUL character",
        "info stop missing: Board not found",
        "info signal empty: Event name cannot be empty",
        "info signal idle: Board is not running",
        "info post idle false",
        "info attach Window not found",
        "info detach Board has no window attachment",
        "info window null",
        "info attachments []",
        "info destroyed true",
        "info list [1,3]",
        "info child 2 args [\"a\",\"2\"]",
        "info child stops host: Cannot stop the host board: the main thread is using it",
        "info child starts host: Cannot start the host board: the main thread is using it",
    };
    const auto rows = logRows(r.out);
    // Each row is looked up on its own, wherever it stands, because host and child log while both
    // are running and their rows may interleave. A missing row is reported with the full list, and
    // the loop goes on to the others.
    for (const auto& row : expected) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << "missing row: " << row << "\n" << joined(rows);
    }
    // other.js is named in two starts that must not run it: one for the child that is already
    // running, which answers true and leaves it alone, and one whose path holds a NUL after
    // "other.js", which would run this very file if the path were cut there.
    EXPECT_EQ(r.out.find("other must not run"), std::string::npos);
}

// A board posting many messages in one turn of its loop, then idle: every message
// reaches the receiver, in order, both those that filled whole batches and the last few,
// whose wake waits for the end of the sender's turn.
TEST(Program, MessagesPostedInOneTurnAllArriveInOrder) {
    // The sender is started only after the receiver has reported that its handler is in place, so
    // no message can come too early. Arguments arrive as strings, so the receiver's number is
    // converted back. The zero-delay timer puts all 150 posts into one callback. The receiver
    // compares v.i with count + 1 before counting: the first message has i = 1 while count is 0.
    const auto r = runScript({
        {"index.js", script(R"(
            export default async function () {
                on('received', (v) => { info('received ' + v.count + ' in order ' + v.ordered); quit(); });
                const receiver = await Board.create();
                const sender = await Board.create();
                await Board.start(receiver, { bootstrap: 'receiver.js' });
                on('receiverReady', () => Board.start(sender, { bootstrap: 'sender.js', args: [String(receiver)] }));
            })")},
        {"receiver.js", script(R"(
            export default function () {
                let count = 0, ordered = true;
                on('m', (v) => {
                    ordered = ordered && v.i === count + 1;
                    if (++count === 150) Board.postHost('received', { count, ordered });
                });
                Board.postHost('receiverReady', {});
            })")},
        {"sender.js", script(R"(
            export default function (args) {
                const to = Number(args[0]);
                setTimeout(() => { for (let i = 1; i <= 150; ++i) Board.post(to, 'm', { i }); }, 0);
            })")},
    });
    EXPECT_EQ(r.status, 0) << r.out;
    // The row is printed only once 150 messages have been counted. A lost one would leave the
    // count at 149, and the run would never reach quit(); a swapped pair would print "false"
    // instead.
    EXPECT_TRUE(hasRow(r.out, "info received 150 in order true")) << r.out;
}

// The first pass finds no marker, so read() throws; it logs "ready first", creates a board, stores
// the marker and asks for the reload. The second pass reads the marker and quits. The marker has
// to be stored before setRunState is called, or the fresh context would take itself for the first
// one and reload again.
TEST(Program, ReloadRaisesReadyAgainWithTheSameArguments) {
    // A reload starts a fresh context, so the script leaves itself a marker file.
    TestSupport::TempDir scratch;
    // The path goes to the script as an argument, so finding the marker in the second pass also
    // depends on the arguments surviving the reload.
    const std::string marker = scratch.path() + "/reloaded";
    const auto r = runScript({{"index.js", script(R"(
        import { read, store } from 'Velmoradin/Data';
        export default function (args) {
            info('loaded with ' + JSON.stringify(args));
            on('ready', async () => {
                let reloaded = false;
                try { read(args[0]); reloaded = true; } catch (e) {}
                if (reloaded) { info('ready after reload'); quit(); return; }
                info('ready first');
                await Board.create();
                store(args[0], 1);
                setRunState(6);
            });
        })")}},
                             {marker});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto rows = logRows(r.out);
    // runScript puts the extra argument before "--headless", and the script sees both. The exact
    // text must appear twice, once for each load, which is how equal arguments are checked.
    const std::string loaded = "info loaded with [\"" + marker + "\",\"--headless\"]";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), loaded), 2) << joined(rows);
    // One "ready first" means that the second pass took the other branch; a reload that lost the
    // marker would add more of these rows.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info ready first"), 1) << joined(rows);
    EXPECT_TRUE(hasRow(r.out, "info ready after reload")) << joined(rows);
}

// Calling quit() in a board ends that board and not the program: the host script goes on, polls
// both boards every 20 ms and calls quit() itself at the end.
TEST(Program, BoardThatQuitsOrFailsIsStoppedByTheHost) {
    // The first start of the broken board is awaited without a catch, so it must not reject
    // although its script does not exist: the failure shows up later, as the board stops running.
    // The second start, made after that, does reject, and its message is logged. A stop of the
    // board still answers true then.
    const auto r = runScript({
        {"index.js", script(R"(
            export default async function () {
                const quitter = await Board.create();
                const broken = await Board.create();
                await Board.start(quitter, { bootstrap: 'quitter.js' });
                await Board.start(broken, { bootstrap: 'missing.js' });
                // Waits until the host has stopped both: a host that never does leaves the
                // run to its time-out.
                const later = () => new Promise(done => setTimeout(done, 20));
                while (await Board.isRunning(quitter) || await Board.isRunning(broken)) await later();
                info('quitter running ' + await Board.isRunning(quitter));
                info('broken running ' + await Board.isRunning(broken));
                info('restart broken: ' + await Board.start(broken, { bootstrap: 'missing.js' }).catch(e => e.message));
                info('stop broken ' + await Board.stop(broken));
                info('restart quitter ' + await Board.start(quitter, { bootstrap: 'quitter.js' }).catch(e => e.message));
                quit();
            })")},
        {"quitter.js", script("export default function () { info('quitter up'); quit(); }")},
    });
    EXPECT_EQ(r.status, 0) << r.out;
    // The polling loop has no limit of its own, so a board that keeps running shows up here as a
    // time-out.
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info quitter running false")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info broken running false")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info restart broken: Failed to start board")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info stop broken true")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "error Failed to execute '/rom/missing.js'")) << r.out;
}

TEST(Program, QuitDuringTheBootstrapIsKept) {
    // quit() inside the default export runs its task while start-up still waits for the
    // bootstrap; headless mode must not overwrite the stop request afterwards.
    for (int run = 0; run < 3; ++run) {
        ProcessOptions options;
        // A lost request leaves the program running with nothing to end it, so each run gets a
        // short limit of its own.
        options.timeout = std::chrono::seconds(10);
        const auto r = runScript({{"index.js", script("export default async function () { info('x'); quit(); }")}}, {},
                                 options);
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.timedOut) << "the stop request was lost";
    }
}

TEST(Program, DefaultMountsAndTheirPrecedence) {
    // Data directory < "assets" < user configuration < -m, for the same virtual path.
    TestSupport::TempDir root;
    // A failed read is turned into a row with its message, so one missing mount does not hide the
    // results for the other names.
    root.write("data/velmoradin/index.js", script(R"(
        import { getText } from 'Velmoradin/Assets';
        export default async function () {
            for (const name of ['data.txt', 'assets.txt', 'config.txt', 'shared.txt']) {
                info(name + ' ' + await getText('/rom/' + name).catch(e => e.message));
            }
            quit();
        })"));
    root.write("data/velmoradin/data.txt", "from data");
    root.write("data/velmoradin/shared.txt", "data");
    root.write("work/assets/assets.txt", "from assets");
    root.write("work/assets/shared.txt", "assets");
    root.write("config/velmoradin/config.txt", "from config");
    root.write("config/velmoradin/shared.txt", "config");
    root.write("explicit/shared.txt", "explicit");
    ProcessOptions options;
    // The list of data directories has empty entries before and after the real one, which must
    // neither stop the program nor hide the entry between them. In the data and configuration
    // directories the files lie in a "velmoradin" folder, unlike those under "assets" and -m.
    options.env = {{"XDG_DATA_DIRS", "::" + root.path() + "/data:"}, {"XDG_CONFIG_HOME", root.path() + "/config"}};
    // The "assets" directory is found relative to the working directory, so the program has to be
    // started in the folder that contains it.
    options.workingDirectory = root.path() + "/work";
    const auto r = runProcess({TestSupport::programPath(), "--headless", "--default-mounts", "-m", root.path() + "/explicit"},
                              options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const char* row : {"info data.txt from data", "info assets.txt from assets", "info config.txt from config",
                            "info shared.txt explicit"}) {
        EXPECT_TRUE(hasRow(r.out, row)) << row << "\n" << r.out;
    }
}

TEST(Program, RunsTheArchiveAppendedToItsOwnFile) {
    // cat velmoradin app.zip > app: the copy carries its scripts and needs no -m.
    TestSupport::TempDir dir;
    const std::string app = dir.path() + "/app";
    // The archive is appended to a copy, which leaves the program used by the other tests
    // unchanged.
    std::filesystem::copy_file(TestSupport::programPath(), app);
    // A zip archive is read from the directory at its end, so the program's bytes in front of it
    // do not prevent it from being found.
    TestSupport::appendFile(app, TestSupport::zipBytes({{"index.js", script("export default function () { info('from inside'); quit(); }")}}));
    std::filesystem::permissions(app, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    const auto r = runProcess({app, "--headless"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(hasRow(r.out, "info from inside")) << r.out;
}

// Each worker awaits its creation but not the destruction, so the next creation is requested at
// once while the boards do not pile up. Rejections are swallowed, since requests still open at the
// stop may fail. The 300 ms timer lets the load build up before quit() is called.
TEST(Program, MainQueueRunsWhileBoardsAreCreatedEveryTick) {
    // A creation costs more than a tick's presentation budget, and four workers keep
    // creations queued at every tick; quit() waits on the main queue all the same.
    ProcessOptions options;
    // The workers never end by themselves, so a quit() that is starved by the creations appears as
    // a time-out after 30 s.
    options.timeout = std::chrono::seconds(30);
    const auto r = runScript({{"index.js", script(R"(
        export default function () {
            on('ready', () => {
                for (let w = 0; w < 4; ++w) {
                    (async () => {
                        for (;;) Board.destroy(await Board.create()).catch(() => {});
                    })().catch(() => {});
                }
                setTimeout(() => { info('quitting'); quit(); }, 300);
            });
        })")}},
                             {}, options);
    EXPECT_FALSE(r.timedOut) << "quit() never ran\n" << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info quitting")) << r.out;
}

// The host waits for a 300 ms timer and then for a board whose own bootstrap waits 100 ms. The
// "ready" handler is registered only after these waits and still gets the event, because it is
// raised once the bootstrap is over.
TEST(Program, BootstrapsMayAwaitTimersAndBoardStops) {
    // The engine loop starts after the bootstrap: the wait itself moves the script clock
    // and completes board stops, for the host's bootstrap and a board's alike.
    ProcessOptions options;
    std::string seenBeforeTimer;
    // Keeps the output as it stood when the first row appeared and sends no signal. The timer row
    // is due 300 ms later, so it should not be in this copy.
    options.onOutput = [&](int, const std::string& out) {
        if (out.find("waiting for a timer") == std::string::npos) return false;
        seenBeforeTimer = out;
        return true;
    };
    const auto r = runScript({
        {"index.js", script(R"(
            export default async function () {
                info('waiting for a timer');
                await new Promise(r => setTimeout(r, 300));
                info('host timer fired');
                const id = await Board.create();
                const childUp = new Promise(r => on('childUp', r));
                await Board.start(id, { bootstrap: 'child.js' });
                info('child says ' + (await childUp).text);
                info('stopped ' + await Board.stop(id));
                info('destroyed ' + await Board.destroy(id));
                on('ready', () => quit());
            })")},
        {"child.js", script(R"(
            export default async function () {
                await new Promise(r => setTimeout(r, 100));
                Board.postHost('childUp', { text: 'timer fired' });
            })")},
    }, {}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* row : {"info host timer fired", "info child says timer fired", "info stopped true", "info destroyed true"}) {
        EXPECT_TRUE(hasRow(r.out, row)) << row << "\n" << r.out;
    }
    // If rows were held back until the bootstrap had ended, the first output to arrive would
    // already contain both rows.
    EXPECT_EQ(seenBeforeTimer.find("host timer fired"), std::string::npos)
        << "rows of a waiting bootstrap are printed while it waits";
}

TEST(Program, StuckScriptsAreAbortedByAStop) {
    // A child that loops forever, in a message handler or in its bootstrap: neither
    // quit(), Board.stop nor Ctrl-C may wait for it to end by itself.
    const auto spinnerHost = [](const std::string& onSpinning) {
        return script(R"(
            export default async function () {
                const id = await Board.create();
                await Board.start(id, { bootstrap: 'spinner.js' });
                on('spinning', () => { info('spinning'); )" + onSpinning + R"( });
                on('ready', () => Board.post(id, 'spin', 0));
            })");
    };
    // One way to stop a stuck board: the host script, whether an interrupt is sent, and the row
    // that proves the intended point was reached. Without that row, a program that ended early
    // with status 0 would pass.
    struct Case {
        const char* name;
        std::string host;
        bool interrupt;
        const char* row;
    };
    // With an empty statement the interrupt host never quits, so only the signal can end it. The
    // last case needs Board.start to resolve although stuck.js never returns from its default
    // function; the stop that follows then meets the board in its bootstrap.
    const std::vector<Case> cases = {
        {"quit", spinnerHost("quit();"), false, "info spinning"},
        {"interrupt", spinnerHost(""), true, "info spinning"},
        {"stop during the bootstrap", script(R"(
            export default async function () {
                const id = await Board.create();
                await Board.start(id, { bootstrap: 'stuck.js' });
                info('stopped ' + await Board.stop(id));
                on('ready', () => quit());
            })"), false, "info stopped true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions options;
        // The loops have no end, so any code that waits for one runs into this limit.
        options.timeout = std::chrono::seconds(15);
        // The other two cases end through quit() and get no callback.
        if (c.interrupt) {
            options.onOutput = [](int pid, const std::string& out) {
                if (out.find("spinning") == std::string::npos) return false;
                kill(pid, SIGINT);
                return true;
            };
        }
        // All cases get the same three files; those a host does not start have no effect.
        const auto r = runScript({{"index.js", c.host},
                                  {"spinner.js", SpinnerBoard},
                                  {"stuck.js", script("export default function () { for (;;) {} }")}},
                                 {}, options);
        EXPECT_FALSE(r.timedOut) << r.out;
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(hasRow(r.out, c.row)) << r.out;
    }
}

// The handler holds the script thread for about 5 ms per message, so 1000 messages need about 5 s
// to work through. Posting them is much quicker, and the stop is requested while most are still
// waiting.
TEST(Program, AStopSkipsMessagesStillQueued) {
    const auto r = runScript({
        {"index.js", script(R"(
            export default function () {
                on('ready', async () => {
                    const id = await Board.create();
                    await Board.start(id, { bootstrap: 'slow.js' });
                    let posted = 0;
                    for (let i = 0; i < 1000; ++i) posted += Board.post(id, 'work', i) ? 1 : 0;
                    info('posted ' + posted);
                    info('stopped ' + await Board.stop(id));
                    quit();
                });
            })")},
        {"slow.js", script(R"(
            export default function () {
                on('work', n => {
                    info('work ' + n);
                    const end = Date.now() + 5;
                    while (Date.now() < end) {}
                });
            })")},
    });
    EXPECT_EQ(r.status, 0) << r.out;
    // Every post must have answered true, so the backlog really was queued and a low count below
    // is not due to refused messages.
    EXPECT_TRUE(hasRow(r.out, "info posted 1000")) << r.out;
    EXPECT_TRUE(hasRow(r.out, "info stopped true")) << r.out;
    const auto rows = logRows(r.out);
    // Searching backwards from position 0 matches only at the start of the row, so this counts the
    // rows that begin with "info work ".
    const auto handled = std::count_if(rows.begin(), rows.end(), [](const std::string& row) { return row.rfind("info work ", 0) == 0; });
    EXPECT_LT(handled, 1000) << "the stop waited for the whole backlog";
}

TEST(Program, InterruptDuringAReloadDropsIt) {
    // The reload's stop waits for a child stuck in a loop; Ctrl-C arrives meanwhile. The
    // reload must not go on (and restart the clock the shutdown deadline is measured on).
    ProcessOptions options;
    options.timeout = std::chrono::seconds(15);
    // "reloading" is logged right before the script asks for the reload, at a time when the board
    // has already reported its loop. The signal therefore lands close to the reload's start.
    options.onOutput = [](int pid, const std::string& out) {
        if (out.find("reloading") == std::string::npos) return false;
        kill(pid, SIGINT);
        return true;
    };
    const auto r = runScript({
        {"index.js", script(R"(
            export default function () {
                info('loaded');
                on('spinning', () => { info('reloading'); setRunState(6); });
                on('ready', async () => {
                    const id = await Board.create();
                    await Board.start(id, { bootstrap: 'spinner.js' });
                    Board.post(id, 'spin', 0);
                });
            })")},
        {"spinner.js", SpinnerBoard},
    }, {}, options);
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    const auto rows = logRows(r.out);
    // A reload that went on in spite of the interrupt would run the script again and print a
    // second "loaded" row.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info loaded"), 1) << joined(rows);
}

// A board's loop sleeps between its steps, and a message wakes only its script thread:
// a timer set then still counts its delay from the moment it was set.
TEST(Program, TimersSetBetweenPassesWaitTheirWholeDelay) {
    // Each round creates its promise before the message is sent, because settle() drops an answer
    // nobody waits for and the loop would then hang. The child measures the delay itself, so the
    // travel time of the messages is not included. The limit is 24 for a 25 ms timer, which leaves
    // one millisecond for the coarse steps of Date.now().
    const auto r = runScript({
        {"index.js", script(R"(
            // The work runs after the bootstrap returns: five round trips to a board on a
            // loaded machine must not count against the bootstrap's time limit.
            export default function () {
                run().catch((e) => { info('failed: ' + e); quit(); });
            }
            async function run() {
                let waiting = null;
                const next = (name) => new Promise((resolve) => (waiting = { name, resolve }));
                const settle = (name) => (v) => { if (waiting && waiting.name === name) waiting.resolve(v); };
                on('ready', settle('ready'));
                on('timer', settle('timer'));
                const child = await Board.create();
                const ready = next('ready');
                await Board.start(child, { bootstrap: 'child.js' });
                await ready;
                for (let i = 0; i < 5; ++i) {
                    const fired = next('timer');
                    Board.post(child, 'go', {});
                    const { ms } = await fired;
                    info('timer ' + (ms >= 24 ? 'whole' : 'early after ' + ms + ' ms'));
                }
                quit();
            })")},
        {"child.js", script(R"(
            export default function () {
                on('go', () => {
                    const start = Date.now();
                    setTimeout(() => Board.postHost('timer', { ms: Date.now() - start }), 25);
                });
                Board.postHost('ready', {});
            })")},
    });
    EXPECT_EQ(r.status, 0) << r.out;
    const auto rows = logRows(r.out);
    // All five rounds must be whole; a single early timer prints a row with its measured time
    // instead and lowers the count.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info timer whole"), 5) << joined(rows);
}
