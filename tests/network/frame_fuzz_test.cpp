// A seeded mutation loop over received frames. Every mutated frame goes through the
// endpoint's whole receive path (framing, kind dispatch, payload decoding, the
// authentication filter and the queue), for a plain connection and for one still
// authenticating. Short by default; a long run sets the count:
//   VELMORADIN_FUZZ_ITERATIONS=10000000 ./velmoradin_tests --gtest_filter='FrameFuzz.*'
// (VELMORADIN_FUZZ_SEED picks another seed).
#include <gtest/gtest.h>

#include "network/FuzzSupport.hpp"
#include "network/NetworkTestSupport.hpp"

namespace {

using Velmoradin::BoardNetwork;
using namespace NetworkTest;

// The starting points reach every kind from 1 to 7. Some are already invalid, such as the last
// one, a script message without its two length fields, so mutation starts from both sides of the
// checks.
std::vector<std::vector<std::uint8_t>> seedFrames() {
    std::vector<std::uint8_t> focus(16);
    Velmoradin::NetworkWire::writeFocus(focus.data(), AABB(-5, 2.5f, 100, 40));
    return {
        frame(1, {0}),
        frame(1, {1}),
        frame(2, focus),
        scriptFrame("chat", "hello there"),
        scriptFrame("auth:token", "{\"secret\":1}"),
        scriptFrame("t", ""),
        scriptFrame("__velmoradin:handover_offer", "12:34"),
        frame(3, std::vector<std::uint8_t>(24, 7)),
        frame(4, {1, 0, 0, 0, 9}),
        frame(5, {}),
        frame(6, std::vector<std::uint8_t>(40, 0xab)),
        frame(7, {}),
    };
}

TEST(FrameFuzz, MutatedFramesNeverBreakTheEndpoint) {
    const std::uint64_t iterations = fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 300'000);
    const std::uint64_t seed = fromEnvironment("VELMORADIN_FUZZ_SEED", 0x5eed'f00d);
    const auto seeds = seedFrames();
    // In a script frame the offsets 4, 8 and 12 hold the frame length, the topic length and the
    // body length.
    Mutator mutator(seed, {4, 8, 12});

    BoardNetwork plain;
    BoardNetwork authenticating;
    authenticating.configureAuth({true, 60000, false});
    DetachedPeer plainPeer;
    DetachedPeer pendingPeer;
    plain.handleConnect(&plainPeer.peer, true);
    authenticating.handleConnect(&pendingPeer.peer, true);

    std::uint64_t queued = 0;
    std::size_t longest = 0;
    const auto drain = [&](BoardNetwork& network) {
        for (const auto& message : network.consumeScriptMessages(0)) {
            ++queued;
            ASSERT_FALSE(message.topic.empty());
            // The 16 bytes are the frame header and the two length fields, 8 each. A message taken
            // from "chat" and "hello there" needs a frame of 4 + 11 + 16 = 31 bytes, so one that
            // breaks this bound holds bytes from outside its frame.
            ASSERT_LE(message.topic.size() + message.payload.size() + 16, longest);
        }
    };
    for (std::uint64_t i = 0; i < iterations; ++i) {
        // A copy, so the seed frames themselves stay as they are.
        std::vector<std::uint8_t> bytes = seeds[mutator.below(seeds.size())];
        mutator.mutate(bytes);
        // Raised before the frame is received, so the bound covers the frame being handled.
        longest = std::max(longest, bytes.size());
        if (i % 2 == 0) {
            plain.handleReceive(&plainPeer.peer, bytes.data(), bytes.size());
        } else {
            authenticating.handleReceive(&pendingPeer.peer, bytes.data(), bytes.size());
        }
        // Regular draining makes room in the queues, so that later frames can still be queued.
        if (i % 4096 == 0) {
            drain(plain);
            drain(authenticating);
        }
    }
    // Takes what came after the last regular drain: with 300000 frames that was at i = 299008, and
    // 991 frames follow it.
    drain(plain);
    drain(authenticating);
    EXPECT_GT(queued, 0u) << "some mutants stay valid messages";
    EXPECT_GT(plain.dropStats().malformedPackets, 0u);
    EXPECT_EQ(authenticating.connections().front().hasFocus, false) << "a pending connection never takes a focus";
    // The peers are declared after the endpoints and destroyed before them, so each endpoint has
    // to let go of its peer first.
    plain.handleDisconnect(&plainPeer.peer);
    authenticating.handleDisconnect(&pendingPeer.peer);
}

}  // namespace
