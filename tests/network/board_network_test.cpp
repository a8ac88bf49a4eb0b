// The endpoint over real ENet on loopback: host rules, connection records, script
// messages, authentication and focus, two endpoints (or a bare ENet client) per test.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "network/BoardReplication.hpp"
#include "network/NetworkTestSupport.hpp"
#include "simulation/Simulation.hpp"

namespace {

using Velmoradin::BoardNetwork;
using namespace NetworkTest;

// Joins each message into one "topic=payload" string, so that a whole queue can be compared at
// once, order included. An empty payload leaves the equals sign at the end, as in "bye=".
std::vector<std::string> topics(const std::vector<BoardNetwork::ScriptMessage>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.topic + "=" + message.payload);
    return out;
}

// A listens, B connects to it; both connected once the fixture is set up.
struct Pair {
    BoardNetwork a;
    BoardNetwork b;
    std::uint32_t toA = 0;  // B's outgoing connection
    std::uint32_t fromB = 0;  // A's incoming connection

    // A has to listen first, because B dials the port that A got. A refused connect (id 0) returns
    // false without pumping.
    bool open(bool clientOnly = false) {
        const std::uint16_t port = listenAnywhere(a);
        toA = b.connect("127.0.0.1", port, clientOnly);
        return toA != 0 && established();
    }
    // Waits for both ends, since either may see the connection complete first, and stores A's id
    // in `fromB` on the way. It looks at A's newest record, so after a reconnect the old,
    // disconnected record does not satisfy it.
    bool established() {
        return pumpUntil({&a, &b}, [&] {
            const auto list = a.connections();
            const BoardNetwork::ConnectionState* out = b.findById(toA);
            if (list.empty() || !list.back().connected || !out || !out->connected) return false;
            fromB = list.back().id;
            return true;
        });
    }
    // Waits for at least `count` messages without taking them. Whether there are more is left to
    // the test that consumes the queue.
    bool aHas(std::size_t count) {
        return pumpUntil({&a, &b}, [&] { return a.debugStats().pendingScriptMessages >= count; });
    }
    bool bHas(std::size_t count) {
        return pumpUntil({&a, &b}, [&] { return b.debugStats().pendingScriptMessages >= count; });
    }
};

TEST(BoardNetwork, ListenKeepsOneHostOnOnePort) {
    BoardNetwork network;
    EXPECT_FALSE(network.listen(0, 4)) << "port 0 is refused";
    const std::uint16_t port = listenAnywhere(network);
    EXPECT_TRUE(network.listen(port, 4)) << "listening again on the same port succeeds";
    // The highest port steps down instead of up: 65535 + 1 would leave the port range, and the
    // refusal would then not be about moving.
    EXPECT_FALSE(network.listen(port == 65535 ? 65534 : port + 1, 4)) << "a listening endpoint never moves";

    BoardNetwork client;
    EXPECT_NE(client.connect("127.0.0.1", port, false), 0u);
    EXPECT_FALSE(client.listen(freeUdpPort(), 4)) << "a host made by connect cannot start listening";
}

TEST(BoardNetwork, RefusedConnectsLeaveNoRecordAndIdsCount) {
    BoardNetwork network;
    EXPECT_EQ(network.connect("", 4000, false), 0u);
    EXPECT_EQ(network.connect("127.0.0.1", 0, false), 0u);
    EXPECT_TRUE(network.connections().empty());
    // Nothing has to answer on this port. An id is given as soon as the attempt starts, and the
    // endpoint is not polled here, so both records stay unconnected. The first id being 1 shows
    // that the two refused calls used none up, and the second call shows that the same address
    // gets a record of its own.
    EXPECT_EQ(network.connect("127.0.0.1", 4000, false), 1u);
    EXPECT_EQ(network.connect("127.0.0.1", 4000, false), 2u);
    const auto list = network.connections();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].connected);
    EXPECT_FALSE(list[0].incoming);
    // Empties the list but not the id counter, so the next connect yields 3.
    network.disconnectAll(0);
    EXPECT_TRUE(network.connections().empty());
    EXPECT_EQ(network.connect("127.0.0.1", 4000, false), 3u) << "ids are never reused";
}

TEST(BoardNetwork, ConnectionRecordsFollowTheLifecycle) {
    Pair pair;
    // The steps of `open` are spelled out here because the focus has to be set between the connect
    // and its completion.
    const std::uint16_t port = listenAnywhere(pair.a);
    pair.toA = pair.b.connect("127.0.0.1", port, true);
    // A focus set before the connection completes goes out right after the hello.
    EXPECT_EQ(pair.b.setFocus(pair.toA, AABB(10, 20, 0, 0)), BoardNetwork::FocusResult::Done);
    ASSERT_TRUE(pair.established());
    // The focus travels apart from the connection event and needs its own wait. It is sent after
    // the hello, so once it is there `clientOnly` can be checked too.
    ASSERT_TRUE(pumpUntil({&pair.a, &pair.b}, [&] { return pair.a.connections().back().hasFocus; }));
    auto incoming = pair.a.connections().back();
    EXPECT_TRUE(incoming.incoming);
    EXPECT_TRUE(incoming.clientOnly) << "the hello carries the connect option";
    EXPECT_EQ(incoming.host, "127.0.0.1");
    EXPECT_EQ(incoming.authState, BoardNetwork::AuthState::None);
    // The box was given as (10, 20, 0, 0) and arrives ordered, from (0, 0) to (10, 20).
    EXPECT_EQ(incoming.focus.min, Point(0, 0));
    EXPECT_EQ(incoming.focus.max, Point(10, 20));

    // A message sent right before the disconnect still arrives.
    EXPECT_TRUE(pair.b.sendScriptMessage(pair.toA, "bye", ""));
    EXPECT_TRUE(pair.b.disconnect(pair.toA, 0));
    // A keeps the record of a closed connection, so `back()` is still valid after the disconnect
    // and shows the change of state.
    ASSERT_TRUE(pumpUntil({&pair.a, &pair.b}, [&] { return !pair.a.connections().back().connected; }));
    EXPECT_EQ(topics(pair.a.consumeScriptMessages(0)), (std::vector<std::string>{"bye="}));
    const auto stats = pair.a.debugStats();
    // The closed connection still takes a slot and is counted as disconnected as well.
    EXPECT_EQ(stats.connectionSlots, 1u);
    EXPECT_EQ(stats.disconnectedConnections, 1u);
    EXPECT_FALSE(pair.a.disconnect(pair.fromB, 0)) << "no live peer left";

    pair.toA = pair.b.connect("127.0.0.1", port, false);
    ASSERT_TRUE(pair.established());
    // The disconnected record and the new one stand side by side.
    EXPECT_EQ(pair.a.connections().size(), 2u);
    EXPECT_EQ(pair.fromB, 2u) << "the same peer again gets a new record";
}

TEST(BoardNetwork, ScriptMessagesQueueInOrderAndBroadcastByAudience) {
    Pair pair;
    // Client-only, so that the IncomingClientOnly broadcast further down has a connection to
    // reach.
    ASSERT_TRUE(pair.open(true));
    for (const char* topic : {"m1", "m2", "m3", "m4"}) EXPECT_TRUE(pair.b.sendScriptMessage(pair.toA, topic, "x"));
    EXPECT_TRUE(pair.b.sendScriptMessage(pair.toA, "m5", "")) << "an empty body is a message";
    EXPECT_FALSE(pair.b.sendScriptMessage(pair.toA, "", "x"));
    // The payload would be 8 length bytes, 1 topic byte and the body: 8 + 1 + 16777209 = 16777218,
    // two more than 16 MiB (16777216).
    EXPECT_FALSE(pair.b.sendScriptMessage(pair.toA, "t", std::string(16'777'209, 'b'))) << "past the payload limit";
    EXPECT_FALSE(pair.b.sendScriptMessage(99, "t", "x"));
    ASSERT_TRUE(pair.aHas(5));
    // The argument is the largest number to take; 0, as used below, takes everything.
    EXPECT_EQ(topics(pair.a.consumeScriptMessages(2)), (std::vector<std::string>{"m1=x", "m2=x"}));
    // Messages a script could not be given go back to the front, in their order.
    std::vector<BoardNetwork::ScriptMessage> taken = pair.a.consumeScriptMessages(2);
    EXPECT_EQ(topics(taken), (std::vector<std::string>{"m3=x", "m4=x"}));
    pair.a.restoreScriptMessages(std::move(taken));
    // Of the five messages two were taken for good and two came back, which leaves three.
    EXPECT_EQ(pair.a.debugStats().pendingScriptMessages, 3u);
    EXPECT_EQ(topics(pair.a.consumeScriptMessages(0)), (std::vector<std::string>{"m3=x", "m4=x", "m5="}));
    EXPECT_TRUE(pair.a.consumeScriptMessages(0).empty());

    using Audience = BoardNetwork::ScriptMessageAudience;
    // The return value is the number of connections the message was sent to.
    EXPECT_EQ(pair.a.broadcastScriptMessage("all", "", Audience::All), 1u);
    EXPECT_EQ(pair.a.broadcastScriptMessage("clients", "", Audience::IncomingClientOnly), 1u);
    EXPECT_EQ(pair.b.broadcastScriptMessage("in", "", Audience::Incoming), 0u) << "B's only connection is outgoing";
    EXPECT_EQ(pair.b.broadcastScriptMessage("", "", Audience::All), 0u);
    ASSERT_TRUE(pair.bHas(2));
    EXPECT_EQ(topics(pair.b.consumeScriptMessages(0)), (std::vector<std::string>{"all=", "clients="}));
}

TEST(BoardNetwork, AuthenticationHoldsTrafficUntilAccepted) {
    Pair pair;
    // The three values switch authentication on, give the time-out in milliseconds and say whether
    // other messages pass before acceptance. They are set before the connection is made, so the
    // incoming connection starts as Pending.
    pair.a.configureAuth({true, 0, false});
    EXPECT_EQ(pair.a.authConfig.timeoutMs, 1000u) << "time-outs are held to 1000..60000 ms";
    pair.a.configureAuth({true, 120000, false});
    EXPECT_EQ(pair.a.authConfig.timeoutMs, 60000u);
    ASSERT_TRUE(pair.open());
    EXPECT_EQ(pair.a.getConnectionAuthState(pair.fromB), BoardNetwork::AuthState::Pending);
    EXPECT_EQ(pair.b.getConnectionAuthState(pair.toA), BoardNetwork::AuthState::None) << "outgoing side stays None";
    ASSERT_TRUE(pair.bHas(1));
    // The nonce is made by A, so the expected challenge is built from A's own record of the
    // connection.
    const std::string nonce = pair.a.connections().back().authNonce;
    EXPECT_EQ(topics(pair.b.consumeScriptMessages(0)),
              (std::vector<std::string>{"auth:challenge={\"status\":\"pending\",\"nonce\":\"" + nonce + "\"}"}));

    // Before acceptance only topics beginning with the five bytes "auth:" pass, both ways.
    for (const char* topic : {"chat", "auth", "AUTH:x", "auth:", "auth:token"}) pair.b.sendScriptMessage(pair.toA, topic, "");
    EXPECT_FALSE(pair.a.sendScriptMessage(pair.fromB, "chat", ""));
    EXPECT_TRUE(pair.a.sendScriptMessage(pair.fromB, "auth:more", ""));
    Velmoradin::Simulation simulation;
    EXPECT_FALSE(pair.a.replication().setConnectionReplicationPins(simulation, pair.fromB, {})) << "no pins before acceptance";
    // The two topics that pass are sent after the three that do not. Once both have arrived, the
    // other three have been handled as well and the drop count below is final.
    ASSERT_TRUE(pair.aHas(2));
    EXPECT_EQ(topics(pair.a.consumeScriptMessages(0)), (std::vector<std::string>{"auth:=", "auth:token="}));
    // The three are "chat", "auth" without its colon and "AUTH:x" in the wrong case. The bare
    // "auth:" is enough to pass.
    EXPECT_EQ(pair.a.dropStats().heldBackMessages, 3u);

    EXPECT_FALSE(pair.b.acceptConnection(pair.toA)) << "an outgoing connection cannot be accepted";
    EXPECT_TRUE(pair.a.acceptConnection(pair.fromB));
    EXPECT_EQ(pair.a.getConnectionAuthState(pair.fromB), BoardNetwork::AuthState::Accepted);
    pair.b.sendScriptMessage(pair.toA, "chat", "after");
    ASSERT_TRUE(pair.aHas(1));
    EXPECT_EQ(topics(pair.a.consumeScriptMessages(0)), (std::vector<std::string>{"chat=after"}));
    // One is the "auth:more" sent while pending, the other the result that `acceptConnection`
    // sends. The refused "chat" left nothing behind.
    ASSERT_TRUE(pair.bHas(2));
    EXPECT_EQ(topics(pair.b.consumeScriptMessages(0)),
              (std::vector<std::string>{"auth:more=", "auth:result={\"status\":\"accepted\"}"}));

    // Configuring again starts every incoming connection over, with a new challenge.
    pair.a.configureAuth({true, 5000, false});
    EXPECT_EQ(pair.a.getConnectionAuthState(pair.fromB), BoardNetwork::AuthState::Pending);
    ASSERT_TRUE(pair.bHas(1));
    EXPECT_EQ(pair.b.consumeScriptMessages(0).front().topic, "auth:challenge");
}

TEST(BoardNetwork, UnauthenticatedMessagesCanBeAllowed) {
    Pair pair;
    // The third value lets ordinary topics through in both directions while the connection is
    // still pending.
    pair.a.configureAuth({true, 5000, true});
    ASSERT_TRUE(pair.open());
    EXPECT_TRUE(pair.a.sendScriptMessage(pair.fromB, "chat", "a"));
    pair.b.sendScriptMessage(pair.toA, "chat", "b");
    ASSERT_TRUE(pair.aHas(1));
    EXPECT_EQ(topics(pair.a.consumeScriptMessages(0)), (std::vector<std::string>{"chat=b"}));
    // Passing messages does not accept the connection.
    EXPECT_EQ(pair.a.getConnectionAuthState(pair.fromB), BoardNetwork::AuthState::Pending);
}

// ENet drops what is still queued for a peer it disconnects at once; the result of a
// denial or a time-out must reach the peer before the close, which carries the code.
TEST(BoardNetwork, DenialAndTimeOutReachThePeerBeforeTheClose) {
    // With `deny` false the server is left to run into its time-out. `code` is then just the
    // expected value; for a denial it is also the code handed to `denyConnection`.
    struct Case {
        const char* name;
        bool deny;
        const char* result;
        std::uint32_t code;
    };
    for (const Case& c : {Case{"deny", true, "auth:result {\"status\":\"denied\"}", 7},
                          Case{"timeout", false, "auth:result {\"status\":\"timeout\"}", 4001}}) {
        SCOPED_TRACE(c.name);
        BoardNetwork server;
        server.configureAuth({true, 1000, false});
        const std::uint16_t port = listenAnywhere(server);
        RawClient client;
        ASSERT_TRUE(client.connect(port));
        // The bare client is not an endpoint that `pumpUntil` can poll, so it is serviced through
        // the extra callback.
        ASSERT_TRUE(pumpUntil({&server}, [&] { return client.connected && !server.connections().empty(); },
                              [&] { client.service(); }));
        const std::uint32_t id = server.connections().front().id;
        if (c.deny) EXPECT_TRUE(server.denyConnection(id, c.code));
        // In the time-out case no call starts the close: polling the server past its 1000 ms does,
        // well inside the 8000 ms patience.
        ASSERT_TRUE(pumpUntil({&server}, [&] { return client.disconnected; }, [&] { client.service(); }));
        ASSERT_FALSE(client.messages.empty());
        // The challenge came earlier, so the result is the last message. The bare client joins
        // topic and body with a space, hence the space in the expected text.
        EXPECT_EQ(client.messages.back(), c.result);
        EXPECT_EQ(client.disconnectData, c.code);
        // The client can see the close before the server does, so the server's side gets a wait of
        // its own.
        ASSERT_TRUE(pumpUntil({&server}, [&] { return !server.connections().front().connected; }));
        EXPECT_EQ(server.getConnectionAuthState(id), BoardNetwork::AuthState::Rejected);
    }
}

TEST(BoardNetwork, DenialWorksWithAuthenticationDisabled) {
    Pair pair;
    ASSERT_TRUE(pair.open());
    EXPECT_FALSE(pair.a.denyConnection(99, 1));
    EXPECT_TRUE(pair.a.denyConnection(pair.fromB, 3));
    // The state changes within the call, before the peer has heard of the close.
    EXPECT_EQ(pair.a.getConnectionAuthState(pair.fromB), BoardNetwork::AuthState::Rejected);
    // B keeps its record after the close, so the lookup still finds it.
    ASSERT_TRUE(pumpUntil({&pair.a, &pair.b}, [&] { return !pair.b.findById(pair.toA)->connected; }));
}

// A datagram wakes the endpoint's owner at once instead of at its next step: here A is
// polled only when woken, as an engine loop that sleeps would.
TEST(BoardNetwork, ArrivingPacketsCallTheWake) {
    Pair pair;
    // Atomic because the wake can be called from a thread other than this one.
    std::atomic<int> wakes{0};
    pair.a.setArrivalWake([&] { ++wakes; });
    ASSERT_TRUE(pair.open());
    // Read before the poll: a wake that comes during the poll then still differs from `seen`. Read
    // afterwards, it would be swallowed and its packet left waiting.
    int seen = wakes.load();
    pair.a.poll(0);
    pair.b.sendScriptMessage(pair.toA, "ping", "");
    // Only B is in the polled list. A is polled in the extra callback, and there only when the
    // count of wakes has moved.
    const bool delivered = pumpUntil(
        {&pair.b}, [&] { return pair.a.debugStats().pendingScriptMessages == 1; },
        [&] {
            if (wakes.load() == seen) return;
            seen = wakes.load();
            pair.a.poll(0);
            pair.a.flush();
        });
    EXPECT_TRUE(delivered);
    // `wakes` is destroyed before `pair`, so the callback that refers to it has to be removed
    // first.
    pair.a.setArrivalWake({});
}

// A peer that never stops sending cannot hold the board's loop in one poll: each poll takes
// at most its share of events and then wakes the loop to come back, and nothing is lost.
TEST(BoardNetwork, AFloodIsTakenInBoundedPolls) {
    Pair pair;
    ASSERT_TRUE(pair.open());
    const std::thread::id poller = std::this_thread::get_id();
    std::atomic<int> pollWakes{0};  // the wakes `poll` itself asks for; the watcher's come from its thread
    // The wake is also called for arriving packets, from another thread. Comparing thread ids
    // leaves just the calls made from inside `poll` on this thread.
    pair.a.setArrivalWake([&] {
        if (std::this_thread::get_id() == poller) ++pollWakes;
    });
    constexpr long Count = 40'000;
    std::atomic<bool> received{false};
    std::thread sender([&] {  // B belongs to this thread until the join
        for (long i = 0; i < Count; ++i) {
            pair.b.sendScriptMessage(pair.toA, "m", "flood");
            // Polls after every 64th message (i = 63, 127, and so on), so that ENet can handle
            // acknowledgements while the sending goes on.
            if (i % 64 == 63) pair.b.poll(0);
        }
        // B has to be served after its last send too, since reliable packets may still need
        // sending again. The deadline ends the thread if A never gets them all.
        const auto deadline = Clock::now() + Patience;
        while (!received && Clock::now() < deadline) pair.b.poll(1);
    });
    long total = 0;
    std::size_t largest = 0;
    int fullPolls = 0;
    const auto deadline = Clock::now() + Patience;
    while (total < Count && Clock::now() < deadline) {
        pair.a.poll(1);
        // Emptying the queue after each poll makes the batch the number of messages that one poll
        // took. It also keeps the queue from filling up, so no message is lost to its limit.
        const std::size_t batch = pair.a.consumeScriptMessages(0).size();
        largest = std::max(largest, batch);
        if (batch == BoardNetwork::MaxEventsPerPoll) ++fullPolls;
        total += static_cast<long>(batch);
    }
    // Set before the join; otherwise the sender would go on polling until its own deadline.
    received = true;
    sender.join();
    // The callback refers to `pollWakes`, which is destroyed before `pair`.
    pair.a.setArrivalWake({});
    EXPECT_EQ(total, Count);
    EXPECT_LE(largest, BoardNetwork::MaxEventsPerPoll);
    // A poll that takes its full share asks for one wake, a shorter one for none, so the two
    // counts match.
    EXPECT_EQ(pollWakes.load(), fullPolls);
    EXPECT_EQ(pair.a.dropStats().queueFullMessages, 0u);
}

// A host name is looked up off the calling thread; the connection follows at a later poll.
TEST(BoardNetwork, HostNamesConnectWithoutBlockingTheCaller) {
    BoardNetwork server;
    BoardNetwork client;
    const std::uint16_t port = listenAnywhere(server);
    std::uint32_t answered = 0;
    bool called = false;
    client.connectAsync("localhost", port, false, [&](std::uint32_t id) {
        called = true;
        answered = id;
    });
    EXPECT_FALSE(called) << "a name is not resolved inline";
    ASSERT_TRUE(pumpUntil({&server, &client}, [&] { return called; }));
    ASSERT_NE(answered, 0u);
    // The callback hands over the id of an attempt that has started. The connection itself
    // completes later and needs a second wait.
    ASSERT_TRUE(pumpUntil({&server, &client}, [&] { return client.findById(answered)->connected; }));

    bool numericCalled = false;
    // No poll runs before the check, so the callback must have been called from within
    // `connectAsync`.
    client.connectAsync("127.0.0.1", port, false, [&](std::uint32_t id) { numericCalled = id != 0; });
    EXPECT_TRUE(numericCalled) << "a numeric address connects at once";
    bool dropped = false;
    // Nothing polls the client between this call and the next, so the answer 0 has to come from
    // `disconnectAll`.
    client.connectAsync("localhost", port, false, [&](std::uint32_t id) { dropped = id == 0; });
    client.disconnectAll(0);
    EXPECT_TRUE(dropped) << "disconnectAll answers a lookup still running with 0";
}

}  // namespace
