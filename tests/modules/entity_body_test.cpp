// "Velmoradin/Entity" on a child board: bodies, fixtures, ray casts, contacts, callbacks,
// and a board torn down while its entities hold script callbacks.
#include <gtest/gtest.h>

#include <string>

#include "modules/ModuleTestSupport.hpp"

using ModuleTest::expectChildRows;
using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::runChild;

// Drives the entity module from scripts and compares the log rows they print. A script spawns
// entities, calls an export through check, and prints either "label = result" or "label ! error",
// so return values and refusals are tested the same way. Calls are asynchronous, and steps
// advances the board where movement, hits or callbacks are needed; run state 4 is used where a
// step in between would disturb a reading. Results that depend on thread timing are reduced in the
// script to bounds or booleans. The last test builds its host and child scripts itself, because it
// has to control how the board ends.
TEST(EntityModule, BodyExports) {
    // A box's bounds carry an extra 0.01 on each side: size 2 at (5, 5) gives 3.99 to 6.01, while
    // the circle is exact. A body without fixtures collapses to its position, and a bodiless
    // entity reads as zeros. Refused infinite inputs must leave the velocity at (3, -4). 3e38 is
    // finite yet refused as well, so that body is still at (0, 50) after three steps. Forces on
    // bodiless or unused ids are ignored, and the undefined results print as null inside a JSON
    // array; setBodyBullet answers false there, while setBodyEnabled rejects.
    expectChildRows(R"(
        const dyn = await Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 1}}, position: {x: 0, y: 0}});
        const bare = await Sim.spawn({});
        const box = await Sim.spawn({body: {type: 'static', fixture: {type: 'box', size: {x: 2, y: 2}}}, position: {x: 5, y: 5}});
        const empty = await Sim.spawn({body: {type: 'static'}, position: {x: 3, y: 4}});
        await Sim.setRunState(4);  // no step between a write and its read
        await check('aabb circle', () => Entity.getBodyAabb(dyn));
        await check('aabb box', () => Entity.getBodyAabb(box).then((b) => [b.min, b.max].map((p) => [p.x, p.y].map((v) => v.toFixed(4)))));
        await check('aabb no shapes', () => Entity.getBodyAabb(empty));
        await check('aabb bodiless', () => Entity.getBodyAabb(bare));
        await check('state bodiless', () => Entity.getBodyState(bare));
        await check('state keys', () => Entity.getBodyState(dyn).then((s) => Object.keys(s)));

        await check('setLinearVelocity', () => Entity.setLinearVelocity(dyn, {x: 3, y: -4}));
        await check('velocity', () => Entity.getLinearVelocity(dyn));
        await check('velocity bodiless', () => Entity.getLinearVelocity(bare));
        const refused = [
            ['addForce infinite force', () => Entity.addForce(dyn, {x: Infinity, y: 0}, {x: 0, y: 0})],
            ['addForce infinite point', () => Entity.addForce(dyn, {x: 1, y: 0}, {x: 0, y: -Infinity})],
            ['addForceToCenter infinite', () => Entity.addForceToCenter(dyn, {x: 0, y: -Infinity})],
            ['setLinearVelocity infinite', () => Entity.setLinearVelocity(dyn, {x: Infinity, y: 1})],
        ];
        for (const [label, f] of refused) await check(label, f);
        await check('velocity kept', () => Entity.getLinearVelocity(dyn));
        // Huge but finite: taken, and the physics step keeps the body where it can hold it.
        const far = await Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 1}}, position: {x: 0, y: 50}});
        await check('setLinearVelocity huge', () => Entity.setLinearVelocity(far, {x: 3e38, y: 0}));
        await check('forces on bodiless and free ids', () => Promise.all([Entity.addForce(bare, {x: 1, y: 0}, {x: 0, y: 0}),
            Entity.addForceToCenter(9999, {x: 1, y: 0}), Entity.setLinearVelocity(bare, {x: 1, y: 1})]));
        await check('force applied', () => Entity.addForceToCenter(dyn, {x: 100, y: 0}));

        await check('bullet', () => Entity.setBodyBullet(dyn, true));
        await check('bullet bodiless, inactive', () => Promise.all([Entity.setBodyBullet(bare, true), Entity.setBodyBullet(9999, true)]));
        await check('state after bullet', () => Entity.getBodyState(dyn).then((s) => [s.hasBody, s.bullet, s.fixtureCount, s.jointCount]));
        await check('disable bodiless', () => Entity.setBodyEnabled(bare, false));
        await check('disable inactive', () => Entity.setBodyEnabled(9999, false));
        await check('disable', () => Entity.setBodyEnabled(dyn, false));
        await check('hit options inactive', () => Entity.setHitOptions(9999, {disableBody: true}));
        await check('hit options', () => Entity.setHitOptions(dyn, {disableBody: 1}));
        await Sim.setRunState(1);
        await steps(3);
        await check('huge velocity held', () => Entity.getBodyState(far).then((s) => [s.x, s.y]));
    )",
                    {
                        "info aabb circle = {\"hasBody\":true,\"hasFixtures\":true,\"min\":{\"x\":-1,\"y\":-1},\"max\":{\"x\":1,\"y\":1},"
                        "\"centre\":{\"x\":0,\"y\":0},\"center\":{\"x\":0,\"y\":0},\"size\":{\"x\":2,\"y\":2}}",
                        "info aabb box = [[\"3.9900\",\"3.9900\"],[\"6.0100\",\"6.0100\"]]",
                        "info aabb no shapes = {\"hasBody\":true,\"hasFixtures\":false,\"min\":{\"x\":3,\"y\":4},\"max\":{\"x\":3,\"y\":4},"
                        "\"centre\":{\"x\":3,\"y\":4},\"center\":{\"x\":3,\"y\":4},\"size\":{\"x\":0,\"y\":0}}",
                        "info aabb bodiless = {\"hasBody\":false,\"hasFixtures\":false,\"min\":{\"x\":0,\"y\":0},\"max\":{\"x\":0,\"y\":0},"
                        "\"centre\":{\"x\":0,\"y\":0},\"center\":{\"x\":0,\"y\":0},\"size\":{\"x\":0,\"y\":0}}",
                        "info state bodiless = {\"hasBody\":false,\"angle\":0,\"x\":0,\"y\":0,\"awake\":false,\"angularVelocity\":0,"
                        "\"fixedRotation\":false,\"bullet\":false,\"jointCount\":0,\"fixtureCount\":0}",
                        "info state keys = [\"hasBody\",\"angle\",\"x\",\"y\",\"awake\",\"angularVelocity\",\"fixedRotation\",\"bullet\","
                        "\"jointCount\",\"fixtureCount\"]",
                        "info setLinearVelocity = undefined",
                        "info velocity = {\"x\":3,\"y\":-4}",
                        "info velocity bodiless = {\"x\":0,\"y\":0}",
                        "info addForce infinite force ! Error: Force must be finite",
                        "info addForce infinite point ! Error: Force must be finite",
                        "info addForceToCenter infinite ! Error: Force must be finite",
                        "info setLinearVelocity infinite ! Error: Velocity must be finite",
                        "info velocity kept = {\"x\":3,\"y\":-4}",
                        "info setLinearVelocity huge ! Error: Physics input is too large: linear velocity",
                        "info huge velocity held = [0,50]",
                        "info forces on bodiless and free ids = [null,null,null]",
                        "info force applied = undefined",
                        "info bullet = true",
                        "info bullet bodiless, inactive = [false,false]",
                        "info state after bullet = [true,true,1,0]",
                        "info disable bodiless ! Error: Entity has no body",
                        "info disable inactive ! Error: Entity is not active",
                        "info disable = undefined",
                        "info hit options inactive ! Error: Entity is not active",
                        "info hit options = undefined",
                    });
}

// Finite numbers too large for the physics: refused with the reason, and the static
// ground a body rests on stays where it was for reads, rays and moves. A bodiless entity
// keeps to the range of body positions too, also when its locomotion runs away.
TEST(EntityModule, HugeFiniteValuesLeaveTheGroundAndPositionsInRange) {
    // The torque case multiplies 1e31 by an arm of 1e8 to get 1e39, past the float maximum of
    // about 3.4e38, although both factors are acceptable alone. The second push of 6e37 is refused
    // although the first was taken, so the check counts what the body already carries: together
    // they would make 1.2e38. The ground is 8 wide and centred on 0, so the ray from x = -10 must
    // meet it at -4. Bodiless entities differ by route: setTransform and spawn reject 1e20,
    // whereas locomotion towards 3e38 is held at 1e8 on each axis.
    expectChildRows(R"(
        const ground = await Sim.spawn({body: {type: 'static', fixture: {type: 'box', size: {x: 8, y: 2}}}, position: {x: 0, y: 0}});
        const box = await Sim.spawn({body: {type: 'dynamic', fixture: {type: 'box'}}, position: {x: 0, y: -1.49}});
        await steps(2);
        await check('velocity 1e38', () => Entity.setLinearVelocity(box, {x: 0, y: 1e38}));
        await check('torque overflowing', () => Entity.addForce(box, {x: 0, y: 1e31}, {x: 1e8, y: 0}));
        await check('first push of 6e37', () => Entity.addForceToCenter(box, {x: 0, y: 6e37}));
        await check('second push of 6e37', () => Entity.addForceToCenter(box, {x: 0, y: 6e37}));
        await check('push of 3e38', () => Entity.addForceToCenter(box, {x: 0, y: 3e38}));
        await steps(3);
        await check('ground', () => Entity.getPosition(ground));
        await check('ray at the ground', () => Entity.raycast(ground, {x: -10, y: 0}, {x: 10, y: 0}).then((r) => [r.hit, r.point]));
        await check('box still finite', () => Entity.getPosition(box).then((p) => [Number.isFinite(p.x), Number.isFinite(p.y)]));
        await check('ground moved', () => Entity.setTransform(ground, {x: 1, y: 0}, 0).then(() => Entity.getPosition(ground)));

        const bare = await Sim.spawn({position: {x: 5, y: 5}});
        await check('bodiless to 1e20', () => Entity.setTransform(bare, {x: 1e20, y: 0}, 0));
        await check('bodiless kept', () => Entity.getPosition(bare));
        await check('bodiless spawn at 1e20', () => Sim.spawn({position: {x: 0, y: -1e20}}));
        await Entity.setLocomotion(bare, {maxSpeed: 3e38, adjust: 3e38, turn: 0});
        await Entity.enqueueWaypoint(bare, {x: 3e38, y: 3e38});
        await steps(3);
        await check('bodiless travel', () => Entity.getPosition(bare));
    )",
                    {
                        "info velocity 1e38 ! Error: Physics input is too large: linear velocity",
                        "info torque overflowing ! Error: Physics input is too large: torque",
                        "info first push of 6e37 = undefined",
                        "info second push of 6e37 ! Error: Physics input is too large: force",
                        "info push of 3e38 ! Error: Physics input is too large: force",
                        "info ground = {\"x\":0,\"y\":0}",
                        "info ray at the ground = [true,{\"x\":-4,\"y\":0}]",
                        "info box still finite = [true,true]",
                        "info ground moved = {\"x\":1,\"y\":0}",
                        "info bodiless to 1e20 ! Error: Physics input is too large: entity position",
                        "info bodiless kept = {\"x\":5,\"y\":5}",
                        "info bodiless spawn at 1e20 ! Error: Physics input is too large: entity position",
                        "info bodiless travel = {\"x\":100000000,\"y\":100000000}",
                    });
}

// Covers changing fixtures on a live body, hiding a body from queries by its filter, and casting
// rays at one chosen entity. The order of argument checks is part of what is fixed here: a
// non-array list and an infinite ray point are reported even for the unused id 9999, so they are
// tested before the entity is looked up. Queries print raw ids, and the 3 expected for q comes
// from its being the third spawn, so an extra spawn ahead of it changes those rows.
TEST(EntityModule, FixturesFiltersAndRaycasts) {
    // One circle, a second circle and three chain segments make five fixtures. The failed
    // replacement has a valid box followed by a two-point polygon, and count and bounds must stay
    // as before, so replacing is all or nothing. On r the circle spans 56.5 to 57.5 and the box 59
    // to 61. Over a ray of length 20 the forward hit is at (56.5 - 50) / 20 = 0.325 and the
    // backward one at (70 - 61) / 20 = 0.45, printed with the digits of a float. A miss gives
    // fraction 1, the ray's end point and a zero normal.
    expectChildRows(R"(
        const e = await Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5}}, position: {x: 20, y: 0}});
        const bare = await Sim.spawn({});
        await Sim.setRunState(4);
        const count = () => Entity.getBodyState(e).then((s) => s.fixtureCount);
        await check('circle', () => Entity.createFixture(e, {type: 'circle', radius: 0.5, position: {x: 1, y: 0}}));
        await check('count', count);
        await check('unknown type', () => Entity.createFixture(e, {type: 'blob'}));
        await check('bodiless', () => Entity.createFixture(bare, {type: 'circle'}));
        await check('inactive', () => Entity.createFixture(9999, {type: 'circle'}));
        await check('null description', () => Entity.createFixture(e, null));
        // Open chains keep their end points as ghosts: six points make three segments.
        await Entity.createFixture(e, {type: 'chain', vertices: [0, 1, 2, 3, 4, 5].map((x) => ({x, y: 2}))});
        await check('chain counts its segments', count);
        const before = await Entity.getBodyAabb(e);
        await check('replace with non-array, inactive', () => Entity.replaceFixtures(9999, {length: 0}));
        await check('replace failing part-way', () => Entity.replaceFixtures(e, [{type: 'box'},
            {type: 'polygon', vertices: [{x: 0, y: 0}, {x: 1, y: 0}]}]));
        await check('old fixtures kept', () => Promise.all([count(),
            Entity.getBodyAabb(e).then((b) => JSON.stringify(b) === JSON.stringify(before))]));
        await check('replace', () => Entity.replaceFixtures(e, [{type: 'box'}, {type: 'circle', radius: 2}]));
        await check('replaced', () => Promise.all([count(), Entity.getBodyAabb(e).then((b) => [b.min, b.max])]));
        await check('replace bodiless', () => Entity.replaceFixtures(bare, []));
        await check('replace []', () => Entity.replaceFixtures(e, []));
        await check('none left', count);
        await check('destroy inactive', () => Entity.destroyFixtures(9999));

        const q = await Sim.spawn({body: {type: 'static', fixture: {type: 'box'}}, position: {x: 40, y: 0}});
        const around = () => Sim.query({centre: {x: 40, y: 0}, size: {x: 2, y: 2}});
        await check('found', around);
        await check('category 0', () => Entity.setCollisionFilter(q, {categoryBits: 0}));
        await check('not found', around);
        await check('default filter', () => Entity.setCollisionFilter(q, {}));
        await check('found again', around);
        await check('filter bodiless', () => Entity.setCollisionFilter(bare, {}));

        const r = await Sim.spawn({body: {type: 'static', fixture: [{type: 'box', size: {x: 2, y: 2}},
            {type: 'circle', radius: 0.5, position: {x: -3, y: 0}}]}, position: {x: 60, y: 0}});
        await check('forwards: the circle first', () => Entity.raycast(r, {x: 50, y: 0}, {x: 70, y: 0}));
        await check('backwards: the box first', () => Entity.raycast(r, {x: 70, y: 0}, {x: 50, y: 0}));
        await check('miss', () => Entity.raycast(r, {x: 50, y: 5}, {x: 70, y: 5}));
        await check('zero length', () => Entity.raycast(r, {x: 60, y: 0}, {x: 60, y: 0}));
        await check('through another body only', () => Entity.raycast(r, {x: 35, y: 0}, {x: 45, y: 0}));
        await check('bodiless', () => Entity.raycast(bare, {x: 0, y: 0}, {x: 1, y: 0}));
        await check('infinite, inactive', () => Entity.raycast(9999, {x: 0, y: 0}, {x: Infinity, y: 0}));
        await check('inactive', () => Entity.raycast(9999, {x: 0, y: 0}, {x: 1, y: 0}));
        await Sim.setRunState(1);
    )",
                    {
                        "info circle = undefined",
                        "info count = 2",
                        "info unknown type ! Error: Failed to create fixture: fixture.type is \"blob\", not one of box, "
                        "circle, polygon, chain, edge",
                        "info bodiless ! Error: Entity has no body",
                        "info inactive ! Error: Entity is not active",
                        "info null description ! TypeError: cannot read property 'type' of null",
                        "info chain counts its segments = 5",
                        "info replace with non-array, inactive ! Error: Fixtures must be an array",
                        "info replace failing part-way ! Error: Failed to replace fixtures",
                        "info old fixtures kept = [5,true]",
                        "info replace = undefined",
                        "info replaced = [2,[{\"x\":18,\"y\":-2},{\"x\":22,\"y\":2}]]",
                        "info replace bodiless ! Error: Entity has no body",
                        "info replace [] = undefined",
                        "info none left = 0",
                        "info destroy inactive = undefined",
                        "info found = [3]",
                        "info category 0 = undefined",
                        "info not found = []",
                        "info default filter = undefined",
                        "info found again = [3]",
                        "info filter bodiless ! Error: Entity has no body",
                        "info forwards: the circle first = {\"hit\":true,\"fraction\":0.32499998807907104,\"point\":{\"x\":56.5,\"y\":0},"
                        "\"normal\":{\"x\":-1,\"y\":0}}",
                        "info backwards: the box first = {\"hit\":true,\"fraction\":0.44999998807907104,\"point\":{\"x\":61,\"y\":0},"
                        "\"normal\":{\"x\":1,\"y\":0}}",
                        "info miss = {\"hit\":false,\"fraction\":1,\"point\":{\"x\":70,\"y\":5},\"normal\":{\"x\":0,\"y\":0}}",
                        "info zero length = {\"hit\":false,\"fraction\":1,\"point\":{\"x\":60,\"y\":0},\"normal\":{\"x\":0,\"y\":0}}",
                        "info through another body only = {\"hit\":false,\"fraction\":1,\"point\":{\"x\":45,\"y\":0},\"normal\":{\"x\":0,\"y\":0}}",
                        "info bodiless = {\"hit\":false,\"fraction\":1,\"point\":{\"x\":1,\"y\":0},\"normal\":{\"x\":0,\"y\":0}}",
                        "info infinite, inactive ! Error: Raycast points must be finite",
                        "info inactive ! Error: Entity is not active",
                    });
}

// Hits reach the hit callback as objects with their keys in order; touching entities list
// each other as contacts.
TEST(EntityModule, HitsAndContacts) {
    // The two circles start 3 apart with radius 0.5 each, leaving a gap of 2 to cross at speed 10.
    // The loop steps until the first hit and gives up after 60 steps, so the exact step of the
    // collision does not matter. The uid 2 ** 40 needs more than 32 bits and must come back whole
    // as 1099511627776. The normal's x of 1.00 points from the registered entity towards the other
    // one. Approach speed is tested only for being positive. A sensor and its visitor list each
    // other, and an id never spawned gives an empty list instead of an error.
    expectChildRows(R"(
        const circle = (x, y) => Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5}}, position: {x, y}});
        const a = await circle(0, 0);
        const b = await circle(3, 0);
        await Entity.setIdentity(a, {uid: 7});
        await Entity.setIdentity(b, {uid: 2 ** 40});
        const hits = [];
        await Entity.registerHit(a, (hit) => hits.push(hit));
        await Entity.setLinearVelocity(a, {x: 10, y: 0});
        for (let i = 0; i < 60 && hits.length === 0; ++i) await steps(1);
        const hit = hits[0];
        info('keys ' + Object.keys(hit).join(','));
        info('ids ' + [hit.entityId === a, hit.otherEntityId === b, hit.uid, hit.otherUid, hit.fixtureIndex,
                       hit.otherFixtureIndex, hit.approachSpeed > 0, typeof hit.position.x, hit.normal.x.toFixed(2)].join(','));

        const sensor = await Sim.spawn({body: {type: 'static', fixture: {type: 'box', size: {x: 4, y: 4}, isSensor: true}},
                                        position: {x: 50, y: 0}});
        const inside = await circle(50, 0);
        await steps(2);
        await check('sensor contacts', () => Entity.getContacts(sensor).then((ids) => ids.map((id) => id === inside)));
        await check('visitor contacts', () => Entity.getContacts(inside).then((ids) => ids.map((id) => id === sensor)));
        const alone = await circle(-50, 0);
        await steps(1);
        await check('alone', () => Entity.getContacts(alone));
        await check('never spawned', () => Entity.getContacts(9999));
    )",
                    {
                        "info keys entityId,otherEntityId,uid,otherUid,position,normal,approachSpeed,fixtureIndex,otherFixtureIndex",
                        "info ids true,true,7,1099511627776,0,0,true,number,1.00",
                        "info sensor contacts = [true]",
                        "info visitor contacts = [true]",
                        "info alone = []",
                        "info never spawned = []",
                    });
}

// Checks when update callbacks run: with no answer, with logic disabled, with an answer that holds
// them back, and after an interrupt. Callbacks run apart from the awaiting script, so loops step
// until enough calls have been counted, up to 300 steps, and the pause of 20 gives queued calls a
// chance to arrive before a counter is compared. Exact counts are demanded only where the callback
// is switched off or held; elsewhere a lower bound or a range is used, so that a slow machine does
// not fail the test.
TEST(EntityModule, UpdateCallbacksAndScheduling) {
    // The dt of 0.0333 is a step of one thirtieth of a second. In the times expression slice(1)
    // shifts the list by one, so t - times[i] is the gap to the call before. The second
    // registerUpdate follows a setLogic that disabled the entity, so a slow count of at least 1
    // also shows that registering enables logic again. After the first interrupt the callback
    // answers 1000 once more, hence exactly one extra call. Setting wish to 0 has no effect until
    // the callback runs, which is why a second interrupt is needed before calls can follow
    // quickly.
    expectChildRows(R"(
        const u = await Sim.spawn({});
        // A call that has not run yet takes in the updates falling due meanwhile, so how many
        // calls some steps give depends on how fast the script thread keeps up; with no
        // answer nothing holds the callback, so some calls come far closer than a second.
        let calls = 0;
        let seen;
        const times = [];
        await Entity.registerUpdate(u, (dt, time) => { calls += 1; times.push(time); seen = [dt.toFixed(4), typeof time]; });
        await check('logic enabled by registration', () => Entity.getLogic(u));
        for (let i = 0; i < 300 && calls < 8; ++i) await steps(1);
        const closest = Math.min(...times.slice(1).map((t, i) => t - times[i]));
        info('no answer: every update ' + (calls >= 8) + ' ' + seen.join(',') + ' not held ' + (closest < 0.5));
        await Entity.setLogic(u, {enabled: false});
        let before = calls;
        await steps(5);
        await pause(20);
        info('logic disabled ' + (calls - before));

        // An answer far ahead holds the callback; interrupt runs it once more; an answer sooner
        // than what the engine scheduled brings the next call forward to the next update.
        let slow = 0;
        let wish = 1000;
        await Entity.registerUpdate(u, () => { slow += 1; return wish; });
        await steps(10);
        await pause(20);
        info('held ' + (slow >= 1 && slow <= 5));
        before = slow;
        await Entity.interrupt(u);
        await steps(5);
        await pause(20);
        info('interrupt ' + (slow - before));
        wish = 0;
        before = slow;
        await Entity.interrupt(u);
        for (let i = 0; i < 300 && slow - before < 5; ++i) await steps(1);
        info('brought forward ' + (slow - before >= 5));

        await check('local update registered', () => Entity.registerLocalUpdate(u, () => 0));
        await check('interrupt inactive', () => Entity.interrupt(9999));
    )",
                    {
                        "info logic enabled by registration = {\"enabled\":true,\"minIntervalSeconds\":0}",
                        "info no answer: every update true 0.0333,number not held true",
                        "info logic disabled 0",
                        "info held true",
                        "info interrupt 1",
                        "info brought forward true",
                        "info local update registered = undefined",
                        "info interrupt inactive = undefined",
                    });
}

// A value that is not a function can be registered: each call prints the script's error and
// the board goes on stepping. A counting callback on a second entity, due at the same
// updates, says when the first has had its calls too.
TEST(EntityModule, UpdateCallbackThatIsNotAFunction) {
    // The registration itself succeeds with undefined; the error appears only when an update tries
    // to call the 5. The count is taken from the moment after that registration, so updates that
    // reached only the counter beforehand are left out. The loop is bounded by 300 steps, so a
    // board that stopped calling back ends in a failed expectation below and not in an endless
    // loop.
    const auto result = runChild(R"(
        const id = await Sim.spawn({});
        const counter = await Sim.spawn({});
        let counted = 0;
        await Entity.registerUpdate(counter, () => { counted += 1; });
        await check('register 5', () => Entity.registerUpdate(id, 5));
        const from = counted;
        for (let i = 0; i < 300 && counted - from < 6; ++i) await steps(1);
        await check('still stepping', () => steps(3).then(() => true));
    )");
    // The script errors are expected as rows in the log, and the run as a whole must nevertheless
    // count as clean.
    expectCleanRun(result);
    expectRows(result, {"info register 5 = undefined", "info still stepping = true"});
    // Counted by hand because the number of error rows varies from run to run, while expectRows is
    // given fixed texts.
    int reports = 0;
    // Only standard output is searched, since the script's error reports are log rows there and
    // not text on standard error.
    for (const auto& row : TestSupport::logRows(result.out)) {
        // rfind with position 0 can match only at the start of the row, so this is a prefix test;
        // whatever follows the message in the same row is ignored.
        if (row.rfind("error TypeError: not a function", 0) == 0) ++reports;
    }
    // The loop waits for six calls of the counter, yet four reports are enough: an update that
    // falls due while a call is still waiting adds no call of its own, so the two entities need
    // not reach the same count. The output is printed on failure to show which rows did arrive.
    EXPECT_GE(reports, 4) << result.out;
}

// Boards destroyed mid-step while their entities hold update, hit and waypoint callbacks,
// with calls still queued: nothing touches a freed runtime and nothing leaks (the
// sanitizers of the test build report either on standard error).
TEST(EntityModule, BoardWithLiveCallbacksTornDownMidStep) {
    // The grid has 15 columns and 10 rows at spacing 1.0, while the circles are 1.2 across, so
    // neighbours overlap from the start. Entity 17, for example, sits at (2, 1) and moves at (1,
    // 0). Velocities range from -1 to 1 in x and -2 to 2 in y, which keeps the crowd disturbed.
    // Each update callback answers 0, so it is due again at once. Only three steps are taken,
    // which leaves little time for the work of 150 entities to drain before the host ends the
    // board.
    const std::string child = ModuleTest::childBoardScript(ModuleTest::EntityImport, R"(
        const ids = [];
        for (let i = 0; i < 150; ++i) {
            const id = await Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.6}},
                                        position: {x: (i % 15) * 1.0, y: Math.floor(i / 15) * 1.0}});
            ids.push(id);
            await Entity.registerUpdate(id, () => 0);
            await Entity.registerHit(id, () => {});
            await Entity.registerWaypointChanged(id, () => {});
            await Entity.setLinearVelocity(id, {x: (i % 3) - 1, y: (i % 5) - 2});
        }
        await Entity.registerUpdate(9000, () => 0);  // held by an idle entry
        await Entity.registerUpdate(0, () => 0);  // entry 0 is never spawned, nor reaped with the pool
        await steps(3);
    )");
    // The listener for 'done' is registered before the board is created and started, so the signal
    // cannot arrive unheard. Each pass uses a new board, because the previous one has been stopped
    // or destroyed. The listener of the first pass may hear the second signal too, but resolving a
    // settled promise again does nothing. The row is printed only after the awaited stop or
    // destroy has returned, so a teardown that hangs or rejects leaves its row out.
    const std::string host = ModuleTest::mainScript("import * as Board from 'Velmoradin/Board'; import { on } from 'Orvek/Event';", R"(
        for (const how of ['stop', 'destroy']) {
            const done = new Promise((resolve) => on('done', resolve));
            const board = await Board.create();
            await Board.start(board, { bootstrap: 'child.js' });
            await done;
            await Board[how](board);
            info('board ' + how + ' done');
        }
    )");
    // The key child.js has to match the bootstrap name that the host passes to Board.start, or the
    // board would have no script to run.
    const auto result = TestSupport::runScript({{"index.js", host}, {"child.js", child}});
    // Checked first, because a crash during teardown would otherwise show only as missing rows.
    expectCleanRun(result);
    // One row for each way of ending the board; having both shows that the second board could
    // still be created and run after the first had been torn down.
    expectRows(result, {"info board stop done", "info board destroy done"});
    // The address and leak sanitizers put their own names, which end in this word, into their
    // reports. In a build without sanitizers this search finds nothing, so the test then covers
    // only the clean run and the two rows.
    EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
    // The undefined-behaviour sanitizer words its findings as "runtime error: ..." and a single
    // finding line need not contain the word searched for above, hence the separate check.
    EXPECT_EQ(result.err.find("runtime error"), std::string::npos) << result.err;
}
