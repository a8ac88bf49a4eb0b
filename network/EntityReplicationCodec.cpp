/*
 * Packs an entity's components into one byte vector and restores them on the receiving side.
 * Writing selects the sections, checks that their sizes can be encoded, appends each one and then
 * patches the measured lengths into the header. Reading reverses this: the header yields each
 * section's span, a Reader walks it into a DecodedBlob, and applyComponentBlob moves the result
 * into the entity. The write and read code of a section form a pair whose field order and widths
 * must change together. The last two functions shift positions between coordinate frames and share
 * nothing with the blob code.
 */
#include "network/EntityReplicationCodec.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "network/ReplicationWire.hpp"

namespace Velmoradin::EntityReplicationCodec {
namespace {

using Game::DataField;
using Game::DataType;
using NetworkProtocol::appendScalars;
using WaypointEntry = Game::Entity::WaypointComponent::Entry;
using PointType = Game::Entity::WaypointComponent::PointType;

constexpr std::uint64_t U32Limit = std::numeric_limits<std::uint32_t>::max();
// Smallest size a section may have, with its texts and lists empty. Waypoints need 1 (enabled) + 4
// (distance) + 4 (count) = 9 bytes. Locomotion needs 1 + 5 * 4 + 1 = 22, which leaves out its last
// two flags because readLocomotion treats them as optional.
constexpr std::size_t IdentityMinimum = 29;
constexpr std::size_t LogicMinimum = 9;
constexpr std::size_t DataMinimum = 5;
constexpr std::size_t LocomotionMinimum = 22;
constexpr std::size_t WaypointMinimum = 9;
constexpr std::size_t WaypointEntrySize = 9;
constexpr std::size_t FieldRecordMinimum = 9;  // empty name, type, count

// This is the order of the sections on the wire and also the index into SectionFlags, `dirty`,
// `selected` and `lengths`, so all of them have to be reordered together.
enum Section : std::size_t { IdentitySection, LogicSection, DataSection, LocomotionSection, WaypointSection };
constexpr std::uint32_t SectionFlags[] = {NetworkProtocol::Identity, NetworkProtocol::Logic, NetworkProtocol::Data,
                                          NetworkProtocol::Locomotion, NetworkProtocol::Waypoint};

// ---- writing ----

void appendString(std::vector<std::uint8_t>& out, const std::string& text) {
    appendScalars(out, static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

bool fitsU32(std::size_t size) { return static_cast<std::uint64_t>(size) <= U32Limit; }

// Checks each number that writeData narrows to a u32: the field count, the name lengths, the value
// counts and, for text fields, the length of each string. It runs before `out` is cleared, since a
// failure found halfway through writing would leave a partial blob behind.
bool dataFits(const Game::Entity::DataComponent& data) {
    if (!fitsU32(data.fields.size())) return false;
    for (const auto& [name, field] : data.fields) {
        if (!fitsU32(name.size())) return false;
        const bool fits = std::visit(
            [](const auto& values) {
                using Element = typename std::decay_t<decltype(values)>::value_type;
                if (!fitsU32(values.size())) return false;
                if constexpr (std::is_same_v<Element, std::string>) {
                    for (const std::string& text : values) {
                        if (!fitsU32(text.size())) return false;
                    }
                }
                return true;
            },
            field.values);
        if (!fits) return false;
    }
    return true;
}

void writeIdentity(std::vector<std::uint8_t>& out, const Game::Entity::IdentityComponent& identity) {
    appendScalars(out, static_cast<std::uint8_t>(identity.enabled), identity.uid, identity.faction, identity.category);
    appendString(out, identity.handle);
    appendString(out, identity.label);
}

void writeData(std::vector<std::uint8_t>& out, const Game::Entity::DataComponent& data) {
    appendScalars(out, static_cast<std::uint8_t>(data.enabled), static_cast<std::uint32_t>(data.fields.size()));
    for (const auto& [name, field] : data.fields) {
        appendString(out, name);
        // The element type comes from the vector held in the variant, the type byte from
        // `field.type`. The two have to agree, because readDataField chooses the vector to fill
        // from the type byte alone.
        std::visit(
            [&](const auto& values) {
                using Element = typename std::decay_t<decltype(values)>::value_type;
                appendScalars(out, static_cast<std::uint8_t>(field.type), static_cast<std::uint32_t>(values.size()));
                if constexpr (std::is_same_v<Element, std::string>) {
                    for (const std::string& text : values) appendString(out, text);
                } else if constexpr (std::is_same_v<Element, bool>) {
                    // std::vector<bool> packs its values and offers no data() to copy from, so
                    // each value gets a byte of its own.
                    for (const bool value : values) out.push_back(value ? 1 : 0);
                } else {
                    const std::size_t start = out.size();
                    out.resize(start + values.size() * sizeof(Element));
                    // Other element types travel as their in-memory bytes, the form readValues
                    // copies back. An empty vector may return a null data(), which memcpy must not
                    // be given even for zero bytes.
                    if (!values.empty()) std::memcpy(out.data() + start, values.data(), values.size() * sizeof(Element));
                }
            },
            field.values);
    }
}

// The two direct flags must stay last: readLocomotion looks for them at offsets 22 and 23 and
// takes them as false when the section ends earlier.
void writeLocomotion(std::vector<std::uint8_t>& out, const Game::Entity::LocomotionComponent& l) {
    appendScalars(out, static_cast<std::uint8_t>(l.enabled), l.maxSpeed, l.adjust, l.turn, l.arriveDistance,
                  l.shortAdjustDistance, static_cast<std::uint8_t>(l.faceTravelDirection),
                  static_cast<std::uint8_t>(l.directWaypointThrust), static_cast<std::uint8_t>(l.directTravel));
}

void writeWaypoints(std::vector<std::uint8_t>& out, const Game::Entity::WaypointComponent& w) {
    appendScalars(out, static_cast<std::uint8_t>(w.enabled), w.closeEnoughDistance, static_cast<std::uint32_t>(w.queue.size()));
    for (const WaypointEntry& entry : w.queue) {
        appendScalars(out, entry.point.x, entry.point.y, static_cast<std::uint8_t>(entry.type));
    }
}

// ---- reading ----

// A cursor over one section's bytes; every read checks what is left first.
struct Reader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = 0;

    // `offset` must not pass bytes.size(), or this unsigned subtraction would wrap to a huge
    // number and let later length checks succeed.
    std::uint64_t left() const { return bytes.size() - offset; }
    template <typename... T>
    bool scalars(T&... out) {
        return NetworkProtocol::decodeScalars(bytes, offset, out...);
    }
    bool text(std::string& out) {
        std::uint32_t length = 0;
        // The length is compared with the remaining bytes before assign allocates: a prefix of 50
        // with 10 bytes left fails. The cursor may by then be past the prefix, so after a failure
        // the section has to be abandoned.
        if (!scalars(length) || length > left()) return false;
        out.assign(reinterpret_cast<const char*>(bytes.data() + offset), length);
        offset += length;
        return true;
    }
};

// The scalars are decoded straight into `identity`, so a failure in the texts can leave it half
// filled. Callers therefore pass a scratch record and not a live entity's component. Bytes after
// the label are ignored.
bool readIdentity(std::span<const std::uint8_t> section, Game::Entity::IdentityComponent& identity) {
    if (section.size() < IdentityMinimum) return false;
    Reader in{section};
    std::uint8_t enabled = 0;
    if (!in.scalars(enabled, identity.uid, identity.faction, identity.category)) return false;
    std::string handle;
    std::string label;
    if (!in.text(handle) || !in.text(label)) return false;
    identity.handle = std::move(handle);
    identity.label = std::move(label);
    identity.enabled = enabled != 0;
    identity.dirty = false;
    return true;
}

template <typename Element>
bool readValues(Reader& in, std::uint32_t count, std::vector<Element>& values) {
    if constexpr (std::is_same_v<Element, std::string>) {
        // Each text needs at least its 4-byte length, so 1000 texts with 3999 bytes left are
        // refused before resize allocates. Whether the characters fit is then checked text by
        // text.
        if (static_cast<std::uint64_t>(count) * 4 > in.left()) return false;
        values.resize(count);
        for (std::string& text : values) {
            if (!in.text(text)) return false;
        }
    } else {
        constexpr std::uint64_t width = std::is_same_v<Element, bool> ? 1 : sizeof(Element);
        // In 64 bits a u32 count times an element width cannot overflow, as it could in a 32-bit
        // size_t.
        const std::uint64_t size = static_cast<std::uint64_t>(count) * width;
        if (size > in.left()) return false;
        const std::uint8_t* at = in.bytes.data() + in.offset;
        if constexpr (std::is_same_v<Element, bool>) {
            values.assign(count, false);
            for (std::uint32_t i = 0; i < count; ++i) values[i] = at[i] != 0;
        } else {
            values.resize(count);
            if (count != 0) std::memcpy(values.data(), at, static_cast<std::size_t>(size));
        }
        in.offset += static_cast<std::size_t>(size);
    }
    return true;
}

bool readDataField(Reader& in, std::string& name, DataField& field) {
    std::uint8_t type = 0;
    std::uint32_t count = 0;
    if (!in.text(name) || !in.scalars(type, count)) return false;
    // The range test has to precede the cast: the type selects the variant alternative through
    // emptyDataValues, and the visit below then runs readValues for that element type.
    if (type < 1 || type > 12 || count > MaxDataValues) return false;
    field.type = static_cast<DataType>(type);
    field.values = Game::emptyDataValues(field.type);
    field.dirty = false;
    return std::visit([&](auto& values) { return readValues(in, count, values); }, field.values);
}

bool readData(std::span<const std::uint8_t> section, DecodedBlob& out) {
    if (section.size() < DataMinimum) return false;
    Reader in{section};
    std::uint8_t enabled = 0;
    std::uint32_t fieldCount = 0;
    // The result can be ignored because the size test above guarantees these five bytes.
    in.scalars(enabled, fieldCount);
    // A record takes at least 9 bytes, so 100 fields need 900 bytes after the prefix. The test
    // keeps resize from building records the section cannot contain. Repeated names are not
    // refused here.
    if (fieldCount > MaxDataFields || static_cast<std::uint64_t>(fieldCount) * FieldRecordMinimum > in.left()) return false;
    out.dataFields.resize(fieldCount);
    for (auto& [name, field] : out.dataFields) {
        if (!readDataField(in, name, field)) return false;
    }
    out.dataEnabled = enabled != 0;
    return true;
}

bool readLocomotion(std::span<const std::uint8_t> section, Game::Entity::LocomotionComponent& l) {
    if (section.size() < LocomotionMinimum) return false;
    Reader in{section};
    std::uint8_t enabled = 0;
    std::uint8_t face = 0;
    in.scalars(enabled, l.maxSpeed, l.adjust, l.turn, l.arriveDistance, l.shortAdjustDistance, face);
    l.enabled = enabled != 0;
    l.faceTravelDirection = face != 0;
    // A 22-byte section leaves both flags false, 23 bytes supply the first and 24 bytes both.
    l.directWaypointThrust = section.size() >= 23 && section[22] != 0;
    l.directTravel = section.size() >= 24 && section[23] != 0;
    if (l.shortAdjustDistance < 0.0f) l.shortAdjustDistance = 0.0f;
    l.dirty = false;
    return true;
}

// A sender's queue only ever holds finite points; anything else is not a blob it wrote.
bool readWaypoints(std::span<const std::uint8_t> section, DecodedBlob& out) {
    if (section.size() < WaypointMinimum) return false;
    Reader in{section};
    std::uint8_t enabled = 0;
    std::uint32_t count = 0;
    in.scalars(enabled, out.closeEnoughDistance, count);
    // Three entries need 9 + 3 * 9 = 36 bytes. Once this holds, the unchecked reads in the loop
    // cannot run out. A longer section is accepted and its tail ignored.
    if (WaypointMinimum + static_cast<std::uint64_t>(count) * WaypointEntrySize > section.size()) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        float x = 0.0f;
        float y = 0.0f;
        std::uint8_t type = 0;
        in.scalars(x, y, type);
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        // Only 1 means System; any other byte becomes User instead of failing the blob.
        out.waypoints.push_back({Point(x, y), type == 1 ? PointType::System : PointType::User});
    }
    out.waypointsEnabled = enabled != 0;
    return true;
}

// Reads the lengths without judging them; callers compare each one with the bytes that are there
// before using it.
bool readHeader(std::span<const std::uint8_t> blob, std::uint32_t (&lengths)[5]) {
    if (blob.size() < BlobHeaderSize) return false;
    std::size_t offset = 0;
    return NetworkProtocol::decodeScalars(blob, offset, lengths[0], lengths[1], lengths[2], lengths[3], lengths[4]);
}

// Data and waypoints are emptied in place, which leaves their dirty flags as they were;
// applyComponentBlob clears those afterwards.
void resetAbsent(Game::Entity& entity, const DecodedBlob& decoded) {
    if (!decoded.hasIdentity) entity.identity = Game::Entity::IdentityComponent{};
    if (!decoded.hasLogic) entity.logic = Game::Entity::LogicComponent{};
    if (!decoded.hasData) {
        entity.data.fields.clear();
        entity.data.enabled = false;
    }
    if (!decoded.hasLocomotion) entity.locomotion = Game::Entity::LocomotionComponent{};
    if (!decoded.hasWaypoints) {
        auto& w = entity.waypoints;
        w.enabled = false;
        w.queue.clear();
        w.closeEnoughDistance = 0.65f;
        w.anchor = Point();
        w.anchorValid = false;
    }
}

}  // namespace

bool serializeComponentBlob(const Game::Entity& entity, bool delta, std::uint32_t changeFlags,
                            std::vector<std::uint8_t>& out) {
    const bool dirty[] = {entity.identity.dirty, entity.logic.dirty, entity.data.dirty, entity.locomotion.dirty,
                          entity.waypoints.dirty};
    bool selected[5];
    bool any = false;
    for (std::size_t s = 0; s < 5; ++s) {
        selected[s] = !delta || ((changeFlags & SectionFlags[s]) != 0 && dirty[s]);
        any = any || selected[s];
    }
    if (!any) {
        out.clear();
        return true;
    }
    // All size tests come before `out` is cleared, which is what keeps it untouched on failure.
    // Logic and locomotion have a fixed size and need no test.
    if (selected[IdentitySection] && (!fitsU32(entity.identity.handle.size()) || !fitsU32(entity.identity.label.size())))
        return false;
    if (selected[DataSection] && !dataFits(entity.data)) return false;
    if (selected[WaypointSection] && !fitsU32(entity.waypoints.queue.size())) return false;

    out.clear();
    // Holds the header's place, since the lengths are known only after the sections have been
    // written.
    out.resize(BlobHeaderSize);
    std::uint32_t lengths[5] = {};
    for (std::size_t s = 0; s < 5; ++s) {
        if (!selected[s]) continue;
        const std::size_t start = out.size();
        switch (s) {
            case IdentitySection: writeIdentity(out, entity.identity); break;
            case LogicSection:
                appendScalars(out, static_cast<std::uint8_t>(entity.logic.enabled), entity.logic.minIntervalSeconds);
                break;
            case DataSection: writeData(out, entity.data); break;
            case LocomotionSection: writeLocomotion(out, entity.locomotion); break;
            default: writeWaypoints(out, entity.waypoints); break;
        }
        // A written section has at least its enabled byte, so 0 is free to mean absent. A delta
        // with just a data section without fields gives lengths {0, 0, 5, 0, 0} and a 25-byte
        // blob.
        lengths[s] = static_cast<std::uint32_t>(out.size() - start);
    }
    std::memcpy(out.data(), lengths, sizeof lengths);
    return true;
}

bool decodeComponentBlob(std::span<const std::uint8_t> blob, DecodedBlob& out) {
    out = DecodedBlob{};
    if (blob.empty()) return true;
    std::uint32_t lengths[5];
    if (!readHeader(blob, lengths)) return false;
    std::size_t cursor = BlobHeaderSize;
    for (std::size_t s = 0; s < 5; ++s) {
        if (lengths[s] == 0) continue;
        // `cursor` starts at 20 in a blob of at least 20 bytes and grows only by lengths that
        // passed this test, so the subtraction cannot wrap. In a 30-byte blob a first length of 12
        // fails, as only 10 bytes follow the header.
        if (lengths[s] > blob.size() - cursor) return false;
        const std::span<const std::uint8_t> section = blob.subspan(cursor, lengths[s]);
        cursor += lengths[s];
        bool ok = false;
        switch (s) {
            case IdentitySection: ok = out.hasIdentity = readIdentity(section, out.identity); break;
            case LogicSection: {
                std::uint8_t enabled = 0;
                Reader in{section};
                ok = out.hasLogic = section.size() >= LogicMinimum && in.scalars(enabled, out.logic.minIntervalSeconds);
                out.logic.enabled = enabled != 0;
                break;
            }
            case DataSection: ok = out.hasData = readData(section, out); break;
            case LocomotionSection: ok = out.hasLocomotion = readLocomotion(section, out.locomotion); break;
            default: ok = out.hasWaypoints = readWaypoints(section, out); break;
        }
        if (!ok) return false;
    }
    // Bytes behind the last section are ignored.
    return true;
}

bool applyComponentBlob(Game::Entity& entity, std::span<const std::uint8_t> blob, bool fullState,
                        bool* waypointsApplied, bool* dataApplied) {
    // Returns before the out-flags are written, so a caller that passes them has to initialise
    // them. Even with `fullState` nothing is reset here.
    if (blob.empty()) return true;
    DecodedBlob decoded;
    if (!decodeComponentBlob(blob, decoded)) return false;
    if (decoded.hasIdentity) entity.identity = std::move(decoded.identity);
    if (decoded.hasLogic) {
        entity.logic.enabled = decoded.logic.enabled;
        entity.logic.minIntervalSeconds = decoded.logic.minIntervalSeconds;
    }
    if (decoded.hasData) {
        // A data section replaces the whole set, so a field it lacks disappears from the entity.
        // If a name occurs twice, the later record overwrites the earlier one.
        entity.data.fields.clear();
        for (auto& [name, field] : decoded.dataFields) entity.data.fields[std::move(name)] = std::move(field);
        entity.data.enabled = decoded.dataEnabled;
    }
    if (decoded.hasLocomotion) entity.locomotion = decoded.locomotion;
    if (decoded.hasWaypoints) {
        auto& w = entity.waypoints;
        w.closeEnoughDistance = decoded.closeEnoughDistance;
        w.queue = std::move(decoded.waypoints);
        // The queue was just replaced, so the anchor stored beside the old one no longer counts as
        // valid.
        w.anchorValid = false;
        w.enabled = decoded.waypointsEnabled;
    }
    if (waypointsApplied) *waypointsApplied = decoded.hasWaypoints;
    if (dataApplied) *dataApplied = decoded.hasData;
    if (fullState) resetAbsent(entity, decoded);
    // Comes after the assignments and the reset, so that any dirty flag they brought along is
    // cleared too.
    entity.clearComponentDirty();
    return true;
}

bool tryExtractIdentityUidFromBlob(std::span<const std::uint8_t> blob, std::uint64_t& uid) {
    uid = 0;
    std::uint32_t lengths[5];
    // readHeader goes first because it proves the 20 bytes without which the subtraction would
    // wrap. Identity is the first section, so its span starts right behind the header. The other
    // lengths are not examined, and success does not mean that the whole blob decodes.
    if (!readHeader(blob, lengths) || lengths[0] == 0 || lengths[0] > blob.size() - BlobHeaderSize) return false;
    Game::Entity::IdentityComponent scratch;
    if (!readIdentity(blob.subspan(BlobHeaderSize, lengths[0]), scratch) || !scratch.enabled || scratch.uid == 0) {
        return false;
    }
    uid = scratch.uid;
    return true;
}

// Narrowing comes last to keep small offsets far from zero: x = 100000000.5 with origin 100000000
// gives 0.5, while x cast to float first would give 0. A NaN passes both range tests and stays
// NaN.
Point worldPositionToLocal(double x, double y, float originX, float originY) {
    // Beyond the float range the result is an infinity (a plain cast would be undefined).
    const auto narrow = [](double value) {
        constexpr double Largest = std::numeric_limits<float>::max();
        if (value > Largest) return std::numeric_limits<float>::infinity();
        if (value < -Largest) return -std::numeric_limits<float>::infinity();
        return static_cast<float>(value);
    };
    return Point(narrow(x - static_cast<double>(originX)), narrow(y - static_cast<double>(originY)));
}

// A point keeps its world position: with origins 100 and 40 on x, a local 5 becomes 5 + (100 - 40)
// = 65, and both mean 105. The dirty flag is not raised.
void remapWaypointFrame(Game::Entity::WaypointComponent& waypoints, float fromX, float fromY, float toX, float toY) {
    if (!waypoints.enabled || waypoints.queue.empty()) return;
    const float dx = fromX - toX;
    const float dy = fromY - toY;
    if (std::fabs(dx) <= 0.0001f && std::fabs(dy) <= 0.0001f) return;
    for (WaypointEntry& entry : waypoints.queue) entry.point = Point(entry.point.x + dx, entry.point.y + dy);
}

}  // namespace Velmoradin::EntityReplicationCodec
