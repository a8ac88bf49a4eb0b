/*
 * Appends fields one at a time to a single vector: each writer returns the builder, so a chain of
 * calls reads in wire order. Wider integers and floats are split down to single bytes by shifting,
 * which gives the same result whatever the byte order of the machine. The free functions use that
 * builder to assemble identity sections and whole blobs.
 */
#pragma once
// Hand-built little-endian byte strings for the replication wire tests, written byte by
// byte (not by copying memory) so that they check the encoders independently.
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace ReplicationTest {

struct Bytes {
    std::vector<std::uint8_t> data;

    Bytes& u8(std::uint8_t v) {
        data.push_back(v);
        return *this;
    }
    // Low byte first: 0x1234 is written as 0x34, 0x12.
    Bytes& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    Bytes& u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Bytes& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
    // The length prefix counts bytes, and no terminator follows.
    Bytes& str(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& raw(const std::vector<std::uint8_t>& bytes) {
        data.insert(data.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

// A blob of the given sections (empty ones absent), header included.
inline std::vector<std::uint8_t> blobOf(const std::vector<std::uint8_t>& identity, const std::vector<std::uint8_t>& logic,
                                        const std::vector<std::uint8_t>& data, const std::vector<std::uint8_t>& locomotion,
                                        const std::vector<std::uint8_t>& waypoints) {
    Bytes b;
    // The header holds the five section sizes, 20 bytes in all, and an absent section still has
    // its zero there. The bodies follow in the same order.
    for (const auto* section : {&identity, &logic, &data, &locomotion, &waypoints}) {
        b.u32(static_cast<std::uint32_t>(section->size()));
    }
    for (const auto* section : {&identity, &logic, &data, &locomotion, &waypoints}) b.raw(*section);
    return b.data;
}

inline std::vector<std::uint8_t> identitySection(std::uint64_t uid, bool enabled = true, const std::string& handle = "ship",
                                                 const std::string& label = "") {
    // With the default handle and label the section is 1 + 8 + 8 + 4 + (4 + 4) + 4 = 33 bytes
    // long.
    return Bytes().u8(enabled ? 1 : 0).u64(uid).u64(0).u32(0).str(handle).str(label).data;
}

}  // namespace ReplicationTest
