// A listening board stays reachable and shares itself out: idle peers lose their slots,
// every authentication challenge carries a nonce of its own, a focus sent before
// acceptance is kept for it, and each connection gets at most its budget of entities and
// bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <regex>
#include <vector>

#include "network/BoardReplication.hpp"
#include "network/NetworkTestSupport.hpp"
#include "network/ReplicationBoards.hpp"

namespace {

using ReplicationTest::Boards;
using Velmoradin::BoardNetwork;
using namespace NetworkTest;

std::size_t mirrorCount(const ReplicationTest::Board& board) {
    std::size_t count = 0;
    for (const Game::Entity* e : board.sim.activeEntities()) count += e->remoteBound ? 1 : 0;
    return count;
}

// With authentication off, peers that connect and show no purpose take every slot; they
// are let go, and a board can connect after them. A hello alone is no purpose; a focus is,
// and a message buys the idle time again.
TEST(ServerReachability, IdlePeersLoseTheirSlots) {
    BoardNetwork server;
    const std::uint16_t port = listenAnywhere(server, 4);
    std::vector<std::unique_ptr<RawClient>> idle;  // silent, and one that only says hello
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(idle.back()->connect(port));
    }
    RawClient focused;
    RawClient talker;
    ASSERT_TRUE(focused.connect(port) && talker.connect(port));
    const auto serviceAll = [&] {
        for (auto& client : idle) client->service();
        focused.service();
        talker.service();
    };
    ASSERT_TRUE(pumpUntil({&server}, [&] { return idle[1]->connected && focused.connected && talker.connected; },
                          serviceAll));
    idle[1]->send(frame(1, {0}));
    focused.send(frame(1, {0}));
    focused.send(frame(2, std::vector<std::uint8_t>(16, 0)));
    // The talker speaks every second, from before the deadline to well past it.
    auto lastWord = Clock::now() - std::chrono::seconds(1);
    const auto talk = [&] {
        serviceAll();
        if (Clock::now() - lastWord < std::chrono::seconds(1)) return;
        lastWord = Clock::now();
        talker.send(scriptFrame("still", "here"));
    };
    ASSERT_TRUE(pumpUntil(
        {&server},
        [&] {
            return std::all_of(idle.begin(), idle.end(), [](const auto& client) { return client->disconnected; });
        },
        talk))
        << "peers that showed no purpose are closed";
    for (const auto& client : idle) EXPECT_EQ(client->disconnectData, BoardNetwork::IdleCloseCode);
    EXPECT_FALSE(focused.disconnected) << "a peer with a focus stays";
    EXPECT_FALSE(talker.disconnected) << "a peer that keeps talking stays";
    ASSERT_TRUE(pumpUntil({&server}, [&] { return talker.disconnected; }, serviceAll))
        << "once silent, the talker is closed too";
    EXPECT_EQ(talker.disconnectData, BoardNetwork::IdleCloseCode);
    EXPECT_FALSE(focused.disconnected);

    BoardNetwork board;
    const std::uint32_t id = board.connect("127.0.0.1", port, false);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(pumpUntil({&server, &board}, [&] { return board.findById(id)->connected; }, serviceAll))
        << "a board gets one of the freed slots";
}

// Handshakes that never complete (the connect is sent, the verification never answered)
// neither keep a board from connecting nor hold their ENet peers for long; connections
// that complete beyond the limit are closed at once.
TEST(ServerReachability, HalfOpenHandshakesHoldNoSlots) {
    BoardNetwork server;
    const std::uint16_t port = listenAnywhere(server, 2);
    std::vector<std::unique_ptr<RawClient>> halfOpen;
    const auto openHalfWay = [&](int count) {
        for (int i = 0; i < count; ++i) {
            halfOpen.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(halfOpen.back()->connect(port));
            enet_host_flush(halfOpen.back()->host);  // the connect leaves; nothing is ever read
        }
    };
    openHalfWay(2);
    BoardNetwork first;
    const std::uint32_t firstId = first.connect("127.0.0.1", port, false);
    ASSERT_TRUE(pumpUntil({&server, &first}, [&] { return first.findById(firstId)->connected; }))
        << "spare peers take the half-open handshakes";
    openHalfWay(4);  // now every ENet peer of the server is taken
    BoardNetwork second;
    const std::uint32_t secondId = second.connect("127.0.0.1", port, false);
    // The handshakes go within a few seconds; the board's connect, backing off, may take
    // as long again to come back.
    bool connected = false;
    for (int round = 0; round < 2 && !connected; ++round) {
        connected = pumpUntil({&server, &second}, [&] { return second.findById(secondId)->connected; });
    }
    ASSERT_TRUE(connected) << "the half-open handshakes time out within a few seconds";

    RawClient third;
    ASSERT_TRUE(third.connect(port));
    ASSERT_TRUE(pumpUntil({&server, &first, &second}, [&] {
        third.service();
        return third.disconnected;
    })) << "a connection beyond the limit is closed";
    EXPECT_EQ(third.disconnectData, BoardNetwork::FullCloseCode);
    EXPECT_EQ(server.debugStats().connectedIncomingConnections, 2u);
}

// Guesses at authentication are bounded per connection, and a source whose connections
// keep failing is refused for a while.
TEST(ServerReachability, AuthenticationGuessesAreBounded) {
    BoardNetwork server;
    server.configureAuth({true, 60000, false});
    const std::uint16_t port = listenAnywhere(server);
    const auto guessUntilClosed = [&] {
        RawClient guesser;
        EXPECT_TRUE(guesser.connect(port));
        EXPECT_TRUE(pumpUntil({&server}, [&] {
            guesser.service();
            return guesser.connected;
        }));
        for (std::uint32_t i = 0; i <= BoardNetwork::MaxAuthAttempts; ++i) {
            guesser.send(scriptFrame("auth:login", "guess " + std::to_string(i)));
        }
        EXPECT_TRUE(pumpUntil({&server}, [&] {
            guesser.service();
            return guesser.disconnected;
        }));
        return guesser.disconnectData;
    };
    EXPECT_EQ(guessUntilClosed(), BoardNetwork::AuthAttemptsCloseCode) << "one guess too many closes the connection";
    const std::size_t queued = server.consumeScriptMessages(0).size();
    EXPECT_EQ(queued, BoardNetwork::MaxAuthAttempts) << "the guesses past the bound never reach the script";
    for (std::uint32_t i = 1; i < BoardNetwork::SourceFailuresBeforeBackoff; ++i) {
        EXPECT_EQ(guessUntilClosed(), BoardNetwork::AuthAttemptsCloseCode);
    }
    RawClient refused;
    ASSERT_TRUE(refused.connect(port));
    ASSERT_TRUE(pumpUntil({&server}, [&] {
        refused.service();
        return refused.disconnected;
    }));
    EXPECT_EQ(refused.disconnectData, BoardNetwork::SourceBackoffCloseCode) << "the failing source is refused";
}

// Each challenge has a fresh nonce, which the listening board's script reads from the
// connection; a script that only looks at the status reads "pending" as before.
TEST(ServerReachability, EveryChallengeCarriesANonceOfItsOwn) {
    BoardNetwork server;
    server.configureAuth({true, 10000, false});
    const std::uint16_t port = listenAnywhere(server);
    RawClient first;
    RawClient second;
    ASSERT_TRUE(first.connect(port) && second.connect(port));
    ASSERT_TRUE(pumpUntil({&server}, [&] {
        first.service();
        second.service();
        return !first.messages.empty() && !second.messages.empty();
    }));
    const std::regex challenge(R"re(auth:challenge \{"status":"pending","nonce":"([0-9a-f]{32})"\})re");
    std::smatch one;
    std::smatch two;
    ASSERT_TRUE(std::regex_match(first.messages.front(), one, challenge)) << first.messages.front();
    ASSERT_TRUE(std::regex_match(second.messages.front(), two, challenge)) << second.messages.front();
    EXPECT_NE(one[1].str(), two[1].str()) << "no two connections share a nonce";
    std::vector<std::string> held;
    for (const auto& info : server.connections()) held.push_back(info.authNonce);
    std::sort(held.begin(), held.end());
    std::vector<std::string> sent{one[1].str(), two[1].str()};
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(held, sent) << "the server's records hold the nonce each peer was sent";
}

// The client announces its focus as it connects, before the server's script accepted it;
// replication starts with the acceptance, without the client setting its focus again.
TEST(ServerReachability, AFocusSentBeforeAcceptanceTakesEffectOnIt) {
    Boards boards;
    boards.a->net.configureAuth({true, 60000, false});
    boards.a->spawnWithBody({2, 2}, 4242);
    boards.port = listenAnywhere(boards.a->net);
    boards.toA = boards.b->net.connect("127.0.0.1", boards.port, false);
    ASSERT_NE(boards.toA, 0u);
    boards.b->net.setFocus(boards.toA, AABB(-50, -50, 50, 50));
    ASSERT_TRUE(boards.until([&] {
        auto& list = boards.a->net.connectionList();
        return !list.empty() && list.back().hasHeldFocus;
    })) << "A holds the focus that came before acceptance";
    EXPECT_FALSE(boards.a->net.connections().back().hasFocus) << "not in effect while pending";
    ASSERT_TRUE(boards.a->net.acceptConnection(boards.a->net.connections().back().id));
    EXPECT_TRUE(boards.until([&] { return mirrorCount(*boards.b) == 1; })) << "replication starts on acceptance";
}

// One connection focusing on everything gets its budget and no more: a bounded number of
// mirrors, and bytes at the budgeted rate, yet every entity in its turn.
TEST(ServerReachability, AConnectionGetsItsBudgetOfEntitiesAndBytes) {
    Boards boards;
    constexpr int Entities = 120;
    std::vector<Game::Entity*> movers;
    for (int i = 0; i < Entities; ++i) {
        movers.push_back(&boards.a->spawnWithBody({static_cast<float>(i % 12), static_cast<float>(i / 12)},
                                                  9000 + static_cast<std::uint64_t>(i)));
    }
    boards.a->net.replication().setReplicationBudget({80, 40'000});
    ASSERT_TRUE(boards.open(AABB(-1000, -1000, 1000, 1000)));
    ASSERT_TRUE(boards.until([&] { return mirrorCount(*boards.b) == 80; }));
    for (Game::Entity* mover : movers) b2Body_SetLinearVelocity(mover->body, {1.0f, 0.5f});

    // Bytes over a stretch of simulated time, against what the budget allows for it.
    const auto before = boards.a->net.sentTotals();
    const double start = boards.a->time;
    std::size_t most = 0;
    ASSERT_TRUE(boards.until([&] {
        most = std::max(most, mirrorCount(*boards.b));
        return boards.a->time - start >= 3.0;
    }));
    const double seconds = boards.a->time - start;
    const double sent = static_cast<double>(boards.a->net.sentTotals().bytes - before.bytes);
    EXPECT_EQ(most, 80u) << "no more mirrors than the entity budget";
    // One second's burst on top of the rate, and ENet's own headers and acknowledgements.
    EXPECT_LT(sent, (seconds + 1.0) * 40'000 * 1.5) << "bytes held to the budget";
    for (Game::Entity* mover : movers) b2Body_SetLinearVelocity(mover->body, {0.0f, 0.0f});
    EXPECT_TRUE(boards.until([&] {
        for (const Game::Entity* e : boards.b->sim.activeEntities()) {
            if (!e->remoteBound) continue;
            const Game::Entity* owner = nullptr;
            for (Game::Entity* m : movers) {
                if (m->identity.uid == e->identity.uid) owner = m;
            }
            if (!owner || std::hypot(owner->position.x - e->position.x, owner->position.y - e->position.y) > 1e-3f) {
                return false;
            }
        }
        return true;
    })) << "every mirror gets its turn and settles";
}

}  // namespace
