#pragma once
// Payloads of the four entity messages (EntityDelta, EntityDespawn, EntityFullRequest,
// EntityFullState) and the packed little-endian scalar writer and reader they are built
// from. The component blob inside deltas and full states is EntityReplicationCodec's.
//
// The readers take bytes a remote peer chose: every length is checked against the bytes
// present, in 64-bit arithmetic, before anything is read or allocated.
//
// Threads: plain functions without state.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Velmoradin {

namespace NetworkProtocol {

static_assert(std::endian::native == std::endian::little, "the wire is little-endian and written by copying");

// The channels of an EntityDelta; the component bits select sections of the blob.
enum EntityReplicationChangeFlags : std::uint32_t {
    Position = 0x1,
    Rotation = 0x2,
    LinearVelocity = 0x4,
    AngularVelocity = 0x8,
    Travel = 0x10,
    Identity = 0x20,
    Logic = 0x40,
    Data = 0x80,
    Locomotion = 0x100,
    Waypoint = 0x200,
};
inline constexpr std::uint32_t ScalarChangeFlags = 0x1F;
inline constexpr std::uint32_t ComponentChangeFlags = 0x3E0;
inline constexpr std::uint32_t AllChangeFlags = 0x3FF;

inline constexpr std::size_t EntityDeltaBlockSize = 72;
inline constexpr std::size_t EntityFullStateBlockSize = 78;
inline constexpr std::size_t EntityDespawnSize = 13;
inline constexpr std::size_t EntityFullRequestSize = 4;
inline constexpr std::uint8_t NoBodyType = 0xFF;

// Appends each value in argument order, packed, little-endian.
template <typename... T>
void appendScalars(std::vector<std::uint8_t>& out, const T&... values) {
    static_assert((std::is_arithmetic_v<T> && ...));
    const std::size_t start = out.size();
    out.resize(start + (sizeof(T) + ... + 0));
    std::uint8_t* at = out.data() + start;
    ((std::memcpy(at, &values, sizeof(T)), at += sizeof(T)), ...);
}

template <typename... T>
std::vector<std::uint8_t> encodeScalars(const T&... values) {
    std::vector<std::uint8_t> out;
    out.reserve((sizeof(T) + ... + 0));
    appendScalars(out, values...);
    return out;
}

// Reads the fields in order from `offset`, advancing it past each; false as soon as the
// next field does not fit (the fields read before it stay stored).
template <typename... T>
bool decodeScalars(std::span<const std::uint8_t> bytes, std::size_t& offset, T&... out) {
    static_assert((std::is_arithmetic_v<T> && ...));
    const auto one = [&](auto& field) {
        if (offset > bytes.size() || bytes.size() - offset < sizeof(field)) return false;
        std::memcpy(&field, bytes.data() + offset, sizeof(field));
        offset += sizeof(field);
        return true;
    };
    return (one(out) && ...);
}

// The scalar block of an EntityDelta, fields in wire order.
struct EntityDeltaFields {
    std::uint32_t entityId = 0;
    std::uint64_t uid = 0;
    std::uint32_t revision = 0;
    std::uint32_t changeFlags = 0;
    float originX = 0.0f;
    float originY = 0.0f;
    double x = 0.0;
    double y = 0.0;
    float rotation = 0.0f;
    float linearVelocityX = 0.0f;
    float linearVelocityY = 0.0f;
    float angularVelocity = 0.0f;
    float travelAngle = 0.0f;
    float travelSpeed = 0.0f;
    std::uint32_t blobLength = 0;
};

// The scalar block of an EntityFullState, fields in wire order.
struct EntityFullStateFields {
    std::uint32_t entityId = 0;
    std::uint64_t uid = 0;
    std::uint32_t revision = 0;
    std::uint32_t replicationGeneration = 0;
    float originX = 0.0f;
    float originY = 0.0f;
    double x = 0.0;
    double y = 0.0;
    float rotation = 0.0f;
    float linearVelocityX = 0.0f;
    float linearVelocityY = 0.0f;
    float angularVelocity = 0.0f;
    float travelAngle = 0.0f;
    float travelSpeed = 0.0f;
    std::uint8_t bodyType = NoBodyType;
    std::uint8_t bodyFlags = 0;
    std::uint32_t scriptTypeLength = 0;
    std::uint32_t blobLength = 0;
};

struct EntityDespawnFields {
    std::uint32_t entityId = 0;
    std::uint64_t uid = 0;
    std::uint8_t destroyed = 0;
};

// Payload writers; the length fields are set from `blob` and `scriptType`, which the
// caller has checked to fit a u32. `out` is replaced.
void writeEntityDelta(std::vector<std::uint8_t>& out, EntityDeltaFields fields, std::span<const std::uint8_t> blob);
void writeEntityFullState(std::vector<std::uint8_t>& out, EntityFullStateFields fields, std::string_view scriptType,
                          std::span<const std::uint8_t> blob);
void writeEntityDespawn(std::uint8_t (&out)[EntityDespawnSize], const EntityDespawnFields& fields);
void writeEntityFullRequest(std::uint8_t (&out)[EntityFullRequestSize], std::uint32_t entityId);

// Payload readers: false when the payload does not have the kind's shape. The views point
// into `payload`; bytes after the announced end are ignored.
bool readEntityDelta(std::span<const std::uint8_t> payload, EntityDeltaFields& fields,
                     std::span<const std::uint8_t>& blob);
bool readEntityFullState(std::span<const std::uint8_t> payload, EntityFullStateFields& fields,
                         std::string_view& scriptType, std::span<const std::uint8_t>& blob);
bool readEntityDespawn(std::span<const std::uint8_t> payload, EntityDespawnFields& fields);
bool readEntityFullRequest(std::span<const std::uint8_t> payload, std::uint32_t& entityId);

}  // namespace NetworkProtocol

}  // namespace Velmoradin
