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

// A bare ENet client whose datagrams leave from a loopback address of its choice
// (127.0.0.0/8 is all loopback), so that one test can speak as several sources.
struct SourcedClient : RawClient {
    explicit SourcedClient(const char* source, std::size_t peers = 1) {
        enet_host_destroy(host);
        ENetAddress address{};
        enet_address_set_host_ip(&address, source);
        host = enet_host_create(&address, peers, 3, 0, 0);
    }
    // A hello and a focus: all that an open board asks of a peer to keep its slot.
    void claimSlot() {
        send(frame(1, {0}));
        send(frame(2, std::vector<std::uint8_t>(16, 0)));
    }
};

// The live incoming connections the server holds from one source address.
std::size_t heldBy(const BoardNetwork& server, const std::string& source) {
    std::size_t held = 0;
    for (const auto& connection : server.connections()) held += connection.connected && connection.host == source ? 1 : 0;
    return held;
}

// With authentication off, raw peers of one address that say hello and send a focus, and
// nothing else, hold no more than that address's share of the slots: the others are
// closed as they complete, and peers of other addresses take the slots left.
TEST(ServerReachability, OneAddressHoldsNoMoreThanItsShareOfSlots) {
    BoardNetwork server;
    const std::uint16_t port = listenAnywhere(server, 8);
    server.setSourceLimits({2, 2});
    std::vector<std::unique_ptr<SourcedClient>> hostile;
    std::vector<std::unique_ptr<SourcedClient>> honest;
    for (int i = 0; i < 6; ++i) {
        hostile.push_back(std::make_unique<SourcedClient>("127.0.0.2"));
        ASSERT_TRUE(hostile.back()->host && hostile.back()->connect(port));
    }
    const auto serviceAll = [&] {
        for (auto& client : hostile) {
            const bool was = client->connected;
            client->service();
            if (!was && client->connected) client->claimSlot();
        }
        for (auto& client : honest) {
            const bool was = client->connected;
            client->service();
            if (!was && client->connected) client->claimSlot();
        }
    };
    const auto closedOverLimit = [&] {
        return std::count_if(hostile.begin(), hostile.end(), [](const auto& c) {
            return c->disconnected && c->disconnectData == BoardNetwork::SourceLimitCloseCode;
        });
    };
    ASSERT_TRUE(pumpUntil({&server}, [&] { return closedOverLimit() == 4; }, serviceAll))
        << heldBy(server, "127.0.0.2") << " hostile peers hold slots, " << closedOverLimit()
        << " were closed over the limit";
    EXPECT_EQ(heldBy(server, "127.0.0.2"), 2u);
    const std::vector<std::string> others{"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8"};
    for (const std::string& source : others) {
        honest.push_back(std::make_unique<SourcedClient>(source.c_str()));
        ASSERT_TRUE(honest.back()->host && honest.back()->connect(port));
    }
    const auto honestHeld = [&] {
        std::size_t held = 0;
        for (const std::string& source : others) held += heldBy(server, source);
        return held;
    };
    EXPECT_TRUE(pumpUntil({&server}, [&] { return honestHeld() == others.size(); }, serviceAll))
        << "every peer of another address gets a slot; " << honestHeld() << " did";
    for (const auto& client : honest) EXPECT_FALSE(client->disconnected) << client->disconnectData;
    EXPECT_EQ(heldBy(server, "127.0.0.2"), 2u);
    EXPECT_EQ(server.debugStats().connectedIncomingConnections, 8u);
}

// Half-open handshakes sent again and again from one socket (connects whose answer is
// never acknowledged) take no more than their address's share of the host's ENet peers,
// so peers of other addresses connect while the flood's handshakes still stand; were the
// flood to hold every peer, none could connect before those time out.
TEST(ServerReachability, AHalfOpenFloodFromOneAddressLeavesRoomForOthers) {
    BoardNetwork server;
    const std::uint16_t port = listenAnywhere(server, 4);
    server.setSourceLimits({2, 2});
    SourcedClient flood("127.0.0.2", 32);
    ASSERT_NE(flood.host, nullptr);
    ENetAddress target{};
    enet_address_set_host_ip(&target, "127.0.0.1");
    target.port = port;
    auto lastFlood = Clock::now() - std::chrono::seconds(1);
    // Every 300 ms, 32 fresh connects from the one socket; nothing it receives is ever read.
    const auto refill = [&] {
        if (Clock::now() - lastFlood < std::chrono::milliseconds(300)) return;
        lastFlood = Clock::now();
        for (std::size_t i = 0; i < flood.host->peerCount; ++i) enet_peer_reset(&flood.host->peers[i]);
        for (std::size_t i = 0; i < flood.host->peerCount; ++i) enet_host_connect(flood.host, &target, 3, 0);
        enet_host_flush(flood.host);
    };
    std::vector<std::unique_ptr<SourcedClient>> honest;
    refill();
    ASSERT_TRUE(pumpUntil({&server}, [&] { return Clock::now() - lastFlood > std::chrono::milliseconds(100); }));
    const std::vector<std::string> others{"127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"};
    for (const std::string& source : others) {
        honest.push_back(std::make_unique<SourcedClient>(source.c_str()));
        ASSERT_TRUE(honest.back()->host && honest.back()->connect(port));
    }
    const auto pump = [&] {
        refill();
        for (auto& client : honest) {
            const bool was = client->connected;
            client->service();
            if (!was && client->connected) client->claimSlot();
        }
    };
    std::size_t held = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(BoardNetwork::HandshakeTimeoutMinimumMs);
    while (Clock::now() < deadline && held < others.size()) {
        server.poll(0);
        server.flush();
        pump();
        held = 0;
        for (const std::string& source : others) held += heldBy(server, source);
        usleep(1000);
    }
    EXPECT_EQ(held, others.size()) << "every peer of another address connects before the flood's first handshakes "
                                      "could have timed out";
    EXPECT_EQ(heldBy(server, "127.0.0.2"), 0u) << "the flood never completes a handshake";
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
