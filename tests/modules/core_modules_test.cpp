// "Orvek/Log", "Orvek/Geometry", "Orvek/Random" and "Orvek/Profiler" as scripts see them,
// and the exported pirn_* functions behind the first three.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/Logger.hpp"
#include "modules/ModuleTestSupport.hpp"
#include "native/CoreExports.hpp"

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::logRows;
using TestSupport::runScript;

// Arguments are joined with a space after the level name. Numbers print with six decimals, so 1
// becomes 1.000000 and 1e-7 becomes 0.000000, while NaN and the infinities keep their names.
// Objects and arrays print as JSON indented by two spaces. A value without usable JSON becomes
// [Object] instead of raising an error in the script: a function, a symbol, a BigInt, a cyclic
// object or one whose toJSON throws.
TEST(LogModule, EveryKindOfValueHasItsText) {
    const auto result = runScript({{"index.js", mainScript("import { debug, warn } from 'Orvek/Log';", R"(
        info('a', 1, true, null, undefined);
        info({a: 1});
        info([1, 2]);
        info(function () {});
        const cyclic = {}; cyclic.self = cyclic;
        info('cyclic', cyclic);
        info('throwing toJSON', { toJSON() { throw new Error('no'); } });
        info();
        info('x\u0000y');
        info(0.1, 1e-7, -2.5, 5, NaN, Infinity, -Infinity);
        info(Symbol('s'), 10n);
        info('\u00fcber \u2713');
        debug('detail', [1]);
        warn('careful', 2);
        error('failed', false);
        info('still running');
    )")}});
    expectCleanRun(result);
    expectRows(result, {
                           "info a 1.000000 true null undefined",
                           "info {\n  \"a\": 1\n}",
                           "info [\n  1,\n  2\n]",
                           "info [Object]",
                           "info cyclic [Object]",
                           "info throwing toJSON [Object]",
                           "info x",
                           "info 0.100000 0.000000 -2.500000 5.000000 NaN Infinity -Infinity",
                           "info [Object] [Object]",
                           "info \xC3\xBC" "ber \xE2\x9C\x93",
                           "debug detail [\n  1\n]",
                           "warn careful 2.000000",
                           "error failed false",
                           "info still running",
                       });
    // info() logs a row with an empty text.
    const auto rows = logRows(result.out);
    // The list above has no entry for the call without arguments, so its row is counted here. One
    // match is expected because no other call in the script produces an empty text.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "info "), 1) << result.out;
}

// Bearings are degrees clockwise from up, with y growing downwards: (0, -1) is 0, (1, 0) is 90,
// (0, 1) is 180 and (-1, 0) is 270. bearingTo gives the opposite direction for the same points, so
// right is 270 and up is 180.
TEST(GeometryModule, BearingsDistancesAndArgumentConversion) {
    // A point is read through its x and y properties and each is converted to a number. For the
    // number 5 both are undefined, so it counts as (0, 0). The point {x: NaN, y: 5} also becomes
    // (0, 0), which gives 90 towards (1, 0); zeroing x alone would give about 11. The strings '3'
    // and '4' convert to numbers and {} is the origin, hence the distance 5.
    const auto result = runScript({{"index.js", mainScript("import { bearing, bearingTo, distance } from 'Orvek/Geometry';", R"(
        const o = {x: 0, y: 0};
        await check('up', () => bearing(o, {x: 0, y: -1}));
        await check('right', () => bearing(o, {x: 1, y: 0}));
        await check('down', () => bearing(o, {x: 0, y: 1}));
        await check('left', () => bearing(o, {x: -1, y: 0}));
        await check('to right', () => bearingTo(o, {x: 1, y: 0}));
        await check('to up', () => bearingTo(o, {x: 0, y: -1}));
        await check('distance', () => distance(o, {x: 3, y: 4}));
        await check('float result', () => distance(o, {x: 1, y: 1}));
        await check('extra argument', () => distance(o, {x: 3, y: 4}, 'ignored'));
        await check('too few', () => bearing(o));
        await check('number as point', () => bearing(5, {x: 0, y: -1}));
        await check('NaN component', () => bearing({x: NaN, y: 5}, {x: 1, y: 0}));
        await check('strings and missing', () => distance({x: '3', y: '4'}, {}));
        await check('null point', () => bearing(null, o));
        await check('symbol component', () => distance({x: Symbol('s'), y: 0}, o));
    )")}});
    expectCleanRun(result);
    // The distance for (1, 1) is the single precision root of 2 widened to a double,
    // 1.4142135381698608; double arithmetic would end in ...5623730951. Surplus arguments are
    // ignored but missing ones are an error that names function and module. Null fails when its x
    // is read, and a symbol fails at the conversion to a number.
    expectRows(result, {
                           "info up = 0",
                           "info right = 90",
                           "info down = 180",
                           "info left = 270",
                           "info to right = 270",
                           "info to up = 180",
                           "info distance = 5",
                           "info float result = 1.4142135381698608",
                           "info extra argument = 5",
                           "info too few ! TypeError: Expected at least 2 arguments but received 1 for bearing of \"Orvek/Geometry\"",
                           "info number as point = 0",
                           "info NaN component = 90",
                           "info strings and missing = 5",
                           "info null point ! TypeError: cannot read property 'x' of null",
                           "info symbol component ! TypeError: cannot convert symbol to number",
                       });
}

// Random results are tested in two ways: loops check that many draws stay in range, and equal
// bounds or a zero spread leave one possible result, which makes the conversion of the arguments
// visible.
TEST(RandomModule, RangesConversionsAndErrors) {
    // Integer bounds follow the 32-bit conversion of JavaScript: 6.9 is cut to 6, -1.9 to -1, NaN
    // becomes 0 and 2 ** 32 + 7 wraps to 7. Both ends of getInt can be drawn, so 300 draws from 1
    // to 6 are enough to see all six values in practice. getFloat leaves out its upper end, and
    // the fractional flag catches a version that returns whole numbers. The base of getAngle is
    // cut to an integer as well, so 90.7 gives 90.
    const auto result = runScript({{"index.js", mainScript("import { getInt, getFloat, getAngle } from 'Orvek/Random';", R"(
        const seen = new Set();
        let integers = true;
        for (let i = 0; i < 300; ++i) {
            const v = getInt(1, 6.9);
            integers = integers && Number.isInteger(v);
            seen.add(v);
        }
        info('getInt integers ' + integers + ' values ' + JSON.stringify([...seen].sort()));
        await check('same bounds', () => getInt(5, 5));
        await check('string bounds', () => getInt('3', '3'));
        await check('NaN bounds', () => getInt(NaN, NaN));
        await check('wrapped bounds', () => getInt(2 ** 32 + 7, 2 ** 32 + 7));
        await check('truncated bounds', () => getInt(-1.9, -1.9));
        let floatsInRange = true, fractional = false;
        for (let i = 0; i < 200; ++i) {
            const v = getFloat(2, 3);
            floatsInRange = floatsInRange && v >= 2 && v < 3;
            fractional = fractional || !Number.isInteger(v);
        }
        info('getFloat in range ' + floatsInRange + ' fractional ' + fractional);
        await check('angle without spread', () => getAngle(90, 0));
        await check('angle from float base', () => getAngle(90.7, 0));
        let anglesInRange = true;
        for (let i = 0; i < 200; ++i) {
            const v = getAngle(90, 10);
            anglesInRange = anglesInRange && v >= 80 && v <= 100;
        }
        info('getAngle in range ' + anglesInRange);
        await check('too few', () => getInt());
        await check('symbol bound', () => getFloat(Symbol('s'), 1));
    )")}});
    expectCleanRun(result);
    // The sorted list proves both that 1 and 6 are reachable and that nothing outside them is
    // drawn. The default sort compares text, which is fine for single digits.
    expectRows(result, {
                           "info getInt integers true values [1,2,3,4,5,6]",
                           "info same bounds = 5",
                           "info string bounds = 3",
                           "info NaN bounds = 0",
                           "info wrapped bounds = 7",
                           "info truncated bounds = -1",
                           "info getFloat in range true fractional true",
                           "info angle without spread = 90",
                           "info angle from float base = 90",
                           "info getAngle in range true",
                           "info too few ! TypeError: Expected at least 2 arguments but received 0 for getInt of \"Orvek/Random\"",
                           "info symbol bound ! TypeError: cannot convert symbol to number",
                       });
}

// Profiling is off when the program starts. setEnabled returns the state it has set and goes by
// the truth value of its argument: 1 and {} switch it on, '' switches it off. Leaving the argument
// out is an error and does not count as false.
TEST(ProfilerModule, SwitchResetAndSnapshotShape) {
    // Profiling is switched off before reset, so that the empty snapshot after it is not disturbed
    // by newly recorded work. The length checks before counters[0] and gauges[0] keep an empty
    // list from throwing: the row with the keys would then be missing and the comparison below
    // would show it. The last call undoes setEnabled({}), which had switched profiling on again.
    const auto result = runScript({{"index.js", mainScript("import * as Profiler from 'Orvek/Profiler';", R"(
        const fresh = Profiler.snapshot();
        info('fresh keys ' + JSON.stringify(Object.keys(fresh)));
        info('fresh ' + fresh.enabled + ' ' + typeof fresh.elapsedMs + ' ' +
             JSON.stringify(fresh.counters) + ' ' + JSON.stringify(fresh.gauges));
        info('isEnabled before ' + Profiler.isEnabled());
        info('setEnabled(1) ' + Profiler.setEnabled(1) + ' isEnabled ' + Profiler.isEnabled());
        // Let some script jobs run while profiling is on, so counters and gauges exist.
        await new Promise((resolve) => setTimeout(resolve, 20));
        await new Promise((resolve) => setTimeout(resolve, 20));
        const busy = Profiler.snapshot();
        info('busy enabled ' + busy.enabled + ' counters ' + (busy.counters.length > 0) + ' gauges ' + (busy.gauges.length > 0));
        if (busy.counters.length) {
            const c = busy.counters[0];
            info('counter keys ' + JSON.stringify(Object.keys(c)) + ' ' +
                 [typeof c.thread, typeof c.name, typeof c.calls, typeof c.totalMs, typeof c.maxMs, typeof c.lastMs].join(','));
        }
        if (busy.gauges.length) {
            const g = busy.gauges[0];
            info('gauge keys ' + JSON.stringify(Object.keys(g)) + ' ' + [typeof g.name, typeof g.current, typeof g.highWater].join(','));
        }
        info('setEnabled("") ' + Profiler.setEnabled(''));
        info('reset ' + JSON.stringify(Profiler.reset()));
        const cleared = Profiler.snapshot();
        info('after reset ' + cleared.enabled + ' ' + JSON.stringify(cleared.counters) + ' ' + JSON.stringify(cleared.gauges));
        info('setEnabled({}) ' + Profiler.setEnabled({}));
        await check('setEnabled()', () => Profiler.setEnabled());
        Profiler.setEnabled(false);
    )")}});
    expectCleanRun(result);
    // The key lists also fix the order of the properties, since Object.keys returns them in the
    // order they were created. Times and counts vary from run to run, so only their types are
    // compared. The row "reset null" means that reset returns null; undefined would print as
    // undefined.
    expectRows(result, {
                           "info fresh keys [\"enabled\",\"elapsedMs\",\"counters\",\"gauges\"]",
                           "info fresh false number [] []",
                           "info isEnabled before false",
                           "info setEnabled(1) true isEnabled true",
                           "info busy enabled true counters true gauges true",
                           "info counter keys [\"thread\",\"name\",\"calls\",\"totalMs\",\"maxMs\",\"lastMs\"] "
                           "string,string,number,number,number,number",
                           "info gauge keys [\"name\",\"current\",\"highWater\"] string,number,number",
                           "info setEnabled(\"\") false",
                           "info reset null",
                           "info after reset false [] []",
                           "info setEnabled({}) true",
                           "info setEnabled() ! TypeError: Expected at least 1 arguments but received 0 for setEnabled of \"Orvek/Profiler\"",
                       });
}

// A board other than the orchestrator has the log, geometry and random modules but no
// profiler: that name goes to the module loader and is looked for as a file.
TEST(CoreModules, ChildBoardHasAllButTheProfiler) {
    // The listener for childDone is registered before the child exists, so the event cannot arrive
    // unheard. The child posts it after its rows are logged, and the parent destroys the child
    // only once it has arrived. The profiler is imported dynamically because a failing static
    // import would keep child.js from loading, and there would be nothing to catch the error.
    const auto result = runScript({
        {"index.js", mainScript("import * as Board from 'Velmoradin/Board'; import { on } from 'Orvek/Event';", R"(
            const done = new Promise((resolve) => on('childDone', resolve));
            const child = await Board.create();
            await Board.start(child, { bootstrap: 'child.js' });
            await done;
            await Board.destroy(child);
        )")},
        {"child.js", R"(
            import { info } from 'Orvek/Log';
            import { distance } from 'Orvek/Geometry';
            import { getInt } from 'Orvek/Random';
            import * as Board from 'Velmoradin/Board';
            export default async function () {
                info('child distance ' + distance({x: 0, y: 0}, {x: 3, y: 4}) + ' getInt ' + getInt(4, 4));
                try {
                    await import('Orvek/Profiler');
                    info('child profiler imported');
                } catch (e) {
                    info('child profiler ' + e.name + ': ' + e.message);
                }
                Board.postHost('childDone', {});
            }
        )"},
    });
    expectCleanRun(result);
    // Rows logged by the child appear in the same output as those of the main board. The distance
    // is the 3-4-5 triangle, and getInt(4, 4) has just one possible result.
    expectRows(result, {
                           "info child distance 5 getInt 4",
                           "info child profiler ReferenceError: Module Orvek/Profiler does not exist in the mounted "
                           "assets or this scripting context",
                       });
}

namespace {

PirnUiPoint pt(float x, float y) { return {x, y}; }

// Puts a fresh logger in the place of Logger::instance for as long as the object lives, so that a
// test sees just the rows of its own calls. The destructor puts the former logger back, also when
// the test ends early. Objects must end in the reverse order of their creation, as locals do, or
// the wrong logger is restored.
class CapturedLog {
public:
    // The former logger is saved in the initialiser list, which runs before the body replaces the
    // instance. The other way round it would be lost.
    CapturedLog() : previous(Logger::instance) { Logger::instance = std::make_shared<Logger>(); }
    ~CapturedLog() { Logger::instance = previous; }
    // Reads through the global instance, which is this object's logger unless something replaced
    // it in the meantime.
    std::vector<Logger::LogRow> rows() { return Logger::instance->drainBuffer(); }

private:
    // Shares ownership, so the former logger stays alive while it is not installed.
    std::shared_ptr<Logger> previous;
};

}  // namespace

TEST(CoreExports, LogFunctionsQueueOneRowPerLevel) {
    // Must come before the first pirn_log_* call, or those rows would go to the logger that was
    // installed before.
    CapturedLog log;
    pirn_log_debug("d");
    pirn_log_info(nullptr);
    pirn_log_warn("w");
    pirn_log_error("e");
    // Level and text are copied into pairs so that the whole list can be compared at once,
    // including the number of rows and their order.
    std::vector<std::pair<Logger::Level, std::string>> got;
    for (const auto& row : log.rows()) got.emplace_back(row.level, row.text);
    const std::vector<std::pair<Logger::Level, std::string>> expected{
        {Logger::Debug, "d"}, {Logger::Info, ""}, {Logger::Warn, "w"}, {Logger::Error, "e"}};
    EXPECT_EQ(got, expected) << "a null text is an empty row";
}

// The same rules as in the script module, checked on the C functions directly: no argument
// conversion takes place here, so a wrong result points at the calculation itself.
TEST(CoreExports, GeometryAndRandomFunctions) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FLOAT_EQ(pirn_geometry_bearing(pt(0, 0), pt(0, -1)), 0.0f);
    EXPECT_FLOAT_EQ(pirn_geometry_bearing(pt(0, 0), pt(1, 0)), 90.0f);
    // Up and to the left, which is 45 degrees short of a full turn: 360 - 45 = 315.
    EXPECT_FLOAT_EQ(pirn_geometry_bearing(pt(0, 0), pt(-1, -1)), 315.0f);
    EXPECT_FLOAT_EQ(pirn_geometry_bearing_to(pt(0, 0), pt(0, -1)), 180.0f);
    EXPECT_FLOAT_EQ(pirn_geometry_bearing_to(pt(0, 0), pt(1, 0)), 270.0f);
    // The differences are 3 and 4, so neither point has to be the origin for the distance to come
    // out as 5.
    EXPECT_FLOAT_EQ(pirn_geometry_distance(pt(1, 1), pt(4, 5)), 5.0f);
    // A NaN component makes the whole point (0, 0), not just that coordinate.
    EXPECT_FLOAT_EQ(pirn_geometry_distance(pt(nan, 7), pt(3, 4)), 5.0f);
    // Here y is the NaN. The start becomes (0, 0), from which (1, 0) lies to the right at 90. Had
    // x kept its 1, start and target would be the same point.
    EXPECT_FLOAT_EQ(pirn_geometry_bearing(pt(1, nan), pt(1, 0)), 90.0f);

    // Equal bounds and a spread of zero leave no room for chance, so exact values can be expected,
    // for negative numbers too. The angle -45 stays as it is and is not turned into 315.
    EXPECT_EQ(pirn_random_get_int(5, 5), 5);
    EXPECT_EQ(pirn_random_get_int(-3, -3), -3);
    EXPECT_FLOAT_EQ(pirn_random_get_angle(90, 0.0f), 90.0f);
    EXPECT_FLOAT_EQ(pirn_random_get_angle(-45, 0.0f), -45.0f);
    for (int i = 0; i < 100; ++i) {
        const float angle = pirn_random_get_angle(180, 5.0f);
        // The spread counts to both sides of the base, 180 - 5 to 180 + 5, and both ends are
        // accepted. The float below must stay under its upper bound.
        EXPECT_GE(angle, 175.0f);
        EXPECT_LE(angle, 185.0f);
        const float f = pirn_random_get_float(-1.0f, 1.0f);
        EXPECT_GE(f, -1.0f);
        EXPECT_LT(f, 1.0f);
    }
}
