#pragma once
// `Orvek::UiStateHash`: the 64-bit fold with which an interface summarises its picture.
// Each value v is folded (`fold64`) as seed ^= mix(v + 0x9e3779b97f4a7c15 + (seed << 6) + (seed >> 2)),
// mix being MurmurHash3's 64-bit finaliser; all arithmetic wraps modulo 2^64. Floats go in
// as their 32-bit pattern, ints sign-extended, and flags either as two fixed 64-bit words
// (`hashedFlag`) or as 1 and 0 (`plainFlag`).
//
// Threads: a plain value, used by one thread.
#include <bit>
#include <cstdint>

#include <glm/mat4x4.hpp>

namespace Orvek {

class UiStateHash {
public:
    static constexpr std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return x;
    }

    void fold64(std::uint64_t v) { seed ^= mix(v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2)); }
    void foldFloat(float v) { fold64(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(v))); }
    void foldInt(std::int32_t v) { fold64(static_cast<std::uint64_t>(static_cast<std::int64_t>(v))); }
    void hashedFlag(bool v) { fold64(v ? 0x9ae16a3b2f90404full : 0x9ddfea08eb382d69ull); }
    void plainFlag(bool v) { fold64(std::uint64_t{v ? 1u : 0u}); }
    // The 16 floats column by column.
    void foldMatrix(const glm::mat4& m) {
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row) foldFloat(m[column][row]);
    }

    std::uint64_t value() const { return seed; }

private:
    std::uint64_t seed = 0;
};

}  // namespace Orvek
