// Ownership hand-over, entity lifecycle events and the debug statistics of
// "Velmoradin/Network" through the real program: board A owns a ship that board B
// mirrors; A offers it, B claims it and owns it once A's grant arrives, and
// acknowledgements A never asked for change nothing. Also the per-tick batches of lifecycle events, the counters of a fresh board,
// duplicate uids and the orphans of a client-only board.
#include <gtest/gtest.h>

#include "modules/ModuleTestSupport.hpp"
#include "modules/NetworkScriptSupport.hpp"
#include "network/NetworkTestSupport.hpp"

namespace {

using ModuleTest::expectRows;
using NetworkScript::childScript;

// Put in front of both boards' scripts. `ownership(e)` returns a function and doesn't query at
// once, so that it can be handed to `check`, which calls it when the row is due. Its result is the
// pair [owned, remote bound]: [true,false] on the board that owns the entity and [false,true] on
// the one that mirrors it. It uses `Net`, which isn't imported here, so the text from childScript
// has to bring that name in.
const char* Imports = R"(
import * as Sim from 'Velmoradin/Simulation';
import * as Entity from 'Velmoradin/Entity';
const ownership = (e) => () => Promise.all([Net.isEntityOwned(e), Net.isEntityRemoteBound(e)]);
)";

// A: reports its fresh counters, owns the ship (entity 1, uid 4242), listens and acts on
// B's requests, each a message whose topic names it.
const char* OwnerBody = R"(
  const fresh = await Net.getDebugStats();
  info('A fresh network ' + Object.keys(fresh.network).join(','));
  info('A fresh simulation ' + Object.keys(fresh.simulation).join(','));
  info('A fresh all zero ' + [...Object.values(fresh.network), ...Object.values(fresh.simulation)].every((v) => v === 0));
  const ship = await Sim.spawn({ body: { type: 'dynamic', fixture: { type: 'circle', radius: 0.5 } }, position: { x: 5, y: 5 } });
  await Entity.setIdentity(ship, { uid: 4242, handle: 'ship' });
  await check('A offer without peers', () => Net.offerEntityOwnership(ship));
  const bare = await Sim.spawn({ position: { x: 500, y: 500 } });
  await check('A offer without uid', () => Net.offerEntityOwnership(bare));
  await check('A offer inactive', () => Net.offerEntityOwnership(999));
  const port = await listenOn(Number(args[0]));
  Board.postHost('listening', { port });
  await Net.setEventDispatch({ messageEvents: true });
  const requests = [];
  let wake = null;
  on('networkMessage', (m) => { requests.push(m); if (wake) wake(); });
  const next = async () => { while (!requests.length) await new Promise((r) => { wake = r; }); return requests.shift(); };
  for (let request = await next(); request.topic !== 'done'; request = await next()) {
    if (request.topic === 'offer') await check('A offer', () => Net.offerEntityOwnership(ship));
    if (request.topic === 'forged') {
      await check('A after a forged acknowledgement (' + request.payload + ')', ownership(ship));
      await Net.send(request.connectionId, 'checked', '');
    }
    if (request.topic === 'acked') {
      await until('the hand-over', () => Net.isEntityRemoteBound(ship));
      await check('A after the acknowledgement', ownership(ship));
      await check('A offer a replica', () => Net.offerEntityOwnership(ship));
    }
    if (request.topic === 'five') {
      for (let i = 0; i < 5; ++i) {
        const crate = await Sim.spawn({ position: { x: 10 + i, y: 10 } });
        await Entity.setIdentity(crate, { uid: 100 + i, handle: 'crate' });
      }
      for (let i = 0; i < 10; ++i) await Net.send(request.connectionId, 'tick', String(i));
    }
    if (request.topic === 'bye') {
      await until('the disconnect', async () => (await Net.getDebugStats()).network.disconnectedConnections === 1);
      info('A counts the disconnected peer');
    }
  }
)";

// B: mirrors the ship, tries to claim it without an offer and forges acknowledgements,
// then claims the offer A makes; then takes five lifecycle events two per step.
const char* ClaimantBody = R"(
  const id = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === id && c.connected);
  await Net.setFocus(id, { min: { x: -100, y: -100 }, max: { x: 100, y: 100 } });
  const findMirror = async () => {
    for (let e = 1; e <= 16; ++e) {
      if ((await Sim.isActive(e)) && (await Entity.getIdentity(e)).uid === 4242) return e;
    }
    return 0;
  };
  const mirror = await until('the mirror', findMirror);
  await check('B mirror', ownership(mirror));
  await Net.setEventDispatch({ messageEvents: true, entityLifecycleEvents: true });
  const offered = eventOnce('ownershipTransferOffered');
  const ownershipChanged = eventOnce('entityOwnershipChanged');

  await check('B claim without an offer', () => Net.ackEntityOwnershipOffer(id, 1, mirror));
  const forge = async (connection, payload, label) => {
    const checked = eventOnce('networkMessage');
    await Net.send(connection, '__velmoradin:handover_ack', payload);
    await Net.send(connection, 'forged', label);
    await checked;
  };
  await forge(id, '1:4242:' + mirror, 'never offered');
  await Net.send(id, 'offer', '');
  const offer = await offered;
  info('B offer ' + JSON.stringify(offer));
  const second = await Net.connect('127.0.0.1', Number(args[0]), null);
  await connectionWhere((c) => c.id === second && c.connected);
  await forge(second, offer.remoteEntityId + ':4242:' + mirror, 'offered on another connection');
  await check('B claim on another connection', () => Net.ackEntityOwnershipOffer(second, offer.remoteEntityId, mirror));
  await check('B claim', () => Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mirror));
  const changed = await ownershipChanged;
  await check('B after the grant', ownership(mirror));
  info('B ownership event ' + JSON.stringify({ ...changed, localEntityId: changed.localEntityId === mirror }));
  await check('B claim again', () => Net.ackEntityOwnershipOffer(offer.connectionId, offer.remoteEntityId, mirror));
  await Net.send(id, 'acked', '');

  // Five events wait while dispatch is off, ten messages with them. With at most two
  // events and one message per step, the messages mark where one step's batch ends.
  await Net.setEventDispatch({ messageEvents: false, entityLifecycleEvents: false });
  await Net.send(id, 'five', '');
  await until('five events and ten messages', async () => {
    const stats = (await Net.getDebugStats()).network;
    return stats.pendingEntityLifecycleEvents === 5 && stats.pendingScriptMessages === 10;
  });
  const batches = [];
  let batch = 0;
  let created = 0;
  on('entityCreated', () => { ++batch; ++created; });
  on('networkMessage', () => { if (batch > 0) { batches.push(batch); batch = 0; } });
  await Net.setEventDispatch({ messageEvents: true, maxMessagesPerTick: 1, entityLifecycleEvents: true,
                               maxEntityLifecycleEventsPerTick: 2 });
  await until('the five events', () => created === 5 && batch === 0);
  info('B lifecycle batches ' + JSON.stringify(batches));

  await Net.disconnect(second);
  await Net.send(id, 'bye', '');
  await Net.send(id, 'done', '');
  await pause(50);
)";

// The claimant drives the test: it sends messages whose topics tell the owner what to do next, and
// the owner queues them and handles one at a time. After each forged acknowledgement the claimant
// sends 'forged' on the same connection and waits for the 'checked' reply, so the owner's row is
// logged before the next step begins. Only then does it ask for a real offer, claim it and send
// 'acked', on which the owner waits until its ship has become a replica.
TEST(HandoverModule, TwoBoardsHandOverAnEntity) {
    // The owner's script comes first, the claimant's second. The owner makes its offer without
    // peers before it listens, so no connection can exist yet. Its second entity stands at
    // 500,500, outside the claimant's focus of -100 to 100, and has no uid, while the ship and the
    // five crates lie inside that area and get mirrored. A forged payload reads as the owner's
    // entity id, the uid and the claimant's entity id, for example "1:4242:" and the mirror's id.
    const auto result = NetworkScript::runBoardPair(std::string(Imports) + childScript(OwnerBody),
                                                    std::string(Imports) + childScript(ClaimantBody));
    // Both scripts come to an end on their own. The claimant closes its second connection, then
    // sends 'bye' and 'done' on the first. On 'bye' the owner waits until its statistics count one
    // disconnected connection, and 'done' ends its loop. The order matters: with 'done' sent
    // first, the owner would leave the loop without logging that it counted the disconnected peer.
    NetworkScript::expectCleanBoards(result);
    // Object.keys fixes the order of the counter names, so adding, renaming or moving a counter
    // changes the first two rows. The offer is bound to its connection: a claim through the second
    // one fails although the entity id is right. The batches come from five events, at most two
    // per step, with one message per step as a marker: the first marker finds 2, the next 2, the
    // third 1, and later ones find 0 and add nothing. Ten messages are therefore more than enough
    // markers.
    expectRows(result, {
        "info A fresh network connectionSlots,connectedConnections,disconnectedConnections,connectedIncomingConnections,"
        "connectedOutgoingConnections,replicaVisibilityConnectionSets,replicationPinConnections,replicationPinnedEntities,"
        "outgoingRevisionEntities,authorityOverrideEntities,replicationOverrideEntities,mappedRemoteBindingKeys,"
        "mappedRemoteBoundEntities,incomingRemoteBindingRevisions,remoteBindingCorrections,pendingEntityDeltas,"
        "pendingEntityFulls,pendingFullRequests,pendingUnknownDeltas,destroyedRemoteIncarnations,awaitingFullState,"
        "pendingRemoteBindingRemovals,pendingUnownedCullEntities,pendingEntityLifecycleEvents,pendingScriptMessages,"
        "uidCollisionReapsLastTick,unownedOrphanCullsLastTick",
        "info A fresh simulation activeEntities,activeUidEntities,duplicateUidEntities,duplicateUidKeys,"
        "activeRemoteBoundEntities,activeNonRemoteBoundEntities,activeAuthoritativeEntities,activeUnownedEntities,"
        "activeRemoteBoundAuthoritativeOverlap,activeBodyEntities,activeSleepingBodyEntities,activeAwakeBodyEntities,"
        "activeKilledEntities",
        "info A fresh all zero true",
        "info A offer without peers ! Error: No eligible connected peers for ownership offer",
        "info A offer without uid ! Error: Entity requires identity.uid before offering ownership",
        "info A offer inactive ! Error: Entity is not active",
        "info B mirror = [false,true]",
        "info B claim without an offer ! Error: Failed to acknowledge ownership offer",
        "info A after a forged acknowledgement (never offered) = [true,false]",
        "info A offer = true",
        "info B offer {\"connectionId\":1,\"remoteEntityId\":1,\"uid\":4242}",
        "info A after a forged acknowledgement (offered on another connection) = [true,false]",
        "info B claim on another connection ! Error: Failed to acknowledge ownership offer",
        "info B claim = true",
        "info B after the grant = [true,false]",
        "info B ownership event {\"type\":\"ownershipChanged\",\"localEntityId\":true,\"uid\":4242,\"replicationGeneration\":0,"
        "\"previousReplicationGeneration\":0,\"owned\":true,\"scriptType\":\"\"}",
        "info B claim again ! Error: Failed to acknowledge ownership offer",
        "info A after the acknowledgement = [false,true]",
        "info A offer a replica ! Error: Only owned entities can offer ownership",
        "info B lifecycle batches [2,2,1]",
        "info A counts the disconnected peer",
    });
}

// The four counts are active entities, those with a uid, uids used twice and surplus entities.
// While paused, a and b share uid 7; c and d share 9, but d's identity is disabled and isn't
// counted. That makes 4 entities, 3 with a uid, 1 duplicated uid and 1 surplus entity. Once the
// simulation runs, the duplicate with the higher id, b, is removed, which leaves [3,2,0,0]; d
// still counts as an active entity.
TEST(HandoverModule, DuplicateUidsAndTheOrphansOfAClientOnlyBoard) {
    // The second half turns on client-only mode and compares two entities that differ in
    // authority. The one that gave it up must disappear, and the script waits for that before
    // looking at the other. The entity it still owns was spawned earlier, so by then it has lived
    // at least as long, and finding it active shows that it wasn't culled for its age. No pending
    // culls means that it isn't waiting for removal either. `Sim`, `check` and `pause` aren't
    // among the imports passed here, so the helper must supply them.
    ModuleTest::expectChildRows("import * as Entity from 'Velmoradin/Entity'; import * as Net from 'Velmoradin/Network';", R"(
        const counts = async () => {
            const s = (await Net.getDebugStats()).simulation;
            return [s.activeEntities, s.activeUidEntities, s.duplicateUidKeys, s.duplicateUidEntities];
        };
        const [a, b, c, d] = [await Sim.spawn({}), await Sim.spawn({}), await Sim.spawn({}), await Sim.spawn({})];
        // Paused, no replication step reaps the duplicate before it is counted.
        await Sim.setRunState(4);
        await Entity.setIdentity(a, { uid: 7 });
        await Entity.setIdentity(b, { uid: 7 });
        await Entity.setIdentity(c, { uid: 9 });
        await Entity.setIdentity(d, { uid: 9, enabled: false });
        await check('paused', counts);
        await Sim.setRunState(1);
        while (await Sim.isActive(b)) await pause(5);
        await check('after a step', counts);
        await check('the lower id stays', () => Sim.isActive(a));

        await Net.setClientOnly(true);
        const own = await Sim.spawn({});
        await Entity.setIdentity(own, { uid: 31 });
        const disowned = await Sim.spawn({});
        await Entity.setIdentity(disowned, { uid: 32 });
        await Net.setEntityAuthority(disowned, false);
        while (await Sim.isActive(disowned)) await pause(5);
        await check('client-only own entity after the grace time', () => Sim.isActive(own));
        await check('client-only pending culls', () => Net.getDebugStats().then((s) => s.network.pendingUnownedCullEntities));
    )",
                                {
                                    "info paused = [4,3,1,1]",
                                    "info after a step = [3,2,0,0]",
                                    "info the lower id stays = true",
                                    "info client-only own entity after the grace time = true",
                                    "info client-only pending culls = 0",
                                });
}

}  // namespace
