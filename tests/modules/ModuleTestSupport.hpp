#pragma once
// Script-level tests of the script modules: each run writes an index.js that reports
// through log rows and quits when its body is done.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.hpp"

namespace ModuleTest {

// An index.js that runs `body` (inside an async function, so it may await) once the
// engine loop runs, and then quits. The body waits for the "ready" event rather than
// running inside the default export: timers and board events are served only after the
// bootstrap, and the run must not end before the loop has started. Available to the body:
// - info / error from "Orvek/Log";
// - describe(e): "<name>: <message>" of an error ("Error: ..." for a rejected native request);
// - check(label, f): awaits f() and logs "info <label> = <JSON of the result>", or
//   "info <label> ! <describe(error)>" when it throws or rejects.
// Anything else the body throws is logged as "error uncaught <describe(error)>".
inline std::string mainScript(const std::string& imports, const std::string& body) {
    return "import { info, error } from 'Orvek/Log';\n"
           "import { quit } from 'Velmoradin/Simulation';\n"
           "import { on as onEvent } from 'Orvek/Event';\n" +
           imports +
           "\n"
           "const describe = (e) => (e instanceof Error ? e.name + ': ' + e.message : 'non-error ' + String(e));\n"
           "const check = async (label, f) => {\n"
           "  try { info(label + ' = ' + JSON.stringify(await f())); }\n"
           "  catch (e) { info(label + ' ! ' + describe(e)); }\n"
           "};\n"
           "const run = async () => {\n"
           "  try {\n" +
           body +
           "\n  } catch (e) { error('uncaught ' + describe(e)); }\n"
           "  quit();\n"
           "};\n"
           "export default function () { onEvent('ready', () => { run(); }); }\n";
}

// Expects every row, in any order, and shows the whole output when one is missing.
inline void expectRows(const TestSupport::ProcessResult& result, const std::vector<std::string>& rows) {
    bool missing = false;
    for (const auto& row : rows) {
        if (TestSupport::hasRow(result.out, row)) continue;
        ADD_FAILURE() << "missing row: " << row;
        missing = true;
    }
    if (missing) ADD_FAILURE() << "output was:\n" << result.out << "\nstderr:\n" << result.err;
}

// Expects a clean run: exit status 0 and no uncaught error.
inline void expectCleanRun(const TestSupport::ProcessResult& result) {
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_FALSE(result.timedOut);
    for (const auto& row : TestSupport::logRows(result.out)) {
        EXPECT_EQ(row.rfind("error uncaught", 0), std::string::npos) << row;
    }
}

// A host index.js that starts one child board on child.js and quits once the child
// posts "done" to it.
inline std::string childBoardHost() {
    return mainScript("import * as Board from 'Velmoradin/Board'; import { on } from 'Orvek/Event';", R"(
        const done = new Promise((resolve) => on('done', resolve));
        const child = await Board.create();
        await Board.start(child, { bootstrap: 'child.js' });
        await done;
    )");
}

// A child board script running `body` once its bootstrap has returned. Available to the
// body besides `imports`: info, Board, Sim (the simulation module), describe and
// check(label, f) as in the host scripts, pause(ms), steps(n), which waits until the
// board's physics has stepped n more times, and sorted(promise) for id lists.
inline std::string childBoardScript(const std::string& imports, const std::string& body) {
    return R"(
        import { info } from 'Orvek/Log';
        import * as Board from 'Velmoradin/Board';
        import * as Sim from 'Velmoradin/Simulation';
    )" + imports + R"(
        const describe = (e) => (e instanceof Error ? e.name + ': ' + e.message : 'non-error ' + String(e));
        const check = async (label, f) => {
            try { info(label + ' = ' + JSON.stringify(await f())); }
            catch (e) { info(label + ' ! ' + describe(e)); }
        };
        const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
        const steps = async (n) => {
            const target = (await Sim.getClock()).physicsStep + n;
            while ((await Sim.getClock()).physicsStep < target) await pause(5);
        };
        const sorted = async (p) => (await p).sort((a, b) => a - b);
        const run = async () => {
            try {
    )" + body + R"(
            } catch (e) { info('uncaught ' + describe(e)); }
            Board.postHost('done', {});
        };
        export default function () { setTimeout(run, 0); }
    )";
}

// Runs `body` on a child board and expects a clean run with every row and no uncaught error.
inline void expectChildRows(const std::string& imports, const std::string& body, const std::vector<std::string>& rows) {
    const auto result = TestSupport::runScript({{"index.js", childBoardHost()}, {"child.js", childBoardScript(imports, body)}});
    expectCleanRun(result);
    expectRows(result, rows);
    for (const auto& row : TestSupport::logRows(result.out)) EXPECT_EQ(row.rfind("info uncaught", 0), std::string::npos) << row;
}

// The same with the entity module imported as Entity, for entity and simulation tests.
inline constexpr const char* EntityImport = "import * as Entity from 'Velmoradin/Entity';";

inline TestSupport::ProcessResult runChild(const std::string& body) {
    return TestSupport::runScript({{"index.js", childBoardHost()}, {"child.js", childBoardScript(EntityImport, body)}});
}

inline void expectChildRows(const std::string& body, const std::vector<std::string>& rows) {
    expectChildRows(EntityImport, body, rows);
}

}  // namespace ModuleTest
