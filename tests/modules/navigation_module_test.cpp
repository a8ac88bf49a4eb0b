// "Velmoradin/Navigation" on a child board: paths around bodies spawned by the script,
// the diagnostics object, argument errors, and the orchestrator going without it.
#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <string>
#include <thread>

#include "modules/ModuleTestSupport.hpp"
#include "modules/Modules.hpp"
#include "simulation/Simulation.hpp"
#include "support/ScriptHarness.hpp"

using ModuleTest::expectChildRows;
using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;

namespace {

// Besides Nav: spawnBox and spawnCircle make static bodies; clearOf(path, from, c) walks
// the path in steps of 0.1 and asks the simulation for bodies near each point, with boxes
// that fit inside a circle of radius c (the union of three boxes of that circle). The
// simulation answers by the bodies' boxes, so for axis-aligned box bodies any body it
// reports is closer than c. It answers the first offending point, or "clear".
const char* NavigationImports = R"(
    import * as Nav from 'Velmoradin/Navigation';
    const spawnBox = (x, y, w, h) =>
        Sim.spawn({position: {x, y}, body: {type: 'static', fixture: {type: 'box', size: {x: w, y: h}}}});
    const spawnCircle = (x, y, radius) =>
        Sim.spawn({position: {x, y}, body: {type: 'static', fixture: {type: 'circle', radius}}});
    const near = async (p, c) => {
        const boxes = [0.26, 0.79, 1.31].map((a) => ({x: c * Math.cos(a), y: c * Math.sin(a)}));
        const found = await Promise.all(boxes.map((h) =>
            Sim.query({min: {x: p.x - h.x, y: p.y - h.y}, max: {x: p.x + h.x, y: p.y + h.y}})));
        return found.some((ids) => ids.length > 0);
    };
    const clearOf = async (path, from, c) => {
        const points = [];
        for (const to of path) {
            const length = Math.hypot(to.x - from.x, to.y - from.y);
            const n = Math.max(1, Math.ceil(length / 0.1));
            for (let i = 0; i <= n; ++i)
                points.push({x: from.x + (to.x - from.x) * i / n, y: from.y + (to.y - from.y) * i / n});
            from = to;
        }
        const hits = await Promise.all(points.map((p) => near(p, c)));
        const first = hits.indexOf(true);
        return first < 0 ? 'clear' : 'near a body at ' + JSON.stringify(points[first]);
    };
)";

}  // namespace

// The import is made inside check, so its rejection becomes an output row instead of ending the
// script. Object.keys would list the exports if the import succeeded, so a module that became
// importable on the orchestrator would show up as a different row.
TEST(NavigationModule, OrchestratorCannotImportIt) {
    const auto result = TestSupport::runScript({{"index.js", mainScript("", R"(
        await check('import', async () => Object.keys(await import('Velmoradin/Navigation')));
    )")}});
    // The refused import is an ordinary caught error, so the program must still finish as in a
    // successful run.
    expectCleanRun(result);
    expectRows(result, {"info import ! ReferenceError: Module Velmoradin/Navigation does not exist in the mounted assets "
                        "or this scripting context"});
}

// Clearance 0.6 with the default options; the wall stands between start and target.
TEST(NavigationModule, PathsAroundBodies) {
    // The wall covers x 4.5 to 5.5 and y -4 to 4, so the straight line at y 0 is blocked. Paths
    // are probed with 0.58, slightly under the clearance of 0.6, which leaves room for rounding.
    // Probing the straight line itself is the control: without it, "clear" could come from a probe
    // that finds nothing. maxEdges 1 stops the visibility graph and forces the lattice to solve
    // the query. Ring centres are 4 apart, so circles of radius 1.5 leave gaps of 1, less than the
    // 1.2 that the agent needs.
    expectChildRows(NavigationImports, R"(
        info('exports ' + Object.keys(Nav).join(','));
        const from = {x: 0, y: 0};
        const to = {x: 10, y: 0};
        await check('open field', () => Nav.generateWaypoints(from, to, {}));

        await spawnBox(5, 0, 1, 8);
        await steps(1);
        const path = await Nav.generateWaypoints(from, to, undefined);
        info('around the wall ' + (await Nav.diagnoseWaypoints(from, to, {})).status + ', ends at target ' +
             JSON.stringify(path[path.length - 1]) + ' with ' +
             (path.length > 1 ? 'corners' : 'no corner'));
        info('around the wall ' + await clearOf(path, from, 0.58));
        info('probe sees the wall ' + ((await clearOf([to], from, 0.58)) !== 'clear'));

        const fewEdges = await Nav.diagnoseWaypoints(from, to, {maxEdges: 1});
        info('maxEdges 1 ' + fewEdges.status + ' ' + fewEdges.stages.map((s) => s.name + '/' + s.status).join(' '));
        info('lattice path ' + await clearOf(fewEdges.waypoints, from, 0.58));

        // Each ring of six circles is closed to an agent of clearance 0.6.
        const ring = async (cx, cy) => {
            for (let i = 0; i < 6; ++i) {
                const a = i * Math.PI / 3;
                await spawnCircle(cx + 4 * Math.cos(a), cy + 4 * Math.sin(a), 1.5);
            }
        };
        await ring(100, 100);
        await ring(130, 100);
        await steps(1);
        const rings = await Nav.diagnoseWaypoints({x: 100, y: 100}, {x: 130, y: 100},
                                                  {maxCandidates: 170, maxEdges: 16384});
        info('rings ' + rings.reason + ' ' + rings.stages[rings.stages.length - 1].name);

        const order = [];
        await Promise.all([1, 2, 3].map((n) => Nav.generateWaypoints(from, to, {}).then(() => order.push(n))));
        info('settled in order ' + order.join(','));
    )",
                    {
                        "info exports diagnoseWaypoints,generateWaypoints",
                        "info open field = [{\"x\":10,\"y\":0}]",
                        "info around the wall solved, ends at target {\"x\":10,\"y\":0} with corners",
                        "info around the wall clear",
                        "info probe sees the wall true",
                        "info maxEdges 1 solved directSweep/blocked cluster/ok visibilityGraph/limit_exceeded "
                        "localLattice/solved",
                        "info lattice path clear",
                        "info rings astar_no_path astar",
                        "info settled in order 1,2,3",
                    });
}

// A number can pass in JavaScript and still fail here: 1e39 is finite as a double but overflows a
// float, so it gets the "finite" message, while 1e20 fits a float and fails the range check
// instead. The limit of 1e8 is inclusive and gives one waypoint. The third argument may be null or
// undefined but must be passed. An option that is present with the value undefined is an error,
// unlike one left out, which takes its default.
TEST(NavigationModule, ArgumentsAndOptions) {
    // The echo helper reads back the numbers the query really used. Clearance is the sum of agent
    // radius, formation radius and safety margin: the defaults give 0.55 + 0 + 0.05 = 0.6, shown
    // with the extra digits of a float. Negative values become 0 and the string '0.25' is
    // converted, so the second case gives 0 + 0.25 + 0 = 0.25. A key found on the prototype counts
    // as well: 2 + 0.05 = 2.05. An exception from an option's getter reaches the script unchanged.
    expectChildRows(NavigationImports, R"(
        const o = {x: 0, y: 0};
        const t = {x: 5, y: 0};
        await check('two arguments', () => Nav.generateWaypoints(o, t));
        await check('undefined start', () => Nav.generateWaypoints(undefined, t, {}));
        await check('NaN start', () => Nav.generateWaypoints({x: NaN, y: 0}, t, {}));
        await check('start without y', () => Nav.diagnoseWaypoints({x: 1}, t, {}));
        await check('infinite target', () => Nav.generateWaypoints(o, {x: 1e39, y: 0}, {}));
        await check('target at 1e20', () => Nav.generateWaypoints(o, {x: 1e20, y: 0}, {}));
        await check('start beyond the range', () => Nav.diagnoseWaypoints({x: 0, y: -2e8}, t, {}));
        await check('target at the edge of the range', () => Nav.generateWaypoints(o, {x: 1e8, y: 0}, {}).then((w) => w.length));
        await check('infinite radius', () => Nav.generateWaypoints(o, t, {agentRadius: Infinity}));
        await check('radius undefined', () => Nav.generateWaypoints(o, t, {agentRadius: undefined}));
        await check('edges NaN', () => Nav.generateWaypoints(o, t, {maxEdges: 'many'}));
        await check('throwing getter', () => Nav.generateWaypoints(o, t, {get safetyMargin() { throw new Error('boom'); }}));
        await check('long id list', () => Nav.generateWaypoints(o, t, {ignoreEntities: new Array(2 ** 21)}));
        const echo = async (options) => {
            const d = await Nav.diagnoseWaypoints(o, t, options);
            return [d.query.agentRadius, d.query.formationRadius, d.query.clearance];
        };
        await check('defaults', () => echo(null));
        await check('negatives', () => echo({agentRadius: -1, safetyMargin: -2, formationRadius: '0.25'}));
        await check('inherited key', () => echo(Object.create({agentRadius: 2})));
    )",
                    {
                        "info two arguments ! TypeError: Expected at least 3 arguments but received 2 for generateWaypoints of \"Velmoradin/Navigation\"",
                        "info undefined start ! TypeError: cannot read property 'x' of undefined",
                        "info NaN start ! Error: Navigation point \"from\" must have finite x and y",
                        "info start without y ! Error: Navigation point \"from\" must have finite x and y",
                        "info infinite target ! Error: Navigation point \"to\" must have finite x and y",
                        "info target at 1e20 ! Error: Navigation point \"to\" is beyond the range of body positions "
                        "(|x| and |y| at most 1e8)",
                        "info start beyond the range ! Error: Navigation point \"from\" is beyond the range of body positions "
                        "(|x| and |y| at most 1e8)",
                        "info target at the edge of the range = 1",
                        "info infinite radius ! Error: Navigation option \"agentRadius\" must be a finite number",
                        "info radius undefined ! Error: Navigation option \"agentRadius\" must be a finite number",
                        "info edges NaN ! Error: Navigation option \"maxEdges\" must be a finite number",
                        "info throwing getter ! Error: boom",
                        "info long id list ! RangeError: Array length 2097152 exceeds the limit of 1048576 elements",
                        "info defaults = [0.550000011920929,0,0.6000000238418579]",
                        "info negatives = [0,0.25,0.25]",
                        "info inherited key = [2,0,2.049999952316284]",
                    });
}

// Keys and their order, for a query without obstacles and for one with debug geometry.
TEST(NavigationModule, DiagnosticsObject) {
    // Rows are built from Object.keys and JSON.stringify, so reordering the native properties
    // breaks this test. An open field ends after the direct sweep, while the wall brings five
    // stages. centre and center must be separate objects: writing 99 to one leaves the other
    // alone. The circle of radius 0.0005 comes back as 0.601, which is 0.6 + 0.001 and not 0.6005.
    // Edge and candidate lists must agree with the cost counters. With two bodies and
    // maxObstacleCount 1 the query gives up with no waypoints.
    expectChildRows(NavigationImports, R"(
        const keys = (o) => Object.keys(o).join(',');
        const open = await Nav.diagnoseWaypoints({x: 0, y: 0}, {x: 10, y: 0}, {});
        info('root ' + keys(open));
        info('query ' + JSON.stringify(open.query));
        info('cost ' + keys(open.cost) + ' considered ' + open.cost.obstaclesConsidered);
        info('stages ' + JSON.stringify(open.stages));
        info('debug ' + JSON.stringify(open.debug));

        await spawnBox(5, 0, 1, 8);
        await spawnCircle(5, 30, 0.0005);
        await steps(1);
        const full = await Nav.diagnoseWaypoints({x: 0, y: 0}, {x: 10, y: 0},
                                                 {includeDebugGeometry: 1, includeRejectedEdges: 'yes', maxEdges: 4096});
        info('solved ' + full.status + ' ' + full.reason + ' stage keys ' + full.stages.map(keys).join(' | '));
        const wall = full.debug.inflatedObstacles.find((o) => o.shape === 'polygon');
        info('obstacle ' + keys(wall) + ' bounds ' + keys(wall.bounds) + ' vertices ' + wall.vertices.length);
        wall.bounds.centre.x = 99;
        info('centre apart ' + (wall.bounds.center.x !== 99) + ' inflation ' + wall.inflation);
        const dot = full.debug.inflatedObstacles.find((o) => o.shape === 'circle');
        info('circle ' + keys(dot) + ' radius ' + dot.radius);
        const d = full.debug;
        info('edges ' + (d.chosenEdges.length === full.cost.graphEdges) + ' ' +
             (d.chosenEdges.length + d.rejectedEdges.length === full.cost.visibilityEdgesTested) + ' ' +
             JSON.stringify(d.chosenEdges[0].map(keys)) + ' candidates ' + (d.candidatePoints.length === full.cost.candidatesGenerated));

        const limited = await Nav.diagnoseWaypoints({x: 0, y: 0}, {x: 10, y: 0}, {maxObstacleCount: 1});
        info('limited ' + limited.status + ' ' + limited.reason + ' ' + JSON.stringify(limited.stages) +
             ' waypoints ' + limited.waypoints.length);
    )",
                    {
                        "info root status,waypoints,reason,query,cost,stages,debug",
                        "info query {\"from\":{\"x\":0,\"y\":0},\"to\":{\"x\":10,\"y\":0},\"agentRadius\":0.550000011920929,"
                        "\"formationRadius\":0,\"clearance\":0.6000000238418579}",
                        "info cost elapsedMicros,obstaclesConsidered,candidatesGenerated,visibilityEdgesTested,graphNodes,"
                        "graphEdges considered 0",
                        "info stages [{\"name\":\"directSweep\",\"status\":\"clear\",\"blockerCount\":0}]",
                        "info debug {\"directSegment\":[{\"x\":0,\"y\":0},{\"x\":10,\"y\":0}],\"inflatedObstacles\":[],"
                        "\"candidatePoints\":[],\"chosenEdges\":[],\"rejectedEdges\":[]}",
                        "info solved solved none stage keys name,status,blockerCount | name,status,clusterCount | "
                        "name,status,nodeCount,edgeCount | name,status,visitedNodes | name,status,removedWaypoints",
                        "info obstacle id,shape,bounds,inflation,center,radius,vertices bounds min,max,centre,center,size "
                        "vertices 4",
                        "info centre apart true inflation 0.6000000238418579",
                        "info circle id,shape,bounds,inflation,center,radius radius 0.6010000109672546",
                        "info edges true true [\"x,y\",\"x,y\"] candidates true",
                        "info limited limit_exceeded max_obstacles_exceeded "
                        "[{\"name\":\"cluster\",\"status\":\"limit_exceeded\",\"clusterCount\":1}] waypoints 0",
                    });
}

// A query waits while another thread holds the simulation lock to change the world, and
// then sees the world as that change left it: here the wall is gone, so the way is direct.
TEST(NavigationModule, QueriesWaitForTheSimulationLock) {
    // Declared before the harness and so destroyed after it, because the module registered below
    // and the task lock both refer to this object.
    Velmoradin::Simulation sim;
    Game::Entity& wall = *sim.getEntity(sim.spawn());
    // Box2D's default body type is static, so the wall stays in place without any stepping.
    b2BodyDef def = b2DefaultBodyDef();
    def.position = {5, 0};
    wall.createBody(sim.world, def);
    // b2MakeBox takes half extents, so this is a box 1 wide and 8 high around (5, 0). It crosses
    // the line from (0, 0) to (10, 0), and a query that saw it would have to return corners.
    wall.createPolygonShape(b2DefaultShapeDef(), b2MakeBox(0.5f, 4));

    TestSupport::ScriptHarness harness;
    // The module publishes ask as a global because code passed to eval later cannot reach the
    // module's own scope. The path is reported as JSON text, and a rejected query reports nothing.
    harness.modules["main.js"] = R"(
        import * as Nav from 'Velmoradin/Navigation';
        globalThis.ask = () => Nav.generateWaypoints({x: 0, y: 0}, {x: 10, y: 0}, {})
            .then((path) => report(JSON.stringify(path)));
        export default function () {}
    )";
    // The native module has to be registered before main.js is loaded, or its import would not
    // resolve.
    harness.beforeModule = [&](Orvek::Scripting& s) { Module::Navigation(s, sim); };
    // This is the same mutex that the thread below takes, which is what makes the query wait for
    // that thread's change.
    harness.scripting.setNativeTaskLock(&sim.worldLock());  // as a board's context has
    // Going on is pointless if the start fails, since the eval below needs the ask function that
    // main.js sets.
    ASSERT_TRUE(harness.start());

    // Tells the main thread that the lock is held. It is atomic because one thread writes it while
    // the other spins on it.
    std::atomic<bool> locked{false};
    std::thread step([&] {
        // Exclusive ownership, kept until the lambda returns, so the pause and the removal of the
        // wall happen under one hold of the lock.
        std::unique_lock guard(sim.worldLock());
        // Set after the lock is taken, so the main thread cannot ask for a path while the
        // simulation is still free.
        locked = true;
        // The wall still stands during this pause, which gives the query time to arrive. A query
        // that ignored the lock would most likely run now and answer with a path around the wall.
        // A query that arrives after the pause still gets the expected answer, so a slow machine
        // does not fail the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The last change before the guard is released, so whoever gets the lock next finds no
        // wall.
        wall.destroyShapes();
    });
    while (!locked) std::this_thread::yield();
    // Runs on the script's side and merely starts the query; the answer comes back later through
    // report.
    harness.onScript([](Orvek::Scripting& s) { s.getContext().eval("ask()", "ask"); });
    ASSERT_TRUE(harness.waitForReports(1));
    // The thread uses sim, wall and locked by reference, so it has to end before they go out of
    // scope.
    step.join();
    // A path leaves out its start, so one waypoint equal to the target means a direct way. Corners
    // before it would mean that the query had seen the wall.
    EXPECT_EQ(harness.reports().front(), "[{\"x\":10,\"y\":0}]");
}
