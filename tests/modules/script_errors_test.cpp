// What scripts are told when they get something wrong: errors that name the export, the
// description key and its value, warnings for keys nobody reads, and rejections that say
// where their promise was made.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "modules/ModuleTestSupport.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::logRows;
using TestSupport::runScript;

namespace {

// Copies the matching rows in log order and returns an empty list when there are none, so callers
// can check its size. A row may hold several lines, since a message logged with line breaks in it
// stays one row; the creation stacks below depend on that.
std::vector<std::string> rowsStartingWith(const TestSupport::ProcessResult& result, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& row : logRows(result.out)) {
        // With a start position of 0, rfind can match at the front of the row and nowhere else, so
        // this is a starts-with test that does not search the rest of the row.
        if (row.rfind(prefix, 0) == 0) found.push_back(row);
    }
    return found;
}

}  // namespace

// The calls sit inside arrow functions so that check makes them itself and can log a throw as
// "label ! error". listen is one argument short and the other three get none, which covers both
// counts in the message. The exports come from four modules, so a message naming the wrong module
// would show.
TEST(ScriptErrors, TooFewArgumentsNameTheExportAndItsModule) {
    const auto result = runScript({{"index.js", mainScript(R"(
        import * as Net from 'Velmoradin/Network';
        import * as Sim from 'Velmoradin/Simulation';
        import * as Event from 'Orvek/Event';
        import * as Audio from 'Velmoradin/Audio';
    )",
                                                           R"(
        await check('listen', () => Net.listen(27777));
        await check('setRunState', () => Sim.setRunState());
        await check('emit', () => Event.emit());
        await check('play', () => Audio.play());
    )")}});
    // The four errors are caught inside the script, so they must not spoil the run itself.
    expectCleanRun(result);
    // The shared start of the four messages. The wording keeps its plural for a count of one, "1
    // arguments but received 0", because the rows are matched as exact text.
    const std::string fewer = "TypeError: Expected at least ";
    expectRows(result, {
                           "info listen ! " + fewer + "2 arguments but received 1 for listen of \"Velmoradin/Network\"",
                           "info setRunState ! " + fewer +
                               "1 arguments but received 0 for setRunState of \"Velmoradin/Simulation\"",
                           "info emit ! " + fewer + "2 arguments but received 0 for emit of \"Orvek/Event\"",
                           // A raw export that counts its arguments itself is named too.
                           "info play ! " + fewer + "2 arguments but received 0 for play of \"Velmoradin/Audio\"",
                       });
}

// A native export's rejection that nobody handles is printed with the script frames where
// its promise was made, so the caller is found.
TEST(ScriptErrors, AnUnhandledRejectionShowsWhereItsPromiseWasMade) {
    const auto result = runScript({
        {"index.js", mainScript("import { stopMissing } from './caller.js';", R"(
            stopMissing();
            await new Promise((resolve) => setTimeout(resolve, 50));
        )")},
        {"caller.js", "import * as Board from 'Velmoradin/Board';\n"
                      "export function stopMissing() {\n"
                      "    Board.stop(999);\n"
                      "}\n"},
    });
    expectCleanRun(result);
    const auto rows = logRows(result.out);
    // The report is spread over separate rows: this header, the error itself, and later the
    // creation stack. The header is matched whole, and the iterator then serves as the base for
    // the other two.
    const auto unhandled = std::find(rows.begin(), rows.end(), "error Unhandled promise rejection:");
    ASSERT_NE(unhandled, rows.end()) << result.out;
    // The next check reads the row after the header and the search starts at the one after that,
    // so both must exist. With the header at index 4, the log needs at least 7 rows.
    ASSERT_LT(unhandled + 2, rows.end()) << result.out;
    EXPECT_EQ(*(unhandled + 1), "error Error: Board not found") << result.out;
    // The search allows other rows between the error and its stack, but the stack must come after
    // the error. The line break at the end of the prefix requires the frames to be in the same row
    // as their heading.
    const auto created = std::find_if(unhandled + 2, rows.end(),
                                      [](const std::string& row) { return row.rfind("error Promise created at:\n", 0) == 0; });
    ASSERT_NE(created, rows.end()) << "the creation stack follows the rejection\n" << result.out;
    // The file and line are checked and the column is left open, so the call may move within its
    // line.
    EXPECT_NE(created->find("at stopMissing (/rom/caller.js:3"), std::string::npos) << *created;
    // One dropped promise must give one stack in the whole log, so a report printed twice fails
    // here.
    EXPECT_EQ(rowsStartingWith(result, "error Promise created at:").size(), 1u) << result.out;
}

// The stack a rejection carries names every script frame of a nested call where its
// promise was made, innermost first, each with its file and line.
TEST(ScriptErrors, ARejectionFromANestedCallCarriesEachFrameOfItsCreation) {
    const auto result = runScript({
        {"index.js", mainScript("import { outer } from './caller.js';", R"(
            try { await outer(); } catch (e) { info('creation stack\n' + e.promiseCreationStack); }
        )")},
        {"caller.js", "import * as Board from 'Velmoradin/Board';\n"
                      "export function outer() {\n"
                      "    return middle();\n"
                      "}\n"
                      "function middle() {\n"
                      "    return Board.stop(999);\n"
                      "}\n"},
    });
    expectCleanRun(result);
    // The script logs its label, a line break and the stack in one info call, so the whole stack
    // arrives as a single row.
    const auto rows = rowsStartingWith(result, "info creation stack\n");
    // Exactly one row is required before rows[0] is read; none would mean that the await did not
    // reject.
    ASSERT_EQ(rows.size(), 1u) << result.out;
    const std::string& stack = rows[0];
    const std::size_t middle = stack.find("\n    at middle (/rom/caller.js:6:");
    const std::size_t outer = stack.find("\n    at outer (/rom/caller.js:3:");
    // The frame in index.js is checked without a line number, because mainScript builds that file
    // around the body and decides where the lines fall.
    const std::size_t run = stack.find("\n    at run (/rom/index.js:");
    // The three finds are asserted before they are compared. npos is the largest value of its
    // type, so a missing run frame would otherwise pass as coming after outer.
    ASSERT_NE(middle, std::string::npos) << stack;
    ASSERT_NE(outer, std::string::npos) << stack;
    ASSERT_NE(run, std::string::npos) << stack;
    EXPECT_LT(middle, outer) << stack;
    EXPECT_LT(outer, run) << stack;
}

// The two calls fail for different reasons: the first cannot open a window, while the second is
// given window 1, which does not exist. Both messages must name the --headless switch, so that the
// reader learns the cause and not just the symptom.
TEST(ScriptErrors, HeadlessCallsThatNeedAWindowSaySo) {
    const auto result = runScript({{"index.js", mainScript(R"(
        import * as W from 'Velmoradin/Window';
        import * as UI from 'Orvek/UserInterface';
    )",
                                                           R"(
        await check('window', () => W.window({ width: 320, height: 200, title: 'A' }));
        await check('setTextString', () => UI.setTextString(1, 1, 'x'));
    )")}});
    expectCleanRun(result);
    expectRows(result, {
                           "info window ! Error: Cannot open a window: the program runs with --headless, which starts "
                           "no video",
                           "info setTextString ! Error: Window not found: the program runs with --headless, which "
                           "opens no windows",
                       });
    // The whole output is searched and not just the two expected rows, so a hint about the driver
    // printed anywhere else fails too.
    EXPECT_EQ(result.out.find("graphics driver"), std::string::npos) << "nothing is wrong with the driver\n" << result.out;
}

// Every description error names the key, where it sits, and the value it was given.
TEST(ScriptErrors, DescriptionErrorsNameTheKeyAndTheValue) {
    // A valid aabb, pasted into the script text between the raw strings, so that the frames using
    // it have one mistake and the error can be about nothing else.
    const std::string box = "aabb: {min: {x: 0, y: 0}, max: {x: 8, y: 8}}";
    // Good entries stand before some bad ones to prove the index: frames[1] and fixture[1] both
    // follow a correct entry 0. The tile case has a map of 2 by 1, which is 2 cells, and one id in
    // tileData. A list of fixtures is reported with an index and a single fixture without one.
    // createFixture is given the fixture itself, so its path starts at "fixture" and not at
    // "body.fixture".
    ModuleTest::expectChildRows(
        R"(
        const spawnRenderable = (renderable) => Sim.spawn({renderable});
        await check('frame without size', () => spawnRenderable({type: 'sprite', frames: [
            {size: {x: 1, y: 1}, origin: {x: 0, y: 0}, )" + box + R"(},
            {origin: {x: 0, y: 0}, )" + box + R"(}]}));
        await check('frame aabb', () => spawnRenderable({type: 'panel', frames: [{size: {x: 1, y: 1}, origin: {x: 0, y: 0}, aabb: 5}]}));
        await check('frame colour', () => spawnRenderable({type: 'sprite', frames: [{size: {x: 1, y: 1}, origin: {x: 0, y: 0}, )" + box +
            R"(, colour: 'pink'}]}));
        await check('tiles without data', () => spawnRenderable({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 8, y: 8}, mapSize: {x: 2, y: 1}}));
        await check('tiles data length', () => spawnRenderable({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 8, y: 8}, mapSize: {x: 2, y: 1}, tileData: [1]}));
        await check('tiles map size', () => spawnRenderable({type: 'tiles', size: {x: 1, y: 1}, textureSize: {x: 8, y: 8}, mapSize: {x: 2.5, y: 1}, tileData: []}));
        await check('tiles without size', () => spawnRenderable({type: 'tiles', textureSize: {x: 8, y: 8}}));
        await check('box colour', () => spawnRenderable({type: 'box', colour: 'red'}));
        await check('box aabb', () => spawnRenderable({type: 'box', aabb: {min: {x: 0, y: 0}}}));
        await check('text colour', () => spawnRenderable({type: 'text', string: 'x', colour: [1, 'a', 0]}));
        await check('fixture type', () => Sim.spawn({body: {fixture: {type: 'rect'}}}));
        await check('fixture missing type', () => Sim.spawn({body: {fixture: [{type: 'box'}, {radius: 1}]}}));
        await check('polygon vertices', () => Sim.spawn({body: {fixture: [{type: 'box'}, {type: 'polygon', vertices: [{x: 0, y: 0}, {x: 1, y: 0}]}]}}));
        await check('box size', () => Sim.spawn({body: {fixture: {type: 'box', size: {x: 0, y: 1}}}}));
        const id = await Sim.spawn({body: {type: 'dynamic'}});
        await check('entity fixture', () => Entity.createFixture(id, {type: 'rect'}));
    )",
        {
            "info frame without size ! TypeError: sprite key \"frames[1].size\" must be a point {x, y}, not undefined",
            "info frame aabb ! TypeError: panel key \"frames[0].aabb\" must be a box {min, max}, {centre, size} or "
            "{center, size}, not 5",
            "info frame colour ! InternalError: Invalid colour value for sprite key \"frames[].colour\": \"pink\"",
            "info tiles without data ! TypeError: tiles key \"tileData\" must be an array of tile ids, not undefined",
            "info tiles data length ! InternalError: Tile data length must equal the map's columns times rows: tiles "
            "key \"tileData\" has 1 ids for 2 cells",
            "info tiles map size ! InternalError: Tile map size must be whole columns and rows, at most 1048576 cells: "
            "tiles key \"mapSize\" is {x: 2.5, y: 1}",
            "info tiles without size ! TypeError: tiles key \"size\" must be a point {x, y}, not undefined",
            "info box colour ! InternalError: Invalid colour value for box key \"colour\": \"red\"",
            "info box aabb ! TypeError: box key \"aabb\" must be a box {min, max}, {centre, size} or {center, size}, "
            "not an object",
            "info text colour ! InternalError: Invalid colour value for text key \"colour\": an array",
            "info fixture type ! Error: Failed to create fixture while spawning entity: body.fixture.type is \"rect\", "
            "not one of box, circle, polygon, chain, edge",
            "info fixture missing type ! Error: Failed to create fixture while spawning entity: body.fixture[1].type "
            "is missing, not one of box, circle, polygon, chain, edge",
            "info polygon vertices ! Error: Failed to create fixture while spawning entity: body.fixture[1].vertices "
            "has 2 usable points; a polygon needs at least 3",
            "info box size ! Error: Failed to create fixture while spawning entity: body.fixture.size {x: 0, y: 1} "
            "makes no box",
            "info entity fixture ! Error: Failed to create fixture: fixture.type is \"rect\", not one of box, circle, "
            "polygon, chain, edge",
        });
}

// Misspelt keys are still ignored, but each is reported once per key and call site.
TEST(ScriptErrors, UnknownDescriptionKeysAreWarnedOncePerCallSite) {
    // typo holds one spawn call with five unknown keys and runs three times; the spawn for other
    // is a second call site with one unknown key. The last spawn uses known keys throughout and
    // must add nothing to the count.
    const auto result = ModuleTest::runChild(R"(
        const typo = () => Sim.spawn({pos: {x: 1, y: 2}, body: {fixtures: [], fixture: {type: 'box', sise: 1}},
                                      renderables: [], renderable: {type: 'box', colr: '#fff'}});
        for (let i = 0; i < 3; ++i) await typo();
        const other = await Sim.spawn({pos: {x: 1, y: 2}});
        info('still spawned ' + (other > 0) + ' at ' + JSON.stringify(await Entity.getPosition(other)));
        // Every key the readers know: nothing to say.
        await Sim.spawn({position: {x: 0, y: 0}, body: {type: 'dynamic', linearDamping: 1, bullet: false,
            fixture: {type: 'circle', radius: 1, position: {x: 0, y: 0}, density: 1, friction: 0, restitution: 0,
                      isSensor: false, categoryBits: 1, maskBits: 1, groupIndex: 0, filter: {}, collision: {}}},
            renderable: [{type: 'text', string: 'a', size: 12, colour: '#fff', justify: 'right', position: {x: 0, y: 0},
                          rotation: 0, scale: {x: 1, y: 1}, layer: 1, font: 'x'}]});
    )");
    expectCleanRun(result);
    // The position was written under pos, which is ignored, so the entity lands at 0, 0 and not at
    // 1, 2.
    expectRows(result, {"info still spawned true at {\"x\":0,\"y\":0}"});
    // Prefixes given to count stop before the line number in child.js, so the script can be edited
    // without changing them.
    const auto count = [&](const std::string& prefix) { return rowsStartingWith(result, prefix).size(); };
    // Three calls from typo give one warning and the spawn for other gives one more, which makes
    // 2; a warning for each call would make 4.
    EXPECT_EQ(count("warn Unknown spawn description key \"pos\" ignored at /rom/child.js:"), 2u)
        << "one per call site, not one per call\n" << result.out;
    EXPECT_EQ(count("warn Unknown spawn description key \"renderables\" ignored at /rom/child.js:"), 1u) << result.out;
    EXPECT_EQ(count("warn Unknown spawn description key \"body.fixtures\" ignored at /rom/child.js:"), 1u) << result.out;
    // A key inside a fixture is reported by its bare name as a fixture key, while body.fixtures
    // above is a spawn key and carries its path.
    EXPECT_EQ(count("warn Unknown fixture key \"sise\" ignored at /rom/child.js:"), 1u) << result.out;
    EXPECT_EQ(count("warn Unknown box renderable key \"colr\" ignored at /rom/child.js:"), 1u) << result.out;
    // The short prefix catches unknown-key warnings of the three kinds above: 2 + 1 + 1 + 1 + 1 =
    // 6. One complaint about the last spawn would make it 7.
    EXPECT_EQ(count("warn Unknown"), 6u) << "no warning for known keys\n" << result.out;
}

// `start` resolves before the bootstrap runs; a bootstrap that fails is told to the host
// as the event "boardFailed", once, and a board that quits or is stopped raises none.
TEST(ScriptErrors, ABoardWhoseBootstrapFailsIsReportedToTheHost) {
    // The listener and the promise both are set up before the first start, because a failure may
    // arrive while a later start is awaited; if heard were replaced after the second failure, both
    // would not resolve. The list is printed after quitter and steady have ended, so an event
    // wrongly raised for them has time to show. The two failures may come in either order, hence
    // the sort by board.
    const auto result = runScript({
        {"index.js", mainScript("import * as Board from 'Velmoradin/Board'; import { on } from 'Orvek/Event';", R"(
            const failures = [];
            let heard = () => {};
            on('boardFailed', (value) => { failures.push(value); heard(); });
            const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
            const stopped = async (id) => { while (await Board.isRunning(id)) await pause(5); };
            const [missing, throwing, quitter, steady] =
                [await Board.create(), await Board.create(), await Board.create(), await Board.create()];
            const both = new Promise((resolve) => { heard = () => { if (failures.length === 2) resolve(); }; });
            info('start missing ' + await Board.start(missing, { bootstrap: 'nope.js' }));
            await Board.start(throwing, { bootstrap: 'throws.js' });
            await Board.start(quitter, { bootstrap: 'quitter.js' });
            await Board.start(steady, { bootstrap: 'steady.js' });
            await both;
            await stopped(quitter);
            await Board.stop(steady);
            await stopped(missing);
            info('failures ' + JSON.stringify(failures.sort((a, b) => a.board - b.board)));
            info('ids ' + JSON.stringify([missing, throwing]));
        )")},
        {"throws.js", "export default function () { throw new Error('no luck'); }\n"},
        {"quitter.js", "import { quit } from 'Velmoradin/Simulation';\nexport default function () { quit(); }\n"},
        {"steady.js", "export default function () {}\n"},
    });
    expectCleanRun(result);
    // Starting a board whose file does not exist still gives true; the failure is told by the
    // event alone. The event carries the full path, so 'nope.js' comes back as /rom/nope.js. The
    // ids row ties boards 2 and 3 to missing and throwing.
    expectRows(result, {
                           "info start missing true",
                           "info failures [{\"board\":2,\"bootstrap\":\"/rom/nope.js\"},{\"board\":3,\"bootstrap\":"
                           "\"/rom/throws.js\"}]",
                           "info ids [2,3]",
                       });
}
