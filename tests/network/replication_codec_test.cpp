// The entity messages and the component blob against hand-built bytes, round trips over
// varied entities, and the reader's refusals (none of which may touch the entity).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "network/EntityReplicationCodec.hpp"
#include "network/ReplicationTestSupport.hpp"
#include "network/ReplicationWire.hpp"

namespace {

using namespace Velmoradin;
using namespace Velmoradin::NetworkProtocol;
using namespace ReplicationTest;
namespace Codec = Velmoradin::EntityReplicationCodec;
using Game::DataType;
using PointType = Game::Entity::WaypointComponent::PointType;

// Pins the layout byte by byte. A round trip alone would not notice a change made to writer and
// reader alike, though it would break the exchange with boards built before it.
TEST(ReplicationWire, DeltaAndFullStateLayoutsAreByteExact) {
    EntityDeltaFields delta;
    delta.entityId = 7;
    delta.uid = 0x0102030405060708ull;
    delta.revision = 9;
    // Only these three groups are flagged, yet the layout does not shrink: rotation and velocities
    // are still written, as the zeros in the expected bytes. The flags tell the receiver which
    // values count.
    delta.changeFlags = Position | Travel | Data;
    delta.originX = 100.0f;
    delta.originY = 200.0f;
    // The position is in world coordinates and 64 bits wide, while the origin is 32 bits wide.
    delta.x = 101.5;
    delta.y = 202.25;
    delta.travelAngle = 1.5f;
    delta.travelSpeed = 3.0f;
    const std::vector<std::uint8_t> blob = {1, 2, 3};
    std::vector<std::uint8_t> written;
    writeEntityDelta(written, delta, blob);
    // The fixed part is 20 bytes of ids, revision and flags, 8 of origin, 16 of position, 24 for
    // six floats and 4 for the blob length, 72 in all. The three blob bytes follow.
    const auto expected = Bytes()
                              .u32(7).u64(0x0102030405060708ull).u32(9).u32(0x91).f32(100).f32(200)
                              .f64(101.5).f64(202.25).f32(0).f32(0).f32(0).f32(0).f32(1.5f).f32(3).u32(3)
                              .u8(1).u8(2).u8(3).data;
    EXPECT_EQ(written, expected);
    // 4 + 8 + 4 bytes. A struct with these members would usually take 24, because the 64-bit
    // number wants an aligned place.
    EXPECT_EQ(encodeScalars(std::uint32_t{1}, std::uint64_t{2}, 3.0f).size(), 16u) << "packed, no padding";

    EntityFullStateFields full;
    full.entityId = 3;
    full.uid = 42;
    full.revision = 5;
    full.replicationGeneration = 4;
    full.x = 1;
    full.y = 2;
    full.rotation = 0.5f;
    full.linearVelocityX = -1;
    full.angularVelocity = 2;
    full.bodyType = 2;
    full.bodyFlags = 3;
    // The vector still holds the delta, so the comparison below also shows that the writer
    // replaces its contents and does not append.
    writeEntityFullState(written, full, "ship", blob);
    // Unlike the delta, both lengths stand before both variable parts: 4 for the type name and 3
    // for the blob, then "ship", then the blob. The fixed block comes to 78 bytes, the whole
    // message to 85.
    const auto expectedFull = Bytes()
                                  .u32(3).u64(42).u32(5).u32(4).f32(0).f32(0).f64(1).f64(2).f32(0.5f).f32(-1).f32(0)
                                  .f32(2).f32(0).f32(0).u8(2).u8(3).u32(4).u32(3)
                                  .u8('s').u8('h').u8('i').u8('p').u8(1).u8(2).u8(3).data;
    EXPECT_EQ(written, expectedFull);
    EXPECT_EQ(expectedFull.size(), EntityFullStateBlockSize + 4 + 3);

    // Thirteen bytes: 4 for the entity, 8 for the uid and 1 for the last field.
    std::uint8_t despawn[EntityDespawnSize];
    writeEntityDespawn(despawn, {0x11223344, 0xAABBCCDDEEFF0011ull, 1});
    EXPECT_EQ(std::vector<std::uint8_t>(despawn, despawn + 13), Bytes().u32(0x11223344).u64(0xAABBCCDDEEFF0011ull).u8(1).data);
    std::uint8_t request[EntityFullRequestSize];
    writeEntityFullRequest(request, 0x01020304);
    // The lowest byte goes first: 0x01020304 is sent as 4, 3, 2, 1.
    EXPECT_EQ(std::vector<std::uint8_t>(request, request + 4), (std::vector<std::uint8_t>{4, 3, 2, 1}));
}

TEST(ReplicationWire, ReadersCheckEveryLengthAndIgnoreTrailingBytes) {
    // The stated blob length and the number of bytes that really follow are set separately, so
    // that a message can claim more or less than it holds.
    const auto delta = [](std::uint32_t blobLength, std::size_t blobBytes) {
        Bytes b;
        b.u32(1).u64(2).u32(3).u32(0).f32(0).f32(0).f64(0).f64(0);
        for (int i = 0; i < 6; ++i) b.f32(0);
        b.u32(blobLength);
        for (std::size_t i = 0; i < blobBytes; ++i) b.u8(0xEE);
        return b.data;
    };
    EntityDeltaFields fields;
    std::span<const std::uint8_t> blob;
    EXPECT_TRUE(readEntityDelta(delta(0, 0), fields, blob));
    EXPECT_TRUE(readEntityDelta(delta(2, 5), fields, blob)) << "bytes past the blob are ignored";
    EXPECT_EQ(blob.size(), 2u);
    // Six bytes are claimed and five are there. The next case claims the largest length possible,
    // which must not wrap when added to an offset.
    EXPECT_FALSE(readEntityDelta(delta(6, 5), fields, blob));
    EXPECT_FALSE(readEntityDelta(delta(0xFFFFFFFF, 5), fields, blob));
    // Removes the last byte of the blob length, leaving 71 of the 72 bytes the fixed block needs.
    auto shortBlock = delta(0, 0);
    shortBlock.pop_back();
    EXPECT_FALSE(readEntityDelta(shortBlock, fields, blob));

    // As above, with two lengths that share one tail. The body type is 0xFF throughout, also in
    // the message that is accepted, so this reader passes it on without judging it.
    const auto full = [](std::uint32_t typeLength, std::uint32_t blobLength, std::size_t tail) {
        Bytes b;
        b.u32(1).u64(2).u32(3).u32(0).f32(0).f32(0).f64(0).f64(0);
        for (int i = 0; i < 6; ++i) b.f32(0);
        b.u8(0xFF).u8(0).u32(typeLength).u32(blobLength);
        for (std::size_t i = 0; i < tail; ++i) b.u8('a');
        return b.data;
    };
    EntityFullStateFields fullFields;
    std::string_view type;
    EXPECT_TRUE(readEntityFullState(full(2, 3, 5), fullFields, type, blob));
    EXPECT_EQ(type, "aa");
    // Either length would fit by itself, but 2 + 4 is more than the 5 bytes of the tail, so the
    // sum has to be checked.
    EXPECT_FALSE(readEntityFullState(full(2, 4, 5), fullFields, type, blob));
    // Added up in 32 bits, the 78 bytes of the block and these two lengths come to 76, which is
    // less than the message has and would look acceptable.
    EXPECT_FALSE(readEntityFullState(full(0xFFFFFFFF, 0xFFFFFFFF, 5), fullFields, type, blob)) << "no 32-bit wrap";
    EXPECT_FALSE(readEntityFullState(full(6, 0, 5), fullFields, type, blob));

    EntityDespawnFields despawn;
    // The short fixed-size messages must have their exact length: here, unlike in the two readers
    // above, a byte too many is refused as well.
    EXPECT_FALSE(readEntityDespawn(std::vector<std::uint8_t>(12), despawn));
    EXPECT_FALSE(readEntityDespawn(std::vector<std::uint8_t>(14), despawn));
    EXPECT_TRUE(readEntityDespawn(std::vector<std::uint8_t>(13), despawn));
    std::uint32_t id = 0;
    EXPECT_FALSE(readEntityFullRequest(std::vector<std::uint8_t>(3), id));
    EXPECT_FALSE(readEntityFullRequest(std::vector<std::uint8_t>(5), id));
}

TEST(ReplicationCodec, FullBlobIsByteExact) {
    Game::Entity entity(1);
    // Every section gets values that differ from the defaults, apart from locomotion, which is
    // left alone to show that a disabled component is still written with its numbers.
    entity.identity = {.uid = 42, .faction = 7, .handle = Game::LazyString("ship"), .label = Game::LazyString("A"),
                       .category = 3, .enabled = true, .dirty = true};
    entity.logic = {.minIntervalSeconds = 0.25, .enabled = true, .dirty = false};
    entity.defineDataField("hp", DataType::UInt16);
    entity.setDataValueFromString("hp", 0, "1");
    // Writing to index 1 lengthens the field to two values. 258 is 0x0102, so its bytes 2 and 1
    // reveal the byte order.
    entity.setDataValueFromString("hp", 1, "258");
    entity.waypoints.enabled = true;
    entity.waypoints.queue = {{Point(1, 2), PointType::User}, {Point(3, 4), PointType::System}};

    std::vector<std::uint8_t> blob;
    // With false a full blob is written; the change flags, 0 here, do not hold anything back then.
    ASSERT_TRUE(Codec::serializeComponentBlob(entity, false, 0, blob));
    // A section starts with its enabled byte, and a string is a 32-bit length followed by its
    // characters.
    const auto identity = Bytes().u8(1).u64(42).u64(7).u32(3).str("ship").str("A").data;
    const auto logic = Bytes().u8(1).f64(0.25).data;
    // One field: its name, type code 3, two values, then two bytes per value.
    const auto data = Bytes().u8(1).u32(1).str("hp").u8(3).u32(2).u8(1).u8(0).u8(2).u8(1).data;
    const auto locomotion = Bytes().u8(0).f32(0).f32(18).f32(8).f32(0.65f).f32(1).u8(0).u8(0).u8(0).data;
    // A waypoint takes nine bytes: two floats and a type, 0 for a user waypoint and 1 for a system
    // one.
    const auto waypoints = Bytes().u8(1).f32(0.65f).u32(2).f32(1).f32(2).u8(0).f32(3).f32(4).u8(1).data;
    EXPECT_EQ(blob, blobOf(identity, logic, data, locomotion, waypoints));

    Game::Entity idle(2);
    ASSERT_TRUE(Codec::serializeComponentBlob(idle, false, 0, blob));
    EXPECT_EQ(blob.size(), 96u) << "the smallest full blob: 20 + 29 + 9 + 5 + 24 + 9";
    // The call still returns true: having nothing to send is not a failure, and the empty blob is
    // how the caller can tell.
    ASSERT_TRUE(Codec::serializeComponentBlob(idle, true, AllChangeFlags, blob));
    EXPECT_TRUE(blob.empty()) << "a delta of an entity with nothing dirty";
}

// Entities to carry: every data type, long strings, many waypoints, defaults.
std::vector<std::function<void(Game::Entity&)>> variedEntities() {
    // Functions that fill in an entity instead of finished entities, so a test can build its own
    // source from each.
    return {
        [](Game::Entity&) {},
        [](Game::Entity& e) {
            // The 300-character handle would not fit a one-byte length, and uid and category are
            // at the top of their types.
            e.identity = {.uid = 0xFFFFFFFFFFFFFFFFull, .faction = 1, .handle = Game::LazyString(std::string(300, 'h')), .label = {},
                          .category = 0xFFFFFFFF, .enabled = true, .dirty = false};
            e.logic = {.minIntervalSeconds = 1e-9, .enabled = false, .dirty = false};
        },
        [](Game::Entity& e) {
            const char* types[] = {"uint8", "int8", "uint16", "int16", "uint32", "int32", "uint64", "int64",
                                   "float", "double", "string", "boolean"};
            // Value i belongs to type i above. The integers are mostly at a limit of their type,
            // where a wrong width or sign shows at once.
            const char* values[] = {"255", "-128", "65535", "-32768", "4294967295", "-7", "18446744073709551615",
                                    "-9223372036854775808", "1.5", "2.25", "text", "true"};
            for (int i = 0; i < 12; ++i) {
                const std::string name = std::string("f") + types[i];
                // The parsed type is dereferenced unchecked, so each name in the list must be one
                // that parseDataType knows.
                e.defineDataField(name, *Game::parseDataType(types[i]));
                // Only index 2 is written, so each field gets three values, two of them filled in
                // by the entity itself.
                e.setDataValueFromString(name, 2, values[i]);
            }
            // A field that is defined but holds no value; its name and type must still arrive.
            e.defineDataField("empty", DataType::String);
        },
        [](Game::Entity& e) {
            e.locomotion = {true, 4.5f, 10, 2, 0.5f, 0.0f, true, true, true, false};
            e.waypoints.enabled = true;
            e.waypoints.closeEnoughDistance = 2;
            // Indices divisible by 3 become system waypoints, 167 of the 500, so both types are
            // mixed throughout the queue.
            for (int i = 0; i < 500; ++i) e.waypoints.queue.push_back({Point(i, -i), i % 3 ? PointType::User : PointType::System});
        },
    };
}

// Compares values only. The dirty flags are left out on purpose, since source and mirror are
// expected to differ there.
void expectSameComponents(const Game::Entity& a, const Game::Entity& b) {
    EXPECT_EQ(a.identity.enabled, b.identity.enabled);
    EXPECT_EQ(a.identity.uid, b.identity.uid);
    EXPECT_EQ(a.identity.faction, b.identity.faction);
    EXPECT_EQ(a.identity.category, b.identity.category);
    EXPECT_EQ(a.identity.handle, b.identity.handle);
    EXPECT_EQ(a.identity.label, b.identity.label);
    EXPECT_EQ(a.logic.enabled, b.logic.enabled);
    EXPECT_EQ(a.logic.minIntervalSeconds, b.logic.minIntervalSeconds);
    EXPECT_EQ(a.data.enabled, b.data.enabled);
    // With equal sizes it is enough to look up the fields of one side in the other: an extra field
    // in b would show as a difference in size.
    ASSERT_EQ(a.data.fields.size(), b.data.fields.size());
    for (const auto& [name, field] : a.data.fields) {
        const auto other = b.data.fields.find(name);
        ASSERT_NE(other, b.data.fields.end()) << name;
        EXPECT_EQ(field.type, other->second.type) << name;
        EXPECT_EQ(field.values, other->second.values) << name;
    }
    EXPECT_EQ(a.locomotion.enabled, b.locomotion.enabled);
    EXPECT_EQ(a.locomotion.maxSpeed, b.locomotion.maxSpeed);
    EXPECT_EQ(a.locomotion.turn, b.locomotion.turn);
    EXPECT_EQ(a.locomotion.directTravel, b.locomotion.directTravel);
    EXPECT_EQ(a.waypoints.enabled, b.waypoints.enabled);
    EXPECT_EQ(a.waypoints.closeEnoughDistance, b.waypoints.closeEnoughDistance);
    // A fatal check, because the loop below indexes both queues by the length of the first.
    ASSERT_EQ(a.waypoints.queue.size(), b.waypoints.queue.size());
    for (std::size_t i = 0; i < a.waypoints.queue.size(); ++i) {
        EXPECT_EQ(a.waypoints.queue[i].point, b.waypoints.queue[i].point);
        EXPECT_EQ(a.waypoints.queue[i].type, b.waypoints.queue[i].type);
    }
}

TEST(ReplicationCodec, RoundTripsVariedEntitiesInFullAndDelta) {
    for (const auto& make : variedEntities()) {
        Game::Entity source(1);
        make(source);
        std::vector<std::uint8_t> blob;
        ASSERT_TRUE(Codec::serializeComponentBlob(source, false, 0, blob));
        Game::Entity mirror(2);
        // The mirror starts with contents of its own, so anything the full state fails to replace
        // or remove makes the comparison fail.
        mirror.identity = {.uid = 99, .faction = 0, .handle = Game::LazyString("stale"), .label = Game::LazyString("stale"),
                           .category = 0, .enabled = true,
                           .dirty = false};
        mirror.defineDataField("stale", DataType::Int8);
        bool waypoints = false;
        bool data = false;
        // True applies the blob as a full state. The two flags report whether the blob brought
        // waypoints and data fields.
        ASSERT_TRUE(Codec::applyComponentBlob(mirror, blob, true, &waypoints, &data));
        EXPECT_TRUE(waypoints && data);
        expectSameComponents(source, mirror);
        EXPECT_FALSE(mirror.data.dirty || mirror.identity.dirty) << "a mirror never looks changed by what it received";

        // A delta carries only the dirty components it is allowed to.
        source.clearComponentDirty();
        // Some of the entities above leave waypoints disabled; they are switched on here so that
        // each has the same change to send.
        source.waypoints.enabled = true;
        source.enqueueWaypoint(Point(9, 9), PointType::User);
        ASSERT_TRUE(Codec::serializeComponentBlob(source, true, AllChangeFlags & ~Identity, blob));
        // Applied as a delta: sections that are absent leave the mirror's values alone, which the
        // full comparison below confirms.
        ASSERT_TRUE(Codec::applyComponentBlob(mirror, blob, false, &waypoints, &data));
        EXPECT_TRUE(waypoints);
        EXPECT_FALSE(data);
        expectSameComponents(source, mirror);
    }
}

TEST(ReplicationCodec, GrowingADataFieldShipsTheNewLength) {
    Game::Entity source(1);
    source.defineDataField("ammo", DataType::Int32);
    // Defining the field marked the data as dirty. Cleared here, so that only the write below can
    // cause the field to be sent.
    source.clearComponentDirty();
    // Writing the value the new element would have anyway still lengthens the array.
    ASSERT_TRUE(source.setDataValueFromString("ammo", 3, "0"));
    std::vector<std::uint8_t> blob;
    ASSERT_TRUE(Codec::serializeComponentBlob(source, true, Data, blob));
    ASSERT_FALSE(blob.empty()) << "the grown field is sent";
    Game::Entity mirror(2);
    ASSERT_TRUE(Codec::applyComponentBlob(mirror, blob, false));
    // The mirror never had the field defined, so the delta brings name, type and length along.
    EXPECT_EQ(Game::dataLength(mirror.data.fields.at("ammo")), 4u);
}

// One case per reader rule: the blob, whether it applies, and what the entity then holds.
TEST(ReplicationCodec, ReaderRulesAndRefusals) {
    // A whole locomotion section is 24 bytes: the enabled byte, five floats and three more flags.
    // Resizing cuts from the end, so 22 bytes keep the first of those flags and 21 keep none.
    const auto loco = [](std::size_t size, float shortAdjust) {
        Bytes b;
        b.u8(1).f32(1).f32(2).f32(3).f32(4).f32(shortAdjust).u8(1).u8(1).u8(1);
        b.data.resize(size);
        return b.data;
    };
    // The value count is written as given, whatever bytes follow, so a record can claim values it
    // does not have.
    const auto field = [](const std::string& name, std::uint8_t type, std::uint32_t count, std::vector<std::uint8_t> values) {
        return Bytes().str(name).u8(type).u32(count).raw(values).data;
    };
    const auto dataSection = [](std::uint32_t count, std::vector<std::vector<std::uint8_t>> records) {
        Bytes b;
        b.u8(1).u32(count);
        for (const auto& r : records) b.raw(r);
        return b.data;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> blob;
        bool applies;
        std::function<void(const Game::Entity&)> check;
    };
    // Two of the counts are chosen to fool 32-bit sums: 8 x 0x20000000 wraps to 0, and 9 x
    // 0x1C71C71D wraps to 5, less than the nine bytes present. The reader must reach its verdict
    // without such a product.
    const std::vector<Case> cases = {
        {"19 bytes", std::vector<std::uint8_t>(19), false, {}},
        {"locomotion of 22 bytes", blobOf({}, {}, {}, loco(22, -3), {}), true,
         [](const Game::Entity& e) {
             EXPECT_TRUE(e.locomotion.faceTravelDirection);
             // The source bytes had this flag set, but it lies beyond the 22 that were kept; a
             // missing flag reads as false.
             EXPECT_FALSE(e.locomotion.directWaypointThrust);
             EXPECT_EQ(e.locomotion.shortAdjustDistance, 0.0f) << "negative becomes 0";
         }},
        {"locomotion of 21 bytes", blobOf({}, {}, {}, loco(21, 1), {}), false, {}},
        {"waypoint type 2 is a user waypoint",
         blobOf({}, {}, {}, {}, Bytes().u8(1).f32(1).u32(1).f32(5).f32(6).u8(2).data), true,
         [](const Game::Entity& e) { EXPECT_EQ(e.waypoints.queue.at(0).type, PointType::User); }},
        {"a field named twice keeps the second",
         blobOf({}, {}, dataSection(2, {field("a", 1, 1, {1}), field("a", 12, 1, {7})}), {}, {}), true,
         [](const Game::Entity& e) {
             // The second record wins with its type as well as its value: the field ends as a
             // boolean, not as the 8-bit number named first.
             EXPECT_EQ(e.data.fields.at("a").type, DataType::Boolean);
             // The variant's alternatives follow the type codes, counted from 0, so type 12 is
             // alternative 11.
             EXPECT_EQ(std::get<11>(e.data.fields.at("a").values), std::vector<bool>{true}) << "non-zero reads true";
         }},
        {"no fields removes every field", blobOf({}, {}, dataSection(0, {}), {}, {}), true,
         [](const Game::Entity& e) { EXPECT_TRUE(e.data.fields.empty()); }},
        {"type 13", blobOf({}, {}, dataSection(1, {field("a", 13, 0, {})}), {}, {}), false, {}},
        {"type 0", blobOf({}, {}, dataSection(1, {field("a", 0, 0, {})}), {}, {}), false, {}},
        {"a value count past the section (8 x count wraps 32 bits)",
         blobOf({}, {}, dataSection(1, {field("a", 7, 0x20000000, {1, 2, 3, 4, 5, 6, 7, 8})}), {}, {}), false, {}},
        {"string values with a huge count", blobOf({}, {}, dataSection(1, {field("a", 11, 0xFFFFFFFF, {0, 0, 0, 0})}), {}, {}),
         false, {}},
        {"more fields than bytes", blobOf({}, {}, dataSection(0xFFFFFFFF, {}), {}, {}), false, {}},
        {"a waypoint count whose 9 x count wraps 32 bits",
         blobOf({}, {}, {}, {}, Bytes().u8(1).f32(1).u32(0x1C71C71D).f32(1).f32(1).u8(0).data), false, {}},
        {"a waypoint that is not finite",
         blobOf({}, {}, {}, {}, Bytes().u8(1).f32(1).u32(1).f32(INFINITY).f32(1).u8(0).data), false, {}},
        {"a section length past the end", [] {
             auto blob = blobOf(identitySection(5), {}, {}, {}, {});
             // The blob opens with five 32-bit section lengths. Byte 4 is the lowest byte of the
             // second, the length of the logic section.
             blob[4] = 0xFF;  // logic claims 255 bytes that are not there
             return blob;
         }(), false, {}},
        {"a string running past its section", blobOf(Bytes().u8(1).u64(5).u64(0).u32(0).u32(100).u32(0).data, {}, {}, {}, {}),
         false, {}},
        {"a valid identity then a broken data section",
         blobOf(identitySection(77), {}, dataSection(1, {field("a", 13, 0, {})}), {}, {}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Game::Entity entity(1);
        // Identity, data and waypoints all hold something beforehand, so a refused blob that got
        // partly applied leaves a trace.
        entity.identity = {.uid = 5, .faction = 0, .handle = Game::LazyString("keep"), .label = {},
                           .category = 0, .enabled = true, .dirty = false};
        entity.defineDataField("kept", DataType::Int8);
        entity.waypoints.enabled = true;
        entity.waypoints.queue.push_back({Point(1, 1), PointType::System});
        EXPECT_EQ(Codec::applyComponentBlob(entity, c.blob, false), c.applies);
        if (c.applies) {
            // The refused cases carry an empty function, which must not be called.
            c.check(entity);
            continue;
        }
        // A refused blob leaves the entity exactly as it was.
        EXPECT_EQ(entity.identity.uid, 5u);
        EXPECT_EQ(entity.identity.handle, "keep");
        EXPECT_TRUE(entity.data.fields.contains("kept"));
        // defineDataField set this flag before the call, and a successful apply would have cleared
        // it.
        EXPECT_TRUE(entity.data.dirty) << "not even its dirty flags change";
        EXPECT_EQ(entity.waypoints.queue.size(), 1u);
    }
}

TEST(ReplicationCodec, EmptyAndHeaderOnlyBlobs) {
    Game::Entity entity(1);
    entity.identity = {.uid = 5, .faction = 0, .handle = Game::LazyString("keep"), .label = {},
                       .category = 0, .enabled = true, .dirty = true};
    bool waypoints = false;
    // Even as a full state, an empty blob is accepted and resets nothing, unlike the bare header
    // below.
    EXPECT_TRUE(Codec::applyComponentBlob(entity, {}, true, &waypoints));
    EXPECT_TRUE(entity.identity.dirty) << "an empty blob changes nothing";
    // Twenty zero bytes are five section lengths of 0: a well-formed blob without a single
    // section.
    const std::vector<std::uint8_t> header(20, 0);
    EXPECT_TRUE(Codec::applyComponentBlob(entity, header, false));
    EXPECT_EQ(entity.identity.uid, 5u);
    // The delta keeps the identity's values but still clears its dirty flag, which the empty blob
    // did not do.
    EXPECT_FALSE(entity.identity.dirty);
    EXPECT_TRUE(Codec::applyComponentBlob(entity, header, true));
    EXPECT_EQ(entity.identity.uid, 0u) << "a full state resets what it does not carry";
    // The reset goes back to the component's defaults and not to zero: 18 is also what an
    // untouched entity writes.
    EXPECT_EQ(entity.locomotion.adjust, 18.0f);
}

TEST(ReplicationCodec, IdentityUidFramesAndPositions) {
    std::uint64_t uid = 1;
    EXPECT_TRUE(Codec::tryExtractIdentityUidFromBlob(blobOf(identitySection(42), {}, {}, {}, {}), uid));
    EXPECT_EQ(uid, 42u);
    // A disabled identity yields no uid, and the output is set to 0 instead of keeping the 42 from
    // the call before.
    EXPECT_FALSE(Codec::tryExtractIdentityUidFromBlob(blobOf(identitySection(42, false), {}, {}, {}, {}), uid));
    EXPECT_EQ(uid, 0u);
    EXPECT_FALSE(Codec::tryExtractIdentityUidFromBlob(blobOf(identitySection(0), {}, {}, {}, {}), uid));
    // This blob has a logic section but no identity at all.
    EXPECT_FALSE(Codec::tryExtractIdentityUidFromBlob(blobOf({}, Bytes().u8(1).f64(0).data, {}, {}, {}), uid));

    // 16777217 is 2 to the 24th plus 1, the first whole number a float cannot hold. Rounded to
    // float before the subtraction, it would give 0 instead of 1.
    EXPECT_EQ(Codec::worldPositionToLocal(16777217.0, 0.0, 16777216.0f, 0.0f), Point(1, 0)) << "subtracted in double";
    // One coordinate that is not a number sends the whole result to the origin; the valid 3 is
    // given up too.
    EXPECT_EQ(Codec::worldPositionToLocal(NAN, 3, 0, 0), Point(0, 0));
    // Too large for a float, the value becomes infinite and is not replaced by 0, so callers have
    // to reckon with that.
    EXPECT_TRUE(std::isinf(Codec::worldPositionToLocal(1e300, 0, 0, 0).x));

    Game::Entity::WaypointComponent w;
    w.enabled = true;
    w.queue = {{Point(1, 1), PointType::User}};
    // The arguments are the old origin, then the new one. A shift of 0.00005 is too small to act
    // on, so the point stays exactly as it was.
    Codec::remapWaypointFrame(w, 10, 0, 10.00005f, 0);
    EXPECT_EQ(w.queue[0].point, Point(1, 1));
    // The origin moves from 10 to 0 and the point must stay at the same place in the world: 1 + 10
    // - 0 = 11.
    Codec::remapWaypointFrame(w, 10, 0, 0, 0);
    EXPECT_EQ(w.queue[0].point, Point(11, 1));
    // A disabled component is left alone; had it been remapped again, the point would be at 21.
    w.enabled = false;
    Codec::remapWaypointFrame(w, 10, 0, 0, 0);
    EXPECT_EQ(w.queue[0].point, Point(11, 1));
}

}  // namespace
