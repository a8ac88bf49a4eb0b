// Native plug-ins end to end: the program imports the test plug-ins (tests/native/plugins)
// from the -n directory, and the plug-ins call back through the host's capabilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <elf.h>
#include <sys/stat.h>

#include <cstring>

#include "modules/ModuleTestSupport.hpp"
#include "support/Process.hpp"
#include "support/ZipFixture.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::logRows;
using TestSupport::runScript;

namespace {

// Passed to the program as its -n directory and used to build the paths expected in its messages.
const std::string PluginDir = TestSupport::testPluginDir();

// Gives the path as the host prints it: plugin("probe") is PluginDir followed by /libov-probe.so.
std::string plugin(const std::string& name) { return PluginDir + "/libov-" + name + ".so"; }

// The rows of `out` that mention one of the probes' lifecycle calls, in order.
std::vector<std::string> lifecycleRows(const std::string& out, const std::vector<std::string>& names) {
    // The result follows the order of the log, not of `names`, so comparing it with a list checks
    // order and number of calls together.
    std::vector<std::string> rows;
    for (const auto& row : logRows(out)) {
        for (const auto& name : names) {
            for (const char* call : {"shutdownScript", "shutdownEngine", "destroy"}) {
                // The whole row has to match, so messages that merely contain a plug-in's name,
                // such as the one about loading it, are left out.
                if (row == "info " + name + " " + call) rows.push_back(row);
            }
        }
    }
    return rows;
}

}  // namespace

TEST(PluginModules, RefusedImportsSayWhy) {
    // A plug-in the dynamic loader could find on its own search path is not taken.
    TestSupport::TempDir loaderPath;
    // The copy is a working library under a name that PluginDir does not have. It could be found
    // only by handing the bare file name to the dynamic loader, which LD_LIBRARY_PATH below makes
    // possible.
    std::filesystem::copy_file(plugin("probe"), loaderPath.path() + "/libov-onpath.so");
    TestSupport::ProcessOptions options;
    options.env["LD_LIBRARY_PATH"] = loaderPath.path();

    // Each check logs its label with either the value or the error, so one refused import does not
    // keep the next from being tried. wrong_abi is imported twice to show that the second attempt
    // is refused with the same message as the first.
    const auto result = runScript({{"index.js", mainScript("", R"(
        await check('unsafe dot', () => import('Module/a.b'));
        await check('unsafe parent', () => import('Module/../x'));
        await check('unsafe empty', () => import('Module/'));
        await check('unsafe alias', () => import('Module/wrong_abi#1'));
        await check('missing', () => import('Module/missing'));
        await check('loader path', () => import('Module/onpath'));
        await check('wrong abi', () => import('Module/wrong_abi'));
        await check('wrong abi again', () => import('Module/wrong_abi'));
        await check('refuses', () => import('Module/refuses'));
        await check('throws', () => import('Module/throws'));
        await check('no entry', () => import('Module/no_entry'));
    )")}},
                                  {"-n", PluginDir}, options);
    expectCleanRun(result);
    // The host looks beside the program after the -n directory, so a failed import reports two
    // paths, and this is the second.
    const std::string besideProgram = std::filesystem::path(TestSupport::programPath()).parent_path().string();
    // The dynamic loader's own wording, which follows the path of a file that does not exist.
    const std::string notFound = ": cannot open shared object file: No such file or directory";
    expectRows(result, {
                           "info unsafe dot ! ReferenceError: Unsafe native module name: Module/a.b",
                           "info unsafe parent ! ReferenceError: Unsafe native module name: Module/../x",
                           "info unsafe empty ! ReferenceError: Unsafe native module name: Module/",
                           "info unsafe alias ! ReferenceError: Unsafe native module name: Module/wrong_abi#1",
                           // Every place tried, beside the program last; there is no bare-name attempt.
                           "info missing ! ReferenceError: Failed to load native module libov-missing.so: " +
                               plugin("missing") + notFound + "; " + besideProgram + "/libov-missing.so" + notFound,
                           "info loader path ! ReferenceError: Failed to load native module libov-onpath.so: " +
                               plugin("onpath") + notFound + "; " + besideProgram + "/libov-onpath.so" + notFound,
                           "info Loaded Orvek native module: " + plugin("wrong_abi"),
                           "info wrong abi ! InternalError: Native module " + plugin("wrong_abi") +
                               " returned an invalid instance",
                           "info wrong abi again ! InternalError: Native module " + plugin("wrong_abi") +
                               " returned an invalid instance",
                           "info refuses ! TypeError: refuses: not today",
                           "error Native module " + plugin("throws") +
                               " threw in orvek_plugin_integrate: integration blew up",
                           "info throws ! InternalError: Native module " + plugin("throws") +
                               " failed during integration",
                           "info no entry ! ReferenceError: Native module " + plugin("no_entry") +
                               " has no Orvek entry point: " + plugin("no_entry") +
                               ": undefined symbol: orvek_plugin_integrate",
                       });
    // Searches the raw output instead of the parsed rows, so the text is found wherever in a line
    // it was printed.
    EXPECT_EQ(result.out.find("callback called"), std::string::npos) << "a wrong-ABI instance was called";
    // A refused instance of our ABI is shut down, each time it is refused.
    EXPECT_EQ(lifecycleRows(result.out, {"refuses"}),
              (std::vector<std::string>{"info refuses shutdownScript", "info refuses shutdownEngine",
                                        "info refuses destroy"}));
}

TEST(PluginModules, CandidatesThatAreNoLoadableLibraryAreRefusedWithTheirOwnError) {
    // A pipe would block the dynamic loader, a truncated copy kill the process with SIGBUS.
    TestSupport::TempDir dir;
    // Opening a pipe for reading blocks until a writer appears, and there is none here, so the
    // host has to look at the file type before it opens the candidate.
    const std::string fifo = dir.path() + "/libov-fifo.so";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Cut where the second loadable segment begins: the headers are whole, the code and the
    // dynamic section are gone.
    const std::string whole = TestSupport::readFile(plugin("probe"));
    // The file must hold a whole ELF header before one is copied out of it.
    ASSERT_GE(whole.size(), sizeof(Elf64_Ehdr));
    Elf64_Ehdr header;
    // Copied instead of cast, since the string's bytes carry no alignment promise for an ELF
    // structure.
    std::memcpy(&header, whole.data(), sizeof header);
    std::vector<std::uint64_t> loadOffsets;
    // Program header i starts at e_phoff + i * 56, the size of an Elf64_Phdr. With e_phoff at 64,
    // the third one starts at 176. Only the PT_LOAD entries are mapped, and their file offsets are
    // kept in table order.
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, whole.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD) loadOffsets.push_back(segment.p_offset);
    }
    // The cut needs a second loadable segment; without one, loadOffsets[1] below would be out of
    // range.
    ASSERT_GE(loadOffsets.size(), 2u);
    // Keeps the bytes from 0 up to the second segment's offset, so the header still describes a
    // segment whose bytes are no longer in the file. Mapping that would succeed, and touching the
    // pages past the end would raise SIGBUS.
    dir.write("libov-short.so", whole.substr(0, loadOffsets[1]));
    dir.write("libov-text.so", "not a library at all");
    // A directory can carry a library's name too; it gets the same refusal as the pipe.
    std::filesystem::create_directory(dir.path() + "/libov-folder.so");
    // A sound library in the same directory shows that the refusals come from the files and not
    // from the place, and that loading still works after four of them.
    std::filesystem::copy_file(plugin("probe"), dir.path() + "/libov-good.so");

    const auto result = runScript({{"index.js", mainScript("", R"(
        await check('fifo', () => import('Module/fifo'));
        await check('short', () => import('Module/short'));
        await check('text', () => import('Module/text'));
        await check('folder', () => import('Module/folder'));
        await check('good', async () => typeof (await import('Module/good')).geometry);
    )")}},
                                  {"-n", dir.path()});
    expectCleanRun(result);
    const std::string besideProgram = std::filesystem::path(TestSupport::programPath()).parent_path().string();
    // Builds the row for a candidate refused in the -n directory and then not found beside the
    // program. For "fifo" it is the -n path with "not a regular file", then "; ", then the second
    // path with the loader's message. The specific reason must survive the second attempt and not
    // be replaced by it.
    const auto failed = [&](const std::string& name, const std::string& why) {
        const std::string file = "libov-" + name + ".so";
        return "info " + name + " ! ReferenceError: Failed to load native module " + file + ": " + dir.path() + "/" +
               file + ": " + why + "; " + besideProgram + "/" + file +
               ": cannot open shared object file: No such file or directory";
    };
    expectRows(result, {
                           failed("fifo", "not a regular file"),
                           failed("short", "truncated library: a loadable segment ends past the end of the file"),
                           failed("text", "not an ELF shared object of this machine"),
                           failed("folder", "not a regular file"),
                           "info Loaded Orvek native module: " + dir.path() + "/libov-good.so",
                           "info good = \"function\"",
                       });
}

// Renderables change on the process thread only: a plug-in function that a child board's
// script calls runs on that board's script thread, and its renderable change is refused
// (and logged) instead of racing the process thread's draws. The host board's script runs
// on the process thread, where the same call goes through.
TEST(PluginModules, ARenderableChangeFromABoardsScriptThreadIsRefused) {
    // The child spawns its own entity and asks for that entity's renderable, so the handle passed
    // to the probe is a real one and the refusal can only be due to the thread.
    const auto result = runScript(
        {{"index.js", ModuleTest::childBoardHost()},
         {"child.js", ModuleTest::childBoardScript("import * as Entity from 'Velmoradin/Entity';"
                                                   "import * as probe from 'Module/probe';",
                                                   R"(
        const id = await Sim.spawn({renderable: {type: 'box'}});
        const handle = await Entity.getRenderable(id, 0);
        info('from the script thread ' + probe.offsetHere(handle));
        await check('offset after', () => Entity.getRenderOffset(id, 0));
    )")}},
        {"-n", PluginDir});
    expectCleanRun(result);
    // The probe's call answers 0, and the offset read back afterwards is still zero, so the
    // refused change left nothing behind.
    expectRows(result, {
                           "error Presentation API called outside the process thread",
                           "info from the script thread 0",
                           "info offset after = {\"x\":0,\"y\":0}",
                       });
}

TEST(PluginModules, APluginServesItsModuleThroughTheHostAndIsShutDownLastLoadedFirst) {
    // The probe is imported before the second plug-in, which fixes the load order that the
    // lifecycle check at the end depends on. The 300 ms wait leaves room for about nine updates of
    // 0.033333 s, though the script asks only for more than none.
    const auto result = runScript({{"index.js", mainScript(R"(
            import * as probe from 'Module/probe';
            import * as second from 'Module/second';
        )",
                                                           R"(
        info('capabilities ' + JSON.stringify(probe.capabilities()));
        info('geometry ' + JSON.stringify(probe.geometry()));
        probe.log('from the plug-in');
        info('read ' + probe.readAsset('/rom/data.txt') + ' ' + probe.readAsset('/rom/none.txt'));
        info('temp small ' + probe.tempFile('/rom/data.txt', 10));
        info('temp ' + probe.tempFile('/rom/data.txt', 64));
        info('schedule ' + probe.schedule(false));
        info('schedule throwing ' + probe.schedule(true));
        info('render off the process thread ' + probe.renderHere());
        await check('work', () => probe.runWork(false));
        await check('throwing work', () => probe.runWork(true));
        await new Promise((resolve) => setTimeout(resolve, 300));
        const updates = probe.updates();
        info('updates ' + (updates.count > 0) + ' dt ' + updates.dt + ' solves ' + updates.solves);
        info('second ' + typeof second.geometry);
    )")},
                                   {"data.txt", "some data"}},
                                  {"-n", PluginDir});
    expectCleanRun(result);
    // A temporary path has 29 characters, 23 of fixed text and 6 random, so a buffer of 10 gets
    // null while 64 is enough. No child board is started here, and the solve count stays 0 while
    // updates arrive.
    expectRows(result, {
                           "info Loaded Orvek native module: " + plugin("probe"),
                           "info Loaded Orvek native module: " + plugin("second"),
                           "info capabilities {\"script1\":true,\"script2\":false,\"assets1\":true,\"assets2\":false,"
                           "\"render2\":true,\"render3\":false,\"unknown0\":false}",
                           // bearing, bearing the other way, distance, random int in [5, 5], angle 90 +- 0
                           "info geometry [90,270,5,5,90]",
                           "warn from the plug-in",
                           "info ",
                           "info read some data null",
                           "info temp small null",
                           "info schedule accepted=1 ranBeforeReturn=1",
                           "error Native module plug-in threw in orvek.plugin.schedule: scheduled work blew up",
                           "info schedule throwing 1",
                           "error Renderer operation requires the process thread: request_window_render",
                           "info render off the process thread 0",
                           // On the process thread, in the board's scopes, without the complaint.
                           "info work = \"done inScope=1 render=0\"",
                           "info throwing work ! non-error failed",
                           "info updates true dt 0.033333 solves 0",
                           "info second function",
                       });
    const auto rows = logRows(result.out);
    // Finding the row once would not show that runWork stayed quiet. Counting it does: renderHere
    // accounts for the single complaint, and a second one would have to come from another call.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "error Renderer operation requires the process thread: "
                                                   "request_window_render"),
              1)
        << "only the call made off the process thread complains";

    // The temporary file is the caller's to read while the program runs, and gone after.
    std::string tempPath;
    // The pattern has to match the whole row, so "info temp small null" does not count as a path.
    const std::regex tempRow("info temp (/tmp/velmoradin-module-[A-Za-z0-9]{6})");
    for (const auto& row : rows) {
        std::smatch found;
        if (std::regex_match(row, found, tempRow)) tempPath = found[1];
    }
    // Without a path the next check would pass for nothing, because an empty path never exists.
    ASSERT_FALSE(tempPath.empty()) << result.out;
    // runScript has returned with the program's status and output, so the program has ended and
    // its cleanup is done.
    EXPECT_FALSE(std::filesystem::exists(tempPath)) << "left behind: " << tempPath;

    // Both shutdown steps go through the plug-ins in load order, and each step finishes for both
    // before the next begins. Only destroy runs in reverse, so the probe, loaded first, goes last.
    EXPECT_EQ(lifecycleRows(result.out, {"probe", "second"}),
              (std::vector<std::string>{"info probe shutdownScript", "info second shutdownScript",
                                        "info probe shutdownEngine", "info second shutdownEngine",
                                        "info second destroy", "info probe destroy"}));
}

TEST(PluginModules, ABoardsPluginSolvesWithItAndGoesWithIt) {
    // The host script never imports the probe, so the probe's calls in the log belong to the child
    // board alone. It listens for 'counts' before it starts the board, so the child's event cannot
    // arrive too early.
    const auto result = runScript({{"index.js", mainScript("import * as Board from 'Velmoradin/Board';\n"
                                                           "import { on } from 'Orvek/Event';",
                                                           R"(
        const id = await Board.create();
        const counts = new Promise((resolve) => on('counts', resolve));
        await Board.start(id, { bootstrap: 'child.js' });
        info('board counts ' + JSON.stringify(await counts));
        info('destroyed ' + await Board.destroy(id));
    )")},
                                   {"child.js", R"(
        import * as Board from 'Velmoradin/Board';
        import * as probe from 'Module/probe';
        export default function () {
            setTimeout(() => {
                const u = probe.updates();
                Board.postHost('counts', { updates: u.count > 0, solves: u.solves > 0, dt: u.dt });
            }, 300);
        })"}},
                                  {"-n", PluginDir});
    expectCleanRun(result);
    // Unlike a plug-in loaded by the host's own script, one loaded by a board also sees solves,
    // with the same time step for its updates.
    expectRows(result, {
                           "info board counts {\"updates\":true,\"solves\":true,\"dt\":0.033333}",
                           "info destroyed true",
                       });
    // Exactly one set of shutdown calls: destroying the board ends its plug-in, and the program's
    // own exit does not repeat them.
    EXPECT_EQ(lifecycleRows(result.out, {"probe"}),
              (std::vector<std::string>{"info probe shutdownScript", "info probe shutdownEngine",
                                        "info probe destroy"}));
}

TEST(PluginModules, ABootstrapThatFailsStillShutsItsPluginsDown) {
    // The import comes first, so the plug-in is already loaded, and has made a temporary file,
    // when the bootstrap throws.
    const auto result = runScript({{"index.js", R"(
        import { info } from 'Orvek/Log';
        import * as probe from 'Module/probe';
        export default function () {
            info('temp ' + probe.tempFile('/rom/index.js', 64));
            throw new Error('the bootstrap fails');
        })"}},
                                  {"-n", PluginDir});
    // A failed bootstrap ends the program with status 128, so expectCleanRun does not apply here.
    EXPECT_EQ(result.status, 128) << result.out;
    // No shutdownScript row is expected on this path; the engine step and destroy still have to
    // come, in that order.
    EXPECT_EQ(lifecycleRows(result.out, {"probe"}),
              (std::vector<std::string>{"info probe shutdownEngine", "info probe destroy"}));
    const std::string prefix = "info temp /tmp/";
    const auto rows = logRows(result.out);
    // rfind with position 0 can match only at the start of the row, so this is a prefix test. The
    // end of the row is random and cannot be compared.
    const auto temp = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.rfind(prefix, 0) == 0; });
    ASSERT_NE(temp, rows.end()) << result.out;
    EXPECT_FALSE(std::filesystem::exists(temp->substr(5))) << *temp;
}

// Headless, the loop never renders, whatever run state a script sets: a script that asks
// for the running state (or a stop, which keeps the loop going a few passes) must not make
// the plug-ins render.
TEST(PluginModules, NothingRendersHeadlessInAnyRunState) {
    // The run state is set once the script is ready, and the 300 ms before quitting give the loop
    // time to make passes in that state.
    const auto result = runScript({{"index.js", R"(
        import { info } from 'Orvek/Log';
        import { quit, setRunState } from 'Velmoradin/Simulation';
        import { on } from 'Orvek/Event';
        import * as probe from 'Module/probe';
        export default function () {
            on('ready', () => {
                setRunState(3);
                setTimeout(() => { info('running'); quit(); }, 300);
            });
        })"}},
                                  {"-n", PluginDir});
    expectCleanRun(result);
    // Shows that the script got as far as its timer; without it, a program that stopped early
    // would also have a render count of zero.
    expectRows(result, {"info running"});
    const auto rows = logRows(result.out);
    // Compares with the exact row the probe writes when asked to render, so even a single render
    // fails the test.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info probe engineRender"), 0) << result.out;
}

// Headless, nothing renders once a reload of the host's scripts is done: the plug-in the
// reloaded scripts load is never asked to render. (Until the reload is carried out, which
// happens after a render, the loop renders.)
TEST(PluginModules, NothingRendersHeadlessAfterAReload) {
    TestSupport::TempDir scratch;
    // The marker lives on disk because the script's variables do not outlast a reload. It does not
    // exist at first, since the directory is new.
    const std::string marker = scratch.path() + "/reloaded";
    // The same script runs twice. The first time, reading the marker throws, so it stores the
    // marker, asks for the reload with setRunState(6) and returns. The second time the read
    // succeeds, and it logs its row and quits after 300 ms. The marker's path reaches it as
    // args[0].
    const auto result = runScript({{"index.js", R"(
        import { info } from 'Orvek/Log';
        import { quit, setRunState } from 'Velmoradin/Simulation';
        import { on } from 'Orvek/Event';
        import { read, store } from 'Velmoradin/Data';
        import * as probe from 'Module/probe';
        export default function (args) {
            on('ready', () => {
                let reloaded = false;
                try { read(args[0]); reloaded = true; } catch (e) {}
                if (!reloaded) { store(args[0], 1); setRunState(6); return; }
                info('ready after reload');
                setTimeout(() => quit(), 300);
            });
        })"}},
                                  {marker, "-n", PluginDir});
    expectCleanRun(result);
    // This row is logged only when the marker could be read, so it proves that the reload took
    // place.
    expectRows(result, {"info ready after reload"});
    const auto rows = logRows(result.out);
    const auto reloaded = std::find(rows.begin(), rows.end(), "info ready after reload");
    // Counts from the row logged after the reload to the end, which leaves earlier renders out. If
    // that row were absent the range would be empty and the count zero, so the check above has to
    // find it first.
    EXPECT_EQ(std::count(reloaded, rows.end(), "info probe engineRender"), 0) << result.out;
}
