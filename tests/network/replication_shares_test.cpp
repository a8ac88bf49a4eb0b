// A hostile server cannot use up what a client board keeps for the servers it mirrors:
// board B mirrors an entity of the honest board A while a bare ENet server H floods it
// with deltas for thousands of entities that have no identity, each of which B would
// wait for a full state of.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <vector>

#include "network/BoardReplication.hpp"
#include "network/ReplicationBoards.hpp"
#include "network/ReplicationWire.hpp"

namespace {

using ReplicationTest::Boards;
using Velmoradin::BoardReplication;
namespace Protocol = Velmoradin::NetworkProtocol;

constexpr std::uint64_t HonestUid = 777;
constexpr std::uint32_t NamedByHostile = 17'000;  // past the whole set's bound of 16,384

// A bare ENet server that B connects to.
struct HostileServer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    std::uint16_t port = 0;

    HostileServer() {
        for (int attempt = 0; attempt < 20 && !host; ++attempt) {
            ENetAddress address{};
            enet_address_set_host_ip(&address, "127.0.0.1");
            address.port = port = NetworkTest::freeUdpPort();
            host = enet_host_create(&address, 1, 3, 0, 0);
        }
    }
    ~HostileServer() {
        if (host) enet_host_destroy(host);
    }
    void service() {
        ENetEvent event;
        while (host && enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) peer = event.peer;
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
        }
    }
    // A delta for each of `count` entities, without a blob and so without an identity.
    void flood(std::uint32_t count) {
        std::vector<std::uint8_t> payload;
        for (std::uint32_t id = 1; id <= count; ++id) {
            Protocol::EntityDeltaFields fields;
            fields.entityId = id;
            fields.revision = 1;
            fields.changeFlags = Protocol::Position;
            Protocol::writeEntityDelta(payload, fields, {});
            const std::vector<std::uint8_t> bytes = NetworkTest::frame(3, payload);
            ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
            if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
            if (id % 512 == 0) service();
        }
        service();
    }
};

std::uint32_t mirrorOf(ReplicationTest::Board& board, std::uint64_t uid) {
    for (const Game::Entity* e : board.sim.activeEntities()) {
        if (e->remoteBound && e->identity.uid == uid) return e->id;
    }
    return 0;
}

TEST(ReplicationShares, AHostileServerCannotStarveTheRepairOfAnHonestMirror) {
    Boards boards;
    Game::Entity& ship = boards.a->spawnWithBody({1, 1}, HonestUid);
    ASSERT_TRUE(boards.open(AABB(-100, -100, 100, 100)));
    ASSERT_TRUE(boards.until([&] { return mirrorOf(*boards.b, HonestUid) != 0; }));

    HostileServer hostile;
    ASSERT_NE(hostile.host, nullptr);
    const std::uint32_t toHostile = boards.b->net.connect("127.0.0.1", hostile.port, false);
    ASSERT_NE(toHostile, 0u);
    ASSERT_TRUE(boards.until([&] {
        hostile.service();
        return hostile.peer != nullptr && boards.b->net.findById(toHostile)->connected;
    }));
    hostile.flood(NamedByHostile);
    const BoardReplication& replication = boards.b->net.replication();
    ASSERT_TRUE(boards.until([&] {
        hostile.service();
        return replication.drops().queueFullMessages > 0 &&
               boards.b->net.debugStats().awaitingFullState >= BoardReplication::MaxAwaitingFullStates /
                                                                    BoardReplication::ConnectionShareDivisor;
    })) << "H fills its share of the keys awaiting a full state";
    EXPECT_LE(boards.b->net.debugStats().awaitingFullState,
              BoardReplication::MaxAwaitingFullStates / BoardReplication::ConnectionShareDivisor)
        << "and no more than its share";

    // B loses its mirror; A's next deltas find no binding and B asks for the full state.
    boards.b->sim.destroyEntity(mirrorOf(*boards.b, HonestUid));
    b2Body_SetLinearVelocity(ship.body, {2.0f, 0.0f});
    EXPECT_TRUE(boards.until([&] {
        hostile.service();
        return mirrorOf(*boards.b, HonestUid) != 0;
    })) << "the mirror on the honest server comes back while H keeps its keys";

    // When H goes, so does everything it named.
    enet_peer_disconnect(hostile.peer, 0);
    ASSERT_TRUE(boards.until([&] {
        hostile.service();
        return !boards.b->net.findById(toHostile)->connected;
    }));
    EXPECT_EQ(boards.b->net.debugStats().awaitingFullState, 0u) << "H's awaited keys went with its connection";
}

}  // namespace
