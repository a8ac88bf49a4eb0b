// What the endpoint does with received bytes: malformed frames, the rules of each kind,
// and the bounds on what a peer can make it hold. Most cases feed frames straight to
// `handleReceive` for a peer record ENet never connected; one sends them over real ENet.
#include <gtest/gtest.h>

#include <cstring>

#include "core/Logger.hpp"
#include "network/NetworkTestSupport.hpp"

namespace {

using Velmoradin::BoardNetwork;
using namespace NetworkTest;

// An endpoint with a single connection, made by calling `handleConnect` directly. No socket or
// polling is involved, so the effect of a frame can be checked as soon as `receive` returns.
struct Endpoint {
    BoardNetwork network;
    DetachedPeer remote;
    std::uint32_t id = 0;

    explicit Endpoint(bool incoming = true, bool auth = false) {
        // Has to come before `handleConnect`, so that the connection starts as pending.
        if (auth) network.configureAuth({true, 5000, false});
        network.handleConnect(&remote.peer, incoming);
        id = network.connections().back().id;
    }
    // Runs while both members still exist. `remote` is destroyed before `network`, which must not
    // be left holding a pointer to it.
    ~Endpoint() { network.handleDisconnect(&remote.peer); }
    void receive(const std::vector<std::uint8_t>& bytes) { network.handleReceive(&remote.peer, bytes.data(), bytes.size()); }
    BoardNetwork::ConnectionInfo info() const { return network.connections().back(); }
};

// Overwrites the length field at offset 4 and leaves the payload alone, so the header can claim
// any size. The frame must have at least 8 bytes.
std::vector<std::uint8_t> withLength(std::vector<std::uint8_t> bytes, std::uint32_t length) {
    Velmoradin::NetworkWire::writeU32(bytes.data() + 4, length);
    return bytes;
}

// Four floats as a Focus payload, in the order given (not necessarily ordered).
std::vector<std::uint8_t> focusPayload(float minX, float minY, float maxX, float maxY) {
    std::vector<std::uint8_t> bytes(16);
    const float values[4] = {minX, minY, maxX, maxY};
    for (int i = 0; i < 4; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &values[i], sizeof bits);
        // Value i goes to offset 4 * i, as the bits of the float in the byte order of the wire.
        Velmoradin::NetworkWire::writeU32(bytes.data() + 4 * i, bits);
    }
    return bytes;
}

// The malformed frames, each with the counter it must land in; none may be queued.
struct Malformed {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // A pointer to a member, so that one loop can check a different counter for each case.
    std::uint64_t BoardNetwork::DropStats::*counter;
};

// Each case breaks one rule and keeps the rest intact. In "body past the end" 3 bytes follow the
// length fields while the lengths claim 1 + 3 = 4. With a body length of 2^32-1 the 32-bit sum 1 +
// 0xffffffff wraps to 0, so a check that adds in 32 bits would let it pass.
std::vector<Malformed> malformedFrames() {
    const auto valid = scriptFrame("t", "body");
    auto wrongVersion = valid;
    // Byte 2 of the header is the version; the two bytes before it are the magic.
    wrongVersion[2] = 1;
    auto wrongMagic = valid;
    wrongMagic[1] = 'X';
    auto shortBody = valid;
    // The payload was 8 + 1 + 4 = 13 bytes. Now 12 follow, while the header still says 13.
    shortBody.pop_back();
    return {
        {"seven bytes", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 7), &BoardNetwork::DropStats::malformedPackets},
        {"version 1", wrongVersion, &BoardNetwork::DropStats::malformedPackets},
        {"wrong magic", wrongMagic, &BoardNetwork::DropStats::malformedPackets},
        {"length says 10, 9 follow", withLength(frame(7, std::vector<std::uint8_t>(9)), 10),
         &BoardNetwork::DropStats::malformedPackets},
        {"a byte short", shortBody, &BoardNetwork::DropStats::malformedPackets},
        {"length 16777217", withLength(frame(7, {}), 16'777'217), &BoardNetwork::DropStats::malformedPackets},
        {"length 2^32-1", withLength(frame(7, {}), 0xffffffffu), &BoardNetwork::DropStats::malformedPackets},
        {"kind 0", frame(0, {1}), &BoardNetwork::DropStats::unknownKindPackets},
        {"kind 8", frame(8, {1}), &BoardNetwork::DropStats::unknownKindPackets},
        {"script under 8 bytes", frame(7, {1, 0, 0, 0}), &BoardNetwork::DropStats::malformedPackets},
        {"topic length 0", frame(7, scriptPayload("", "x", 0, 1)), &BoardNetwork::DropStats::malformedPackets},
        {"topic past the end", frame(7, scriptPayload("ab", "", 3, 0)), &BoardNetwork::DropStats::malformedPackets},
        {"topic length 2^32-1", frame(7, scriptPayload("ab", "", 0xffffffffu, 0)), &BoardNetwork::DropStats::malformedPackets},
        {"body past the end", frame(7, scriptPayload("a", "bc", 1, 3)), &BoardNetwork::DropStats::malformedPackets},
        {"body length 2^32-1", frame(7, scriptPayload("a", "bc", 1, 0xffffffffu)), &BoardNetwork::DropStats::malformedPackets},
        {"hello of 2 bytes", frame(1, {1, 1}), &BoardNetwork::DropStats::malformedPackets},
        {"focus of 15 bytes", frame(2, std::vector<std::uint8_t>(15)), &BoardNetwork::DropStats::malformedPackets},
        {"focus of 17 bytes", frame(2, std::vector<std::uint8_t>(17)), &BoardNetwork::DropStats::malformedPackets},
    };
}

TEST(FrameReceive, MalformedFramesAreCountedAndChangeNothing) {
    for (const auto& c : malformedFrames()) {
        SCOPED_TRACE(c.name);
        // A new endpoint for each case, so that its counter starts at zero and must be exactly 1
        // afterwards.
        Endpoint endpoint;
        endpoint.receive(c.bytes);
        EXPECT_EQ(endpoint.network.dropStats().*c.counter, 1u);
        EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, 0u);
        // The cases that are broken hello and focus frames would show here and in the next check
        // if part of them were applied.
        EXPECT_FALSE(endpoint.info().hasFocus);
        EXPECT_FALSE(endpoint.info().clientOnly);
    }
    Endpoint endpoint;
    // No bytes at all count as one malformed packet.
    endpoint.network.handleReceive(&endpoint.remote.peer, nullptr, 0);
    DetachedPeer stranger;
    const auto valid = scriptFrame("t", "x");
    // The frame is valid and just its sender is unknown, so it lands in a counter of its own and
    // leaves the malformed count at 1.
    endpoint.network.handleReceive(&stranger.peer, valid.data(), valid.size());
    EXPECT_EQ(endpoint.network.dropStats().malformedPackets, 1u);
    EXPECT_EQ(endpoint.network.dropStats().unknownPeerPackets, 1u) << "a peer without a record";
    EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, 0u);
}

TEST(FrameReceive, ScriptMessagesTakeTheirBytesAndIgnoreTrailingOnes) {
    Endpoint endpoint;
    // The payload is 8 + 5 + 4 = 17 bytes and the extra one makes 18. `frame` takes its length
    // field from the payload, so the header is right and just the inner lengths leave a byte over.
    auto trailing = scriptPayload("topic", "body", 5, 4);
    trailing.push_back('!');
    endpoint.receive(frame(7, trailing));
    endpoint.receive(scriptFrame("empty", ""));
    // The explicit size 2 keeps the zero byte, which would otherwise end the string at once.
    // Authentication is off here, so an "auth:" topic is queued like any other.
    endpoint.receive(scriptFrame(BoardNetwork::AuthPrefix + std::string("x"), std::string("\0\xff", 2)));
    const auto messages = endpoint.network.consumeScriptMessages(0);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].topic + "|" + messages[0].payload, "topic|body");
    EXPECT_EQ(messages[1].payload, "");
    EXPECT_EQ(messages[2].payload, std::string("\0\xff", 2)) << "bytes pass as they are";
    EXPECT_EQ(messages[0].connectionId, endpoint.id);
}

TEST(FrameReceive, HandoverTopicsNeverReachTheScriptQueue) {
    Endpoint endpoint;
    // Both frames are well formed and the connection needs no acceptance, so the topic alone keeps
    // them out of the queue.
    endpoint.receive(scriptFrame("__velmoradin:handover_offer", "1:2"));
    endpoint.receive(scriptFrame("__velmoradin:handover_ack", "1:2:3"));
    EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, 0u);
}

TEST(FrameReceive, HelloAndFocusFollowTheirRules) {
    Endpoint endpoint;
    endpoint.receive(frame(1, {1}));
    EXPECT_TRUE(endpoint.info().clientOnly);
    // A second hello replaces what the first one said.
    endpoint.receive(frame(1, {2}));
    EXPECT_FALSE(endpoint.info().clientOnly) << "only the byte 1 means client-only";

    // Both axes are given backwards: x runs from 30 to 10 and y from 40 to -5.
    endpoint.receive(frame(2, focusPayload(30, 40, 10, -5)));
    auto info = endpoint.info();
    ASSERT_TRUE(info.hasFocus);
    EXPECT_EQ(info.focus.min, Point(10, -5)) << "corners are ordered per axis";
    EXPECT_EQ(info.focus.max, Point(30, 40));

    Endpoint outgoing(false);
    outgoing.receive(frame(2, focusPayload(0, 0, 1, 1)));
    EXPECT_FALSE(outgoing.info().hasFocus) << "a focus only counts on an incoming connection";

    Endpoint pending(true, true);
    pending.receive(frame(2, focusPayload(0, 0, 1, 1)));
    EXPECT_FALSE(pending.info().hasFocus) << "nor before the connection is accepted";
}

// A send ENet refuses leaves the state as it was, so that the failure the caller sees
// is the whole story.
TEST(FrameReceive, RefusedSendsChangeNothing) {
    // ENet refuses any send to the detached peer, so each step below that has to send something
    // fails.
    Endpoint endpoint(true, true);
    EXPECT_EQ(endpoint.network.setFocus(endpoint.id, AABB(0, 0, 5, 5)), BoardNetwork::FocusResult::Done)
        << "while pending the focus is stored and not sent";
    // With authentication off the connection is no longer pending, and from here on `setFocus` has
    // to send.
    endpoint.network.configureAuth({false, 5000, false});
    // Removes the focus stored while pending; otherwise the check of `hasFocus` below could not
    // tell it from one kept after the failed send.
    endpoint.network.clearFocus(endpoint.id);
    EXPECT_EQ(endpoint.network.setFocus(endpoint.id, AABB(0, 0, 5, 5)), BoardNetwork::FocusResult::SendFailed);
    EXPECT_FALSE(endpoint.info().hasFocus);
    EXPECT_EQ(endpoint.network.setFocus(99, AABB()), BoardNetwork::FocusResult::NotFound);

    // Puts the connection back to pending, so that there is something to accept.
    endpoint.network.configureAuth({true, 5000, false});
    EXPECT_FALSE(endpoint.network.acceptConnection(endpoint.id));
    EXPECT_EQ(endpoint.info().authState, BoardNetwork::AuthState::Pending) << "not accepted when the peer cannot hear it";
}

TEST(FrameReceive, TheQueueIsBoundedAndOverflowIsLoggedOncePerConnection) {
    // The logger is shared by the whole process, so it is kept here and put back at the end. The
    // fresh one holds nothing but the rows of this test.
    auto previous = Logger::instance;
    Logger::instance = std::make_shared<Logger>();
    {
        // The inner block ends the endpoint before the log is read and the old logger returns.
        Endpoint endpoint;
        const auto small = scriptFrame("t", "");
        for (std::size_t i = 0; i < BoardNetwork::MaxQueuedMessages + 5; ++i) endpoint.receive(small);
        EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, BoardNetwork::MaxQueuedMessages);
        EXPECT_EQ(endpoint.network.dropStats().queueFullMessages, 5u);
        // Empties the queue, so that the limit reached next is the one in bytes and not the one in
        // messages.
        endpoint.network.consumeScriptMessages(0);

        // Bytes count too: the largest messages a frame can carry fill the 64 MiB after four.
        const auto big = scriptFrame("t", std::string((16u << 20) - 9, 'b'));
        // Each payload is 8 + 1 + 16777207 = 16777216 bytes, exactly the largest allowed. The
        // fifth is refused, which brings the drop count from 5 to 6.
        for (int i = 0; i < 5; ++i) endpoint.receive(big);
        EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, 4u);
        EXPECT_EQ(endpoint.network.dropStats().queueFullMessages, 6u);
        endpoint.network.consumeScriptMessages(0);
        endpoint.receive(big);
        EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, 1u) << "room again once drained";
    }
    int rows = 0;
    for (const auto& row : Logger::instance->drainBuffer()) rows += row.text.find("dropping script messages") != std::string::npos;
    // Six messages were dropped in two separate overflows with a drain in between, and still one
    // row was written.
    EXPECT_EQ(rows, 1);
    Logger::instance = previous;
}

// A peer not yet accepted may only fill a small share of the queue with "auth:" messages.
TEST(FrameReceive, APendingPeerHasASmallShareOfTheQueue) {
    Endpoint endpoint(true, true);
    // Messages other than authentication ones, which are bounded per connection on their own.
    endpoint.network.configureAuth({true, 5000, true});
    const auto auth = scriptFrame("chat", "");
    // The last three go beyond the pending share and are counted apart from those that a full
    // queue drops.
    for (std::uint32_t i = 0; i < BoardNetwork::MaxHeldBackMessages + 3; ++i) endpoint.receive(auth);
    EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, BoardNetwork::MaxHeldBackMessages);
    EXPECT_EQ(endpoint.network.dropStats().heldBackShareMessages, 3u);
    // Four leave and one comes in, so the queue stands at the maximum - 4 + 1, which is the
    // maximum - 3.
    endpoint.network.consumeScriptMessages(4);
    endpoint.receive(auth);
    EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, BoardNetwork::MaxHeldBackMessages - 3)
        << "what the script took frees the share";
    endpoint.network.consumeScriptMessages(0);
    // The body alone equals the byte share and the topic puts it over, so the message is refused
    // even though the queue is empty.
    endpoint.receive(scriptFrame("big", std::string(BoardNetwork::MaxHeldBackBytes, 'b')));
    EXPECT_EQ(endpoint.network.debugStats().pendingScriptMessages, 0u) << "the share is bounded in bytes too";
}

TEST(FrameReceive, ConnectChurnKeepsABoundedList) {
    BoardNetwork network;
    DetachedPeer live;
    // Connected first, so it holds id 1 and is the oldest record while the others come and go.
    network.handleConnect(&live.peer, true);
    for (std::size_t i = 0; i < BoardNetwork::MaxDisconnectedRecords + 10; ++i) {
        // Each peer lives for one round, so its disconnect has to be handled before the round
        // ends.
        DetachedPeer peer;
        network.handleConnect(&peer.peer, true);
        network.handleDisconnect(&peer.peer);
    }
    const auto list = network.connections();
    // The disconnected records are at their maximum, and the live one comes on top of them.
    EXPECT_EQ(list.size(), BoardNetwork::MaxDisconnectedRecords + 1);
    EXPECT_EQ(list.front().id, 1u) << "a live connection is never let go";
    // The short-lived connections had the ids from 2 upwards. The ten oldest of them, 2 to 11, are
    // gone, so 12 is the first one left.
    EXPECT_EQ(list[1].id, 12u) << "the oldest disconnected ones go first";
    EXPECT_EQ(network.dropStats().forgottenConnections, 10u);
    // `live` is destroyed before `network`, so the endpoint has to drop it here.
    network.handleDisconnect(&live.peer);
}

// The same frames over real ENet from a bare client: the endpoint survives them and
// delivers only the valid frame sent after them.
TEST(FrameReceive, MalformedFramesOverENetAreDroppedAndTheValidOneDelivered) {
    BoardNetwork server;
    const std::uint16_t port = listenAnywhere(server);
    RawClient client;
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(pumpUntil({&server}, [&] { return client.connected && !server.connections().empty(); },
                          [&] { client.service(); }));
    const auto cases = malformedFrames();
    for (const auto& c : cases) client.send(c.bytes);
    // All frames go out reliably on one channel and so arrive in the order sent. Once this one is
    // queued, the malformed ones before it have been handled and the counts are final.
    client.send(scriptFrame("valid", "after"));
    ASSERT_TRUE(pumpUntil({&server}, [&] { return server.debugStats().pendingScriptMessages > 0; },
                          [&] { client.service(); }));
    const auto messages = server.consumeScriptMessages(0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].topic + "=" + messages[0].payload, "valid=after");
    const auto& drops = server.dropStats();
    // The cases fall under two counters, two of them as unknown kinds and the rest as malformed,
    // so the sum has to match.
    EXPECT_EQ(drops.malformedPackets + drops.unknownKindPackets, cases.size());
    // Malformed frames are dropped without closing the connection they came on.
    EXPECT_TRUE(server.connections().front().connected);
}

}  // namespace
