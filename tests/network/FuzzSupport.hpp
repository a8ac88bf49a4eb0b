#pragma once
// The seeded byte mutator of the network fuzz loops: bit flips, boundary bytes, boundary
// words written over length fields (or anywhere), truncation, growth, removal and
// insertion. Deterministic for a seed, so a failure can be replayed.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "network/NetworkWire.hpp"

namespace NetworkTest {

inline std::uint64_t fromEnvironment(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 10) : fallback;
}

class Mutator {
public:
    // `lengthFields` are offsets of length or count fields that boundary words aim at.
    Mutator(std::uint64_t seed, std::vector<std::size_t> lengthFields) : rng(seed), fields(std::move(lengthFields)) {}

    void mutate(std::vector<std::uint8_t>& bytes) {
        const int rounds = 1 + static_cast<int>(below(6));
        for (int i = 0; i < rounds; ++i) step(bytes);
    }

    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); }

private:
    void step(std::vector<std::uint8_t>& bytes) {
        static constexpr std::uint8_t Bytes[] = {0, 1, 2, 7, 8, 0x51, 0x56, 0x7f, 0x80, 0xff};
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
        const std::uint32_t Words[] = {0, 1, 7, 8, size, size - 8, size - 9, size - 16, 16'777'216, 16'777'217,
                                       0x7fffffff, 0x80000000, 0xffffffff, 0x1C71C71D, 0x20000000};
        switch (below(7)) {
            case 0:
                if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:
                if (!bytes.empty()) bytes[below(bytes.size())] = Bytes[below(sizeof Bytes)];
                break;
            case 2: {  // a length field or any word gets a boundary value
                const std::size_t at = below(2) && !fields.empty() ? fields[below(fields.size())] : below(bytes.size());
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
    std::vector<std::size_t> fields;
};

}  // namespace NetworkTest
