// "Velmoradin/Simulation" on a board other than the orchestrator: run state and clock,
// physics settings, spawn, area query and constraints, each run on a fresh child board.
#include <gtest/gtest.h>

#include <string>

#include "modules/ModuleTestSupport.hpp"

using ModuleTest::expectChildRows;
using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;
using TestSupport::runScript;


// The script runs as index.js itself and not on a child board, and there the module offers three
// exports. On a child board the same import gives fourteen, as the next test lists, so spawn,
// query and the physics settings cannot be reached from here.
TEST(SimulationModule, OrchestratorHasOnlyRunStateExports) {
    // The import goes in as the first argument and the awaiting body as the second, since an
    // import must stand at the top level of its module and cannot be inside a function.
    const auto result = runScript({{"index.js", mainScript("import * as Sim from 'Velmoradin/Simulation';", R"(
        info('exports ' + Object.keys(Sim).sort().join(','));
        await check('headless', () => Sim.isHeadless());
    )")}});
    expectCleanRun(result);
    // The list is complete, so adding an export to the orchestrator's side of the module changes
    // this row. isHeadless answers true here just as it does on a child board.
    expectRows(result, {"info exports isHeadless,quit,setRunState", "info headless = true"});
}

// Export order, run state 4 freezing the physics clock, and the settings clamps.
TEST(SimulationModule, ClockRunStateAndPhysicsSettings) {
    // State 4 is awaited before frozen is read, so both reads fall inside the pause; 300 ms later
    // the engine time has grown and the physics step and time have not. After state 3 the step is
    // compared with >=, as more steps may pass before the read. Iterations are cut to whole
    // numbers from 1 to 100: 0 and -3 give 1, 500 gives 100, '8' gives 8, 2.9 gives 2 and 'many'
    // gives 1. A key left out keeps its value, so null, {}, 5 and 'abc' change nothing. Keys are
    // found through the prototype, and a getter's own error passes through.
    expectChildRows(R"(
        info('exports ' + Object.keys(Sim).sort().join(','));
        await check('headless', () => Sim.isHeadless());
        const first = await Sim.getClock();
        info('clock keys ' + Object.keys(first).join(','));
        await steps(2);
        await Sim.setRunState(4);
        const frozen = await Sim.getClock();
        await pause(300);
        const later = await Sim.getClock();
        info('paused step held ' + (later.physicsStep === frozen.physicsStep) +
             ' time held ' + (later.physicsTime === frozen.physicsTime) +
             ' engine time runs ' + (later.engineTime > frozen.engineTime));
        await Sim.setRunState(3);
        await steps(2);
        info('resumed ' + ((await Sim.getClock()).physicsStep >= later.physicsStep + 2));
        await check('setRunState()', () => Sim.setRunState());
        await check('setRunState symbol', () => Sim.setRunState(Symbol('s')));

        await check('fresh settings', () => Sim.getPhysicsSettings());
        await Sim.setPhysicsSettings({velocityIterations: 0});
        await check('velocity 0', () => Sim.getPhysicsSettings());
        await Sim.setPhysicsSettings({velocityIterations: 500, positionIterations: '8'});
        await check('500 and "8"', () => Sim.getPhysicsSettings());
        for (const [label, options] of [['null', null], ['empty', {}], ['number', 5], ['text', 'abc']]) {
            await check('set ' + label, () => Sim.setPhysicsSettings(options));
        }
        await check('unchanged', () => Sim.getPhysicsSettings());
        await Sim.setPhysicsSettings(Object.create({positionIterations: -3}));
        await check('inherited key', () => Sim.getPhysicsSettings());
        await Sim.setPhysicsSettings({velocityIterations: 'many', positionIterations: 2.9});
        await check('non-numeric', () => Sim.getPhysicsSettings());
        await check('setPhysicsSettings()', () => Sim.setPhysicsSettings());
        await check('throwing getter', () => Sim.setPhysicsSettings({get velocityIterations() { throw new Error('boom'); }}));
    )",
                    {
                        "info exports createConstraint,destroy,destroyConstraint,getClock,getEntityConstraints,"
                        "getPhysicsSettings,isActive,isConstraintActive,isHeadless,query,quit,setPhysicsSettings,"
                        "setRunState,spawn",
                        "info headless = true",
                        "info clock keys engineTime,physicsTime,physicsStep",
                        "info paused step held true time held true engine time runs true",
                        "info resumed true",
                        "info setRunState() ! TypeError: Expected at least 1 arguments but received 0 for setRunState of \"Velmoradin/Simulation\"",
                        "info setRunState symbol ! TypeError: cannot convert symbol to number",
                        "info fresh settings = {\"velocityIterations\":2,\"positionIterations\":2}",
                        "info velocity 0 = {\"velocityIterations\":1,\"positionIterations\":2}",
                        "info 500 and \"8\" = {\"velocityIterations\":100,\"positionIterations\":8}",
                        "info set null = undefined",
                        "info set empty = undefined",
                        "info set number = undefined",
                        "info set text = undefined",
                        "info unchanged = {\"velocityIterations\":100,\"positionIterations\":8}",
                        "info inherited key = {\"velocityIterations\":100,\"positionIterations\":1}",
                        "info non-numeric = {\"velocityIterations\":1,\"positionIterations\":2}",
                        "info setPhysicsSettings() ! TypeError: Expected at least 1 arguments but received 0 for setPhysicsSettings of \"Velmoradin/Simulation\"",
                        "info throwing getter ! Error: boom",
                    });
}

// Options errors fail before an entity is taken; a fixture failing in the commit takes
// its entity back. Either way the first good spawn of the board still gets id 1.
TEST(SimulationModule, SpawnIdsAndFailures) {
    // Ids are the evidence here. Seven spawns fail first, yet the next three get 1, 2 and 3. The
    // word 'sprite' and the two empty lists are accepted and take 4, 5 and 6; four more failures
    // follow, and 7 is still inactive. The fixture list of length 100000 has no elements, so it is
    // refused for its length, over the limit of 1024. Of the list that makes entity 8, the box
    // gets slot 1 and the 'circle' entry gets none, so index 2 is invalid. An inherited bullet of
    // 1 counts as true.
    expectChildRows(R"(
        const circle = (x, y) => ({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5}}, position: {x, y}});
        await check('fixture 5', () => Sim.spawn({body: {fixture: 5}}));
        await check('null in array', () => Sim.spawn({body: {fixture: [{type: 'box'}, null]}}));
        await check('collinear polygon', () => Sim.spawn({body: {type: 'dynamic', fixture: [
            {type: 'circle'}, {type: 'polygon', vertices: [{x: 0, y: 0}, {x: 1, y: 0}, {x: 2, y: 0}]}]}}));
        await check('zero box', () => Sim.spawn({body: {fixture: {type: 'box', size: {x: 0, y: 0}}}}));
        await check('unknown fixture type', () => Sim.spawn({body: {fixture: {type: 'blob'}}}));
        await check('infinite position', () => Sim.spawn({...circle(0, 0), position: {x: Infinity, y: 0}}));
        await check('huge fixture array', () => { const a = []; a.length = 100000; return Sim.spawn({body: {fixture: a}}); });
        await check('nothing left active', () => Promise.all([1, 2].map((id) => Sim.isActive(id))));
        await check('back to back', () => Promise.all([Sim.spawn({}), Sim.spawn(circle(10, 10)), Sim.spawn({position: {x: -10, y: -10}})]));
        await check('renderable word ignored', () => Sim.spawn({renderable: 'sprite'}));
        await check('empty renderable list', () => Sim.spawn({renderable: []}));
        await check('empty fixture list', () => Sim.spawn({body: {fixture: []}}));
        await check('spawn()', () => Sim.spawn());
        await check('spawn(null)', () => Sim.spawn(null));
        await check('symbol type', () => Sim.spawn({body: {type: Symbol('t')}}));
        await check('bad aabb', () => Sim.spawn({body: {fixture: {type: 'box', aabb: {}}}}));
        await check('active', () => Promise.all([1, 2, 3, 6, 7].map((id) => Sim.isActive(id))));
        await check('renderable', () => Sim.spawn({renderable: {type: 'box'}}));
        await check('renderable list', () => Sim.spawn({renderable: [{type: 'box'}, {type: 'circle'}]}));
        await check('renderable slots', async () => [await Entity.getRenderLayer(8, 1), await Entity.getRenderLayer(8, 2)
            .catch((e) => e.message)]);
        await check('bad renderable', () => Sim.spawn({renderable: [{type: 'box'}, {type: 'particles', receivesLight: true}]}));
        // Keys are read through the prototype too; a bullet given as undefined is none.
        await check('inherited and undefined bullet', async () => {
            const ids = await Promise.all([Sim.spawn({body: Object.create({type: 'dynamic', bullet: 1, fixture: {type: 'circle'}})}),
                                           Sim.spawn({body: {type: 'dynamic', bullet: undefined}})]);
            return Promise.all(ids.map((id) => Entity.getBodyState(id).then((s) => [s.bullet, s.fixtureCount])));
        });
    )",
                    {
                        "info fixture 5 ! Error: Body fixture must be a fixture object or an array of fixture objects",
                        "info null in array ! Error: Fixture array contains an invalid fixture",
                        "info collinear polygon ! Error: Failed to create fixture while spawning entity: body.fixture[1].vertices make no polygon "
                        "(points on one line, repeated or not finite)",
                        "info zero box ! Error: Failed to create fixture while spawning entity: body.fixture.size {x: 0, y: 0} makes no box",
                        "info unknown fixture type ! Error: Failed to create fixture while spawning entity: body.fixture.type is \"blob\", not one "
                        "of box, circle, polygon, chain, edge",
                        "info infinite position ! Error: Physics input is not a finite number: body position",
                        "info huge fixture array ! Error: Fixture array is too long: at most 1024 fixtures per spawn",
                        "info nothing left active = [false,false]",
                        "info back to back = [1,2,3]",
                        "info renderable word ignored = 4",
                        "info empty renderable list = 5",
                        "info empty fixture list = 6",
                        "info spawn() ! TypeError: Expected at least 1 arguments but received 0 for spawn of \"Velmoradin/Simulation\"",
                        "info spawn(null) ! TypeError: cannot read property 'body' of null",
                        "info symbol type ! TypeError: cannot convert symbol to string",
                        "info bad aabb ! InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}",
                        "info active = [true,true,true,true,false]",
                        "info renderable = 7",
                        "info renderable list = 8",
                        "info renderable slots = [0,\"Renderable index is invalid\"]",
                        "info bad renderable ! InternalError: receivesLight is not supported by this renderable type",
                        "info inherited and undefined bullet = [[true,1],[false,0]]",
                    });
}

// A fixture failing in the commit on a board that has spawned nothing yet.
TEST(SimulationModule, FailedSpawnLeavesFirstIdFree) {
    // The circle is good and the edge has no points, so both its ends are taken as 0, 0 and it has
    // no length. The options are accepted and the failure comes at the second fixture, after the
    // first. This spawn must stay the first on its board, because a good one before it would take
    // id 1 and hide a lost id. The three spawns that follow together get 2, 3 and 4, which shows
    // that the id given back was handed out once and not twice.
    expectChildRows(R"(
        await check('bad fixture', () => Sim.spawn({body: {type: 'dynamic', fixture: [{type: 'circle'}, {type: 'edge'}]}}));
        await check('next', () => Sim.spawn({}));
        await check('back to back', () => Promise.all([Sim.spawn({}), Sim.spawn({}), Sim.spawn({})]));
    )",
                    {
                        "info bad fixture ! Error: Failed to create fixture while spawning entity: body.fixture[1].start {x: 0, y: 0} and .end {x: 0, "
                        "y: 0} make no edge",
                        "info next = 1",
                        "info back to back = [2,3,4]",
                    });
}

// A spawn with nothing queued ahead of it is settled by the time it returns; one issued
// behind other calls waits its turn. Either way promises settle in call order, and a
// rejection carries the stack it was created at.
TEST(SimulationModule, SpawnsSettleInCallOrder) {
    // state races a promise against one already resolved: a settled promise wins because it stands
    // first, a pending one loses to the marker. It has to be called straight after the spawn,
    // before an await gives the spawn time to settle. Sim.isActive(1) puts a call in the queue, so
    // the spawn after it is pending although the one before it was settled. In mixed, i of 1 and 4
    // ask isActive and the others spawn: the results are 3, true, 4, 5, true, 6, and entity 4 is
    // already active when asked about, since its spawn was called earlier.
    expectChildRows(R"(
        const marker = {};
        const state = (p) => Promise.race([p, Promise.resolve(marker)])
            .then((v) => (v === marker ? 'pending' : 'settled'), () => 'settled');
        const order = [];
        const track = (label, p) => p.then((v) => { order.push(label + ' ' + v); },
                                           (e) => { order.push(label + ' ! ' + e.message); });
        const spawnAt = (x) => Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5}}, position: {x, y: 0}});
        const fast = spawnAt(0);
        const fastState = state(fast);
        const other = Sim.isActive(1);
        const queued = spawnAt(2);
        const queuedState = state(queued);
        const queuedBad = Sim.spawn({body: {fixture: 5}});
        await Promise.all([track('fast', fast), track('active', other), track('queued', queued),
                           track('queued bad', queuedBad)]);
        info('states ' + (await fastState) + ' ' + (await queuedState));
        info('order ' + order.join(', '));
        const bad = Sim.spawn({body: {fixture: 5}});
        info('bad ' + (await state(bad)));
        try { await bad; } catch (e) {
            info('bad ! ' + e.message + ' stack at child ' + /child\.js/.test(e.promiseCreationStack || ''));
        }
        const mixed = [];
        for (let i = 0; i < 6; ++i) mixed.push(i % 3 === 1 ? Sim.isActive(i) : spawnAt(4 + i));
        info('mixed ' + JSON.stringify(await Promise.all(mixed)));
        await check('active', () => Promise.all([1, 2, 3, 4, 5, 6].map((id) => Sim.isActive(id))));
    )",
                    {
                        "info states settled pending",
                        "info order fast 1, active true, queued 2, queued bad ! Body fixture must be a fixture object or an array of fixture objects",
                        "info bad settled",
                        "info bad ! Body fixture must be a fixture object or an array of fixture objects stack at child true",
                        "info mixed [3,true,4,5,true,6]",
                        "info active = [true,true,true,true,true,true]",
                    });
}

// Spawns issued behind a queued call are committed together: each resolves to its own
// entity, in call order, and a bad one among them (an options error, a fixture the commit
// cannot make) rejects alone with its own message, taking no id.
TEST(SimulationModule, SpawnsOfOnePassResolveToTheirOwnEntitiesInOrder) {
    // isActive(1) goes first so that the spawns have something to wait behind. Its label is -1 and
    // the spawns are 0 to 39, so the 41 labels must each equal their index less one. Spawn 7 has
    // bad options and spawn 23 a box without size, which leaves 38 ids. The other odd spawns have
    // bodies and the even ones none, so the query finds 18. The failures shift the ids: spawn 5 is
    // entity 6, spawn 9 is entity 9, and spawn 25 is entity 24. Places x = i, y = -i show that no
    // description went to another spawn's entity.
    expectChildRows(R"(
        const order = [];
        const track = (label, p) => p.then((v) => { order.push(label); return v; },
                                           (e) => { order.push(label); return e.message; });
        const ahead = track(-1, Sim.isActive(1));
        const spawns = [];
        for (let i = 0; i < 40; ++i) {
            const place = {x: i, y: -i};
            const description = i === 7 ? {body: {fixture: 5}, position: place}
                : i === 23 ? {body: {fixture: {type: 'box', size: {x: 0, y: 0}}}, position: place}
                : i % 2 ? {body: {fixture: {type: 'circle', radius: 0.25}}, position: place} : {position: place};
            spawns.push(track(i, Sim.spawn(description)));
        }
        await ahead;
        const results = await Promise.all(spawns);
        info('settled in call order ' + order.every((label, k) => label === k - 1) + ' ' + order.length);
        info('rejected ' + JSON.stringify(results.filter((r) => typeof r === 'string')));
        const ids = results.filter((r) => typeof r === 'number');
        info('ids ' + ids.length + ' from ' + ids[0] + ' in order ' + ids.every((id, k) => id === k + 1));
        const places = await Promise.all(ids.map((id) => Entity.getPosition(id)));
        const wanted = [...Array(40).keys()].filter((i) => i !== 7 && i !== 23);
        info('each at its own place ' + places.every((p, k) => p.x === wanted[k] && p.y === -wanted[k]));
        info('bodies ' + JSON.stringify(await sorted(Sim.query({min: {x: -1, y: -41}, max: {x: 41, y: 1}}))));
    )",
                    {
                        "info settled in call order true 41",
                        "info rejected [\"Body fixture must be a fixture object or an array of fixture objects\","
                        "\"Failed to create fixture while spawning entity: body.fixture.size {x: 0, y: 0} makes no box\"]",
                        "info ids 38 from 1 in order true",
                        "info each at its own place true",
                        "info bodies [2,4,6,9,11,13,15,17,19,21,24,26,28,30,32,34,36,38]",
                    });
}

// Spawns of a later pass, made while those of an earlier pass still wait, come after them.
TEST(SimulationModule, SpawnsOfTwoPassesKeepTheirOrder) {
    // The first three spawns are called in the same turn as isActive, the other three from a timer
    // callback in a later turn. The callback resolves with an array of promises and not with a
    // promise, so second arrives at once and does not wait for those spawns to settle. The groups
    // are placed at x 0 to 2 and 10 to 12, and the positions are read back by id: had the later
    // group been handled first, the x row would start with 10. The order row checks the settling
    // separately from the ids.
    expectChildRows(R"(
        const order = [];
        const track = (label, p) => p.then((id) => { order.push(label + ' ' + id); return id; });
        const ahead = Sim.isActive(1);
        const first = [0, 1, 2].map((i) => track('a' + i, Sim.spawn({position: {x: i, y: 0}})));
        const second = await new Promise((resolve) => setTimeout(
            () => resolve([0, 1, 2].map((i) => track('b' + i, Sim.spawn({position: {x: 10 + i, y: 0}})))), 0));
        await ahead;
        info('ids ' + JSON.stringify(await Promise.all([...first, ...second])));
        info('order ' + order.join(', '));
        const places = await Promise.all([1, 2, 3, 4, 5, 6].map((id) => Entity.getPosition(id)));
        info('x ' + places.map((p) => p.x).join(','));
    )",
                    {
                        "info ids [1,2,3,4,5,6]",
                        "info order a0 1, a1 2, a2 3, b0 4, b1 5, b2 6",
                        "info x 0,1,2,10,11,12",
                    });
}

// An area query finds entities through the fixtures of their bodies. Entity 2 has no body and is
// not listed even by a box around its position, and entity 3 is listed once although both its
// fixtures are hit. The filter bits do not count alike: mask 0 leaves entity 4 visible, category 0
// hides entity 5. A destroyed entity stays active and listed until an update has run, so code that
// destroys and then queries must expect to see it once more.
TEST(SimulationModule, AreaQueryAndDestroy) {
    // The entities stand at least 10 units apart, so a box of 2 by 2 covers one place at a time.
    // The corners may be given in either order: 11, 11 and 9, 9 describe the same box as centre
    // 10, 10 with size 2. State 4 holds the updates back, so the destroyed entity is still there
    // for both reads; state 1 and two steps then let it go. An id that cannot exist is no error:
    // destroy(-1) gives undefined and isActive(-1) false. An empty object, null, a symbol or an
    // infinite corner is an error.
    expectChildRows(R"(
        const circle = (x, y, extra = {}) =>
            Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5, ...extra}}, position: {x, y}});
        await check('empty board', () => Sim.query({min: {x: -100, y: -100}, max: {x: 100, y: 100}}));
        const dynamic = await circle(10, 10);
        const bodiless = await Sim.spawn({position: {x: -10, y: -10}});
        const twoShapes = await Sim.spawn({body: {fixture: [{type: 'circle', radius: 0.5}, {type: 'box'}]}, position: {x: 20, y: 0}});
        const noMask = await circle(30, 0, {maskBits: 0});
        const noCategory = await circle(40, 0, {categoryBits: 0});
        info('ids ' + [dynamic, bodiless, twoShapes, noMask, noCategory].join(','));
        await steps(1);
        await check('centre form', () => Sim.query({centre: {x: 10, y: 10}, size: {x: 2, y: 2}}));
        await check('center form', () => Sim.query({center: {x: 10, y: 10}, size: {x: 2, y: 2}}));
        await check('swapped corners', () => Sim.query({min: {x: 11, y: 11}, max: {x: 9, y: 9}}));
        await check('bodiless', () => Sim.query({centre: {x: -10, y: -10}, size: {x: 4, y: 4}}));
        await check('two shapes once', () => Sim.query({centre: {x: 20, y: 0}, size: {x: 2, y: 2}}));
        await check('mask 0', () => Sim.query({centre: {x: 30, y: 0}, size: {x: 2, y: 2}}));
        await check('category 0', () => Sim.query({centre: {x: 40, y: 0}, size: {x: 2, y: 2}}));
        await check('all', () => sorted(Sim.query({min: {x: -100, y: -100}, max: {x: 100, y: 100}})));
        await check('query({})', () => Sim.query({}));
        await check('query()', () => Sim.query());
        await check('query(null)', () => Sim.query(null));
        await check('symbol corner', () => Sim.query({min: {x: 0, y: 0}, max: {x: Symbol('x'), y: 1}}));
        await check('infinite box', () => Sim.query({min: {x: -Infinity, y: 0}, max: {x: 1, y: 1}}));

        // Paused, so that no update can come between the destroy and the reads.
        await Sim.setRunState(4);
        await check('destroy', () => Sim.destroy(dynamic));
        await check('active before update', () => Sim.isActive(dynamic));
        await check('listed before update', () => Sim.query({centre: {x: 10, y: 10}, size: {x: 2, y: 2}}));
        await Sim.setRunState(1);
        await steps(2);
        await check('active after update', () => Sim.isActive(dynamic));
        await check('listed after update', () => Sim.query({centre: {x: 10, y: 10}, size: {x: 2, y: 2}}));
        await check('destroy(-1)', () => Sim.destroy(-1));
        await check('isActive(-1)', () => Sim.isActive(-1));
        await check('destroy()', () => Sim.destroy());
    )",
                    {
                        "info empty board = []",
                        "info ids 1,2,3,4,5",
                        "info centre form = [1]",
                        "info center form = [1]",
                        "info swapped corners = [1]",
                        "info bodiless = []",
                        "info two shapes once = [3]",
                        "info mask 0 = [4]",
                        "info category 0 = []",
                        "info all = [1,3,4]",
                        "info query({}) ! InternalError: AABB: Expected {min,max}, {centre,size}, or {center,size}",
                        "info query() ! TypeError: Expected at least 1 arguments but received 0 for query of \"Velmoradin/Simulation\"",
                        "info query(null) ! TypeError: cannot read property 'min' of null",
                        "info symbol corner ! TypeError: cannot convert symbol to number",
                        "info infinite box ! Error: Physics input is not a finite number: query box",
                        "info destroy = undefined",
                        "info active before update = true",
                        "info listed before update = [1]",
                        "info active after update = false",
                        "info listed after update = []",
                        "info destroy(-1) = undefined",
                        "info isActive(-1) = false",
                        "info destroy() ! TypeError: Expected at least 1 arguments but received 0 for destroy of \"Velmoradin/Simulation\"",
                    });
}

// Constraint ids count up from 1 and are not used again: number 1 is destroyed, and the next good
// constraint is number 2. The thirteen bad requests in between take no id. A constraint is listed
// for both of its entities, in id order, and it ends either through destroyConstraint, which works
// at once, or together with one of its entities. Destroying it a second time gives false and not
// an error, and the same goes for one that went with its entity.
TEST(SimulationModule, Constraints) {
    // Entities a, b and c are 1, 2 and 4, since the one without a body takes 3. Constraints 2 to 5
    // join a to b, a to c, b to c and a to c again. Destroying b therefore ends 2 and 4 and leaves
    // 3 and 5, which is the list a keeps. The two steps before those reads are needed because an
    // entity goes with an update and not with the call. Type names are matched by case, so 'Weld'
    // is refused. An axis of 0, 5 is accepted although its length is not 1; a zero axis gives no
    // direction.
    expectChildRows(R"(
        const circle = (x, y) => Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5}}, position: {x, y}});
        const a = await circle(0, 0);
        const b = await circle(3, 0);
        const bodiless = await Sim.spawn({});
        const c = await circle(0, 5);
        info('entities ' + [a, b, bodiless, c].join(','));
        await check('weld', () => Sim.createConstraint({type: 'weld', entityA: a, entityB: b}));
        await check('active', () => Sim.isConstraintActive(1));
        await check('of a', () => Sim.getEntityConstraints(a));
        await check('of b', () => Sim.getEntityConstraints(b));
        await check('destroy', () => Sim.destroyConstraint(1));
        await check('destroy again', () => Sim.destroyConstraint(1));
        await check('active after destroy', () => Sim.isConstraintActive(1));
        await check('of a after destroy', () => Sim.getEntityConstraints(a));

        const cases = [
            ['null', null],
            ['no type', {entityA: a, entityB: b}],
            ['number', 5],
            ['Weld', {type: 'Weld', entityA: a, entityB: b}],
            ['only entityA', {type: 'distance', entityA: a}],
            ['same body', {type: 'revolute', entityA: a, entityB: a}],
            ['bodiless', {type: 'weld', entityA: a, entityB: bodiless}],
            ['inactive', {type: 'weld', entityA: a, entityB: 9999}],
            ['zero axis', {type: 'prismatic', entityA: a, entityB: b, axis: {x: 0, y: 0}}],
            ['infinite length', {type: 'distance', entityA: a, entityB: b, length: Infinity}],
            ['negative stiffness', {type: 'weld', entityA: a, entityB: b, stiffness: -1}],
        ];
        for (const [label, options] of cases) await check(label, () => Sim.createConstraint(options));
        await check('createConstraint()', () => Sim.createConstraint());
        await check('symbol entity', () => Sim.createConstraint({type: 'weld', entityA: Symbol('a'), entityB: b}));

        await check('distance', () => Sim.createConstraint({type: 'distance', entityA: a, entityB: b, minLength: 1, maxLength: 4, damping: 0.5}));
        await check('prismatic', () => Sim.createConstraint({type: 'prismatic', entityA: a, entityB: c, axis: {x: 0, y: 5},
            enableLimit: true, lowerTranslation: -1, upperTranslation: 1, enableMotor: true, motorSpeed: 1, maxMotorForce: 10}));
        await check('revolute', () => Sim.createConstraint({type: 'revolute', entityA: b, entityB: c, anchor: {x: 1, y: 1},
            enableLimit: true, lowerAngle: -0.5, upperAngle: 0.5, enableMotor: true, motorSpeed: 1, maxMotorTorque: 5}));
        await check('weld spring', () => Sim.createConstraint({type: 'weld', entityA: a, entityB: c, stiffness: 4, damping: 0.7, referenceAngle: 0.25}));
        await check('of a', () => Sim.getEntityConstraints(a));
        await check('of c', () => Sim.getEntityConstraints(c));
        await check('of bodiless', () => Sim.getEntityConstraints(bodiless));
        await check('of 9999', () => Sim.getEntityConstraints(9999));
        await check('isConstraintActive(-1)', () => Sim.isConstraintActive(-1));
        await check('getEntityConstraints()', () => Sim.getEntityConstraints());

        await Sim.destroy(b);
        await steps(2);
        await check('after reap active', () => Promise.all([2, 3, 4, 5].map((id) => Sim.isConstraintActive(id))));
        await check('after reap of a', () => Sim.getEntityConstraints(a));
        await check('after reap destroy', () => Sim.destroyConstraint(2));
    )",
                    {
                        "info entities 1,2,3,4",
                        "info weld = 1",
                        "info active = true",
                        "info of a = [1]",
                        "info of b = [1]",
                        "info destroy = true",
                        "info destroy again = false",
                        "info active after destroy = false",
                        "info of a after destroy = []",
                        "info null ! Error: Constraint options must be an object",
                        "info no type ! Error: Constraint type is required",
                        "info number ! Error: Constraint type is required",
                        "info Weld ! Error: Unsupported constraint type",
                        "info only entityA ! Error: Constraints require both entityA and entityB",
                        "info same body ! Error: Cannot create a constraint between the same body",
                        "info bodiless ! Error: Both entities must have physics bodies",
                        "info inactive ! Error: One or both entities are not active",
                        "info zero axis ! Error: Prismatic constraint axis must be non-zero",
                        "info infinite length ! Error: Failed to create constraint",
                        "info negative stiffness ! Error: Failed to create constraint",
                        "info createConstraint() ! TypeError: Expected at least 1 arguments but received 0 for createConstraint of \"Velmoradin/Simulation\"",
                        "info symbol entity ! TypeError: cannot convert symbol to number",
                        "info distance = 2",
                        "info prismatic = 3",
                        "info revolute = 4",
                        "info weld spring = 5",
                        "info of a = [2,3,5]",
                        "info of c = [3,4,5]",
                        "info of bodiless = []",
                        "info of 9999 = []",
                        "info isConstraintActive(-1) = false",
                        "info getEntityConstraints() ! TypeError: Expected at least 1 arguments but received 0 for getEntityConstraints of \"Velmoradin/Simulation\"",
                        "info after reap active = [false,true,false,true]",
                        "info after reap of a = [3,5]",
                        "info after reap destroy = false",
                    });
}

// Finite numbers too large or too small for the physics: shapes and positions are
// refused, springs too stiff are held rigid, and nothing non-finite reaches a query.
TEST(SimulationModule, ExtremeFiniteNumbersAreRefusedOrTamed) {
    // The values fit a float but not the sums made from them: a half-size of 5e19 squared is
    // 2.5e39, beyond the float limit of about 3.4e38. The density 1e-40 is printed as 9.99995e-41,
    // the nearest float. None of the six refused spawns takes an id, so the circles get 1 to 4.
    // The stiff constraints are accepted, and ten steps give them time to upset the bodies. Then
    // the empty place must stay empty, the unjoined circle must be alone around 50, 50, and the
    // joined three must still be within -3 to 5 on both axes.
    expectChildRows(R"(
        const dynamicBox = (fixture, position) => Sim.spawn({body: {type: 'dynamic', fixture: {type: 'box', ...fixture}}, position});
        await check('density 3e38', () => dynamicBox({density: 3e38}));
        await check('density 1e-40', () => dynamicBox({density: 1e-40}));
        await check('half-size 5e19', () => dynamicBox({size: {x: 1e20, y: 1e20}}));
        await check('radius 1e20', () => Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 1e20}}}));
        await check('box at 4e9', () => dynamicBox({}, {x: 4e9, y: -4e9}));
        await check('chain at 4e9', () => Sim.spawn({body: {fixture: {type: 'chain',
            vertices: [{x: -4e9, y: 4e9}, {x: -4e9, y: -4e9}, {x: 4e9, y: -4e9}, {x: 4e9, y: 4e9}]}}}));

        const circle = (x, y) => Sim.spawn({body: {type: 'dynamic', fixture: {type: 'circle', radius: 0.5}}, position: {x, y}});
        const a = await circle(0, 0);
        const b = await circle(3, 0);
        const c = await circle(0, 3);
        const far = await circle(50, 50);
        info('ids ' + [a, b, c, far].join(','));
        await steps(1);
        await check('stiff distance', () => Sim.createConstraint({type: 'distance', entityA: a, entityB: b, length: 2, stiffness: 1e20}));
        await check('stiff weld', () => Sim.createConstraint({type: 'weld', entityA: a, entityB: c, stiffness: 1e20, damping: 1e20}));
        await steps(10);
        await check('far from everything', () => Sim.query({centre: {x: -500, y: -500}, size: {x: 2, y: 2}}));
        await check('around the far one', () => Sim.query({centre: {x: 50, y: 50}, size: {x: 2, y: 2}}));
        await check('around the joined ones', () => sorted(Sim.query({centre: {x: 1, y: 1}, size: {x: 8, y: 8}})));
    )",
                    {
                        "info density 3e38 ! Error: Failed to create fixture while spawning entity: body.fixture with density 3e+38 makes no box",
                        "info density 1e-40 ! Error: Failed to create fixture while spawning entity: body.fixture with density 9.99995e-41 makes no box",
                        "info half-size 5e19 ! Error: Failed to create fixture while spawning entity: body.fixture.size {x: 1e+20, y: 1e+20} makes "
                        "no box",
                        "info radius 1e20 ! Error: Failed to create fixture while spawning entity: body.fixture.radius 1e+20 at {x: 0, y: 0} makes "
                        "no circle",
                        "info box at 4e9 ! Error: Physics input is too large: body position",
                        "info chain at 4e9 ! Error: Failed to create fixture while spawning entity: body.fixture.vertices make no chain (points on "
                        "one line, repeated or not finite)",
                        "info ids 1,2,3,4",
                        "info stiff distance = 1",
                        "info stiff weld = 2",
                        "info far from everything = []",
                        "info around the far one = [4]",
                        "info around the joined ones = [1,2,3]",
                    });
}

// A world set up while the board is paused starts from the same state whichever step the
// engine thread is at, so two runs of the same script agree bit for bit. Twelve damped
// circles are thrown at each other, with waits of random length between the exports
// (which a running board would turn into different starts); once they all sleep their
// poses no longer depend on the step a read lands on, and each run prints their bits.
TEST(SimulationModule, SetUpWhilePausedRunsAgreeBitForBit) {
    // The circles start on three rings of radius 4, 4.7 and 5.4, 30 degrees apart, and fly inwards
    // at speed 8, turned by 0.3 radians so that they do not all meet in one point. The damping
    // brings them to rest; without sleep, poses keeps giving null and the loop does not end. A
    // number is printed as the 16 hex digits of its 64-bit form, 1 as 3ff0000000000000, so the
    // last bit counts, and 0 differs from -0. State 1 must come after the last velocity is set, or
    // circles would move while others are still being placed.
    const std::string body = R"(
        await Sim.setRunState(4);
        const ids = [];
        for (let i = 0; i < 12; ++i) {
            const a = (i / 12) * 2 * Math.PI;
            const r = 4 + (i % 3) * 0.7;
            const fixture = {type: 'circle', radius: 0.5, density: 1 + (i % 4), friction: 0};
            const id = await Sim.spawn({body: {type: 'dynamic', linearDamping: 1.5, fixture},
                                        position: {x: r * Math.cos(a), y: r * Math.sin(a)}});
            await pause(Math.random() * 40);
            await Entity.setLinearVelocity(id, {x: -8 * Math.cos(a + 0.3), y: -8 * Math.sin(a + 0.3)});
            ids.push(id);
            await pause(Math.random() * 40);
        }
        await Sim.setRunState(1);
        const bits = (v) => {
            const view = new DataView(new ArrayBuffer(8));
            view.setFloat64(0, v);
            return [0, 4].map((at) => view.getUint32(at).toString(16).padStart(8, '0')).join('');
        };
        const poses = async () => {
            const states = await Promise.all(ids.map((id) => Entity.getBodyState(id)));
            if (states.some((s) => s.awake)) return null;
            return states.map((s) => bits(s.x) + ',' + bits(s.y) + ',' + bits(s.angle)).join(' ');
        };
        // Asleep in two reads in a row, with nothing moved between them.
        let last = null;
        for (;;) {
            const now = await poses();
            if (now !== null && now === last) break;
            last = now;
            await pause(50);
        }
        info('at rest ' + last);
    )";
    // Holds the row of the first run for the second to be compared with, so it has to outlive the
    // loop's own variables.
    std::string first;
    // Two runs are enough for a comparison. The script text is the same for both, and the random
    // waits inside it are what makes them differ in timing.
    for (int run = 0; run < 2; ++run) {
        // Each pass starts the script anew on a fresh board, so ids and the physics state begin
        // from the same point and nothing carries over from the run before.
        const auto result = ModuleTest::runChild(body);
        // A run that ended badly is reported before its poses are looked at.
        expectCleanRun(result);
        // Declared inside the loop so that it starts empty in each run; a second run that prints
        // nothing cannot pass with the row of the first.
        std::string poses;
        // The rows are walked to the end without a break. The script prints its result once, after
        // its waiting loop, so there is one row to find.
        for (const auto& row : TestSupport::logRows(result.out)) {
            // The whole row is kept, prefix included. The twelve poses stay one string in the
            // order the circles were spawned, so comparing two strings compares 36 numbers.
            if (row.rfind("info at rest ", 0) == 0) poses = row;
        }
        // Two empty strings would be equal, so a missing row has to stop the test here and must
        // not reach the comparison.
        ASSERT_FALSE(poses.empty()) << "no poses printed:\n" << result.out;
        // Run 0 stores its row and run 1 is compared with it. There are no fixed expected numbers,
        // so the test asks that two runs agree and not that they end in a certain place.
        if (run == 0) first = poses;
        else EXPECT_EQ(poses, first) << "the second run ended elsewhere";
    }
}
