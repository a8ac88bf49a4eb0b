// Ownership hand-over between two boards of one process over real ENet on loopback, the
// checks both sides make before ownership moves, and the parsing and bounds of the
// hand-over messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/BoardReplication.hpp"
#include "network/FuzzSupport.hpp"
#include "network/ReplicationBoards.hpp"
#include "network/UidSlotTable.hpp"

namespace {

using namespace ReplicationTest;
using Velmoradin::BoardNetwork;
using Velmoradin::BoardReplication;
using Kind = BoardNetwork::EntityLifecycleEventKind;

// The fixture hands this to open(). It reaches 1000 units each way from the origin, so the ship
// spawned at (5, 5) lies well inside it.
const AABB Everywhere(-1000, -1000, 1000, 1000);
// A std::string rather than the bare constant, so that a test can append to it, as OfferTopic +
// "x" does.
const std::string OfferTopic(BoardReplication::HandoverOfferTopic);
const std::string AckTopic(BoardReplication::HandoverAckTopic);

// A forged claim: it names revision 1, where a board's revisions practically never start.
std::string ackPayload(std::uint32_t entity, std::uint64_t uid, std::uint32_t claimant) {
    // Four decimal parts with colons between them: ackPayload(7, 42, 3) gives "7:42:3:1". The
    // order is the offered entity, its uid, the claimant's own entity, then the revision.
    return std::to_string(entity) + ":" + std::to_string(uid) + ":" + std::to_string(claimant) + ":1";
}

// Each text is parsed into a 32-bit and a 64-bit number, because the type of the output argument
// sets the limit the parser has to keep.
TEST(OwnershipHandover, NumbersOfAPayloadAreDecimalAndFit) {
    struct Case {
        std::string text;
        bool fits32;
        bool fits64;
    };
    // The large numbers sit on both sides of a limit: 4294967295 is the last that fits 32 bits and
    // 18446744073709551615 the last that fits 64. The padded 42 has 26 digits, more than any
    // 64-bit number needs, so it is the value and not the length that decides.
    const std::vector<Case> cases = {
        {"0", true, true},
        {"4294967295", true, true},
        {"4294967296", false, true},
        {"18446744073709551615", false, true},
        {"18446744073709551616", false, false},
        {"00000000000000000000000042", true, true},
        {"", false, false},
        {"+1", false, false},
        {"-1", false, false},
        {" 1", false, false},
        {"1 ", false, false},
        {"1:2", false, false},
        {"0x10", false, false},
    };
    for (const Case& c : cases) {
        // Both start at 99, a value that none of the texts spells, so a parser that writes before
        // it has finished checking shows up below.
        std::uint32_t small = 99;
        std::uint64_t large = 99;
        EXPECT_EQ(Velmoradin::parseUnsignedPart(c.text, 0, c.text.size(), small), c.fits32) << "'" << c.text << "'";
        EXPECT_EQ(Velmoradin::parseUnsignedPart(c.text, 0, c.text.size(), large), c.fits64) << "'" << c.text << "'";
        if (!c.fits32) EXPECT_EQ(small, 99u) << "a failed parse leaves the value";
    }
    std::uint64_t value = 0;
    // The range is half open: positions 3 up to but not including 6 of "12:345" hold "345", so a
    // part is read in place without copying it out of the payload.
    EXPECT_TRUE(Velmoradin::parseUnsignedPart("12:345", 3, 6, value));
    EXPECT_EQ(value, 345u);
    // The end, 5, lies beyond the two characters. The call has to fail, not shorten the range to
    // the "2" that is there.
    EXPECT_FALSE(Velmoradin::parseUnsignedPart("12", 1, 5, value)) << "a range past the end";
}

// Only the two exact topics are the hand-over's; malformed or unauthenticated ones are
// consumed and queue nothing.
TEST(OwnershipHandover, OfferMessagesAreParsedStrictly) {
    Board board;
    board.step();
    NetworkTest::DetachedPeer peer;
    // Connecting the peer by a direct call lets the test hand messages to the layer itself, with
    // no second board and no waiting for delivery.
    board.net.handleConnect(&peer.peer, true);
    // Holding this reference is fine here because no other peer connects during the test; a
    // further connection could move the record.
    BoardNetwork::ConnectionState& connection = board.net.connectionList().back();
    BoardReplication& layer = board.net.replication();

    // Eleven payloads, which between them have an empty part, a sign, a blank, a third part, a
    // number too large for its type or no colon at all. The drop count below has to match their
    // number.
    for (const std::string payload : {":42", "7:", "+7:42", "7:-42", " 7:42", "7:4 2", "7:42:1", "4294967296:42", "7",
                                      "7:18446744073709551616", ""}) {
        // True means the topic was the hand-over's and the message was consumed. It says nothing
        // about the payload being accepted; only the offer queue and the drop counter tell that.
        EXPECT_TRUE(layer.handleOwnershipMessage(connection, OfferTopic, payload)) << payload;
    }
    // A limit of 0 takes everything queued, so an empty result means that none of the payloads got
    // through.
    EXPECT_TRUE(board.net.replication().consumeOwnershipTransferOffers(0).empty());
    EXPECT_EQ(layer.drops().ownershipMessages, 11u);

    // False hands the message back as not the hand-over's. Matching the topic by prefix would
    // swallow this one.
    EXPECT_FALSE(layer.handleOwnershipMessage(connection, OfferTopic + "x", "7:42")) << "a longer topic is a script's";
    EXPECT_FALSE(layer.handleOwnershipMessage(connection, "__velmoradin:handover", "7:42"));
    ASSERT_TRUE(layer.handleOwnershipMessage(connection, OfferTopic, "7:42"));
    const auto offers = board.net.replication().consumeOwnershipTransferOffers(0);
    ASSERT_EQ(offers.size(), 1u);
    // The connection id comes from the connection the message arrived on; the payload "7:42"
    // supplies only the entity and the uid.
    EXPECT_EQ(offers[0].connectionId, connection.id);
    EXPECT_EQ(offers[0].remoteEntityId, 7u);
    EXPECT_EQ(offers[0].uid, 42u);

    // A connection still pending authentication.
    board.net.configureAuth({true, 5000, false});
    // The same payload was queued a moment ago. Now that authentication is required and this
    // connection has not passed it, the message is still consumed but leaves no offer.
    EXPECT_TRUE(layer.handleOwnershipMessage(connection, OfferTopic, "7:42"));
    EXPECT_TRUE(layer.handleOwnershipMessage(connection, AckTopic, "7:42:3"));
    EXPECT_TRUE(board.net.replication().consumeOwnershipTransferOffers(0).empty());
    // The refused messages must not fall through to the script's own message queue either.
    EXPECT_EQ(board.net.debugStats().pendingScriptMessages, 0u);
    // The peer was declared after the board and so is destroyed before it. Disconnecting here
    // tells the board while the peer still exists.
    board.net.handleDisconnect(&peer.peer);
}

// Mutated hand-over payloads are always consumed; an offer is queued only when its payload
// was two decimal numbers that fit, and with those numbers.
TEST(OwnershipHandover, MutatedPayloadsQueueOnlyWellFormedOffers) {
    // Seed and round count can be set from the environment. The assertions print the seed, so a
    // failing run can be repeated with the same mutations.
    const std::uint64_t seed = NetworkTest::fromEnvironment("VELMORADIN_FUZZ_SEED", 17);
    const std::uint64_t rounds = NetworkTest::fromEnvironment("VELMORADIN_FUZZ_ROUNDS", 20'000);
    Board board;
    board.step();
    NetworkTest::DetachedPeer peer;
    board.net.handleConnect(&peer.peer, true);
    BoardNetwork::ConnectionState& connection = board.net.connectionList().back();
    BoardReplication& layer = board.net.replication();
    NetworkTest::Mutator mutator(seed, {});
    // A check of its own for "only digits, at least one", so that the parser under test is not
    // used to judge itself.
    const auto decimal = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    std::uint64_t accepted = 0;
    for (std::uint64_t round = 0; round < rounds; ++round) {
        if (round % 1000 == 0) board.step();  // the acknowledgements queued meanwhile are let go
        // Even rounds send an offer and odd rounds an acknowledgement, so both parsers see half of
        // the mutations.
        const bool offer = round % 2 == 0;
        // Both numbers of the offer start at the largest value their type holds. Turning the final
        // 5 of either into a 6 already makes it too large, so small mutations reach the overflow
        // checks.
        const std::string seedText = offer ? "4294967295:18446744073709551615" : "12:345:6";
        std::vector<std::uint8_t> bytes(seedText.begin(), seedText.end());
        mutator.mutate(bytes);
        const std::string payload(bytes.begin(), bytes.end());
        ASSERT_TRUE(layer.handleOwnershipMessage(connection, offer ? OfferTopic : AckTopic, payload)) << "seed " << seed;
        // Emptying the queue every round ties whatever is found to the message just sent, and
        // keeps the per-connection share from filling up.
        const auto queued = board.net.replication().consumeOwnershipTransferOffers(0);
        if (queued.empty()) continue;
        // An acknowledgement must never appear as an offer, and one message must not queue two.
        ASSERT_TRUE(offer && queued.size() == 1) << "seed " << seed << " round " << round;
        // Splitting at the first colon is enough: a second one would end up in the uid part and
        // fail the digit check.
        const std::size_t colon = payload.find(':');
        ASSERT_NE(colon, std::string::npos);
        const std::string id = payload.substr(0, colon);
        const std::string uid = payload.substr(colon + 1);
        ASSERT_TRUE(decimal(id) && decimal(uid)) << "'" << payload << "'";
        // Compared at 64 bits, so an id cut down to 32 bits is caught: "4294967296" queued as
        // entity 0 would differ here. For a number beyond 64 bits std::stoull throws, which fails
        // the test as well.
        EXPECT_EQ(std::stoull(id), queued[0].remoteEntityId) << "'" << payload << "'";
        EXPECT_EQ(std::stoull(uid), queued[0].uid) << "'" << payload << "'";
        ++accepted;
    }
    // Without this the test would also pass if every offer were refused, since the checks above
    // run only for queued ones.
    EXPECT_GT(accepted, 0u) << "some mutations keep an offer well formed";
    board.net.handleDisconnect(&peer.peer);
}

TEST(OwnershipHandover, WhatPeersSendIsBounded) {
    Board board;
    NetworkTest::DetachedPeer peer;
    board.net.handleConnect(&peer.peer, true);
    // Looked up each time: connecting another peer may move the records.
    const std::uint32_t first = board.net.connectionList().back().id;
    // The id stays valid when records move, so each use fetches a fresh reference through it. The
    // result is dereferenced unchecked, so this may be called only while the first peer is
    // connected.
    const auto connection = [&]() -> BoardNetwork::ConnectionState& { return *board.net.findById(first); };
    BoardReplication& layer = board.net.replication();

    // Acknowledgements are kept only by a board that runs replication steps.
    EXPECT_TRUE(layer.handleOwnershipMessage(connection(), AckTopic, "1:2:3"));
    EXPECT_EQ(layer.drops().ownershipMessages, 1u);

    // One connection fills its share of the offer queue; another still has room.
    constexpr std::uint32_t Share = BoardReplication::MaxOwnershipOffersPerConnection;
    // Ids run from 0 to Share + 99. The first Share offers are kept and the last 100 dropped,
    // which lets the ids tell later which end of the queue gave way.
    for (std::uint32_t i = 0; i < Share + 100; ++i) {
        layer.handleOwnershipMessage(connection(), OfferTopic, std::to_string(i) + ":5");
    }
    // The 100 offers over the share plus the one acknowledgement dropped before them.
    EXPECT_EQ(layer.drops().ownershipMessages, 101u);
    NetworkTest::DetachedPeer otherPeer;
    board.net.handleConnect(&otherPeer.peer, true);
    const std::uint32_t other = board.net.connectionList().back().id;
    EXPECT_TRUE(layer.handleOwnershipMessage(*board.net.findById(other), OfferTopic, "1:5"));
    EXPECT_EQ(layer.drops().ownershipMessages, 101u) << "the other connection's offer is queued";
    auto offers = board.net.replication().consumeOwnershipTransferOffers(0);
    // The full share of the first connection and the single offer of the second.
    ASSERT_EQ(offers.size(), Share + 1);
    EXPECT_EQ(offers[Share - 1].remoteEntityId, Share - 1) << "the newest of the full share are dropped";
    EXPECT_EQ(offers.back().connectionId, other);
    board.net.handleDisconnect(&otherPeer.peer);
    // The last element is the offer of the connection just closed. Without it, what goes back
    // below belongs to the first connection alone.
    offers.pop_back();

    // Offers the script could not be given go back in front, in their order.
    board.net.replication().restoreOwnershipTransferOffers(offers);
    // This takes offers 0, 1 and 2. Cutting the list to two plays a script that received only
    // number 2, so 0 and 1 go back in front of 3 and the next three are 0, 1 and 3.
    offers = board.net.replication().consumeOwnershipTransferOffers(3);
    offers.resize(2);
    board.net.replication().restoreOwnershipTransferOffers(offers);
    const auto again = board.net.replication().consumeOwnershipTransferOffers(3);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0].remoteEntityId, 0u);
    EXPECT_EQ(again[1].remoteEntityId, 1u);
    EXPECT_EQ(again[2].remoteEntityId, 3u);

    // From this step on the board keeps acknowledgements, so the loop below meets the limit on
    // pending ones and not the refusal seen at the start.
    board.step();
    for (std::uint32_t i = 0; i < BoardReplication::MaxPendingOwnershipAcks + 10; ++i) {
        layer.handleOwnershipMessage(connection(), AckTopic, ackPayload(i, 5, 1));
    }
    // Ten acknowledgements over the limit, on top of the 101 messages dropped before.
    EXPECT_EQ(layer.drops().ownershipMessages, 111u);

    // The offers of a connection that closed go at the next step: they can no longer be claimed.
    board.net.handleDisconnect(&peer.peer);
    // The disconnect alone is not relied on to remove the offers; the step after it does the
    // clearing.
    board.step();
    EXPECT_TRUE(board.net.replication().consumeOwnershipTransferOffers(0).empty());
}

// Events the script could not be handed go back in front of those queued since.
TEST(OwnershipHandover, LifecycleEventsPutBackKeepTheirPlace) {
    Board board;
    BoardReplication& layer = board.net.replication();
    std::vector<std::uint32_t> ids;
    // The uids 10 to 13 are all different, so none of the four can be taken for a duplicate of
    // another.
    for (int i = 0; i < 4; ++i) ids.push_back(board.spawnWithBody(Point(static_cast<float>(i), 0), 10 + i).id);
    for (int i = 0; i < 3; ++i) layer.emitEntityCreatedEvent(*board.sim.getEntity(ids[i]));
    // Two of the three events are taken and the third stays queued. With the fourth added below,
    // putting the pair back must give 0, 1, 2, 3; appending it would give 2, 3, 0, 1.
    auto taken = board.net.replication().consumeEntityLifecycleEvents(2);
    layer.emitEntityCreatedEvent(*board.sim.getEntity(ids[3]));
    board.net.replication().restoreEntityLifecycleEvents(std::move(taken));
    const auto events = board.net.replication().consumeEntityLifecycleEvents(0);
    // Exactly four events also shows that spawning did not announce the entities by itself; only
    // the explicit calls did.
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(events[i].localEntityId, ids[i]) << i;
}

// A owns a ship with uid 4242 that B mirrors.
class HandoverBoards : public ::testing::Test, public Boards {
public:
    // The ship lives on A and the mirror on B. They are pointers because the entities exist only
    // once SetUp has run.
    Game::Entity* ship = nullptr;
    Game::Entity* mirror = nullptr;

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can
        // dereference both pointers without checking them.
        ASSERT_TRUE(open(Everywhere));
        ship = &a->spawnWithBody(Point(5, 5), 4242);
        ASSERT_TRUE(until([&] { return b->mirror() != nullptr; }));
        mirror = b->mirror();
        // Throws away the events queued while the mirror was set up, so that each test sees only
        // those it causes itself.
        b->net.replication().consumeEntityLifecycleEvents(0);
    }
    void step() {
        // The condition holds at once, so the wait ends as early as it can. The tests count on the
        // boards having been stepped by then: an acknowledgement handed to A is judged and counted
        // after this call.
        until([] { return true; });
    }
    BoardReplication& layerA() { return a->net.replication(); }
    // An acknowledgement as the wire would bring it to A, on one of A's connections.
    void ackToA(std::uint32_t connection, std::uint32_t entity, std::uint64_t uid, std::uint32_t claimant) {
        // The connection id must be one that A knows at this moment, since the lookup result is
        // dereferenced directly. ackToA only delivers the message; a step has to follow before its
        // effect can be checked.
        layerA().handleOwnershipMessage(*a->net.findById(connection), AckTopic, ackPayload(entity, uid, claimant));
    }
};

TEST_F(HandoverBoards, AnAcknowledgedOfferMovesOwnership) {
    HandoverBoards& boards = *this;
    Game::Entity& ship = *boards.ship;
    Game::Entity& mirror = *boards.mirror;
    ASSERT_TRUE(boards.a->net.replication().offerEntityOwnership(ship.id, 4242));
    EXPECT_EQ(boards.layerA().openOwnershipOfferCount(), 1u);
    std::vector<BoardNetwork::OwnershipTransferOffer> offers;
    // Consuming removes the offers from B's queue, so the condition stores them outside the lambda
    // for the checks that follow.
    ASSERT_TRUE(boards.until([&] {
        offers = boards.b->net.replication().consumeOwnershipTransferOffers(0);
        return !offers.empty();
    }));
    // The two sides name the link differently: toA is B's id for its connection to A, fromB is A's
    // id for the connection from B.
    EXPECT_EQ(offers[0].connectionId, boards.toA);
    EXPECT_EQ(offers[0].remoteEntityId, ship.id);
    EXPECT_EQ(offers[0].uid, 4242u);
    EXPECT_TRUE(ship.owned) << "an offer changes nothing yet";

    // The claim alone moves nothing: B owns its replica once A's grant arrives.
    ASSERT_TRUE(boards.b->net.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, boards.toA, ship.id, 4242, mirror.id));
    EXPECT_FALSE(mirror.owned);
    EXPECT_TRUE(mirror.remoteBound);
    EXPECT_TRUE(boards.b->net.replication().consumeEntityLifecycleEvents(0).empty());
    // Waits for the whole exchange: the claim has to reach A, and A's grant has to come back.
    ASSERT_TRUE(boards.until([&] { return mirror.owned; }));
    EXPECT_FALSE(mirror.remoteBound);
    EXPECT_FALSE(boards.b->net.replication().isRemoteBoundEntity(mirror.id));
    EXPECT_TRUE(boards.b->net.shouldRunServerCodeForEntity(mirror));
    const auto events = boards.b->net.replication().consumeEntityLifecycleEvents(0);
    // One event, and a change of ownership instead of a deletion and a creation: B goes on with
    // the same entity under the same local id.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Kind::OwnershipChanged);
    EXPECT_EQ(events[0].localEntityId, mirror.id);
    EXPECT_TRUE(events[0].owned);

    // The roles have swapped: A's ship is now bound to B's entity over the same link. No waiting
    // is needed, as A changed its side before the grant that B has already received.
    EXPECT_TRUE(ship.remoteBound) << "A let go before its grant left";
    EXPECT_FALSE(ship.owned);
    EXPECT_EQ(ship.remoteConnectionId, boards.fromB);
    EXPECT_EQ(ship.remoteEntityId, mirror.id);
    EXPECT_TRUE(boards.a->net.replication().isRemoteBoundEntity(ship.id));
    EXPECT_EQ(boards.layerA().openOwnershipOfferCount(), 0u);
    EXPECT_TRUE(boards.a->net.replication().consumeEntityLifecycleEvents(0).empty()) << "A made the ship itself: never announced";

    // The same acknowledgement again finds the ship no longer owned; B settles with one
    // owner of the uid and its copy intact.
    boards.ackToA(boards.fromB, ship.id, 4242, mirror.id);
    for (int i = 0; i < 20; ++i) boards.step();
    EXPECT_EQ(boards.layerA().drops().ownershipAcks, 1u);
    EXPECT_TRUE(mirror.active && mirror.owned);
    EXPECT_TRUE(ship.active && !ship.owned);
    // B holds a single entity with uid 4242, so its duplicate clean-up must have had nothing to
    // remove.
    EXPECT_EQ(boards.b->net.debugStats().uidCollisionReapsLastTick, 0u);
}

// Neither side lets ownership move on an acknowledgement it cannot tie to an offer.
TEST_F(HandoverBoards, AcknowledgementsWithoutTheirOfferChangeNothing) {
    HandoverBoards& boards = *this;
    Game::Entity& ship = *boards.ship;
    Game::Entity& mirror = *boards.mirror;
    BoardNetwork& b = boards.b->net;

    // B: no offer received yet.
    EXPECT_FALSE(b.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, boards.toA, ship.id, 4242, mirror.id));
    // A: never offered.
    boards.ackToA(boards.fromB, ship.id, 4242, mirror.id);
    boards.step();
    EXPECT_EQ(boards.layerA().drops().ownershipAcks, 1u);
    EXPECT_TRUE(ship.owned && !ship.remoteBound);

    // A second connection from B, opened after the offer went out on the first.
    ASSERT_TRUE(boards.a->net.replication().offerEntityOwnership(ship.id, 4242));
    const std::uint32_t second = b.connect("127.0.0.1", boards.port, false);
    std::uint32_t secondOnA = 0;
    bool offered = false;
    // Waits for three things: A sees a second connection, the offer has reached B, and B's end of
    // the new connection is up. The offered flag keeps its value once set, because consuming
    // empties the queue and later passes would find nothing.
    ASSERT_TRUE(boards.until([&] {
        for (const auto& connection : boards.a->net.connections()) {
            if (connection.connected && connection.id != boards.fromB) secondOnA = connection.id;
        }
        offered = offered || !b.replication().consumeOwnershipTransferOffers(0).empty();
        return secondOnA != 0 && offered && b.findById(second)->connected;
    }));
    // The payload would fit the open offer, but it arrives on a connection the offer was not sent
    // on.
    boards.ackToA(secondOnA, ship.id, 4242, mirror.id);
    boards.step();
    EXPECT_EQ(boards.layerA().drops().ownershipAcks, 2u) << "the offer went out on the other connection";
    EXPECT_TRUE(ship.owned && !ship.remoteBound);

    // B: the mirror is bound to the first connection and to the ship, not to these.
    EXPECT_FALSE(b.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, second, ship.id, 4242, mirror.id));
    EXPECT_FALSE(b.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, boards.toA, ship.id + 1, 4242, mirror.id));
    EXPECT_FALSE(b.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, boards.toA, ship.id, 4243, mirror.id));
    // A: the uid differs from the one offered.
    boards.ackToA(boards.fromB, ship.id, 4243, mirror.id);
    boards.step();
    EXPECT_EQ(boards.layerA().drops().ownershipAcks, 3u);
    EXPECT_TRUE(mirror.remoteBound && !mirror.owned) << "every refused claim left the mirror as it was";

    // A client-only board claims nothing.
    b.clientOnly = true;
    EXPECT_FALSE(b.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, boards.toA, ship.id, 4242, mirror.id));
    b.clientOnly = false;
    // This succeeds although B's offer queue was emptied long ago and A has refused several
    // acknowledgements: neither uses up the offer.
    EXPECT_TRUE(b.replication().acknowledgeEntityOwnershipOffer(boards.b->sim, boards.toA, ship.id, 4242, mirror.id));
    ASSERT_TRUE(boards.until([&] { return ship.remoteBound; }));
    EXPECT_EQ(boards.layerA().drops().ownershipAcks, 3u);
}

TEST_F(HandoverBoards, AnAcknowledgementForAnEntityNoLongerOwnedIsIgnored) {
    HandoverBoards& boards = *this;
    Game::Entity& ship = *boards.ship;
    ASSERT_TRUE(boards.a->net.replication().offerEntityOwnership(ship.id, 4242));
    // Ownership is lost after the offer went out, so the offer is still open when the
    // acknowledgement arrives. A has to look at the entity's present state and not only at its
    // record of the offer.
    ship.owned = false;
    boards.a->net.replication().setEntityAuthority(ship.id, true);  // so it is not culled meanwhile
    boards.ackToA(boards.fromB, ship.id, 4242, boards.mirror->id);
    boards.step();
    EXPECT_EQ(boards.layerA().drops().ownershipAcks, 1u);
    EXPECT_FALSE(ship.remoteBound);
}

TEST_F(HandoverBoards, OffersNeedAUidAndAnAuthenticatedPeer) {
    HandoverBoards& boards = *this;
    Board alone;
    EXPECT_FALSE(alone.net.replication().offerEntityOwnership(1, 42)) << "no connections";
    // Uid 0 stands for no uid, so there would be nothing by which the two sides could agree on the
    // entity.
    EXPECT_FALSE(boards.a->net.replication().offerEntityOwnership(boards.ship->id, 0));
    // The connection was there before authentication was required; it counts as pending from here
    // on.
    boards.a->net.configureAuth({true, 60000, false});
    EXPECT_FALSE(boards.a->net.replication().offerEntityOwnership(boards.ship->id, 4242)) << "the only peer is pending";
    // Refused offers must leave no record behind that a later acknowledgement could match.
    EXPECT_EQ(boards.layerA().openOwnershipOfferCount(), 0u);
}

// Of two live entities with one uid the weaker goes in the next clean-up: a mirror gives
// way to an entity this board runs; on equal scores the higher id goes.
TEST_F(HandoverBoards, DuplicateUidsAreReaped) {
    HandoverBoards& boards = *this;
    // Spawned after the mirror, this entity has the higher id and would lose a tie. That it stays
    // shows that running an entity outweighs the id.
    Game::Entity& local = boards.b->spawnWithBody(Point(0, 0), 4242);
    Game::Entity& mirror = *boards.mirror;
    // Called directly instead of through a whole step, so the entities can still be inspected
    // while they are only marked for destruction.
    boards.b->net.replication().syncReplication(boards.b->sim, 0.0);
    EXPECT_TRUE(mirror.pendingDestroy);
    EXPECT_FALSE(local.pendingDestroy);
    EXPECT_EQ(boards.b->net.debugStats().uidCollisionReapsLastTick, 1u);
    const auto events = boards.b->net.replication().consumeEntityLifecycleEvents(0);
    ASSERT_EQ(events.size(), 1u);
    // The script is told about the mirror's removal like any other deletion.
    EXPECT_EQ(events[0].kind, Kind::Deleted);
    EXPECT_EQ(events[0].localEntityId, mirror.id);

    // One pair per uid, all judged in a single clean-up: 7 is a real duplicate, 8 has a killed
    // member, 9 a disabled identity, and 0 means no uid.
    Board board;
    Game::Entity& first = board.spawnWithBody(Point(0, 0), 7);
    Game::Entity& second = board.spawnWithBody(Point(1, 0), 7);
    Game::Entity& killed = board.spawnWithBody(Point(2, 0), 8);
    Game::Entity& survivor = board.spawnWithBody(Point(3, 0), 8);
    Game::Entity& disabled = board.spawnWithBody(Point(4, 0), 9);
    Game::Entity& other = board.spawnWithBody(Point(5, 0), 9);
    Game::Entity& bare = board.spawnWithBody(Point(6, 0), 0);
    Game::Entity& alsoBare = board.spawnWithBody(Point(7, 0), 0);
    // The killed and the disabled entity are the older ones of their pairs. If they still counted,
    // their partners, with the higher ids, would risk being removed in their place.
    killed.destroy();
    disabled.identity.enabled = false;
    board.net.replication().syncReplication(board.sim, 0.0);
    EXPECT_FALSE(first.pendingDestroy);
    EXPECT_TRUE(second.pendingDestroy) << "equal scores: the higher id goes";
    EXPECT_FALSE(survivor.pendingDestroy) << "a killed entity takes no part";
    EXPECT_FALSE(other.pendingDestroy || disabled.pendingDestroy) << "nor one with its identity disabled";
    EXPECT_FALSE(bare.pendingDestroy || alsoBare.pendingDestroy) << "nor uid 0";
    EXPECT_EQ(board.net.debugStats().uidCollisionReapsLastTick, 1u);
    // The duplicate is gone by now, so a count that added up over clean-ups would still read 1
    // here.
    board.step();
    EXPECT_EQ(board.net.debugStats().uidCollisionReapsLastTick, 0u) << "the count is the last clean-up's";
}

// The clean-up's uid index: one holder per uid within a round (also across its growth),
// nothing kept across rounds.
TEST(OwnershipHandover, TheUidIndexForgetsEachRound) {
    Velmoradin::UidSlotTable table;
    bool first = false;
    // Starts a round. Within it, holder() stores the given value for a uid not seen yet and sets
    // first; for a known uid it returns what is stored and ignores the value.
    table.begin();
    EXPECT_EQ(table.holder(7, 1, first), 1u);
    EXPECT_TRUE(first);
    std::uint32_t& holder = table.holder(7, 2, first);
    EXPECT_FALSE(first);
    EXPECT_EQ(holder, 1u);
    // The result is a reference into the table, so writing to it replaces the holder: the next
    // lookup of uid 7 gives 5, not the 9 passed to it.
    holder = 5;
    EXPECT_EQ(table.holder(7, 9, first), 5u);
    table.begin();
    EXPECT_EQ(table.holder(7, 2, first), 2u);
    EXPECT_TRUE(first) << "a new round starts empty";

    constexpr std::uint32_t Many = 20'000;
    table.begin();
    for (std::uint32_t i = 1; i <= Many; ++i) {
        // Shifted by 32 bits, these uids have all-zero low halves. A table that picked its slots
        // from the low bits alone would send all of them to the same place.
        table.holder(std::uint64_t{i} << 32, i, first);
        ASSERT_TRUE(first) << i;
    }
    // The second pass offers 0 as the holder, which no uid was stored with, so an entry lost while
    // the table grew shows up as a wrong value.
    for (std::uint32_t i = 1; i <= Many; ++i) ASSERT_EQ(table.holder(std::uint64_t{i} << 32, 0, first), i);
}

}  // namespace
