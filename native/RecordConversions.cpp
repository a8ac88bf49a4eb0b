/*
 * Translates between flat C records and the engine's own value types, in both directions. Incoming
 * particle modes, channels and point spaces are narrowed to known values, while numbers such as
 * rates and speeds are copied unchanged. The two particle records share one template for their
 * common fields and differ in how the channel is chosen. An outgoing event borrows its texts, so
 * their sources have to outlive it.
 */
#include "native/RecordConversions.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "renderables/ParticleRecordConfig.hpp"
#include "renderables/RenderableOperations.hpp"

namespace Orvek::ExportedConversions {
namespace {

// Sets the low seven bits, as many as inputOptions copies options.
constexpr std::uint32_t EveryOptionPresent = 127;

// Copies both components as they are; pointOf would go through Point and turn a NaN into (0, 0).
glm::vec2 vec(const PirnUiPoint& p) { return {p.x, p.y}; }
template <typename Range>
glm::vec2 rangeOf(const Range& r) {
    return {r.min, r.max};
}

// The fields both records share up to `acceleration`.
template <typename Record>
ParticleEmitterConfig leadingFields(const Record& r) {
    ParticleEmitterConfig c;
    c.rate = r.rate;
    c.seed = r.seed;
    c.direction = vec(r.directionVector);
    c.coneAngle = r.coneAngle;
    c.lifetime = rangeOf(r.lifetime);
    c.speed = rangeOf(r.speed);
    c.startSize = rangeOf(r.startSize);
    c.endSize = rangeOf(r.endSize);
    c.startColourMin = colourOf(r.startColourMin);
    c.startColourMax = colourOf(r.startColourMax);
    c.endColourMin = colourOf(r.endColourMin);
    c.endColourMax = colourOf(r.endColourMax);
    c.initialRotation = rangeOf(r.initialRotation);
    c.angularVelocity = rangeOf(r.angularVelocity);
    c.acceleration = vec(r.acceleration);
    ParticleConfigC::applyModules(c, r);
    return c;
}

// An infinity would pass the comparison alone, so isfinite is what rejects it.
bool finiteAtLeastZero(double v) { return std::isfinite(v) && v >= 0.0; }
bool finitePositive(double v) { return std::isfinite(v) && v > 0.0; }

}  // namespace

void writeBox(PirnUiAabb& out, const AABB& box) {
    out.min = recordOf(box.min);
    out.max = recordOf(box.max);
    out.centre = recordOf(box.centre);
    out.size = recordOf(box.size);
}

Sprite::Frame spriteFrameOf(const PirnUiSpriteFrame& record) { return RenderableOps::frameOf<Sprite::Frame>(record); }
Panel::Frame panelFrameOf(const PirnUiSpriteFrame& record) { return RenderableOps::frameOf<Panel::Frame>(record); }

ParticleEmitterConfig particleConfigOf(const OrvekParticleConfig& record) {
    ParticleEmitterConfig config = leadingFields(record);
    // Only 1 selects the overlay; 0, 2 or -1 all end in the world channel.
    config.channel = record.channel == 1 ? ParticleChannel::Overlay : ParticleChannel::World;
    return config;
}

ParticleEmitterConfig particleConfigOf(const PirnUiParticleConfig& record) {
    ParticleEmitterConfig config = leadingFields(record);
    config.channel = ParticleChannel::Overlay;
    return config;
}

// With a count of 0 `frames` is not read, so it may be null; otherwise it has to hold `count`
// elements.
std::vector<ParticleFrame> particleFramesOf(const PirnUiParticleFrame* frames, std::size_t count) {
    std::vector<ParticleFrame> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back({frames[i].minX, frames[i].minY, frames[i].maxX, frames[i].maxY});
    return out;
}

// 1 and 2 pass, while 3 or -1 becomes 0, so the cast only sees 0 to 2.
ParticleFrameMode particleFrameModeOf(int mode) { return static_cast<ParticleFrameMode>(mapped(mode, 2)); }

std::vector<Polyline::PointStyle> polylinePointsOf(const PirnUiPolylinePoint* points, std::size_t count) {
    std::vector<Polyline::PointStyle> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const PirnUiPolylinePoint& p = points[i];
        Polyline::PointStyle style;
        style.position = pointOf(p.position);
        style.space = p.space == 1 ? 1 : 0;
        // Without its flag, a width or colour in the record is ignored and the style keeps its
        // initial value.
        if (p.hasWidth) style.width = p.width;
        if (p.hasColour) style.colour = colourOf(p.colour);
        out.push_back(style);
    }
    return out;
}

// `count` is the full number even when `out` is too small: with 5 areas and a capacity of 3, three
// are written and `count` is 5.
void copyColourAreas(const Text& text, PirnUiTextColourArea* out, std::size_t capacity, std::size_t& count) {
    const auto& areas = text.getColourAreas();
    count = areas.size();
    const std::size_t copied = std::min(areas.size(), capacity);
    for (std::size_t i = 0; i < copied; ++i) {
        const glm::vec4& c = areas[i].colour;
        out[i] = PirnUiTextColourArea{areas[i].id, areas[i].begin, areas[i].end, {c.x, c.y, c.z, c.w}};
    }
}

// A tolerance may be 0 but a duration may not. The mask isn't tested, since 0 has a meaning in
// inputOptions.
bool validInputOptions(const PirnUiInputOptions& r) {
    const bool axis = r.dragAxis == 'a' || r.dragAxis == 'x' || r.dragAxis == 'y';
    return r.buttons != 0 && finiteAtLeastZero(r.mouseTolerance) && finiteAtLeastZero(r.touchTolerance) &&
           finitePositive(r.longPressMs) && finitePositive(r.doubleActivateMs) && axis;
}

InputOptions inputOptions(const PirnUiInputOptions& r) {
    InputOptions out;
    out.buttons = r.buttons;
    out.mouseTolerance = r.mouseTolerance;
    out.touchTolerance = r.touchTolerance;
    out.longPressMs = r.longPressMs;
    out.doubleActivateMs = r.doubleActivateMs;
    out.dragAxis = r.dragAxis;
    out.blockInput = r.blockInput != 0;
    // A mask of 0 stands for all options given, so it becomes 127; a mask of 5 stays 5.
    out.presentMask = r.presentMask == 0 ? EveryOptionPresent : r.presentMask;
    return out;
}

OrvekInputEvent flattenedEvent(const InputEvent& e, std::vector<const char*>& pointerTexts) {
    // Zeroed first, so parts the event lacks, such as world or pressure, read as 0; hasWorld,
    // hasStartWorld and optionalMask tell that from a real 0.
    OrvekInputEvent out{};
    out.kind = static_cast<std::int32_t>(e.kind);
    out.phase = e.phase.c_str();
    out.interactionId = e.interactionId.c_str();
    out.source = e.source.c_str();
    out.button = e.button.c_str();
    out.reason = e.reason.c_str();
    out.unit = e.unit.c_str();
    out.scrollSource = e.scrollSource.c_str();
    // Entries of a previous event are dropped first. data() is taken only after the last
    // push_back, because growth would move the array and leave an earlier pointer dangling.
    pointerTexts.clear();
    for (const auto& id : e.pointerIds) pointerTexts.push_back(id.c_str());
    out.pointerIds = pointerTexts.empty() ? nullptr : pointerTexts.data();
    out.pointerIdCount = pointerTexts.size();
    out.windowId = e.windowId;
    out.modifiers = e.modifiers;
    out.targetId = e.targetId;
    out.ownerId = e.ownerId;
    out.inside = e.inside ? 1 : 0;
    out.timestamp = e.timestamp;
    out.position = recordOf(e.position);
    out.canvas = recordOf(e.canvas);
    out.local = recordOf(e.local);
    out.start = recordOf(e.start);
    out.delta = recordOf(e.delta);
    out.displacement = recordOf(e.displacement);
    out.scroll = recordOf(e.scroll);
    out.translation = recordOf(e.translation);
    out.scale = e.scale;
    out.rotation = e.rotation;
    out.hasWorld = e.world ? 1 : 0;
    out.hasStartWorld = e.startWorld ? 1 : 0;
    if (e.world) out.world = recordOf(*e.world);
    if (e.startWorld) out.startWorld = recordOf(*e.startWorld);
    // Each optional contact value has its own bit: pressure 1, size 2, orientation 4. An event
    // with pressure and orientation but no size gets 5.
    if (e.pressure) {
        out.optionalMask |= 1u;
        out.pressure = *e.pressure;
    }
    if (e.contactSize) {
        out.optionalMask |= 2u;
        out.contactSize = recordOf(*e.contactSize);
    }
    if (e.contactOrientation) {
        out.optionalMask |= 4u;
        out.contactOrientation = *e.contactOrientation;
    }
    out.nativeScroll = e.nativeScroll ? 1 : 0;
    out.coasting = e.coasting ? 1 : 0;
    out.scrollOffset = recordOf(e.scrollOffset);
    out.scrollLimit = recordOf(e.scrollLimit);
    out.velocity = recordOf(e.velocity);
    return out;
}

}  // namespace Orvek::ExportedConversions
