// Entity replication through the real program: board A serves, board B connects with a
// focus box and mirrors what A replicates; two child boards of one process, and one
// board in each of two processes. Also the replication-control exports of
// "Velmoradin/Network" and the projectile exports of "Velmoradin/Entity".
#include <gtest/gtest.h>

#include <thread>

#include "modules/ModuleTestSupport.hpp"
#include "modules/NetworkScriptSupport.hpp"
#include "network/NetworkTestSupport.hpp"

namespace {

using ModuleTest::expectRows;
using NetworkScript::childScript;
using NetworkScript::hostScript;
using TestSupport::ProcessResult;

// Put in front of a body after childScript has wrapped it, because import declarations are valid
// only at the top level of a module. Names such as Net, until, check and info are not imported
// here and have to come from childScript.
const char* Imports = R"(
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
const round = (p) => ({ x: Math.round(p.x * 1000) / 1000, y: Math.round(p.y * 1000) / 1000 });
)";

// A: listens on args[0] (or another port when that one is taken), tells the host the port,
// spawns a ship inside B's focus and acts on B's requests: "move", "data", "done".
const char* ServerBody = R"(
  const port = await listenOn(Number(args[0]));
  Board.postHost('listening', { port });
  await Net.setEventDispatch({ messageEvents: true });
  const requests = [];
  let wake = null;
  on('networkMessage', (m) => { requests.push(m.topic); if (wake) wake(); });
  const next = async () => { while (!requests.length) await new Promise((r) => { wake = r; }); return requests.shift(); };
  await until('the focus', async () => (await incoming()).focus);
  const ship = await Sim.spawn({ body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.5 } }, position: { x: 5, y: 5 } });
  await Entity.setIdentity(ship, { uid: 4242, handle: 'ship' });
  await Entity.activateProjectile(ship, { position: { x: 5, y: 5 }, direction: 90, speed: 0, activationId: 3 });
  for (let request = await next(); request !== 'done'; request = await next()) {
    if (request === 'move') await Entity.setTransform(ship, { x: 20, y: 5 }, 90);
    if (request === 'data') {
      await Entity.defineDataField(ship, 'hp', 'int32');
      await Entity.setDataValue(ship, 'hp', 2, '12');
      await Entity.setWaypoints(ship, [{ x: 1, y: 2 }, { x: 3, y: 4, type: 'system' }]);
    }
  }
  info('A done');
)";

// B: connects, focuses on A's area, finds the mirror of uid 4242 and follows it.
const char* ClientBody = R"(
  const id = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === id && c.connected);
  await Net.setFocus(id, { min: { x: -100, y: -100 }, max: { x: 100, y: 100 } });
  // The ship may first arrive before A launched it: its launch brings generation 3.
  const findMirror = async () => {
    for (let e = 1; e <= 16; ++e) {
      if (!(await Sim.isActive(e)) || (await Entity.getIdentity(e)).uid !== 4242) continue;
      if ((await Entity.getReplicationGeneration(e)) === 3) return e;
    }
    return 0;
  };
  const mirror = await until('the mirror', findMirror);
  const identity = await Entity.getIdentity(mirror);
  info('mirror ' + identity.uid + ' ' + identity.handle + ' generation ' + (await Entity.getReplicationGeneration(mirror)));
  await Net.send(id, 'move', '');
  await until('the mirror to follow', async () => {
    const p = await Entity.getPosition(mirror);
    return Math.hypot(p.x - 20, p.y - 5) < 0.25;
  });
  info('mirror followed');
  await Net.send(id, 'data', '');
  const arrived = async () => {
    try {
      const w = await Entity.getWaypoints(mirror);
      return w.points.length === 2 ? [await Entity.getDataValue(mirror, 'hp', 2), w.points.map((p) => [p.x, p.y])] : null;
    } catch (e) { return null; }
  };
  info('data and waypoints ' + JSON.stringify(await until('data and waypoints', arrived)));
  await Net.setFocus(id, { min: { x: 500, y: 500 }, max: { x: 600, y: 600 } });
  await until('the mirror to go', async () => !(await Sim.isActive(mirror)));
  info('mirror gone');
  await Net.send(id, 'done', '');
  await pause(50);
)";

// What B prints in both replication tests, in the order of its steps. The 3 is the activationId A
// launched the ship with, so the first row proves that the launch itself was replicated and not
// just the spawn. In the third row "12" is the hp value at index 2, which getDataValue hands back
// as a string, followed by the x and y of the two waypoints.
const std::vector<std::string> ClientRows = {
    "info mirror 4242 ship generation 3",
    "info mirror followed",
    "info data and waypoints [\"12\",[[1,2],[3,4]]]",
    "info mirror gone",
};

void expectClean(const ProcessResult& result) { NetworkScript::expectCleanBoards(result); }

// B drives the exchange and A answers. B finds the mirror by uid among its entities 1 to 16, sends
// "move" and waits until the mirror is within 0.25 of (20, 5), then sends "data" and waits for the
// hp value and both waypoints. Shifting its focus to 500..600 leaves the ship outside, so the
// mirror must vanish. "done" then ends A's loop. Each step waits for the effect of the one before,
// so the rows don't depend on timing.
TEST(ReplicationModule, TwoBoardsOfOneProcessReplicate) {
    const auto result = NetworkScript::runBoardPair(std::string(Imports) + childScript(ServerBody),
                                                    std::string(Imports) + childScript(ClientBody));
    expectClean(result);
    // Both boards report into the same process result here, so A's closing row is added to a copy
    // and the shared constant stays as it is for the other test.
    auto rows = ClientRows;
    rows.push_back("info A done");
    expectRows(result, rows);
}

TEST(ReplicationModule, TwoProcessesReplicate) {
    // Across processes A's 'listening' message cannot reach B, as it goes only to A's own host.
    // The port is therefore picked beforehand and given to both as args[0]: A has to listen on
    // exactly this one for B to find it.
    const std::string port = std::to_string(NetworkTest::freeUdpPort());
    // Builds the index.js that runs one board as a child of its process. It subscribes to
    // childDone before creating the child, so even a child that finishes at once is not missed,
    // and it hands its own args[0], the port, on to the child. The name is spliced into a quoted
    // string and must hold no quote.
    const auto childHost = [](const char* script) {
        return hostScript(std::string(R"(
  const done = eventOnce('childDone');
  const child = await Board.create();
  await Board.start(child, { bootstrap: ')") + script + R"(', args: [args[0]] });
  await done;
)");
    };
    ProcessResult a;
    // runScript returns only with the finished result, and the two processes have to be alive
    // together, so A runs on a second thread while B runs on this one. The thread writes a by
    // reference; until the join, this thread must not touch it, and the function must not be left,
    // since destroying a joinable thread ends the program.
    std::thread server([&] {
        a = TestSupport::runScript({{"index.js", childHost("a.js")}, {"a.js", std::string(Imports) + childScript(ServerBody)}},
                                   {port});
    });
    const ProcessResult b =
        TestSupport::runScript({{"index.js", childHost("b.js")}, {"b.js", std::string(Imports) + childScript(ClientBody)}}, {port});
    // A ends only after B's "done", so this wait also covers A's shutdown. From here on a is
    // complete and can be read.
    server.join();
    expectClean(a);
    expectClean(b);
    // Each process has its own output, so A's row and B's rows are checked separately instead of
    // being merged as in the test above.
    expectRows(a, {"info A done"});
    expectRows(b, ClientRows);
}

// Runs the replication controls in a single child board with no peer connected, so what is seen is
// how each export treats its arguments and its stored state. The calls build on each other: a
// rejected one must leave the earlier rate or mask in place, and later rows read that back, so
// changing the order changes the expected values.
TEST(ReplicationModule, RateMaskAndOverrideExports) {
    // The script's check prints "label = value" for a call that succeeds and "label ! error" for
    // one that fails, so a rejection is a row like any other and does not end the run. The last
    // call, setEntityAuthority with one argument, is in a plain try without await: a wrong
    // argument count throws at once instead of rejecting a promise.
    const auto result = TestSupport::runScript({{"index.js", hostScript(R"(
  const done = eventOnce('childDone');
  const child = await Board.create();
  await Board.start(child, { bootstrap: 'child.js' });
  await done;
)")},
                                                {"child.js", std::string(Imports) + childScript(R"(
  for (const hz of [undefined, 60, 0.25, 500, 30, 119.9, 0, -5, NaN, Infinity, 'fast', 1e39, 1e-50]) {
    await check('rate ' + String(hz), () => (hz === undefined ? Net.getReplicationRate() : Net.setReplicationRate(hz)));
  }
  await check('mask fresh', () => Net.getEntityReplicationMask(7));
  await check('mask position', () => Net.setEntityReplicationMask(7, { position: false }));
  await check('mask data', () => Net.setEntityReplicationMask(7, { data: false, position: undefined }));
  await check('mask empty', () => Net.setEntityReplicationMask(7, {}));
  await check('mask null', () => Net.setEntityReplicationMask(7, null));
  await check('mask number', () => Net.setEntityReplicationMask(7, 5));
  await check('mask unknown', () => Net.setEntityReplicationMask(7, { position: true, colour: false }));
  await check('mask kept', () => Net.getEntityReplicationMask(7).then((m) => [m.position, m.data]));
  const hostile = new Proxy({}, { ownKeys() { throw new Error('no'); } });
  await check('mask proxy', () => Net.setEntityReplicationMask(7, hostile));
  await check('mask id 0', () => Net.setEntityReplicationMask(0, { position: false }).then((m) => m.position));
  await check('mask id 0 read', () => Net.getEntityReplicationMask(0).then((m) => m.position));
  await check('mask clear', () => Net.clearEntityReplicationMask(7));
  await check('mask cleared', () => Net.getEntityReplicationMask(7).then((m) => Object.values(m).every((v) => v)));
  const e = await Sim.spawn({});
  await check('publish alone', () => Net.publishEntityFullState(e));
  await check('publish inactive', () => Net.publishEntityFullState(9999));
  for (const [label, f] of [['authority', () => Net.setEntityAuthority(e, false)], ['clear authority', () => Net.clearEntityAuthority(e)],
                            ['replicated', () => Net.setEntityReplicated(e, false)],
                            ['clear replicated', () => Net.clearEntityReplicatedOverride(e)], ['destroy absent', () => Net.destroy(4321)]]) {
    await check(label, f);
  }
  await check('destroy', () => Net.destroy(e));
  await until('the entity to be reaped', async () => !(await Sim.isActive(e)));
  info('destroyed');
  try { Net.setEntityAuthority(1); } catch (err) { info('throws ' + describe(err)); }
)")}});
    expectClean(result);
    // Rates are held to 1..120, so 0.25 gives 1 and 500 gives 120, and are kept as 32-bit floats,
    // so 119.9 reads back as 119.9000015258789. 1e39 and 1e-50 are positive and finite as doubles
    // but become infinity and zero as floats; they raise no error and the rate stays at 119.9.
    // Masks merge: undefined or absent fields keep their value, so position stays false once
    // cleared. An unknown field rejects the whole call, hence "mask kept" still shows position
    // false although that call asked for true. For id 0 the mask is returned but not stored.
    expectRows(result, {
        "info rate undefined = 20",
        "info rate 60 = 60",
        "info rate 0.25 = 1",
        "info rate 500 = 120",
        "info rate 30 = 30",
        "info rate 119.9 = 119.9000015258789",
        "info rate 0 ! Error: Replication rate must be a positive finite number",
        "info rate -5 ! Error: Replication rate must be a positive finite number",
        "info rate NaN ! Error: Replication rate must be a positive finite number",
        "info rate Infinity ! Error: Replication rate must be a positive finite number",
        "info rate fast ! Error: Replication rate must be a positive finite number",
        "info rate 1e+39 = 119.9000015258789",
        "info rate 1e-50 = 119.9000015258789",
        "info mask fresh = {\"position\":true,\"rotation\":true,\"linearVelocity\":true,\"angularVelocity\":true,"
        "\"travel\":true,\"identity\":true,\"logic\":true,\"data\":true,\"locomotion\":true,\"waypoint\":true}",
        "info mask position = {\"position\":false,\"rotation\":true,\"linearVelocity\":true,\"angularVelocity\":true,"
        "\"travel\":true,\"identity\":true,\"logic\":true,\"data\":true,\"locomotion\":true,\"waypoint\":true}",
        "info mask data = {\"position\":false,\"rotation\":true,\"linearVelocity\":true,\"angularVelocity\":true,"
        "\"travel\":true,\"identity\":true,\"logic\":true,\"data\":false,\"locomotion\":true,\"waypoint\":true}",
        "info mask empty = {\"position\":false,\"rotation\":true,\"linearVelocity\":true,\"angularVelocity\":true,"
        "\"travel\":true,\"identity\":true,\"logic\":true,\"data\":false,\"locomotion\":true,\"waypoint\":true}",
        "info mask null ! Error: Replication mask options must be an object",
        "info mask number ! Error: Replication mask options must be an object",
        "info mask unknown ! Error: Unknown replication mask field: colour",
        "info mask kept = [false,false]",
        "info mask proxy ! Error: Failed to inspect replication mask options",
        "info mask id 0 = false",
        "info mask id 0 read = true",
        "info mask clear = true",
        "info mask cleared = true",
        "info publish alone = false",
        "info publish inactive = false",
        "info authority = true",
        "info clear authority = true",
        "info replicated = true",
        "info clear replicated = true",
        "info destroy absent = true",
        "info destroy = true",
        "info destroyed",
        "info throws TypeError: Expected at least 2 arguments but received 1 for setEntityAuthority of \"Velmoradin/Network\"",
    });
}

// Covers where a launch puts the projectile, what it does to the replication generation, and which
// inputs are refused. The shot is reused throughout, so each generation row depends on the
// launches before it. It reads 7 after the launch that passes activationId 7, and 0 after
// deactivation. The NaN muzzle launch names no id and leaves 0, and the refused infinite one must
// not bring in its 9, which is what "unchanged" checks.
TEST(ReplicationModule, ProjectileExports) {
    // The muzzle offset runs along (sin d, -cos d) from the weapon at (10, 5): 90 degrees and
    // offset 2 give (12, 5), 0 degrees and offset 1 give (10, 4). With inheritWeaponDirection the
    // weapon's 180 replaces the 45 passed in, giving (10, 6). Weapon id 0 means no weapon: the
    // offset is ignored and both positions are the given (3, 4). A NaN offset counts as zero, but
    // an infinite one makes the position infinite and is refused. An entity without a body can't
    // be launched or deactivated, yet its snapshot still works and reports a disabled body at
    // zero.
    ModuleTest::expectChildRows(R"(
        const round = (p) => ({ x: Math.round(p.x * 1000) / 1000, y: Math.round(p.y * 1000) / 1000 });
        const shape = { body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.2 } } };
        const weapon = await Sim.spawn({ ...shape, position: { x: 10, y: 5 } });
        const shot = await Sim.spawn({ ...shape, position: { x: 0, y: 0 } });
        const bare = await Sim.spawn({});
        const launch = async (label, options) => check(label, async () => {
            const r = await Entity.activateProjectile(shot, options);
            // A step between setTransform and the launch may turn the weapon's 180 into
            // the same direction read back as -180: compare directions in [0, 360).
            return [round(r.position), round(r.weaponPosition), (Math.round(r.direction) + 360) % 360];
        });
        await launch('muzzle 90', { position: { x: 0, y: 0 }, weaponId: weapon, direction: 90, muzzleOffset: 2, speed: 3, activationId: 7 });
        await launch('muzzle 0', { position: { x: 0, y: 0 }, weaponId: weapon, direction: 0, muzzleOffset: 1, speed: 3 });
        await Entity.setTransform(weapon, { x: 10, y: 5 }, 180);
        await launch('inherit', { position: { x: 0, y: 0 }, weaponId: weapon, direction: 45, inheritWeaponDirection: true, muzzleOffset: 1, speed: 1 });
        await launch('no weapon', { position: { x: 3, y: 4 }, weaponId: 0, direction: 90, muzzleOffset: 2, speed: 1, activationId: 7 });
        await check('generation', () => Entity.getReplicationGeneration(shot));
        await check('snapshot', () => Entity.getProjectileSnapshot(shot).then((s) =>
            [Object.keys(s).join(','), s.replicationGeneration, s.bodyEnabled, s.renderEnabled, Math.round(s.direction)]));
        await check('deactivate', () => Entity.deactivateProjectile(shot));
        await check('after', () => Entity.getProjectileSnapshot(shot).then((s) =>
            [s.replicationGeneration, s.bodyEnabled, s.renderEnabled, s.linearVelocity]));
        await check('generation after', () => Entity.getReplicationGeneration(shot));
        await check('no speed', () => Entity.activateProjectile(shot, { position: { x: 1, y: 1 }, direction: 0 }));
        await launch('NaN muzzle', { position: { x: 1, y: 1 }, direction: 0, speed: 1, weaponId: weapon, muzzleOffset: NaN });
        await check('infinite muzzle', () => Entity.activateProjectile(shot, { position: { x: 1, y: 1 }, direction: 90, speed: 1, weaponId: weapon, muzzleOffset: Infinity, activationId: 9 }));
        await check('unchanged', () => Entity.getReplicationGeneration(shot));
        await check('bare', () => Entity.activateProjectile(bare, { position: { x: 1, y: 1 }, direction: 0, speed: 1 }));
        await check('bare deactivate', () => Entity.deactivateProjectile(bare));
        await check('bare snapshot', () => Entity.getProjectileSnapshot(bare).then((s) => [s.bodyEnabled, s.bodyPosition, s.bodyDirection]));
        await check('inactive', () => Entity.getReplicationGeneration(9000));
        await check('no options', () => Entity.activateProjectile(shot));
        await check('options not object', () => Entity.activateProjectile(shot, 5));
    )",
                                {
                                    "info muzzle 90 = [{\"x\":12,\"y\":5},{\"x\":10,\"y\":5},90]",
                                    "info muzzle 0 = [{\"x\":10,\"y\":4},{\"x\":10,\"y\":5},0]",
                                    "info inherit = [{\"x\":10,\"y\":6},{\"x\":10,\"y\":5},180]",
                                    "info no weapon = [{\"x\":3,\"y\":4},{\"x\":3,\"y\":4},90]",
                                    "info generation = 7",
                                    "info snapshot = [\"position,direction,linearVelocity,bodyPosition,bodyDirection,"
                                    "angularVelocity,bodyEnabled,renderEnabled,replicationGeneration,physicsStep,physicsTime\","
                                    "7,true,true,90]",
                                    "info deactivate = undefined",
                                    "info after = [0,false,false,{\"x\":0,\"y\":0}]",
                                    "info generation after = 0",
                                    "info no speed ! Error: Projectile position, direction and speed must be finite",
                                    "info NaN muzzle = [{\"x\":10,\"y\":5},{\"x\":10,\"y\":5},0]",
                                    "info infinite muzzle ! Error: Projectile position, direction and speed must be finite",
                                    "info unchanged = 0",
                                    "info bare ! Error: Entity has no body",
                                    "info bare deactivate ! Error: Entity has no body",
                                    "info bare snapshot = [false,{\"x\":0,\"y\":0},0]",
                                    "info inactive ! Error: Entity is not active",
                                    "info no options ! TypeError: Expected at least 2 arguments but received 1 for activateProjectile of \"Velmoradin/Entity\"",
                                    "info options not object ! TypeError: cannot read property 'x' of undefined",
                                });
}

}  // namespace
