// Replication between two boards of one process over real ENet on loopback: mirrors
// appear with their lifecycle events, follow their originals, carry data and waypoints,
// leave with the focus, and survive malformed messages, a full pool and failed sends.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "network/BoardReplication.hpp"
#include "network/ReplicationBoards.hpp"
#include "network/ReplicationTestSupport.hpp"
#include "network/ReplicationWire.hpp"

namespace {

using namespace ReplicationTest;
using Velmoradin::BoardNetwork;
using Velmoradin::BoardReplication;
using Kind = BoardNetwork::EntityLifecycleEventKind;
namespace Protocol = Velmoradin::NetworkProtocol;

const AABB Everywhere(-1000, -1000, 1000, 1000);

float distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

TEST(ReplicationLoopback, MirrorsAppearFollowCarryDataAndLeave) {
    Boards boards;
    ASSERT_TRUE(boards.open(Everywhere));
    Game::Entity& ship = boards.a->spawnWithBody(Point(5, 5), 777);
    ship.replicationGeneration = 3;
    ASSERT_TRUE(boards.until([&] { return boards.b->mirror() != nullptr; }));
    Game::Entity& mirror = *boards.b->mirror();
    EXPECT_FALSE(mirror.owned);
    EXPECT_EQ(mirror.identity.uid, 777u);
    EXPECT_EQ(mirror.identity.handle, "ship");
    EXPECT_EQ(mirror.replicationGeneration, 3u);
    EXPECT_EQ(mirror.remoteConnectionId, boards.toA);
    EXPECT_EQ(mirror.remoteEntityId, ship.id);
    EXPECT_FALSE(boards.b->net.shouldRunServerCodeForEntity(mirror)) << "a mirror runs no server code";

    const auto events = boards.b->net.replication().consumeEntityLifecycleEvents(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::Created);
    EXPECT_EQ(events[0].localEntityId, mirror.id);
    EXPECT_EQ(events[0].uid, 777u);
    EXPECT_EQ(events[0].replicationGeneration, 3u);
    EXPECT_FALSE(events[0].owned);
    EXPECT_EQ(events[0].scriptType, "ship");
    EXPECT_EQ(events[1].kind, Kind::ReplicationReset);
    EXPECT_EQ(events[1].previousReplicationGeneration, 0u);
    EXPECT_EQ(events[1].replicationGeneration, 3u);
    EXPECT_TRUE(events[1].hasBody);
    EXPECT_LT(distance(events[1].position, Point(5, 5)), 0.01f);

    // Moving on A moves the mirror on B; smoothing keeps it close once it has caught up.
    b2Body_SetLinearVelocity(ship.body, {3.0f, 0.0f});
    ASSERT_TRUE(boards.until([&] { return ship.position.x > 15.0f; }));
    ASSERT_TRUE(boards.until([&] { return distance(mirror.position, ship.position) < 1.0f; }))
        << "mirror at " << mirror.position.x << " while the ship is at " << ship.position.x;
    b2Body_SetLinearVelocity(ship.body, {0.0f, 0.0f});
    ASSERT_TRUE(boards.until([&] { return distance(mirror.position, ship.position) < 0.1f; }));

    // A data field and a waypoint list arrive; A's dirty flags are spent by the send.
    ship.defineDataField("hp", Game::DataType::Int32);
    ship.setDataValueFromString("hp", 2, "12");
    ship.waypoints.enabled = true;
    ship.setWaypoints({{Point(1, 2), Game::Entity::WaypointComponent::PointType::User},
                       {Point(3, 4), Game::Entity::WaypointComponent::PointType::System}});
    std::string hp;
    ASSERT_TRUE(boards.until([&] { return mirror.getDataValueAsString("hp", 2, hp) && mirror.waypoints.queue.size() == 2; }));
    EXPECT_EQ(hp, "12");
    EXPECT_EQ(mirror.waypoints.queue[1].point, Point(3, 4));
    EXPECT_FALSE(ship.data.dirty || ship.waypoints.dirty);

    // Leaving the focus despawns the replica: detached at once, culled as an orphan later.
    boards.b->net.setFocus(boards.toA, AABB(500, 500, 600, 600));
    ASSERT_TRUE(boards.until([&] { return !mirror.active; }));
    const auto gone = boards.b->net.replication().consumeEntityLifecycleEvents(0);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].kind, Kind::Deleted);
    EXPECT_TRUE(ship.active) << "the original stays";
}

TEST(ReplicationLoopback, DestroyedEntitiesAndProjectilesReachTheMirror) {
    Boards boards;
    ASSERT_TRUE(boards.open(Everywhere));
    Game::Entity& shot = boards.a->spawnWithBody(Point(1, 1), 55);
    b2Body_SetBullet(shot.body, true);
    shot.replicationGeneration = 4;
    ASSERT_TRUE(boards.until([&] { return boards.b->mirror() && boards.b->mirror()->replicationGeneration == 4; }));
    Game::Entity& mirror = *boards.b->mirror();
    EXPECT_TRUE(mirror.visible);
    EXPECT_TRUE(b2Body_IsBullet(mirror.body));
    EXPECT_TRUE(b2Body_IsEnabled(mirror.body));

    shot.replicationGeneration = 0;
    ASSERT_TRUE(boards.a->net.replication().publishEntityFullState(boards.a->sim, shot.id));
    ASSERT_TRUE(boards.until([&] { return mirror.replicationGeneration == 0; }));
    EXPECT_FALSE(mirror.visible) << "a projectile with generation 0 is hidden";
    EXPECT_FALSE(b2Body_IsEnabled(mirror.body));

    boards.a->net.replication().destroyReplicatedEntity(boards.a->sim, shot.id);
    ASSERT_TRUE(boards.until([&] { return !mirror.active; })) << "a destroyed original takes its mirror at once";
}

// A malformed delta for a bound replica is counted and dropped whole; the replica asks for
// a full state and is repaired by it.
TEST(ReplicationLoopback, MalformedMessagesLeaveTheMirrorAndAreRepaired) {
    Boards boards;
    ASSERT_TRUE(boards.open(Everywhere));
    Game::Entity& ship = boards.a->spawnWithBody(Point(2, 2), 900);
    ASSERT_TRUE(boards.until([&] { return boards.b->mirror() != nullptr; }));
    Game::Entity& mirror = *boards.b->mirror();
    BoardReplication& layer = boards.b->net.replication();

    Protocol::EntityDeltaFields delta;
    delta.entityId = ship.id;
    delta.uid = 900;
    delta.revision = 1'000'000;
    delta.changeFlags = Protocol::Identity | Protocol::Data;
    auto broken = blobOf(identitySection(900, true, "hijacked"), {}, Bytes().u8(1).u32(1).str("x").u8(13).u32(0).data, {}, {});
    std::vector<std::uint8_t> payload;
    Protocol::writeEntityDelta(payload, delta, broken);
    layer.handleEntityPacket(*boards.b->net.findById(boards.toA), Protocol::MessageType::EntityDelta, payload.data(),
                             payload.size());
    EXPECT_EQ(layer.drops().malformedMessages, 1u);
    EXPECT_EQ(boards.b->net.debugStats().awaitingFullState, 1u) << "a repair is asked for";
    EXPECT_EQ(boards.b->net.debugStats().pendingEntityDeltas, 0u) << "nothing of it is queued";

    // Truncated, non-finite and wrong-direction messages go the same way.
    payload.resize(40);
    layer.handleEntityPacket(*boards.b->net.findById(boards.toA), Protocol::MessageType::EntityDelta, payload.data(),
                             payload.size());
    delta.x = NAN;
    delta.changeFlags = Protocol::Position;
    Protocol::writeEntityDelta(payload, delta, {});
    layer.handleEntityPacket(*boards.b->net.findById(boards.toA), Protocol::MessageType::EntityDelta, payload.data(),
                             payload.size());
    EXPECT_EQ(layer.drops().malformedMessages, 3u);

    ASSERT_TRUE(boards.until([&] { return boards.b->net.debugStats().awaitingFullState == 0; }));
    EXPECT_EQ(mirror.identity.handle, "ship");
    EXPECT_TRUE(mirror.active);
    EXPECT_TRUE(std::isfinite(mirror.position.x));
}

// While an entity changes owner, the old owner's replica may reach a third board after
// the new owner's and take its copy over; the old owner then despawns it. The new owner,
// its entity at rest, sends nothing more and believes the copy held: the board asks it
// again for the key its copy left, and ends with the copy bound to the new owner.
TEST(ReplicationLoopback, ACopyTakenOverByAnotherPeersReplicaIsAskedForAgain) {
    Boards boards;  // A is the new owner, B the board that holds the copy
    ASSERT_TRUE(boards.open(Everywhere));
    Game::Entity& ship = boards.a->spawnWithBody(Point(3, 3), 950);
    const auto copies = [&] {
        std::vector<Game::Entity*> found;
        for (Game::Entity* entity : boards.b->sim.activeEntities()) {
            if (entity->identity.enabled && entity->identity.uid == 950) found.push_back(entity);
        }
        return found;
    };
    const auto boundTo = [&](std::uint32_t connectionId) {
        const auto found = copies();
        return found.size() == 1 && found[0]->remoteBound && found[0]->remoteConnectionId == connectionId;
    };
    ASSERT_TRUE(boards.until([&] { return boundTo(boards.toA); }));

    // The old owner, a third board, still replicates the uid when B connects to it.
    const auto third = std::make_unique<Board>();
    Board& old = *third;
    const std::uint16_t oldPort = NetworkTest::listenAnywhere(old.net);
    const std::uint32_t toOld = boards.b->net.connect("127.0.0.1", oldPort, false);
    ASSERT_NE(toOld, 0u);
    boards.b->net.setFocus(toOld, Everywhere);
    Game::Entity& stale = old.spawnWithBody(Point(3, 3), 950);
    const auto steppingOld = [&](const std::function<bool()>& done) {
        return boards.until([&] {
            old.step();
            return done();
        });
    };
    ASSERT_TRUE(steppingOld([&] { return boundTo(toOld); })) << "the old owner's replica takes the copy over";

    // The old owner lets the entity go: a despawn, and its own copy is culled.
    old.net.replication().setEntityAuthority(stale.id, false);
    ASSERT_TRUE(steppingOld([&] { return !stale.active; }));
    ASSERT_TRUE(steppingOld([&] { return boundTo(boards.toA) && boards.b->net.debugStats().awaitingFullState == 0; }))
        << "B holds " << copies().size() << " copies of an entity A owns";
    EXPECT_TRUE(ship.owned);
    for (int i = 0; i < 30; ++i) {
        boards.a->step();
        boards.b->step();
        old.step();
    }
    EXPECT_TRUE(boundTo(boards.toA)) << "the copy stays with its owner";
}

// A state and the despawn sent after it, read in one step, leave no copy bound to a key
// its sender no longer sends: the state is dropped. A state sent after a despawn, read in
// one step with it, still binds its copy.
TEST(ReplicationLoopback, AStateReadInOneStepWithTheDespawnAfterItBindsNothing) {
    Boards boards;
    ASSERT_TRUE(boards.open(Everywhere));
    boards.a->spawnWithBody(Point(2, 2), 960);
    ASSERT_TRUE(boards.until([&] { return boards.b->mirror() != nullptr; }));
    BoardReplication& sender = boards.a->net.replication();
    const auto copies = [&] {
        int count = 0;
        for (const Game::Entity* entity : boards.b->sim.activeEntities()) count += entity->identity.uid == 961 ? 1 : 0;
        return count;
    };
    // A takes three steps (a replication pass at least) per message while B reads nothing.
    const auto passes = [&] {
        for (int i = 0; i < 3; ++i) boards.a->step();
    };
    Game::Entity& crate = boards.a->spawnWithBody(Point(4, 4), 961);
    passes();  // its full state
    sender.setEntityReplicated(crate.id, false);
    passes();  // its despawn
    for (int i = 0; i < 5; ++i) boards.b->step();
    EXPECT_EQ(copies(), 0) << "B holds a copy A no longer sends";

    sender.setEntityReplicated(crate.id, true);
    passes();  // a full state
    sender.setEntityReplicated(crate.id, false);
    passes();  // a despawn
    sender.setEntityReplicated(crate.id, true);
    passes();  // a full state again
    ASSERT_TRUE(boards.until([&] { return copies() == 1; }));
    const Game::Entity* copy = nullptr;
    for (const Game::Entity* entity : boards.b->sim.activeEntities()) copy = entity->identity.uid == 961 ? entity : copy;
    EXPECT_TRUE(copy->remoteBound && copy->remoteConnectionId == boards.toA && copy->remoteEntityId == crate.id);
}

// A client repeating one full-state request is answered once per step.
TEST(ReplicationLoopback, RepeatedFullRequestsAreAnsweredOnce) {
    Boards boards;
    ASSERT_TRUE(boards.open(Everywhere));
    Game::Entity& ship = boards.a->spawnWithBody(Point(2, 2), 901);
    ship.defineDataField("cargo", Game::DataType::String);
    ship.setDataValueFromString("cargo", 0, std::string(2000, 'c'));
    ASSERT_TRUE(boards.until([&] { return boards.b->mirror() != nullptr; }));
    BoardNetwork::ConnectionState& fromB = *boards.a->net.findById(boards.fromB);
    const auto request = Bytes().u32(ship.id).data;
    for (int i = 0; i < 200; ++i) {
        boards.a->net.replication().handleEntityPacket(fromB, Protocol::MessageType::EntityFullRequest, request.data(),
                                                            request.size());
    }
    const auto before = boards.a->net.sentTotals();
    boards.a->net.replication().syncReplication(boards.a->sim, 0.0);
    boards.a->net.flush();
    EXPECT_LT(boards.a->net.sentTotals().bytes - before.bytes, 4000u) << "one full state of about 2 KB, not 200";
}

TEST(ReplicationLoopback, AFullPoolOrTheMirrorCapDropsReplicasAndTheBoardRunsOn) {
    Boards boards;
    ASSERT_TRUE(boards.open(Everywhere));
    while (boards.b->sim.trySpawn() != 0) {
    }
    boards.a->spawnWithBody(Point(0, 0), 31);
    ASSERT_TRUE(boards.until([&] { return boards.b->net.replication().drops().mirrorSpawnFailures > 0; }));
    EXPECT_EQ(boards.b->mirror(), nullptr);

    // Full states for more entities than one connection may mirror.
    BoardReplication& layer = boards.b->net.replication();
    for (Game::Entity* entity : std::vector<Game::Entity*>(boards.b->sim.activeEntities())) {
        boards.b->sim.destroyEntity(entity->id);
    }
    boards.b->step();
    Protocol::EntityFullStateFields full;
    std::vector<std::uint8_t> payload;
    for (std::uint32_t i = 0; i <= BoardReplication::MaxMirrorsPerConnection; ++i) {
        full.entityId = 20'000 + i;
        full.uid = 50'000 + i;
        Protocol::writeEntityFullState(payload, full, "", blobOf(identitySection(full.uid), {}, {}, {}, {}));
        layer.handleEntityPacket(*boards.b->net.findById(boards.toA), Protocol::MessageType::EntityFullState,
                                 payload.data(), payload.size());
    }
    boards.b->step();
    EXPECT_EQ(boards.b->net.debugStats().mappedRemoteBindingKeys, BoardReplication::MaxMirrorsPerConnection);
    EXPECT_GE(layer.drops().mirrorLimitMessages, 1u);
}

// Keys a peer invents (deltas for entities that never come, despawns of destroyed ones)
// are remembered only up to their bounds.
TEST(ReplicationLoopback, KeysAPeerNamesAreBounded) {
    Board client;
    NetworkTest::DetachedPeer peer;
    client.net.handleConnect(&peer.peer, false);
    client.net.replication().syncReplication(client.sim, 0.0);
    BoardReplication& layer = client.net.replication();
    BoardNetwork::ConnectionState& connection = client.net.connectionList().back();
    std::vector<std::uint8_t> payload;
    for (int round = 0; round < 2; ++round) {
        for (std::uint32_t i = 0; i < 40'000; ++i) {
            Protocol::EntityDeltaFields delta;
            delta.entityId = round * 40'000 + i + 1;
            Protocol::writeEntityDelta(payload, delta, {});
            layer.handleEntityPacket(connection, Protocol::MessageType::EntityDelta, payload.data(), payload.size());
            const auto despawn = Bytes().u32(1'000'000 + delta.entityId).u64(5).u8(1).data;
            layer.handleEntityPacket(connection, Protocol::MessageType::EntityDespawn, despawn.data(), despawn.size());
        }
        client.net.replication().syncReplication(client.sim, 0.0);
    }
    const auto stats = client.net.debugStats();
    // One connection holds its share of each bound, and leaves the rest to the others.
    EXPECT_EQ(stats.awaitingFullState, BoardReplication::MaxAwaitingFullStates / BoardReplication::ConnectionShareDivisor);
    EXPECT_EQ(stats.destroyedRemoteIncarnations,
              BoardReplication::MaxDestroyedIncarnations / BoardReplication::ConnectionShareDivisor);
    EXPECT_EQ(stats.pendingUnknownDeltas, 0u);
    EXPECT_GT(layer.drops().queueFullMessages, 0u);
    client.net.handleDisconnect(&peer.peer);
    const auto after = client.net.debugStats();
    EXPECT_EQ(after.awaitingFullState, 0u) << "what the peer named goes with it";
    EXPECT_EQ(after.destroyedRemoteIncarnations, 0u);
}

// Sends to a peer record ENet never connected fail: the components they carried stay
// dirty, so they go out again once a send succeeds.
TEST(ReplicationLoopback, AFailedSendKeepsTheDirtyFlags) {
    Board server;
    NetworkTest::DetachedPeer peer;
    server.net.handleConnect(&peer.peer, true);
    BoardNetwork::ConnectionState& connection = server.net.connectionList().back();
    connection.focus = Everywhere;
    connection.hasFocus = true;
    Game::Entity& ship = server.spawnWithBody(Point(1, 1), 8);
    ship.defineDataField("hp", Game::DataType::Int8);
    for (int pass = 0; pass < 3; ++pass) {
        server.net.replication().syncReplication(server.sim, 1.0);
        EXPECT_TRUE(ship.data.dirty && ship.identity.dirty) << "pass " << pass;
    }
    EXPECT_EQ(server.net.debugStats().replicaVisibilityConnectionSets, 1u);
    server.net.handleDisconnect(&peer.peer);
}

TEST(ReplicationLoopback, ABoardWithoutReplicationStepsKeepsNoEntityMessages) {
    BoardNetwork orchestrator;
    NetworkTest::DetachedPeer peer;
    orchestrator.handleConnect(&peer.peer, false);
    Protocol::EntityFullStateFields full;
    full.uid = 5;
    std::vector<std::uint8_t> payload;
    Protocol::writeEntityFullState(payload, full, "", blobOf(identitySection(5), {}, {}, {}, {}));
    const auto frame = NetworkTest::frame(6, payload);
    orchestrator.handleReceive(&peer.peer, frame.data(), frame.size());
    EXPECT_EQ(orchestrator.debugStats().pendingEntityFulls, 0u);
    orchestrator.handleDisconnect(&peer.peer);

    // A board whose loop will step it keeps what arrives before its first step: a full
    // state is sent once, and its mirror would otherwise never appear.
    BoardNetwork board;
    board.replication().expectReplicationSteps();
    board.handleConnect(&peer.peer, false);
    board.handleReceive(&peer.peer, frame.data(), frame.size());
    EXPECT_EQ(board.debugStats().pendingEntityFulls, 1u);
    board.handleDisconnect(&peer.peer);
}

}  // namespace

namespace {

// Peers may send any finite angle; wrapping one far beyond a turn must still end.
TEST(ReplicationAngles, DifferencesWrapIntoOneTurn) {
    for (const float difference : {0.5f, 3.2f, -3.2f, 7.0f, 1e7f, -1e30f, 3.4e38f}) {
        const float wrapped = BoardReplication::wrapAngleDifference(difference);
        EXPECT_LE(std::fabs(wrapped), 3.1415927f) << difference;
    }
    EXPECT_NEAR(BoardReplication::wrapAngleDifference(-3.14f - 3.14f), 0.0032f, 1e-4f) << "3.14 to -3.14 is a small turn";
    EXPECT_EQ(BoardReplication::wrapAngleDifference(NAN), 0.0f);
}

}  // namespace
