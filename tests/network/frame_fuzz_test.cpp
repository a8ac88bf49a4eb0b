// A seeded mutation loop over received frames. Every mutated frame goes through the
// endpoint's whole receive path (framing, kind dispatch, payload decoding, the
// authentication filter and the queue), for a plain connection and for one still
// authenticating. Short by default; a long run sets the count:
//   VELMORADIN_FUZZ_ITERATIONS=10000000 ./velmoradin_tests --gtest_filter='FrameFuzz.*'
// (VELMORADIN_FUZZ_SEED picks another seed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "network/NetworkTestSupport.hpp"

namespace {

using Velmoradin::BoardNetwork;
using namespace NetworkTest;

std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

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

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng(seed) {}

    void mutate(std::vector<std::uint8_t>& bytes) {
        const int rounds = 1 + below(6);
        for (int i = 0; i < rounds; ++i) step(bytes);
    }

    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); }

private:
    void step(std::vector<std::uint8_t>& bytes) {
        static constexpr std::uint8_t Bytes[] = {0, 1, 2, 7, 8, 0x51, 0x56, 0x7f, 0x80, 0xff};
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        const std::uint32_t Words[] = {0, 1, 7, 8, size, size - 8, size - 9, size - 16, 16'777'216, 16'777'217,
                                       0x7fffffff, 0x80000000, 0xffffffff};
        switch (below(7)) {
            case 0:
                if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:
                if (!bytes.empty()) bytes[below(bytes.size())] = Bytes[below(sizeof Bytes)];
                break;
            case 2: {  // a length field (header, topic, body) or any word gets a boundary value
                static constexpr std::size_t Fields[] = {4, 8, 12};
                const std::size_t at = below(2) ? Fields[below(3)] : below(bytes.size());
                if (at + 4 <= bytes.size()) Velmoradin::NetworkWire::writeU32(bytes.data() + at, Words[below(std::size(Words))]);
                break;
            }
            case 3:
                bytes.resize(below(bytes.size() + 1));
                break;
            case 4:
                for (std::size_t n = 1 + below(16); n > 0; --n) bytes.push_back(static_cast<std::uint8_t>(rng()));
                break;
            case 5:
                if (!bytes.empty()) {
                    bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size())));
                } else {
                    bytes.push_back(static_cast<std::uint8_t>(rng()));
                }
                break;
            default:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)),
                             static_cast<std::uint8_t>(rng()));
                break;
        }
    }

    std::mt19937_64 rng;
};

TEST(FrameFuzz, MutatedFramesNeverBreakTheEndpoint) {
    const std::uint64_t iterations = fromEnvironment("VELMORADIN_FUZZ_ITERATIONS", 300'000);
    const std::uint64_t seed = fromEnvironment("VELMORADIN_FUZZ_SEED", 0x5eed'f00d);
    const auto seeds = seedFrames();
    Mutator mutator(seed);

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
            ASSERT_LE(message.topic.size() + message.payload.size() + 16, longest);
        }
    };
    for (std::uint64_t i = 0; i < iterations; ++i) {
        std::vector<std::uint8_t> bytes = seeds[mutator.below(seeds.size())];
        mutator.mutate(bytes);
        longest = std::max(longest, bytes.size());
        if (i % 2 == 0) {
            plain.handleReceive(&plainPeer.peer, bytes.data(), bytes.size());
        } else {
            authenticating.handleReceive(&pendingPeer.peer, bytes.data(), bytes.size());
        }
        if (i % 4096 == 0) {
            drain(plain);
            drain(authenticating);
        }
    }
    drain(plain);
    drain(authenticating);
    EXPECT_GT(queued, 0u) << "some mutants stay valid messages";
    EXPECT_GT(plain.dropStats().malformedPackets, 0u);
    EXPECT_EQ(authenticating.connections().front().hasFocus, false) << "a pending connection never takes a focus";
    plain.handleDisconnect(&plainPeer.peer);
    authenticating.handleDisconnect(&pendingPeer.peer);
}

}  // namespace
