// "Velmoradin/Entity" on a child board: the module frame, transform and travel,
// locomotion, identity and logic, waypoints and data fields.
#include <gtest/gtest.h>

#include <string>

#include "modules/ModuleTestSupport.hpp"

using ModuleTest::expectChildRows;
using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::runScript;

// A row reads "label = value" when the call resolves and "label ! Name: message" when it rejects.
// This script runs as index.js through runScript instead of expectChildRows, so it sits in the
// context that must not have the module. The import is expected to reject with a ReferenceError;
// if the module became reachable here, then() would turn the result into the string 'imported' and
// the row would no longer match. The other tests of the module go through expectChildRows because
// they need a board that does have it.
TEST(EntityModule, OnlyBoardsOtherThanTheOrchestratorHaveIt) {
    // The import is dynamic and wrapped in a function so that a failure arrives as a rejected
    // promise, which check can turn into a row. A static import of a module that does not resolve
    // would stop the script before its first statement, and there would be no row to compare.
    const auto result = runScript({{"index.js", mainScript("", R"(
        await check('import', () => import('Velmoradin/Entity').then(() => 'imported'));
    )")}});
    // The rejection is consumed by check, so the run as a whole is still expected to be clean;
    // only the row tells that the import failed.
    expectCleanRun(result);
    // The two adjacent literals form one expected row, so the space that ends the first piece is
    // part of the message and must stay when the text is wrapped differently.
    expectRows(result, {"info import ! ReferenceError: Module Velmoradin/Entity does not exist in the mounted assets or "
                        "this scripting context"});
}

// Every export exists; those of the areas not built yet reject, the others refuse an
// entity that is not there; argument counts and
// conversions throw; ids the pool does not hold are refused the same way everywhere.
TEST(EntityModule, FrameArgumentsAndIds) {
    // Nothing is spawned, so id 1 is in the pool but idle. Argument counts are checked first:
    // createRenderable(1) gives the TypeError, while the same call with four arguments gets as far
    // as "Entity is not active". The pool holds 1 to 10000, so 10001 is the first id past its end.
    // Exceptions to the range error are deliberate rows: getPosition(0) reads the origin,
    // registerHit reports 0 and -1 as not active, and for 10001 setTransform and setBodyBullet
    // return false and unregisterDataChanged returns undefined. The export count is exact, so
    // adding or removing an export must change the 85.
    expectChildRows(R"(
        info('export count ' + Object.keys(Entity).length);
        for (const name of ['attachUI', 'createRenderable', 'onAnimationEnd', 'setText']) {
            await check(name, () => Entity[name](1, 0, 0, 0));
        }
        await check('createRenderable(1)', () => Entity.createRenderable(1));
        await check('getPosition()', () => Entity.getPosition());
        await check('setTransform(1, p)', () => Entity.setTransform(1, {x: 0, y: 0}));
        await check('symbol id', () => Entity.getPosition(Symbol('id')));
        await check('null point', () => Entity.setTravelVector(1, null));
        await check('registerHit(-1)', () => Entity.registerHit(-1, () => {}));
        await check('registerHit(0)', () => Entity.registerHit(0, () => {}));
        await check('getPosition(0)', () => Entity.getPosition(0));
        const beyond = [
            ['getPosition', [10001]], ['getPosition', [-1]], ['setTravelSpeed', [10001, 1]], ['getLocomotion', [10001]],
            ['setIdentity', [10001, {}]], ['getLogic', [10001]], ['enqueueWaypoint', [10001, {x: 1, y: 1}]],
            ['getWaypoints', [10001]], ['defineDataField', [10001, 'a', 'u8']], ['listDataFields', [10001]],
            ['addForce', [10001, {x: 1, y: 0}, {x: 0, y: 0}]], ['getBodyState', [10001]], ['getContacts', [10001]],
            ['interrupt', [10001]], ['registerUpdate', [10001, () => {}]],
        ];
        for (const [name, args] of beyond) await check(name + ' beyond', () => Entity[name](...args));
        await check('setTransform beyond', () => Entity.setTransform(10001, {x: 0, y: 0}, 0));
        await check('setBodyBullet beyond', () => Entity.setBodyBullet(10001, true));
        await check('unregisterDataChanged beyond', () => Entity.unregisterDataChanged(10001));
    )",
                    {
                        "info export count 85",
                        "info attachUI ! Error: Entity is not active",
                        "info createRenderable ! Error: Entity is not active",
                        "info onAnimationEnd ! Error: Entity is not active",
                        "info setText ! Error: Entity is not active",
                        "info createRenderable(1) ! TypeError: Expected at least 2 arguments but received 1 for createRenderable of \"Velmoradin/Entity\"",
                        "info getPosition() ! TypeError: Expected at least 1 arguments but received 0 for getPosition of \"Velmoradin/Entity\"",
                        "info setTransform(1, p) ! TypeError: Expected at least 3 arguments but received 2 for setTransform of \"Velmoradin/Entity\"",
                        "info symbol id ! TypeError: cannot convert symbol to number",
                        "info null point ! TypeError: cannot read property 'x' of null",
                        "info registerHit(-1) ! Error: Entity is not active",
                        "info registerHit(0) ! Error: Entity is not active",
                        "info getPosition(0) = {\"x\":0,\"y\":0}",
                        "info getPosition beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info setTravelSpeed beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info getLocomotion beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info setIdentity beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info getLogic beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info enqueueWaypoint beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info getWaypoints beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info defineDataField beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info listDataFields beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info addForce beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info getBodyState beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info getContacts beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info interrupt beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info registerUpdate beyond ! Error: Entity id is outside the entity pool (1 to 10000)",
                        "info setTransform beyond = false",
                        "info setBodyBullet beyond = false",
                        "info unregisterDataChanged beyond = undefined",
                    });
}

// Finiteness is tested before the entity is looked up: the idle id 9999 with -Infinity throws,
// while idle id + 1 with finite values just returns false. A refused call leaves the pose at (0,
// 0) and -90.5. A travel vector changes only the heading, so (3, 4), of length 5, keeps the speed
// at 2.5, but a non-numeric one sets the speed to 0. The faced heading appears in whole degrees,
// 90.9 as 90, whereas setTransform keeps fractions. The vector (-1, 0) is shown as 270, not the
// 180 of a plain atan2(y, x). Locomotion and heading are set in run state 4, then state 1 and two
// steps apply them.
TEST(EntityModule, TransformAndTravel) {
    expectChildRows(R"(
        const id = await Sim.spawn({});
        await check('setTransform', () => Entity.setTransform(id, {x: 1, y: 2}, 90));
        await check('direction', () => Entity.getDirection(id));
        await check('position', () => Entity.getPosition(id));
        await Entity.setTransform(id, {x: 0, y: 0}, -90.5);
        await check('direction -90.5', () => Entity.getDirection(id));
        await check('setTransform inactive', () => Entity.setTransform(id + 1, {x: 5, y: 5}, 0));
        await check('infinite position', () => Entity.setTransform(id, {x: Infinity, y: 0}, 0));
        await check('NaN degrees', () => Entity.setTransform(id, {x: 0, y: 0}, NaN));
        await check('infinite inactive', () => Entity.setTransform(9999, {x: 0, y: -Infinity}, 0));
        await check('pose kept', () => Promise.all([Entity.getPosition(id), Entity.getDirection(id)]));

        await check('fresh speed', () => Entity.getTravelSpeed(id));
        await Entity.setTravelSpeed(id, -2);
        await check('speed -2', () => Entity.getTravelSpeed(id));
        await Entity.setTravelSpeed(id, 2.5);
        await Entity.setTravelVector(id, {x: 3, y: 4});
        await check('vector keeps speed', () => Entity.getTravelSpeed(id));
        await Entity.setTravelVector(id, {x: 'a', y: 'b'});
        await check('non-numeric vector stops', () => Entity.getTravelSpeed(id));
        await check('infinite speed', () => Entity.setTravelSpeed(id, Infinity));
        await check('speed kept', () => Entity.getTravelSpeed(id));
        await check('thrust', () => Entity.getLocomotionThrust(id));

        // A bodiless entity facing its travel heading shows the heading as its direction.
        await Sim.setRunState(4);
        await Entity.setLocomotion(id, {faceTravelDirection: true});
        await Entity.setTravelAngle(id, 90.9);
        await Sim.setRunState(1);
        await steps(2);
        await check('heading 90.9 faced', () => Entity.getDirection(id));
        await Entity.setTravelVector(id, {x: -1, y: 0});
        await steps(2);
        await check('heading of (-1, 0) faced', () => Entity.getDirection(id));
    )",
                    {
                        "info setTransform = true",
                        "info direction = 90",
                        "info position = {\"x\":1,\"y\":2}",
                        "info direction -90.5 = -90.5",
                        "info setTransform inactive = false",
                        "info infinite position ! Error: Transform must be finite",
                        "info NaN degrees ! Error: Transform must be finite",
                        "info infinite inactive ! Error: Transform must be finite",
                        "info pose kept = [{\"x\":0,\"y\":0},-90.5]",
                        "info fresh speed = 0",
                        "info speed -2 = -2",
                        "info vector keeps speed = 2.5",
                        "info non-numeric vector stops = 0",
                        "info infinite speed ! Error: Travel speed must be finite",
                        "info speed kept = 0",
                        "info thrust = {\"x\":0,\"y\":0}",
                        "info heading 90.9 faced = 90",
                        "info heading of (-1, 0) faced = 270",
                    });
}

// Only enabled is reset between cases; every other value carries over, so the order of the cases
// matters: maxSpeed 4 from the first and turn 0 from the third are still there at the end.
// Resetting enabled to false shows that options without that key, even undefined, switch
// locomotion on. A missing key keeps its value, but a key present with undefined writes 0, as
// adjust going from 18 to 0 shows, and -3 is clamped to 0. Strings and truthy values are
// converted, and inherited properties count. The distance 0.6499999761581421 is 0.65 held in
// single precision.
TEST(EntityModule, Locomotion) {
    expectChildRows(R"(
        const id = await Sim.spawn({});
        await check('fresh', () => Entity.getLocomotion(id));
        const cases = [
            ['{enabled: false, maxSpeed: 4}', {enabled: false, maxSpeed: 4}],
            ['undefined', undefined],
            ['{turn: -3}', {turn: -3}],
            ['{adjust: undefined}', {adjust: undefined}],
            ['{arriveDistance: "2.5", directTravel: 1}', {arriveDistance: '2.5', directTravel: 1}],
            ['inherited', Object.create({shortAdjustDistance: 7, faceTravelDirection: 'yes'})],
        ];
        for (const [label, options] of cases) {
            await Entity.setLocomotion(id, {enabled: false});
            await Entity.setLocomotion(id, options);
            await check(label, () => Entity.getLocomotion(id));
        }
        await check('symbol', () => Entity.setLocomotion(id, {maxSpeed: Symbol('s')}));
        await check('unchanged', () => Entity.getLocomotion(id).then((l) => [l.maxSpeed, l.turn]));
    )",
                    {
                        "info fresh = {\"enabled\":false,\"maxSpeed\":0,\"adjust\":18,\"turn\":8,\"arriveDistance\":0.6499999761581421,"
                        "\"shortAdjustDistance\":1,\"faceTravelDirection\":false,\"directWaypointThrust\":false,\"directTravel\":false}",
                        "info {enabled: false, maxSpeed: 4} = {\"enabled\":false,\"maxSpeed\":4,\"adjust\":18,\"turn\":8,"
                        "\"arriveDistance\":0.6499999761581421,\"shortAdjustDistance\":1,\"faceTravelDirection\":false,"
                        "\"directWaypointThrust\":false,\"directTravel\":false}",
                        "info undefined = {\"enabled\":true,\"maxSpeed\":4,\"adjust\":18,\"turn\":8,\"arriveDistance\":0.6499999761581421,"
                        "\"shortAdjustDistance\":1,\"faceTravelDirection\":false,\"directWaypointThrust\":false,\"directTravel\":false}",
                        "info {turn: -3} = {\"enabled\":true,\"maxSpeed\":4,\"adjust\":18,\"turn\":0,\"arriveDistance\":0.6499999761581421,"
                        "\"shortAdjustDistance\":1,\"faceTravelDirection\":false,\"directWaypointThrust\":false,\"directTravel\":false}",
                        "info {adjust: undefined} = {\"enabled\":true,\"maxSpeed\":4,\"adjust\":0,\"turn\":0,\"arriveDistance\":0.6499999761581421,"
                        "\"shortAdjustDistance\":1,\"faceTravelDirection\":false,\"directWaypointThrust\":false,\"directTravel\":false}",
                        "info {arriveDistance: \"2.5\", directTravel: 1} = {\"enabled\":true,\"maxSpeed\":4,\"adjust\":0,\"turn\":0,"
                        "\"arriveDistance\":2.5,\"shortAdjustDistance\":1,\"faceTravelDirection\":false,\"directWaypointThrust\":false,"
                        "\"directTravel\":true}",
                        "info inherited = {\"enabled\":true,\"maxSpeed\":4,\"adjust\":0,\"turn\":0,\"arriveDistance\":2.5,"
                        "\"shortAdjustDistance\":7,\"faceTravelDirection\":true,\"directWaypointThrust\":false,\"directTravel\":true}",
                        "info symbol ! TypeError: cannot convert symbol to number",
                        "info unchanged = [4,0]",
                    });
}

// The uid is set to 99 before each case, so a 99 read back means the new value was ignored without
// an error. Fractions are cut, 12.9 to 12, but -0.5 is refused although cutting it would give 0,
// so the sign counts before the cut. 2^53 + 2 is even and thus exact as a double, and shows that
// the uid holds more than 32 bits. Category wraps instead: -1 becomes 4294967295, which is 2^32 -
// 1. A label present as undefined is stored as the text "undefined". A bad logic interval becomes
// 0 and does not keep the earlier 1, unlike a bad uid.
TEST(EntityModule, IdentityAndLogic) {
    expectChildRows(R"(
        const id = await Sim.spawn({});
        await check('fresh identity', () => Entity.getIdentity(id));
        await check('fresh logic', () => Entity.getLogic(id));
        const uids = [
            ['12.9', 12.9], ['-1', -1], ['NaN', NaN], ['Infinity', Infinity], ['"abc"', 'abc'], ['"7"', '7'],
            ['2^64', 2 ** 64], ['1e30', 1e30], ['-0.5', -0.5], ['2^53 + 2', 2 ** 53 + 2],
        ];
        for (const [label, uid] of uids) {
            await Entity.setIdentity(id, {uid: 99});
            await Entity.setIdentity(id, {uid});
            await check('uid ' + label, () => Entity.getIdentity(id).then((i) => i.uid));
        }
        await Entity.setIdentity(id, {enabled: false, faction: 3, category: -1, handle: 42, label: undefined});
        await check('fields', () => Entity.getIdentity(id));
        await Entity.setIdentity(id, null);
        await check('null enables, keeps', () => Entity.getIdentity(id));
        await Entity.setIdentity(id, {category: 3.7});
        await check('category 3.7', () => Entity.getIdentity(id).then((i) => i.category));
        await check('symbol handle', () => Entity.setIdentity(id, {handle: Symbol('h')}));

        await Entity.setLogic(id, {minIntervalSeconds: 0.25, enabled: false});
        await check('logic set', () => Entity.getLogic(id));
        await Entity.setLogic(id, {});
        await check('{} enables, keeps', () => Entity.getLogic(id));
        for (const [label, value] of [['-2', -2], ['undefined', undefined], ['"x"', 'x']]) {
            await Entity.setLogic(id, {minIntervalSeconds: 1});
            await Entity.setLogic(id, {minIntervalSeconds: value});
            await check('interval ' + label, () => Entity.getLogic(id));
        }
    )",
                    {
                        "info fresh identity = {\"enabled\":false,\"uid\":0,\"faction\":0,\"category\":0,\"handle\":\"\",\"label\":\"\"}",
                        "info fresh logic = {\"enabled\":false,\"minIntervalSeconds\":0}",
                        "info uid 12.9 = 12",
                        "info uid -1 = 99",
                        "info uid NaN = 99",
                        "info uid Infinity = 99",
                        "info uid \"abc\" = 99",
                        "info uid \"7\" = 7",
                        "info uid 2^64 = 99",
                        "info uid 1e30 = 99",
                        "info uid -0.5 = 99",
                        "info uid 2^53 + 2 = 9007199254740994",
                        "info fields = {\"enabled\":false,\"uid\":9007199254740994,\"faction\":3,\"category\":4294967295,"
                        "\"handle\":\"42\",\"label\":\"undefined\"}",
                        "info null enables, keeps = {\"enabled\":true,\"uid\":9007199254740994,\"faction\":3,\"category\":4294967295,"
                        "\"handle\":\"42\",\"label\":\"undefined\"}",
                        "info category 3.7 = 3",
                        "info symbol handle ! TypeError: cannot convert symbol to string",
                        "info logic set = {\"enabled\":false,\"minIntervalSeconds\":0.25}",
                        "info {} enables, keeps = {\"enabled\":true,\"minIntervalSeconds\":0.25}",
                        "info interval -2 = {\"enabled\":true,\"minIntervalSeconds\":0}",
                        "info interval undefined = {\"enabled\":true,\"minIntervalSeconds\":0}",
                        "info interval \"x\" = {\"enabled\":true,\"minIntervalSeconds\":0}",
                    });
}

TEST(EntityModule, WaypointQueueAndFilters) {
    expectChildRows(R"(
        const id = await Sim.spawn({});
        await Sim.setRunState(4);  // no locomotion step between the edits and the reads
        await check('fresh', () => Entity.getWaypoints(id));
        await check('array-like', () => Entity.setWaypoints(id, {length: 1, 0: {x: 1, y: 1}}));
        await check('hole', () => Entity.setWaypoints(id, [{x: 1, y: 1}, , {x: 2, y: 2}]));
        await check('infinite', () => Entity.setWaypoints(id, [{x: Infinity, y: 1}]));
        await check('still empty', () => Entity.getWaypoints(id).then((w) => [w.enabled, w.points.length]));
        await Entity.setWaypoints(id, [{x: 1, y: 2, type: 'system'}, {x: 3, y: 4}]);
        await Entity.enqueueWaypoint(id, {x: 5, y: 6, kind: 'system'});
        await Entity.enqueueWaypoint(id, {x: 7, y: 8, type: 'System'});
        await Entity.enqueueWaypoint(id, {x: 9, y: 10, type: 'bogus', kind: 'system'});
        await check('enqueue null', () => Entity.enqueueWaypoint(id, null));
        await check('enqueue infinite', () => Entity.enqueueWaypoint(id, {x: 0, y: -Infinity}));
        await check('all', () => Entity.getWaypoints(id));
        const filters = [['"system"', 'system'], ['{kind: "user"}', {kind: 'user'}],
                         ['{type: "bogus", kind: "system"}', {type: 'bogus', kind: 'system'}], ['"other"', 'other']];
        for (const [label, filter] of filters) {
            await check('filter ' + label, () => Entity.getWaypoints(id, filter).then((w) => w.points.map((p) => p.x)));
        }
        await check('getWaypoints()', () => Entity.getWaypoints());
        await check('pop', () => Entity.popWaypoint(id));
        await Entity.setWaypointOptions(id, {enabled: false, closeEnoughDistance: -5});
        await check('options', () => Entity.getWaypoints(id).then((w) => [w.enabled, w.closeEnoughDistance, w.points.length]));
        await Entity.setWaypointOptions(id, {closeEnoughDistance: 0.002});
        await check('options 0.002', () => Entity.getWaypoints(id).then((w) => [w.enabled, w.closeEnoughDistance]));
        await Entity.clearWaypoints(id);
        await check('pop empty', () => Entity.popWaypoint(id));
        await Entity.setWaypoints(id, []);
        await check('set []', () => Entity.getWaypoints(id).then((w) => [w.enabled, w.points.length]));
    )",
                    {
                        "info fresh = {\"enabled\":false,\"active\":false,\"closeEnoughDistance\":0.6499999761581421,\"points\":[]}",
                        "info array-like ! Error: Expected waypoint array",
                        "info hole ! TypeError: cannot read property 'x' of undefined",
                        "info infinite ! Error: Waypoint must be finite",
                        "info still empty = [false,0]",
                        "info enqueue null ! TypeError: cannot read property 'x' of null",
                        "info enqueue infinite ! Error: Waypoint must be finite",
                        "info all = {\"enabled\":true,\"active\":false,\"closeEnoughDistance\":0.6499999761581421,\"points\":["
                        "{\"x\":1,\"y\":2,\"type\":\"system\"},{\"x\":3,\"y\":4,\"type\":\"user\"},{\"x\":5,\"y\":6,\"type\":\"system\"},"
                        "{\"x\":7,\"y\":8,\"type\":\"user\"},{\"x\":9,\"y\":10,\"type\":\"system\"}]}",
                        "info filter \"system\" = [1,5,9]",
                        "info filter {kind: \"user\"} = [3,7]",
                        "info filter {type: \"bogus\", kind: \"system\"} = [1,3,5,7,9]",
                        "info filter \"other\" = [1,3,5,7,9]",
                        "info getWaypoints() ! Error: Expected entity id",
                        "info pop = true",
                        "info options = [false,0.0010000000474974513,4]",
                        "info options 0.002 = [true,0.0020000000949949026]",
                        "info pop empty = false",
                        "info set [] = [true,0]",
                    });
}

// Steered along waypoints, a bodiless entity reaches each one; the waypoint callback hears
// every change of the queue and of the travel state.
TEST(EntityModule, SteeringAlongWaypoints) {
    // Setting maxSpeed alone also enables locomotion, since the options carry no enabled key. The
    // loop stops after 100 steps at the latest, so an entity that never arrives shows up as a
    // wrong queue row and not as a hang. Arrival counts within the default distance of about 0.65,
    // so the entity may end short of (3, 3); the check therefore allows 0.7. Callbacks need the
    // pause to arrive before heard is read, and their number is only bounded from below. The count
    // is taken again before the last enqueue, a queue change that would otherwise be heard, so the
    // difference must be 0.
    expectChildRows(R"(
        const id = await Sim.spawn({});
        const heard = [];
        await Entity.registerWaypointChanged(id, (entity) => heard.push(entity));
        await Entity.setLocomotion(id, {maxSpeed: 20});
        await Entity.setWaypoints(id, [{x: 3, y: 0}, {x: 3, y: 3}]);
        for (let i = 0; i < 100 && (await Entity.getWaypoints(id)).points.length > 0; ++i) await steps(1);
        await check('queue', () => Entity.getWaypoints(id).then((w) => [w.active, w.points.length]));
        const p = await Entity.getPosition(id);
        info('near the last ' + (Math.hypot(p.x - 3, p.y - 3) < 0.7));
        await pause(50);
        info('callbacks ' + (heard.length >= 4) + ' for ' + [...new Set(heard)].join(','));
        await check('unregister', () => Entity.unregisterWaypointChanged(id));
        const before = heard.length;
        await Entity.enqueueWaypoint(id, {x: 0, y: 0});
        await pause(50);
        info('after unregister ' + (heard.length - before));
    )",
                    {
                        "info queue = [false,0]",
                        "info near the last true",
                        "info callbacks true for 1",
                        "info unregister = undefined",
                        "info after unregister 0",
                    });
}

// Type names are matched without regard to case and have aliases, so UInt16_T reads back as uint16
// and f64 as double, but they are not trimmed: ' int32' is unknown. Numbers out of range fail and
// do not wrap, so after the refused -1 the entry u8[1] is still unset. Values read back as text:
// pi to six significant digits, 1.5 in an int32 as "1". The flag 'no' is stored as false, although
// it is truthy in JavaScript. Writing name[2] leaves name[0] as an empty string, not unset. Field
// 'x' is missing from the key list because both definitions failed; the keys are sorted so their
// order does not matter.
TEST(EntityModule, DataFields) {
    expectChildRows(R"(
        const id = await Sim.spawn({});
        await check('define UInt16_T', () => Entity.defineDataField(id, 'hp', 'UInt16_T'));
        await check('type', () => Entity.getDataType(id, 'hp'));
        await check('list', () => Entity.listDataFields(id));
        for (const [label, type] of [['short', 'short'], ['" int32"', ' int32']]) {
            await check('define ' + label, () => Entity.defineDataField(id, 'x', type));
        }
        await check('empty name', () => Entity.defineDataField(id, '', 'int32'));
        await Entity.defineDataField(id, 'u8', 'u8');
        await Entity.defineDataField(id, 'flag', 'bool');
        await Entity.defineDataField(id, 'ratio', 'f64');
        await Entity.defineDataField(id, 'i32', 'int32');
        await Entity.defineDataField(id, 'name', 'text');
        const writes = [
            ['u8 300', 'u8', 0, 300], ['u8 255', 'u8', 0, 255], ['u8 -1', 'u8', 1, -1],
            ['flag true', 'flag', 0, true], ['flag "no"', 'flag', 1, 'no'], ['ratio pi', 'ratio', 0, 3.14159265],
            ['i32 1.5', 'i32', 0, 1.5], ['i32 "abc"', 'i32', 1, 'abc'], ['name', 'name', 2, 'a b'],
            ['undefined field', 'nothing', 0, 1], ['beyond the bound', 'u8', 70000, 1],
        ];
        for (const [label, field, index, value] of writes) await check('set ' + label, () => Entity.setDataValue(id, field, index, value));
        const reads = [['u8', 0], ['u8', 1], ['flag', 0], ['flag', 1], ['ratio', 0], ['i32', 0], ['name', 0], ['name', 2],
                       ['u8', -1], ['nothing', 0]];
        for (const [field, index] of reads) await check('get ' + field + '[' + index + ']', () => Entity.getDataValue(id, field, index));
        await check('remove', () => Entity.removeDataField(id, 'hp'));
        await check('remove again', () => Entity.removeDataField(id, 'hp'));
        await check('type removed', () => Entity.getDataType(id, 'hp'));
        await check('list keys', () => Entity.listDataFields(id).then((l) => l.map((f) => f.key + ':' + f.type).sort()));
        const other = await Sim.spawn({});
        await check('list empty', () => Entity.listDataFields(other));
    )",
                    {
                        "info define UInt16_T = true",
                        "info type = \"uint16\"",
                        "info list = [{\"key\":\"hp\",\"type\":\"uint16\"}]",
                        "info define short ! Error: Unknown data type",
                        "info define \" int32\" ! Error: Unknown data type",
                        "info empty name ! Error: Failed to define data field",
                        "info set u8 300 ! Error: Failed to set typed data value",
                        "info set u8 255 = true",
                        "info set u8 -1 ! Error: Failed to set typed data value",
                        "info set flag true = true",
                        "info set flag \"no\" = true",
                        "info set ratio pi = true",
                        "info set i32 1.5 = true",
                        "info set i32 \"abc\" ! Error: Failed to set typed data value",
                        "info set name = true",
                        "info set undefined field ! Error: Failed to set typed data value",
                        "info set beyond the bound ! Error: Failed to set typed data value",
                        "info get u8[0] = \"255\"",
                        "info get u8[1] ! Error: Data value is unset",
                        "info get flag[0] = \"true\"",
                        "info get flag[1] = \"false\"",
                        "info get ratio[0] = \"3.14159\"",
                        "info get i32[0] = \"1\"",
                        "info get name[0] = \"\"",
                        "info get name[2] = \"a b\"",
                        "info get u8[-1] ! Error: Data value is unset",
                        "info get nothing[0] ! Error: Data value is unset",
                        "info remove = true",
                        "info remove again = false",
                        "info type removed = null",
                        "info list keys = [\"flag:boolean\",\"i32:int32\",\"name:string\",\"ratio:double\",\"u8:uint8\"]",
                        "info list empty = []",
                    });
}

// Writes to an idle pool entry read back until the entry is spawned; the entity spawned
// there starts clean, and a callback registered on the free id never runs for it.
TEST(EntityModule, IdleEntryLeavesNothingToTheNextSpawn) {
    // The test relies on ids being handed out in sequence, so first + 1 is the entry the next
    // spawn takes. The "same entry" row guards this: with another id, the clean values below would
    // prove nothing. The idle reads come first to show that the writes really landed ("ghost",
    // speed 4, one field), so the defaults seen later can only come from the spawn clearing the
    // entry. Enabled is false again for identity, logic, locomotion and waypoints. Five steps give
    // both update callbacks a chance to fire and the pause lets them arrive; the counters are
    // added, so one call of either breaks the row.
    expectChildRows(R"(
        const first = await Sim.spawn({});
        const idle = first + 1;  // the next id handed out
        let updates = 0;
        let localUpdates = 0;
        await Entity.registerUpdate(idle, () => { updates += 1; });
        await Entity.registerLocalUpdate(idle, () => { localUpdates += 1; });
        await Entity.setIdentity(idle, {uid: 5, label: 'ghost'});
        await Entity.setLogic(idle, {minIntervalSeconds: 2});
        await Entity.setLocomotion(idle, {maxSpeed: 3});
        await Entity.defineDataField(idle, 'hp', 'u8');
        await Entity.setTravelSpeed(idle, 4);
        await Entity.enqueueWaypoint(idle, {x: 1, y: 1});
        await check('idle reads back', () => Promise.all([Entity.getIdentity(idle).then((i) => i.label),
            Entity.getTravelSpeed(idle), Entity.listDataFields(idle).then((l) => l.length)]));
        const spawned = await Sim.spawn({});
        info('same entry ' + (spawned === idle));
        await check('identity', () => Entity.getIdentity(spawned));
        await check('logic', () => Entity.getLogic(spawned));
        await check('locomotion enabled, maxSpeed', () => Entity.getLocomotion(spawned).then((l) => [l.enabled, l.maxSpeed]));
        await check('data', () => Entity.listDataFields(spawned));
        await check('speed', () => Entity.getTravelSpeed(spawned));
        await check('waypoints', () => Entity.getWaypoints(spawned).then((w) => [w.enabled, w.points.length]));
        await steps(5);
        await pause(50);
        info('callbacks of the idle entry ran ' + (updates + localUpdates));
    )",
                    {
                        "info idle reads back = [\"ghost\",4,1]",
                        "info same entry true",
                        "info identity = {\"enabled\":false,\"uid\":0,\"faction\":0,\"category\":0,\"handle\":\"\",\"label\":\"\"}",
                        "info logic = {\"enabled\":false,\"minIntervalSeconds\":0}",
                        "info locomotion enabled, maxSpeed = [false,0]",
                        "info data = []",
                        "info speed = 0",
                        "info waypoints = [false,0]",
                        "info callbacks of the idle entry ran 0",
                    });
}
