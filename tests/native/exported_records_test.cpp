// The conversions of the exported records into engine values, and the size and count
// rules the exported functions apply to what plug-ins hand over.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "native/RecordConversions.hpp"
#include "native/TextureSizes.hpp"
#include "renderables/MeshGeometry.hpp"
#include "renderables/RenderableOperations.hpp"
#include "renderables/TextQueries.hpp"

using namespace Orvek;
using namespace Orvek::ExportedConversions;

namespace {

// Value-initialising leaves each has flag at 0 and each number at 0, so a test switches on just
// the channels it means to check.
PirnUiAnimationFrame frameAt(double time) {
    PirnUiAnimationFrame f{};
    f.time = time;
    return f;
}

}  // namespace

TEST(ExportedRecords, BoxesAndSpriteFramesAreRebuiltFromTheirCorners) {
    // Only min and max are read, in either order.
    const AABB box = boxOf(PirnUiAabb{{10, 0}, {0, 5}, {99, 99}, {99, 99}});
    // The corners (10, 0) and (0, 5) are sorted per axis: the smaller x and y give min, the larger
    // give max. The size is then worked out as max minus min, so the 99s in the record must leave
    // no trace.
    EXPECT_EQ(box.min, Point(0, 0));
    EXPECT_EQ(box.max, Point(10, 5));
    EXPECT_EQ(box.size, Point(10, 5));

    // A zero size is filled in from the rectangle, and a rectangle without extent is rebuilt from
    // the size at the origin: {5, 5} to {5, 5} with size 32 x 16 becomes (0, 0) to (32, 16), not a
    // box at (5, 5). When both are given they are kept as they are, even if they disagree, as 4 x
    // 4 and 16 x 8 do.
    struct Case {
        const char* what;
        PirnUiPoint size;
        PirnUiAabb rect;
        Point wantSize;
        Point wantMin;
        Point wantMax;
    } cases[] = {
        {"size from the rectangle", {0, 0}, {{10, 10}, {0, 0}}, {10, 10}, {0, 0}, {10, 10}},
        {"rectangle from the size", {32, 16}, {{5, 5}, {5, 5}}, {32, 16}, {0, 0}, {32, 16}},
        {"both given", {4, 4}, {{0, 0}, {16, 8}}, {4, 4}, {0, 0}, {16, 8}},
    };
    for (const Case& c : cases) {
        PirnUiSpriteFrame record{};
        record.size = c.size;
        record.aabb = c.rect;
        const Sprite::Frame frame = spriteFrameOf(record);
        EXPECT_EQ(frame.size, c.wantSize) << c.what;
        EXPECT_EQ(frame.aabb.min, c.wantMin) << c.what;
        EXPECT_EQ(frame.aabb.max, c.wantMax) << c.what;
        // The record sets no colour, so the frame must come out opaque white.
        EXPECT_EQ(frame.colour, glm::vec4(1.0f)) << c.what;
    }
}

TEST(ExportedRecords, AnimationFramesBecomeKeyFrames) {
    // The last two frames share the time 1.0 on purpose, to show which of them survives in a
    // definition keyed by time.
    PirnUiAnimationFrame frames[3] = {frameAt(0.0), frameAt(1.0), frameAt(1.0)};
    frames[0].ease = 13;
    frames[0].hasRotation = 1;
    frames[0].rotation = 180.0f;
    frames[0].hasNoise = 1;
    frames[0].noiseType = 12;
    frames[0].noiseRotationAmplitude = 90.0f;
    frames[1].hasPosition = 1;
    frames[1].position = {1, 1};
    frames[2].hasPosition = 1;
    // One NaN component is enough to drop the whole point: the valid 7 in y must not survive
    // either.
    frames[2].position = {std::numeric_limits<float>::quiet_NaN(), 7};
    frames[2].looping = 1;
    frames[2].ease = 4;

    const Animation a = RenderableOps::animationFromFrames(frames, 3);
    ASSERT_EQ(a.definition.size(), 2u) << "a later frame at the same time replaces the earlier one";
    const Animation::KeyFrame& first = a.definition.at(0.0);
    EXPECT_EQ(first.easing, 0) << "an unknown easing is linear";
    // Records carry rotations in degrees and the engine keeps radians, so 180 becomes pi. The
    // noise rotation amplitude below stays at 90 as given.
    EXPECT_NEAR(first.rotation.radians, 3.14159265, 1e-6);
    EXPECT_EQ(first.noiseType, 3) << "an unknown noise type falls back to 3";
    EXPECT_FLOAT_EQ(first.noiseRotationAmplitude, 90.0f) << "noise amplitudes are not converted";
    EXPECT_EQ(first.channels, Animation::Rotation | Animation::Noise);
    const Animation::KeyFrame& second = a.definition.at(1.0);
    EXPECT_EQ(second.position, Point(0, 0)) << "a NaN component makes the point (0, 0)";
    EXPECT_EQ(second.easing, 4);
    EXPECT_TRUE(a.loop);
    // The animation's channels are the union over the frames that were kept: Rotation and Noise
    // from time 0, Position from time 1. Position counts even though its NaN value was turned into
    // (0, 0), because the channel follows the has flag and not the value.
    EXPECT_EQ(a.channels, Animation::Rotation | Animation::Noise | Animation::Position);

    EXPECT_TRUE(RenderableOps::animationFromFrames(nullptr, 0).definition.empty());
}

TEST(ExportedRecords, ParticleCurvesClampTheirKeyCountsAndChannelsFollowTheRecord) {
    OrvekParticleConfig record{};
    record.channel = 1;
    // Key counts are clamped to 1 to 4, so 0 rises to 1 and 9 falls to 4. The mode of 5 comes out
    // as an enabled value of exactly 1.
    record.sizeOverLifetime.minCount = 0;
    record.sizeOverLifetime.maxCount = 9;
    record.sizeOverLifetime.mode = 5;
    const ParticleEmitterConfig config = particleConfigOf(record);
    EXPECT_EQ(config.channel, ParticleChannel::Overlay);
    EXPECT_EQ(config.sizeOverLifetime.minCount, 1u);
    EXPECT_EQ(config.sizeOverLifetime.maxCount, 4u);
    EXPECT_EQ(config.sizeOverLifetime.enabled, 1);
    // A channel number without a meaning falls back to World and is not refused. The interface's
    // own record type, even zeroed, is put on Overlay.
    record.channel = 7;
    EXPECT_EQ(particleConfigOf(record).channel, ParticleChannel::World);
    EXPECT_EQ(particleConfigOf(PirnUiParticleConfig{}).channel, ParticleChannel::Overlay);
    EXPECT_EQ(particleFrameModeOf(5), ParticleFrameMode::None);
    EXPECT_EQ(particleFrameModeOf(2), ParticleFrameMode::OverLifetime);
}

TEST(ExportedRecords, InputOptionsAreCheckedFieldByField) {
    const PirnUiInputOptions good{1, 6.0f, 10.0f, 500.0, 300.0, 'a', 0, 0};
    ASSERT_TRUE(validInputOptions(good));
    // 127 is seven set bits, one for each option ahead of the mask. A caller that leaves the mask
    // at 0 thus gets all its values applied, not none of them.
    EXPECT_EQ(inputOptions(good).presentMask, 127u) << "a mask of 0 overrides every field";
    // Each row changes one field of a fresh copy of the valid options, so a wrong result points at
    // that field alone. Zero is allowed for a tolerance but not for the long press time, and
    // values that are not finite are refused. The lambdas capture nothing, which lets them convert
    // to plain function pointers.
    struct Case {
        const char* what;
        void (*change)(PirnUiInputOptions&);
        bool valid;
    } cases[] = {
        {"no buttons", [](PirnUiInputOptions& o) { o.buttons = 0; }, false},
        {"axis z", [](PirnUiInputOptions& o) { o.dragAxis = 'z'; }, false},
        {"zero mouse tolerance", [](PirnUiInputOptions& o) { o.mouseTolerance = 0; }, true},
        {"negative touch tolerance", [](PirnUiInputOptions& o) { o.touchTolerance = -1; }, false},
        {"zero long press", [](PirnUiInputOptions& o) { o.longPressMs = 0; }, false},
        {"NaN double activate", [](PirnUiInputOptions& o) { o.doubleActivateMs = std::nan(""); }, false},
        {"infinite tolerance", [](PirnUiInputOptions& o) { o.mouseTolerance = INFINITY; }, false},
    };
    for (const Case& c : cases) {
        PirnUiInputOptions o = good;
        c.change(o);
        EXPECT_EQ(validInputOptions(o), c.valid) << c.what;
    }
}

TEST(ExportedRecords, FlattenedEventsMarkOptionalFieldsAndPointAtTheEventsTexts) {
    // The flat record borrows the event's texts, so the event must stay alive for as long as the
    // record is read.
    InputEvent event;
    event.phase = "start";
    event.pointerIds = {"mouse:1:mouse", "touch:7:3"};
    event.contactSize = Point(2, 3);
    std::vector<const char*> texts;
    const OrvekInputEvent flat = flattenedEvent(event, texts);
    EXPECT_EQ(flat.optionalMask, 2u) << "no pressure, a contact size, no orientation";
    // An absent pressure reads as 0, just as a real pressure of 0 would. The mask is what tells
    // the two apart.
    EXPECT_EQ(flat.pressure, 0.0f);
    EXPECT_STREQ(flat.phase, "start");
    EXPECT_STREQ(flat.reason, "") << "an empty text is an empty string, never null";
    ASSERT_EQ(flat.pointerIdCount, 2u);
    EXPECT_STREQ(flat.pointerIds[1], "touch:7:3");
    // The temporary event is gone after this expression, so the result is only compared with null
    // and its texts are not read.
    EXPECT_EQ(flattenedEvent(InputEvent{}, texts).pointerIds, nullptr);
}

TEST(ExportedRecords, CharactersAreCountedLeniently) {
    // A hex escape swallows every hex digit after it, so a byte may only be followed directly by a
    // character such as l or x, or by another escape. The accented letter takes two bytes, making
    // six bytes but five characters.
    struct Case {
        std::string text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"hello", 5},
        {"h\xC3\xA9llo", 5},
        {"\xC3\x28", 1},          // a broken second byte is taken with its lead
        {"ab\xE2", 3},            // a sequence cut off by the end is one character
        {"\xE2\x82\x28x", 2},     // a broken third byte ends the step after it
        {"\x80\xFF", 2},          // stray bytes count one each
        {"\xF0\x9F\x98\x80", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(countCharacters(c.text), c.count) << "bytes of length " << c.text.size();
}

TEST(ExportedRecords, TextureSizesAreComputedWithoutOverflowAndLimited) {
    // A result of 0 means refused. Otherwise it is stride * (height - 1) + 4 * width: 2 x 2 with a
    // stride of 12 needs 12 + 8 = 20 bytes. A width of 16385 is refused by the size limit alone,
    // since its stride of 65540 does hold a full row.
    struct Case {
        int width, height, stride;
        std::uint64_t bytes;
    } cases[] = {
        {2, 2, 8, 16},
        {2, 2, 12, 20},                       // the last row needs only its pixels
        {16384, 16384, 65536, 1073741824ull},  // the largest accepted
        {16385, 1, 65540, 0},
        {1 << 30, 1, 4, 0},                   // 4 × width would overflow an int
        {1, 1 << 30, 4, 0},
        {4, 4, 15, 0},                        // a stride shorter than a row
        {0, 4, 16, 0},
        {4, -1, 16, 0},
        {4, 4, -16, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rgbaImageBytes(c.width, c.height, c.stride), c.bytes) << c.width << " x " << c.height << " / " << c.stride;
    }
}

TEST(ExportedRecords, MeshGeometryMustStayWithinSixteenBitIndices) {
    const std::uint16_t triangle[] = {0, 1, 2};
    // Three vertices allow the indices 0 to 2, so 3 is the first one out of range.
    const std::uint16_t pastEnd[] = {0, 1, 3};
    EXPECT_TRUE(validMeshGeometry(3, triangle, 3));
    // No indices at all is valid, and the pointer may then be null. A mesh without vertices is
    // not, as the last check shows.
    EXPECT_TRUE(validMeshGeometry(3, nullptr, 0));
    EXPECT_TRUE(validMeshGeometry(MaxMeshVertices, triangle, 3));
    EXPECT_FALSE(validMeshGeometry(3, pastEnd, 3)) << "an index past the last vertex";
    EXPECT_FALSE(validMeshGeometry(MaxMeshVertices + 1, triangle, 3)) << "more vertices than 16-bit indices reach";
    EXPECT_FALSE(validMeshGeometry(0, triangle, 3));
}
