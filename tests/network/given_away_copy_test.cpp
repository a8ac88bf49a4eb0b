// Two boards connected both ways, each serving the other (the mutual topology): once A
// grants its moving ship to B, A's copy stops where A gave it up, and B's state, which
// reaches A on the other connection, binds the copy there, so that it follows B's ship.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "network/BoardReplication.hpp"
#include "network/ReplicationBoards.hpp"

namespace {

using namespace ReplicationTest;
using Velmoradin::BoardNetwork;

TEST(GivenAwayCopy, IsBoundToTheStateTheNewOwnerSends) {
    Boards boards;
    Board& a = *boards.a;
    Board& b = *boards.b;
    Game::Entity& ship = a.spawnWithBody({0, 0}, 4242);
    b2Body_SetLinearVelocity(ship.body, {2.0f, 0.0f});
    const std::uint16_t bPort = NetworkTest::listenAnywhere(b.net);
    ASSERT_TRUE(boards.open(AABB(-1000, -1000, 1000, 1000)));
    const std::uint32_t toB = a.net.connect("127.0.0.1", bPort, false);
    ASSERT_NE(toB, 0u);
    a.net.setFocus(toB, AABB(-1000, -1000, 1000, 1000));
    Game::Entity* mirror = nullptr;
    ASSERT_TRUE(boards.until([&] { return (mirror = b.mirror()) != nullptr && a.net.findById(toB)->connected; }));

    ASSERT_TRUE(a.net.replication().offerEntityOwnership(ship.id, 4242));
    std::vector<BoardNetwork::OwnershipTransferOffer> offers;
    ASSERT_TRUE(boards.until([&] {
        for (const auto& offer : b.net.replication().consumeOwnershipTransferOffers(0)) offers.push_back(offer);
        for (const auto& offer : offers) {
            if (offer.connectionId == boards.toA) return true;
        }
        return false;
    }));
    ASSERT_TRUE(b.net.replication().acknowledgeEntityOwnershipOffer(b.sim, boards.toA, ship.id, 4242, mirror->id));
    ASSERT_TRUE(boards.until([&] { return mirror->owned && ship.remoteBound; })) << "B owns the ship, A a copy";
    const std::uint32_t grantedOn = ship.remoteConnectionId;
    EXPECT_TRUE(boards.until([&] { return ship.remoteConnectionId == toB; }))
        << "B's state reaches A on A's own connection to B and binds the copy there";
    EXPECT_NE(grantedOn, toB);
    EXPECT_TRUE(ship.active && !ship.owned);
    b2Body_SetLinearVelocity(mirror->body, {0.0f, 3.0f});
    EXPECT_TRUE(boards.until([&] {
        return mirror->position.y > 5.0f &&
               std::hypot(ship.position.x - mirror->position.x, ship.position.y - mirror->position.y) < 1.0f;
    })) << "A's copy follows B's ship";
}

}  // namespace
