// A seeded mutation loop over the replication decoders: mutated entity messages go
// through a client's and a server's whole receive path (kind dispatch, scalar blocks, the
// component blob check, the queues) and are applied by replication steps that bind, spawn
// and steer mirrors; mutated blobs also go straight to the codec. Short by default; a
// long run sets the count:
//   VELMORADIN_FUZZ_ITERATIONS=10000000 ./velmoradin_tests --gtest_filter='ReplicationFuzz.*'
// (VELMORADIN_FUZZ_SEED picks another seed).
#include <gtest/gtest.h>

#include "network/BoardReplication.hpp"
#include "network/EntityReplicationCodec.hpp"
#include "network/FuzzSupport.hpp"
#include "network/ReplicationBoards.hpp"
#include "network/ReplicationTestSupport.hpp"

namespace {

using namespace NetworkTest;
using namespace ReplicationTest;
using namespace Velmoradin::NetworkProtocol;
namespace Codec = Velmoradin::EntityReplicationCodec;

// Each loop pass copies one of these and routes it by `kind`: 0 goes straight to the codec, 5 to
// the server board, anything else to the client board.
struct Seed {
    std::uint8_t kind;  // a message kind, or 0 for a bare blob
    std::vector<std::uint8_t> bytes;
};

// Fills identity, logic, data, locomotion and waypoints on an entity that belongs to no board, so
// the blob gives mutations content in many sections. The three data fields use different types and
// different second arguments (1, 0, 2).
std::vector<std::uint8_t> richBlob(std::uint64_t uid) {
    Game::Entity entity(1);
    entity.identity = {.uid = uid, .faction = 3, .handle = Game::LazyString("ship"), .label = Game::LazyString("label"),
                       .category = 4, .enabled = true,
                       .dirty = true};
    entity.logic = {.minIntervalSeconds = 0.5, .enabled = true, .dirty = true};
    entity.defineDataField("s", Game::DataType::String);
    entity.setDataValueFromString("s", 1, "text");
    entity.defineDataField("d", Game::DataType::Double);
    entity.setDataValueFromString("d", 0, "2.5");
    entity.defineDataField("b", Game::DataType::Boolean);
    entity.setDataValueFromString("b", 2, "true");
    entity.locomotion.enabled = true;
    entity.waypoints.enabled = true;
    entity.waypoints.queue = {{Point(1, 2), {}}, {Point(-3, 4), Game::Entity::WaypointComponent::PointType::System}};
    std::vector<std::uint8_t> blob;
    Codec::serializeComponentBlob(entity, false, 0, blob);
    return blob;
}

// For each of uids 11 and 12 the pool gets a full state, a delta with every change flag and a
// blob, and a delta with two flags and no blob. Despawns, a full request and two bare blobs
// follow.
std::vector<Seed> seeds() {
    std::vector<Seed> out;
    for (std::uint64_t uid : {11u, 12u}) {
        EntityFullStateFields full;
        full.entityId = static_cast<std::uint32_t>(uid);
        full.uid = uid;
        full.revision = 1;
        full.replicationGeneration = 2;
        full.x = 3;
        full.y = 4;
        // Uid 11 describes an entity with a body and uid 12 one without, so both forms of full
        // state are in the pool.
        full.bodyType = uid == 11 ? 2 : NoBodyType;
        full.bodyFlags = uid == 11 ? 1 : 0;
        std::vector<std::uint8_t> payload;
        writeEntityFullState(payload, full, "ship", richBlob(uid));
        out.push_back({6, payload});
        EntityDeltaFields delta;
        delta.entityId = full.entityId;
        delta.uid = uid;
        // One above the full state's revision of 1; both deltas of a uid carry it.
        delta.revision = 2;
        delta.changeFlags = AllChangeFlags;
        delta.x = 5;
        delta.rotation = 1;
        delta.travelSpeed = 2;
        writeEntityDelta(payload, delta, richBlob(uid));
        out.push_back({3, payload});
        delta.changeFlags = Position | LinearVelocity;
        writeEntityDelta(payload, delta, {});
        out.push_back({3, payload});
    }
    // Entity id, uid and a flag byte. The first names uid 11 with the flag set, the second gives
    // uid 0 with it clear.
    out.push_back({4, Bytes().u32(11).u64(11).u8(1).data});
    out.push_back({4, Bytes().u32(12).u64(0).u8(0).data});
    out.push_back({5, Bytes().u32(1).data});
    out.push_back({0, richBlob(7)});
    // Only the identity section has content here; the other four are empty.
    out.push_back({0, blobOf(identitySection(9), {}, {}, {}, {})});
    return out;
}

TEST(ReplicationFuzz, MutatedEntityMessagesNeverBreakTheBoards) {
    const std::uint64_t iterations = fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 200'000);
    const std::uint64_t seed = fromEnvironment("VELMORADIN_FUZZ_SEED", 0x5eed'b10b);
    const auto pool = seeds();
    // Length and count fields: blob header and section starts, the delta's blob length, the
    // full state's text and blob lengths.
    Mutator mutator(seed, {0, 4, 8, 12, 16, 21, 25, 68, 70, 74});

    Board client;
    Board server;
    DetachedPeer toServer;
    DetachedPeer fromClient;
    // The peers have no ENet connection behind them: the loop hands frames to `handleReceive`
    // itself, and these calls create the connection records it needs.
    client.net.handleConnect(&toServer.peer, false);
    server.net.handleConnect(&fromClient.peer, true);
    // No focus message is exchanged, so the focus is written straight into the record; it covers
    // the entity spawned at (1, 1).
    server.net.connectionList().back().focus = AABB(-1e6f, -1e6f, 1e6f, 1e6f);
    server.net.connectionList().back().hasFocus = true;
    server.spawnWithBody(Point(1, 1), 99);
    client.net.replication().syncReplication(client.sim, 0.0);  // a board that runs steps keeps what arrives
    server.net.replication().syncReplication(server.sim, 0.0);

    // One entity takes all bare blobs, so each is applied over whatever earlier ones left behind.
    Game::Entity scratch(1);
    std::uint64_t applied = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        const Seed& picked = pool[mutator.below(pool.size())];
        // Mutating a copy keeps the pool intact, so damage doesn't pile up from pass to pass.
        std::vector<std::uint8_t> bytes = picked.bytes;
        mutator.mutate(bytes);
        if (picked.kind == 0) {
            std::uint64_t uid = 0;
            Codec::tryExtractIdentityUidFromBlob(bytes, uid);
            // The last argument alternates with `i`, so both of its values are exercised.
            applied += Codec::applyComponentBlob(scratch, bytes, i % 2 == 0) ? 1 : 0;
        } else {
            // Framing comes after mutation, so the kind passed to `frame` is the seed's own and
            // only the payload is damaged.
            const auto packet = frame(picked.kind, bytes);
            Board& receiver = picked.kind == 5 ? server : client;
            ENetPeer* peer = picked.kind == 5 ? &fromClient.peer : &toServer.peer;
            receiver.net.handleReceive(peer, packet.data(), packet.size());
        }
        // Messages gather between steps, so one step meets many at once. With 200,000 passes this
        // runs 390 times and leaves the last 320 passes for the client step after the loop.
        if (i % 512 == 511) {
            client.step();
            server.step();
        }
    }
    client.step();
    const auto stats = client.net.debugStats();
    // These lower bounds show that the run got past the first checks: if every mutation were
    // rejected, surviving the loop would prove little. A very small iteration count may not meet
    // them.
    EXPECT_GT(applied, 0u) << "some mutated blobs stay valid";
    EXPECT_GT(stats.mappedRemoteBindingKeys, 0u) << "some mutated messages still make mirrors";
    EXPECT_GT(client.net.replication().drops().malformedMessages, 0u);
    EXPECT_LE(stats.mappedRemoteBindingKeys, Velmoradin::BoardReplication::MaxMirrorsPerConnection);
    for (const Game::Entity* entity : client.sim.activeEntities()) {
        ASSERT_TRUE(std::isfinite(entity->position.x) && std::isfinite(entity->position.y)) << "entity " << entity->id;
    }
    // Locals are destroyed in reverse order, the peers before the boards, so the connections are
    // closed while the peer records still exist.
    client.net.handleDisconnect(&toServer.peer);
    server.net.handleDisconnect(&fromClient.peer);
}

}  // namespace
