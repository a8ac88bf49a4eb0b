#pragma once
// Key frames as scripts describe them: an array of key-frame objects read either into the
// plain records of the exported functions (`parseAnimationFrames`, for the interface and
// renderable modules, which turn the records into an animation with the one conversion,
// `Orvek::RenderableOps::animationFromFrames`) or straight into an engine animation
// (`createAnimation`, for the camera).
//
// A key frame's time must be a finite number: a missing or non-numeric "time" is refused
// with KeyFrameTimeError rather than passed on, since a NaN has no place on a timeline.
// Both read a frame's colour the same way: "colour", else "color", with the shared colour
// reader; a colour given that it refuses throws the RangeError "Invalid colour value for
// key frame <i> key "colour": <value>" rather than leaving the frame without one.
// Arrays longer than MaxKeyFrames are refused with the script RangeError before any frame
// is read.
//
// Threads: script thread of the values' context; the results are plain values.
#include <cstdint>
#include <vector>

#include "renderables/ExportedRecords.hpp"
#include "renderables/Animation.hpp"
#include "scripting/Binding.hpp"

namespace Module::UserInterfaceInternal {

inline constexpr std::uint32_t MaxKeyFrames = 65536;
inline constexpr const char* KeyFrameTimeError = "Key frame time must be a finite number";

// One record per element, in array order; a value that is not an array gives none.
// Throws qjs::exception when a read or conversion throws (a null element included) and
// std::runtime_error for a time that is not finite.
std::vector<PirnUiAnimationFrame> parseAnimationFrames(const qjs::Value& frames);

}  // namespace Module::UserInterfaceInternal

namespace Velmoradin::Scripting {

// The animation of the key frames (a frame at a time already used replaces it); a value
// that is not an array gives an animation without frames. Throws as above.
Orvek::Animation createAnimation(const qjs::Value& frames);

}  // namespace Velmoradin::Scripting
