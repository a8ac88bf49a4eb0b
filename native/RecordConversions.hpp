#pragma once
// Conversions between the exported records (renderables/ExportedRecords.hpp) and the engine's
// values, shared by the renderable, interface and input functions so that both families
// read a record the same way.
//
// Points pass through `Point` (a NaN component makes the point (0, 0)); a box record is
// rebuilt from its `min` and `max` only.
//
// Threads: plain functions on plain values; no state.
#include <cstddef>
#include <glm/vec4.hpp>
#include <vector>

#include "core/Point.hpp"
#include "renderables/ExportedRecords.hpp"
#include "renderables/Animation.hpp"
#include "renderables/Panel.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Sprite.hpp"
#include "renderables/Text.hpp"
#include "ui/InputRecords.hpp"

namespace Orvek::ExportedConversions {

inline Point pointOf(const PirnUiPoint& p) { return Point(p.x, p.y); }
inline PirnUiPoint recordOf(const Point& p) { return {p.x, p.y}; }
inline glm::vec4 colourOf(const PirnUiVec4& c) { return {c.x, c.y, c.z, c.w}; }
inline AABB boxOf(const PirnUiAabb& box) { return AABB(pointOf(box.min), pointOf(box.max)); }
void writeBox(PirnUiAabb& out, const AABB& box);

// Keeps 1 to `highest`; anything else becomes 0.
inline int mapped(int value, int highest) { return value >= 1 && value <= highest ? value : 0; }

// A sprite or panel frame: size falls back to the texture rectangle's, the rectangle to
// (0, 0)..size, the colour to white.
Sprite::Frame spriteFrameOf(const PirnUiSpriteFrame& record);
Panel::Frame panelFrameOf(const PirnUiSpriteFrame& record);

ParticleEmitterConfig particleConfigOf(const OrvekParticleConfig& record);
// On the overlay channel, as interface particles always are.
ParticleEmitterConfig particleConfigOf(const PirnUiParticleConfig& record);
std::vector<ParticleFrame> particleFramesOf(const PirnUiParticleFrame* frames, std::size_t count);
ParticleFrameMode particleFrameModeOf(int mode);

std::vector<Polyline::PointStyle> polylinePointsOf(const PirnUiPolylinePoint* points, std::size_t count);

// Writes the text's number of colour areas and copies the first `capacity` of them, in
// their order, into `out`.
void copyColourAreas(const Text& text, PirnUiTextColourArea* out, std::size_t capacity, std::size_t& count);

bool validInputOptions(const PirnUiInputOptions& record);
InputOptions inputOptions(const PirnUiInputOptions& record);

// The flattened event a native handler receives; its texts point into `event`, and
// `pointerIds` into `pointerTexts`, which the caller keeps for the handler call.
OrvekInputEvent flattenedEvent(const InputEvent& event, std::vector<const char*>& pointerTexts);

}  // namespace Orvek::ExportedConversions
