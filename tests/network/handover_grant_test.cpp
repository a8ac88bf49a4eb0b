// The grant of an ownership hand-over over real ENet on loopback: board A owns a ship
// with uid 4242 that its peers mirror. However peers claim it (two at once, a raw peer
// that was sent the ship claiming it for a made-up entity, a claim that arrives late over
// a slow link, a claimant that can no longer take the grant), at no step do two boards own
// the ship, and it is never lost. Two boards that both own it settle on one.
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "network/BoardReplication.hpp"
#include "network/ReplicationBoards.hpp"
#include "support/UdpProxy.hpp"

namespace {

using namespace std::chrono_literals;
using ReplicationTest::Board;
using Velmoradin::BoardNetwork;
using Velmoradin::BoardReplication;

const AABB Everywhere(-1000, -1000, 1000, 1000);
constexpr std::uint64_t Uid = 4242;

std::string answer(std::string_view topic, std::uint32_t entity, std::uint32_t claimant) {
    return std::string(topic) + " " + std::to_string(entity) + ":" + std::to_string(Uid) + ":" + std::to_string(claimant);
}

// One board mirroring A's ship: its connection to A, A's connection from it, its mirror.
struct Peer {
    std::unique_ptr<Board> board = std::make_unique<Board>();
    std::uint32_t toA = 0;
    std::uint32_t fromPeer = 0;
    Game::Entity* mirror = nullptr;
    BoardNetwork::OwnershipTransferOffer offer;
    std::uint16_t port = 0;  // where it listens, when it does

    BoardReplication& layer() { return board->net.replication(); }
    bool claim() { return board->net.replication().acknowledgeEntityOwnershipOffer(board->sim, toA, offer.remoteEntityId, Uid, mirror->id); }
};

class Handover : public ::testing::Test {
public:
    Board a;
    std::uint16_t port = NetworkTest::listenAnywhere(a.net);
    Game::Entity& ship = a.spawnWithBody(Point(5, 5), Uid);
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<NetworkTest::RawClient*> raws;  // serviced at every step

    // Active entities with the uid that their board owns, over all boards.
    int owners() const {
        int count = 0;
        for (const Board* board : boards()) {
            for (const Game::Entity* entity : board->sim.activeEntities()) {
                count += entity->identity.uid == Uid && entity->owned ? 1 : 0;
            }
        }
        return count;
    }
    std::vector<const Board*> boards() const {
        std::vector<const Board*> all{&a};
        for (const auto& peer : peers) all.push_back(peer->board.get());
        return all;
    }
    // Steps every board until `done` holds; never two owners of the ship meanwhile.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            a.step();
            for (auto& peer : peers) peer->board->step();
            for (auto* raw : raws) raw->service();
            if (owners() > 1) {
                ADD_FAILURE() << owners() << " boards own uid " << Uid;
                return false;
            }
            if (done()) return true;
            usleep(1000);
        }
        return false;
    }
    // A new board connected to A (through `via` when given) that mirrors the ship, and
    // listens for A itself when `listening`.
    Peer& join(std::uint16_t via = 0, bool listening = false) {
        peers.push_back(std::make_unique<Peer>());
        Peer& peer = *peers.back();
        if (listening) peer.port = NetworkTest::listenAnywhere(peer.board->net);
        const std::size_t known = a.net.connections().size();
        peer.toA = peer.board->net.connect("127.0.0.1", via ? via : port, false);
        peer.board->net.setFocus(peer.toA, Everywhere);
        EXPECT_TRUE(until([&] {
            const auto list = a.net.connections();
            if (list.size() <= known || !list.back().hasFocus) return false;
            peer.fromPeer = list.back().id;
            peer.mirror = peer.board->mirror();
            return peer.mirror != nullptr;
        }));
        return peer;
    }
    // A new board connected to A through `proxy`, over a link so slow that neither end
    // may give the other up for 30 seconds.
    Peer& joinSlowly(TestSupport::UdpProxy& proxy, bool listening = false) {
        EXPECT_NE(proxy.port(), 0);
        Peer& peer = join(proxy.port(), listening);
        enet_peer_timeout(a.net.findById(peer.fromPeer)->peer, 64, 30'000, 40'000);
        enet_peer_timeout(peer.board->net.findById(peer.toA)->peer, 64, 30'000, 40'000);
        return peer;
    }
    // A board joined through `proxy` that claims the ship once everything toward it is held
    // `grantDelay`, and A's grant of that claim.
    Peer& claimOverSlowLink(TestSupport::UdpProxy& proxy, std::chrono::milliseconds grantDelay, bool listening = false) {
        Peer& peer = joinSlowly(proxy, listening);
        offer({&peer});
        proxy.delayToClient(grantDelay);
        EXPECT_TRUE(peer.claim());
        EXPECT_TRUE(until([&] { return !ship.owned; })) << "A grants the claim";
        return peer;
    }
    // Connects a raw ENet peer to A (serviced at every step from then on), which sends a
    // hello and a focus on everything as another program would.
    bool focusRaw(NetworkTest::RawClient& raw) {
        raws.push_back(&raw);
        const std::size_t known = a.net.debugStats().connectedIncomingConnections;
        if (!raw.connect(port) ||
            !until([&] { return raw.connected && a.net.debugStats().connectedIncomingConnections == known + 1; })) {
            return false;
        }
        raw.send(NetworkTest::frame(1, {0}));
        std::vector<std::uint8_t> focus(Velmoradin::NetworkWire::FocusPayloadSize);
        Velmoradin::NetworkWire::writeFocus(focus.data(), Everywhere);
        raw.send(NetworkTest::frame(2, focus));
        return true;
    }
    void offer(std::vector<Peer*> to) {
        ASSERT_TRUE(a.net.replication().offerEntityOwnership(ship.id, Uid));
        for (Peer* peer : to) {
            ASSERT_TRUE(until([&] {
                const auto offers = peer->board->net.replication().consumeOwnershipTransferOffers(0);
                if (offers.empty()) return false;
                peer->offer = offers.front();
                return true;
            }));
            EXPECT_EQ(peer->offer.remoteEntityId, ship.id);
        }
    }
    bool handedTo(const Peer& peer) const {
        return !ship.owned && ship.remoteBound && ship.remoteConnectionId == peer.fromPeer &&
               ship.remoteEntityId == peer.mirror->id && peer.mirror->owned && !peer.mirror->remoteBound;
    }
};

// Both claim the one offer before A hears from either: A grants one claim and refuses the
// other, whose board keeps its mirror.
TEST_F(Handover, OfTwoClaimantsOneIsGranted) {
    Peer& b = join();
    Peer& c = join();
    offer({&b, &c});
    ASSERT_TRUE(b.claim());
    ASSERT_TRUE(c.claim());
    EXPECT_FALSE(b.mirror->owned || c.mirror->owned) << "a claim alone makes no owner";
    EXPECT_EQ(b.layer().pendingOwnershipClaimCount(), 1u);
    ASSERT_TRUE(until([&] {
        return !ship.owned && b.layer().pendingOwnershipClaimCount() == 0 && c.layer().pendingOwnershipClaimCount() == 0;
    }));
    Peer& winner = b.mirror->owned ? b : c;
    Peer& loser = b.mirror->owned ? c : b;
    EXPECT_TRUE(handedTo(winner));
    EXPECT_FALSE(loser.mirror->owned);
    EXPECT_EQ(a.net.replication().drops().ownershipAcks, 1u) << "the second claim was refused";
    EXPECT_EQ(owners(), 1);
    // Each claimant's script hears the outcome, with the uid.
    const auto lastEvent = [](Peer& peer) {
        const auto events = peer.board->net.replication().consumeEntityLifecycleEvents(0);
        return events.empty() ? BoardNetwork::EntityLifecycleEvent{} : events.back();
    };
    const auto won = lastEvent(winner);
    EXPECT_EQ(won.kind, BoardNetwork::EntityLifecycleEventKind::OwnershipChanged);
    EXPECT_TRUE(won.owned);
    EXPECT_EQ(won.uid, Uid);
    const auto lost = lastEvent(loser);
    EXPECT_EQ(lost.kind, BoardNetwork::EntityLifecycleEventKind::OwnershipRefused);
    EXPECT_EQ(lost.localEntityId, loser.mirror->id);
    EXPECT_EQ(lost.uid, Uid);
    // A no longer serves the ship: the loser's mirror goes, and the winner keeps its own.
    ASSERT_TRUE(until([&] { return !loser.mirror->active; }));
    EXPECT_TRUE(handedTo(winner));
}

// A raw ENet peer that sends a hello and a focus is sent the ship, then claims it for a
// made-up entity 777, without naming a revision it was sent: A refuses it, still grants
// the real claimant, and the raw peer leaving changes nothing.
TEST_F(Handover, ARawPeerClaimingForAMadeUpEntityIsRefused) {
    Peer& b = join();
    NetworkTest::RawClient raw;
    ASSERT_TRUE(focusRaw(raw));
    ASSERT_TRUE(until([&] { return raw.kinds[6] >= 1; })) << "the raw peer was sent the ship's full state";
    offer({&b});
    const std::string offered = std::string(BoardReplication::HandoverOfferTopic) + " " + std::to_string(ship.id) + ":4242";
    ASSERT_TRUE(until([&] { return std::find(raw.messages.begin(), raw.messages.end(), offered) != raw.messages.end(); }));

    const std::string claim = std::to_string(ship.id) + ":4242:777";
    raw.send(NetworkTest::scriptFrame(std::string(BoardReplication::HandoverAckTopic), claim));
    raw.send(NetworkTest::scriptFrame(std::string(BoardReplication::HandoverAckTopic), claim + ":0"));
    const std::string refused = answer(BoardReplication::HandoverRefuseTopic, ship.id, 777);
    ASSERT_TRUE(until([&] { return std::find(raw.messages.begin(), raw.messages.end(), refused) != raw.messages.end(); }));
    EXPECT_TRUE(ship.owned && !ship.remoteBound) << "the made-up claims moved nothing";

    ASSERT_TRUE(b.claim());
    ASSERT_TRUE(until([&] { return handedTo(b); }));
    enet_peer_disconnect(raw.peer, 0);
    ASSERT_TRUE(until([&] { return a.net.debugStats().disconnectedConnections == 1; }));
    // Longer than the grace time after which an entity that no one runs is culled.
    const auto left = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return std::chrono::steady_clock::now() - left > 2 * BoardReplication::UnownedGraceMs * 1ms; }));
    EXPECT_TRUE(ship.active && b.mirror->active);
    EXPECT_TRUE(handedTo(b));
}

// A raw ENet peer that sends a hello and a focus reads the entity ids and uids of the full
// states it is sent, then forges owner checks and replies about each: the highest count
// there is, count and token 0, a reply claiming to hold A's copy or not. A answers a check
// about an entity it sends the peer, but gives nothing up to a peer whose copy it does not
// hold: all four entities stay A's, and B's mirrors of them outlive the raw peer.
TEST_F(Handover, ForgedOwnerChecksAndRepliesTakeNothingAway) {
    std::vector<Game::Entity*> owned{&ship};
    for (std::uint64_t uid : {4243u, 4244u, 4245u}) owned.push_back(&a.spawnWithBody(Point(5.0f + uid % 10, 5), uid));
    Peer& b = join();
    const auto mirrors = [&] {
        int count = 0;
        for (const Game::Entity* entity : b.board->sim.activeEntities()) count += entity->remoteBound && !entity->owned ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(until([&] { return mirrors() == 4; }));
    NetworkTest::RawClient raw;
    ASSERT_TRUE(focusRaw(raw));
    ASSERT_TRUE(until([&] { return raw.fullStates.size() == 4; })) << "the raw peer was sent all four";

    const std::string check(BoardReplication::OwnerCheckTopic);
    const std::string reply(BoardReplication::OwnerReplyTopic);
    const std::string most = std::to_string(std::numeric_limits<std::uint64_t>::max());
    for (const auto& [entity, uid] : raw.fullStates) {
        const std::string about = std::to_string(entity) + ":" + std::to_string(uid) + ":";
        for (const std::string& forged : {check + " " + about + most + ":5:777", check + " " + about + "0:0:777",
                                          reply + " " + about + most + ":5:777", reply + " " + about + most + ":5:777:0",
                                          reply + " " + about + "1:1:777:1", reply + " " + about + "1:1:777:0",
                                          reply + " " + about + "0:0:777:0"}) {
            const std::size_t space = forged.find(' ');
            raw.send(NetworkTest::scriptFrame(forged.substr(0, space), forged.substr(space + 1)));
        }
    }
    const auto replies = [&] {
        return std::count_if(raw.messages.begin(), raw.messages.end(),
                             [&](const std::string& m) { return m.rfind(reply + " 777:", 0) == 0; });
    };
    ASSERT_TRUE(until([&] { return replies() == 4; })) << "A answers each check with a count, once";
    EXPECT_EQ(a.net.replication().yieldedOwnerships(), 0u);
    enet_peer_disconnect(raw.peer, 0);
    ASSERT_TRUE(until([&] { return a.net.debugStats().disconnectedConnections == 1; }));
    // Longer than the grace time after which an entity that no one runs is culled.
    const auto left = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return std::chrono::steady_clock::now() - left > 2 * BoardReplication::UnownedGraceMs * 1ms; }));
    for (const Game::Entity* entity : owned) {
        EXPECT_TRUE(entity->active && entity->owned && !entity->remoteBound) << "uid " << entity->identity.uid;
    }
    EXPECT_EQ(mirrors(), 4) << "B's mirrors survive";
    EXPECT_EQ(a.net.replication().yieldedOwnerships(), 0u);
}

// Two connected boards that both own the ship (as when a cut during a hand-over healed)
// settle it by their hand-over counts and board tokens: one keeps it, the other yields,
// and nothing keeps asking for the full states of a replica that cannot be applied.
TEST_F(Handover, TwoOwnersOfOneUidSettleOnOne) {
    peers.push_back(std::make_unique<Peer>());
    Peer& b = *peers.back();
    Game::Entity& own = b.board->spawnWithBody(Point(9, 9), Uid);
    b.toA = b.board->net.connect("127.0.0.1", port, false);
    b.board->net.setFocus(b.toA, Everywhere);
    const auto step = [&] {
        a.step();
        b.board->step();
    };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (owners() > 1 && std::chrono::steady_clock::now() < deadline) {
        step();
        usleep(1000);
    }
    ASSERT_EQ(owners(), 1);
    const std::uint64_t yields = a.net.replication().yieldedOwnerships() + b.layer().yieldedOwnerships();
    EXPECT_EQ(yields, 1u);
    // A second on, one owner still, nothing contested, and no full state awaited for ever.
    const auto settled = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return std::chrono::steady_clock::now() - settled > 1s; }));
    EXPECT_EQ(owners(), 1);
    EXPECT_EQ(b.layer().contestedKeyCount(), 0u);
    EXPECT_EQ(b.board->net.debugStats().awaitingFullState, 0u);
    if (own.owned) {
        EXPECT_TRUE(ship.remoteBound && !ship.owned) << "A's copy is bound to B's entity";
    } else {
        EXPECT_TRUE(own.remoteBound) << "B's copy now mirrors A's ship";
        b2Body_SetTransform(ship.body, {30.0f, 5.0f}, b2Rot_identity);
        EXPECT_TRUE(until([&] { return std::abs(own.position.x - 30.0f) < 0.5f; })) << "and follows it";
    }
}

// A claim sent at once but held 5.5 s on the way arrives after A's offer closed: A refuses
// it, B stays a mirror that keeps following the ship, and nothing keeps asking for states.
TEST_F(Handover, AClaimArrivingLateIsRefused) {
    TestSupport::UdpProxy proxy(port);
    Peer& b = joinSlowly(proxy);
    offer({&b});
    proxy.delayToServer(5500ms);
    ASSERT_TRUE(b.claim());
    ASSERT_TRUE(until([&] { return b.layer().pendingOwnershipClaimCount() == 0; })) << "the refusal arrives";
    proxy.delayToServer(0ms);
    EXPECT_TRUE(ship.owned && !ship.remoteBound);
    EXPECT_TRUE(b.mirror->remoteBound && !b.mirror->owned);
    EXPECT_EQ(a.net.replication().drops().ownershipAcks, 1u);

    b2Body_SetTransform(ship.body, {40.0f, 5.0f}, b2Rot_identity);
    ASSERT_TRUE(until([&] { return std::abs(b.mirror->position.x - 40.0f) < 0.5f; })) << "the mirror follows";
    EXPECT_EQ(b.board->net.debugStats().awaitingFullState, 0u);
    EXPECT_EQ(a.net.debugStats().pendingFullRequests, 0u);
}

// The grant is held 10.5 s on the way to B, whose claim lapsed after 10 s: B's script
// hears the claim lapsed, B refuses the grant when it comes, and A takes the ship back.
TEST_F(Handover, AGrantArrivingAfterTheClaimLapsedIsRefusedAndGivesTheEntityBack) {
    TestSupport::UdpProxy proxy(port);
    Peer& b = claimOverSlowLink(proxy, 10'500ms);
    ASSERT_FALSE(HasFailure());
    b.layer().consumeEntityLifecycleEvents(0);
    ASSERT_TRUE(until([&] { return b.layer().pendingOwnershipClaimCount() == 0; })) << "B's claim lapses";
    ASSERT_TRUE(until([&] { return a.net.replication().returnedOwnerships() == 1; })) << "the refusal gives it back";
    proxy.delayToClient(0ms);
    EXPECT_TRUE(ship.owned && !ship.remoteBound);
    EXPECT_FALSE(b.mirror->owned);
    const auto events = b.layer().consumeEntityLifecycleEvents(0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, BoardNetwork::EntityLifecycleEventKind::OwnershipRefused);
    EXPECT_EQ(b.layer().drops().ownershipAnswers, 1u) << "B refused the grant";
    EXPECT_EQ(owners(), 1);
}

// Everything toward B is held 21 s from the claim on, and everything toward A from the
// grant on: B's claim lapses, and A takes the ship back once the grant window closes, 20 s
// after the grant, before B even has the grant to refuse (its refusal would come 21 s
// later still).
TEST_F(Handover, AGrantUnansweredWithinItsWindowIsTakenBack) {
    TestSupport::UdpProxy proxy(port);
    Peer& b = claimOverSlowLink(proxy, 21'000ms);
    ASSERT_FALSE(HasFailure());
    proxy.delayToServer(21'000ms);
    ASSERT_TRUE(until([&] { return b.layer().pendingOwnershipClaimCount() == 0; })) << "B's claim lapses";
    ASSERT_TRUE(until([&] { return a.net.replication().returnedOwnerships() == 1; })) << "the window closes";
    EXPECT_EQ(b.layer().drops().ownershipAnswers, 0u) << "B has not refused the grant yet";
    EXPECT_TRUE(ship.owned && !ship.remoteBound);
    EXPECT_FALSE(b.mirror->owned);
    EXPECT_EQ(a.net.replication().returnableOwnershipGrantCount(), 0u);
}

// After A grants the ship to B, a third board C that no longer runs the uid sends A its
// last state of it (a former owner's, late) and then despawns it: A's copy is taken over
// and let go. B's claim lapses before the grant arrives, B refuses it, and A takes the
// ship back all the same.
TEST_F(Handover, AGrantIsTakenBackAfterAnotherPeersLateReplicaTookTheCopyOver) {
    TestSupport::UdpProxy proxy(port);
    Peer& b = claimOverSlowLink(proxy, 10'500ms);
    ASSERT_FALSE(HasFailure());
    peers.push_back(std::make_unique<Peer>());  // stepped with the others
    Board& c = *peers.back()->board;
    Game::Entity& former = c.spawnWithBody(Point(5, 5), Uid);
    const std::uint32_t toC = a.net.connect("127.0.0.1", NetworkTest::listenAnywhere(c.net), false);
    ASSERT_NE(toC, 0u);
    a.net.setFocus(toC, Everywhere);
    ASSERT_TRUE(until([&] { return ship.remoteConnectionId == toC; })) << "C's replica takes A's copy over";
    former.owned = false;
    ASSERT_TRUE(until([&] { return !ship.remoteBound || !ship.active; })) << "and C's despawn lets it go";
    ASSERT_TRUE(until([&] { return a.net.replication().returnedOwnerships() == 1; })) << "B's refusal gives it back";
    proxy.delayToClient(0ms);
    EXPECT_TRUE(ship.active && ship.owned && !ship.remoteBound);
    EXPECT_FALSE(b.mirror->owned);
    EXPECT_EQ(b.layer().drops().ownershipAnswers, 1u) << "B refused the grant";
    EXPECT_EQ(owners(), 1);
}

// B takes the grant and its confirmation is held on the way for longer than the grant
// window, while A, connected to B as well, is sent B's ship, which holds A's copy: A does
// not take the ship back when the window closes, as B runs it.
TEST_F(Handover, AGrantWhoseCopyTheNewOwnersReplicaHoldsIsNotTakenBack) {
    TestSupport::UdpProxy proxy(port);
    Peer& b = claimOverSlowLink(proxy, 1'000ms, true);
    ASSERT_FALSE(HasFailure());
    proxy.delayToServer(21'000ms);  // B's confirmation
    ASSERT_TRUE(until([&] { return b.mirror->owned; })) << "B takes the grant";
    const std::uint32_t toB = a.net.connect("127.0.0.1", b.port, false);
    ASSERT_NE(toB, 0u);
    a.net.setFocus(toB, Everywhere);
    ASSERT_TRUE(until([&] { return ship.remoteConnectionId == toB; })) << "B's replica holds A's copy";
    ASSERT_TRUE(until([&] { return a.net.replication().returnableOwnershipGrantCount() == 0; }))
        << "the grant window closes";
    EXPECT_EQ(a.net.replication().returnedOwnerships(), 0u);
    EXPECT_TRUE(b.mirror->owned && !ship.owned);
    EXPECT_EQ(owners(), 1);
}

// B's board receives A's grant (ENet acknowledges it) and leaves before it takes or
// refuses it: A takes the ship back once B's connection ends, rather than leave it with no
// owner. The same holds for a refusal lost with the connection.
TEST_F(Handover, AGrantUnansweredWhenTheClaimantLeavesIsTakenBack) {
    Peer& b = join();
    offer({&b});
    ASSERT_TRUE(b.claim());
    ENetPeer* toB = a.net.findById(b.fromPeer)->peer;
    // From here B only receives and acknowledges; it never takes a step again.
    const auto receiveOnly = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && !done()) {
            a.step();
            b.board->net.poll(0);
            b.board->net.flush();
            usleep(1000);
        }
        return done();
    };
    ASSERT_TRUE(receiveOnly([&] {
        return !ship.owned && enet_list_empty(&toB->sentReliableCommands) &&
               enet_list_empty(&toB->outgoingCommands);
    })) << "A's grant went out and B acknowledged it";
    EXPECT_EQ(a.net.replication().returnableOwnershipGrantCount(), 1u);
    ASSERT_TRUE(b.board->net.disconnect(b.toA, 0));
    ASSERT_TRUE(receiveOnly([&] { return a.net.replication().returnableOwnershipGrantCount() == 0; }));
    EXPECT_EQ(a.net.replication().returnedOwnerships(), 1u);
    EXPECT_TRUE(ship.active && ship.owned && !ship.remoteBound);
    EXPECT_FALSE(b.mirror->owned);
}

// The grant is held 6 s on the way to B, whose replica is gone by then: B refuses it, and
// A takes the ship back when the refusal comes, however long after the grant.
TEST_F(Handover, ARefusalGivesTheEntityBackHoweverLateItComes) {
    TestSupport::UdpProxy proxy(port);
    Peer& b = claimOverSlowLink(proxy, 6'000ms);
    ASSERT_FALSE(HasFailure());
    b.board->sim.destroyEntity(b.mirror->id);
    // B only receives (and acknowledges) for a while before it answers the grant, so that
    // A knows the grant arrived well before the refusal does.
    const auto granted = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - granted < 7s) {
        a.step();
        b.board->net.poll(0);
        b.board->net.flush();
        usleep(1000);
    }
    ASSERT_TRUE(until([&] { return a.net.replication().returnedOwnerships() == 1; })) << "the refusal gives it back";
    proxy.delayToClient(0ms);
    EXPECT_TRUE(ship.owned && !ship.remoteBound && !a.net.replication().isRemoteBoundEntity(ship.id));
    EXPECT_EQ(b.layer().drops().ownershipAnswers, 1u) << "B refused the grant";
    EXPECT_EQ(owners(), 1);
}

// Refusals that do not name the count of A's current grant are stale (or forged) and give
// nothing back: a refusal without a count answers a claim, not a grant.
TEST_F(Handover, ARefusalOfAnotherGrantGivesNothingBack) {
    Peer& b = join();
    offer({&b});
    ASSERT_TRUE(b.claim());
    ASSERT_TRUE(until([&] { return handedTo(b); }));
    BoardNetwork::ConnectionState& fromB = *a.net.findById(b.fromPeer);
    const std::string grant = std::to_string(ship.id) + ":4242:" + std::to_string(b.mirror->id);
    for (const std::string& stale : {grant, grant + ":0", grant + ":2", grant + ":18446744073709551615"}) {
        a.net.replication().handleOwnershipMessage(fromB, BoardReplication::HandoverRefuseTopic, stale);
    }
    const auto settled = std::chrono::steady_clock::now();
    ASSERT_TRUE(until([&] { return std::chrono::steady_clock::now() - settled > 300ms; }));
    EXPECT_EQ(a.net.replication().returnedOwnerships(), 0u);
    EXPECT_TRUE(handedTo(b));
    EXPECT_EQ(owners(), 1);
}

// B's replica is gone by the time the grant arrives: B refuses the grant, and A takes the
// ship back from its own state and serves it again.
TEST_F(Handover, AGrantTheClaimantCannotTakeGivesTheEntityBack) {
    Peer& b = join();
    ship.defineDataField("hp", Game::DataType::Int32);
    ship.setDataValueFromString("hp", 2, "12");
    offer({&b});
    ASSERT_TRUE(b.claim());
    const std::uint32_t claimed = b.mirror->id;
    b.board->sim.destroyEntity(claimed);
    ASSERT_TRUE(until([&] { return a.net.replication().returnedOwnerships() == 1; }));
    EXPECT_TRUE(ship.owned && !ship.remoteBound && !a.net.replication().isRemoteBoundEntity(ship.id));
    EXPECT_EQ(b.layer().drops().ownershipAnswers, 1u) << "B refused the grant";
    std::string hp;
    EXPECT_TRUE(ship.getDataValueAsString("hp", 2, hp));
    EXPECT_EQ(hp, "12");
    ASSERT_TRUE(until([&] {
        b.mirror = b.board->mirror();
        return b.mirror != nullptr;
    })) << "B mirrors the ship again";
    EXPECT_EQ(owners(), 1);
}

// Grants and refusals that answer nothing this board sent change nothing; a grant is
// answered with a refusal so that whoever sent it keeps its entity.
TEST_F(Handover, StrayGrantsAndRefusalsChangeNothing) {
    Peer& b = join();
    BoardNetwork::ConnectionState& toA = *b.board->net.findById(b.toA);
    const auto inject = [&](std::string_view topic, const std::string& tail) {
        b.layer().handleOwnershipMessage(toA, topic,
                                         std::to_string(ship.id) + ":4242:" + std::to_string(b.mirror->id) + tail);
    };
    inject(BoardReplication::HandoverGrantTopic, ":1");  // a grant carries the hand-over count
    inject(BoardReplication::HandoverRefuseTopic, "");
    ASSERT_TRUE(until([&] { return b.layer().drops().ownershipAnswers == 2; }));
    EXPECT_TRUE(b.mirror->remoteBound && !b.mirror->owned);
    EXPECT_TRUE(ship.owned);
    EXPECT_EQ(b.board->net.debugStats().pendingScriptMessages, 0u) << "hand-over topics never reach scripts";
}

}  // namespace
