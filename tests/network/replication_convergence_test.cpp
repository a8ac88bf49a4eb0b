// Mirrors reach their owner's state once it stops changing, over a link that loses
// packets: 30% of them at random, and every one for two seconds around a teleport. Board A
// owns the entities, board B mirrors them through a lossy relay on loopback.
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <unordered_map>
#include <vector>

#include "network/ReplicationBoards.hpp"
#include "support/UdpProxy.hpp"

namespace {

using ReplicationTest::Board;
using ReplicationTest::Boards;
using Velmoradin::BoardNetwork;

constexpr int Movers = 100;
constexpr std::uint64_t FirstUid = 5000;
constexpr float Tolerance = 1e-3f;

struct LossyLink {
    Boards boards;
    std::unique_ptr<TestSupport::UdpProxy> proxy;
    std::vector<std::uint32_t> owned;

    // Connects B to A through the relay; the loss starts once B mirrors everything.
    bool open(double dropRate) {
        for (int i = 0; i < Movers; ++i) {
            Game::Entity& e = boards.a->spawnWithBody({static_cast<float>(i % 10) * 4.0f, static_cast<float>(i / 10) * 4.0f},
                                                      FirstUid + static_cast<std::uint64_t>(i));
            owned.push_back(e.id);
        }
        const bool opened = boards.open(AABB(-1000, -1000, 1000, 1000), [&](std::uint16_t port) {
            proxy = std::make_unique<TestSupport::UdpProxy>(port, 0.0, 20260101);
            return proxy->port();
        });
        if (!opened || !boards.until([&] { return mirrored(); })) return false;
        proxy->setDropRate(dropRate);
        return true;
    }
    Game::Entity& owner(int i) { return *boards.a->sim.getEntity(owned[static_cast<std::size_t>(i)]); }
    // The largest distance between an owner and its mirror; infinite while one is missing.
    float worstError() const {
        std::unordered_map<std::uint64_t, const Game::Entity*> mirrors;
        for (const Game::Entity* e : boards.b->sim.activeEntities()) {
            if (e->remoteBound) mirrors[e->identity.uid] = e;
        }
        float worst = 0.0f;
        for (const Game::Entity* e : boards.a->sim.activeEntities()) {
            const auto mirror = mirrors.find(e->identity.uid);
            if (mirror == mirrors.end()) return std::numeric_limits<float>::infinity();
            worst = std::max(worst, std::hypot(mirror->second->position.x - e->position.x,
                                               mirror->second->position.y - e->position.y));
        }
        return worst;
    }
    bool mirrored() { return worstError() < std::numeric_limits<float>::infinity(); }
    void setVelocities(std::uint32_t seed, float speed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
        for (int i = 0; i < Movers; ++i) {
            const float a = angle(random);
            b2Body_SetLinearVelocity(owner(i).body, {std::cos(a) * speed, std::sin(a) * speed});
            b2Body_SetAngularVelocity(owner(i).body, speed > 0.0f ? 1.0f : 0.0f);
        }
    }
    // Steps both boards for `seconds` of wall time: the length of a scenario, not a check.
    void runFor(double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            boards.a->step();
            boards.b->step();
            usleep(1000);
        }
    }
};

TEST(ReplicationConvergence, MirrorsSettleOnTheFinalStateThroughThirtyPercentLoss) {
    LossyLink link;
    ASSERT_TRUE(link.open(0.3)) << "B mirrors all " << Movers << " movers";
    link.setVelocities(7, 3.0f);
    link.runFor(0.5);
    // Everything stops; every tenth entity also jumps.
    link.setVelocities(7, 0.0f);
    for (int i = 0; i < Movers; i += 10) {
        Game::Entity& e = link.owner(i);
        e.setPosition(e.position + Point(30.0f, -20.0f));
    }
    EXPECT_TRUE(link.boards.until([&] { return link.worstError() < Tolerance; }))
        << "every mirror reaches its owner's resting place; worst error now " << link.worstError() << " with "
        << link.proxy->dropped() << " of " << link.proxy->dropped() + link.proxy->forwarded() << " datagrams dropped";
}

TEST(ReplicationConvergence, ATeleportDuringATwoSecondBlackoutArrivesAfterIt) {
    LossyLink link;
    ASSERT_TRUE(link.open(0.0));
    link.proxy->setBlackout(true);
    Game::Entity& jumper = link.owner(3);
    jumper.setPosition(jumper.position + Point(50.0f, 5.0f));
    link.runFor(2.0);
    link.proxy->setBlackout(false);
    EXPECT_TRUE(link.boards.until([&] { return link.worstError() < Tolerance; }))
        << "the mirror follows the teleport once the link is back; worst error now " << link.worstError();
    const auto connections = link.boards.b->net.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections.front().connected) << "the blackout did not cost the connection";
}

// Over a 4-second blackout of a link whose owners keep turning (so every delta carries a
// new velocity), every mirror extrapolates a moment and then holds still rather than
// drift on with the last velocity it heard of; the connection outlives the blackout, and
// once the owners stop the mirrors settle on them.
TEST(ReplicationConvergence, MirrorsHoldStillThroughALongBlackoutThatTheConnectionSurvives) {
    LossyLink link;
    ASSERT_TRUE(link.open(0.0));
    // Steps both boards for `seconds` of wall time, every owner circling at 2 units/s.
    const auto circle = [&](double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            const float turn = static_cast<float>(link.boards.a->time);
            for (int i = 0; i < Movers; ++i) b2Body_SetLinearVelocity(link.owner(i).body, {2.0f * std::cos(turn), 2.0f * std::sin(turn)});
            link.boards.a->step();
            link.boards.b->step();
            usleep(1000);
        }
    };
    circle(0.5);
    link.proxy->setBlackout(true);
    const auto cut = std::chrono::steady_clock::now();
    circle(1.0);
    std::unordered_map<std::uint64_t, Point> held;
    for (const Game::Entity* e : link.boards.b->sim.activeEntities()) {
        if (e->remoteBound) held[e->identity.uid] = e->position;
    }
    ASSERT_EQ(held.size(), static_cast<std::size_t>(Movers));
    const auto blackout = std::chrono::milliseconds(BoardNetwork::LongestSurvivedBlackoutMs);
    circle(std::chrono::duration<double>(blackout - (std::chrono::steady_clock::now() - cut)).count());
    float drift = 0.0f;
    for (const Game::Entity* e : link.boards.b->sim.activeEntities()) {
        const auto before = held.find(e->identity.uid);
        if (e->remoteBound && before != held.end()) {
            drift = std::max(drift, std::hypot(e->position.x - before->second.x, e->position.y - before->second.y));
        }
    }
    EXPECT_LT(drift, 0.01f) << "mirrors hold still while nothing arrives";
    link.setVelocities(11, 0.0f);  // everything stops
    link.proxy->setBlackout(false);
    EXPECT_TRUE(link.boards.until([&] { return link.worstError() < Tolerance; }))
        << "worst error now " << link.worstError();
    const auto connections = link.boards.b->net.connections();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_TRUE(connections.front().connected) << "the connection outlived the blackout";
}

// Both ends of a connection set ENet's time-outs and keep its throttle from dropping
// unreliable packets it has already taken.
TEST(ReplicationConvergence, PeersCarryTheStatedTimeOutsAndNoThrottleDrops) {
    Boards boards;
    ASSERT_TRUE(boards.open(AABB(-10, -10, 10, 10)));
    for (BoardNetwork* net : {&boards.a->net, &boards.b->net}) {
        ASSERT_EQ(net->connectionList().size(), 1u);
        const ENetPeer* peer = net->connectionList().front().peer;
        ASSERT_NE(peer, nullptr);
        EXPECT_EQ(peer->timeoutLimit, BoardNetwork::PeerTimeoutLimit);
        EXPECT_EQ(peer->timeoutMinimum, BoardNetwork::PeerTimeoutMinimumMs);
        EXPECT_EQ(peer->timeoutMaximum, BoardNetwork::PeerTimeoutMaximumMs);
        EXPECT_EQ(peer->packetThrottleDeceleration, 0u) << "the throttle never lowers the share of unreliable packets";
    }
}

}  // namespace
