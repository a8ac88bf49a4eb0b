#pragma once
// The component blob: an entity's identity, logic, data fields, locomotion and waypoints
// as five length-prefixed sections (a 20-byte header of five u32 lengths, then the
// sections back to back; a length of 0 means the section is absent). Full states carry
// all five; deltas only the components whose change flag and dirty flag are both set.
//
// Reading is split in two: `decodeComponentBlob` checks and decodes every section into a
// separate record without touching any entity, and only a blob that decoded whole is
// committed. A malformed blob therefore leaves its entity exactly as it was.
//
// The reader takes bytes a remote peer chose: every count and length is checked against
// the bytes present, in 64-bit arithmetic, before anything is read or allocated.
//
// Threads: free functions without state; the caller owns the entity (the board's engine
// thread).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/Point.hpp"
#include "simulation/Entity.hpp"

namespace Velmoradin::EntityReplicationCodec {

inline constexpr std::size_t BlobHeaderSize = 20;
// What one received blob may make a mirror hold: no more fields, and no longer arrays,
// than the entity accepts from its own scripts.
inline constexpr std::uint64_t MaxDataFields = 65'536;
inline constexpr std::uint64_t MaxDataValues = Game::MaxDataFieldLength;

// The sections of one blob, decoded but not yet applied.
struct DecodedBlob {
    bool hasIdentity = false;
    bool hasLogic = false;
    bool hasData = false;
    bool hasLocomotion = false;
    bool hasWaypoints = false;
    Game::Entity::IdentityComponent identity;
    Game::Entity::LogicComponent logic;
    bool dataEnabled = false;
    std::vector<std::pair<std::string, Game::DataField>> dataFields;  // in blob order
    Game::Entity::LocomotionComponent locomotion;
    bool waypointsEnabled = false;
    float closeEnoughDistance = 0.65f;
    std::deque<Game::Entity::WaypointComponent::Entry> waypoints;
};

// Builds the blob of `entity` into `out` (replaced). Full mode writes every section and
// ignores `changeFlags`; delta mode writes a section when its flag bit and its dirty flag
// are set, and an empty `out` when none is. False, `out` untouched, when a text or count
// does not fit a u32.
bool serializeComponentBlob(const Game::Entity& entity, bool delta, std::uint32_t changeFlags,
                            std::vector<std::uint8_t>& out);

// False for a malformed blob; `out` is then unspecified. An empty blob decodes to nothing.
bool decodeComponentBlob(std::span<const std::uint8_t> blob, DecodedBlob& out);

// Decodes, then applies the present sections; with `fullState` the absent ones are reset
// to their defaults. On success every dirty flag of the entity is cleared (a mirror never
// looks changed by what it just received) and the two out-flags say whether the waypoint
// and data sections were present; an empty blob succeeds and changes nothing. On failure
// nothing changes.
bool applyComponentBlob(Game::Entity& entity, std::span<const std::uint8_t> blob, bool fullState,
                        bool* waypointsApplied = nullptr, bool* dataApplied = nullptr);

// The uid of an enabled identity with a non-zero uid in the blob, read from the header
// and the identity section only; false (uid 0) otherwise.
bool tryExtractIdentityUidFromBlob(std::span<const std::uint8_t> blob, std::uint64_t& uid);

// (x - originX, y - originY), subtracted in double precision, then validated.
Point worldPositionToLocal(double x, double y, float originX, float originY);

// Moves every queued waypoint of an enabled, non-empty component from the frame whose
// origin is `from` into the frame whose origin is `to`; shifts of at most 0.0001 on both
// axes are left alone.
void remapWaypointFrame(Game::Entity::WaypointComponent& waypoints, float fromX, float fromY, float toX, float toY);

}  // namespace Velmoradin::EntityReplicationCodec
