#pragma once
// The readers of colours, blend modes and mesh geometry that every script module shares
// (interface elements, key frames, renderable descriptions).
//
// Colours: one reader, `readColour`, for every export that takes a colour, with the scale
// the export's reference entry names (renderables/ColourScale.hpp holds the channel rule).
// - `UnitOrBytes` (descriptions, interface elements, key frames, colour areas): a
//   hexadecimal text ("#rgb", "#rgba", "#rrggbb", "#rrggbbaa", "0x..." too) is exact; an
//   array [r, g, b] or [r, g, b, a] and an object {r, g, b, a} hold unit channels (0..1),
//   unless some channel is above 1: then the whole colour is bytes (0..255). A missing
//   alpha is opaque; a missing red, green or blue, a NaN channel or one above 255 refuses
//   the colour, so [255, 0, 0] reads as red in either form.
// - `Bytes` and `Unit` (the entity render colour, a text's fill colour, a sprite frame's
//   tint): an object {r, g, b, a} whose channels are on that scale; a missing channel is
//   full. Any other form (a text, an array), an object with none of the four channels and
//   a channel given that is not a number refuse the colour.
// - `Unclamped` (the particle colours of a renderable description): an array of at least
//   three numbers or an object whose "r" is given, channels as they are and not clamped; a
//   missing alpha is opaque and a channel that is not finite refuses the colour.
// Channels are clamped to 0..1 after scaling (but for `Unclamped`), so no NaN reaches a
// renderable. A refused colour is never read as white: every caller turns it into an
// error that names its key (`colourError`).
//
// Threads: script thread of the values' context; no state.
#include <cstdint>
#include <glm/vec4.hpp>
#include <string>

#include "renderables/ColourScale.hpp"
#include "renderer/Model.hpp"
#include "scripting/Binding.hpp"

namespace Module::UserInterfaceInternal {

// A mesh's indices are 16-bit: 65,536 vertices are the most they reach.
inline constexpr std::uint32_t MaxMeshVertices = 65536;
inline constexpr const char* FlatVertexLengthError =
    "vertex flat array length must be a multiple of 9 (x,y,z,r,g,b,a,u,v)";
inline constexpr const char* InvalidColourValue = "Invalid colour value";

// True with `out` set when `value` is a colour on `scale`; false, `out` untouched,
// otherwise. Throws qjs::exception when a conversion throws.
bool readColour(const qjs::Value& value, glm::vec4& out, Orvek::ColourScale scale = Orvek::ColourScale::UnitOrBytes);

// The text of a refused colour: "Invalid colour value for <what>: <the value>".
std::string colourError(const qjs::Value& value, const std::string& what);

// `readColour` on `scale`, or the script RangeError of `colourError`.
glm::vec4 requireColourFor(const qjs::Value& value, const std::string& what, Orvek::ColourScale scale);

// The script form of a stored colour: a new {r, g, b, a} of integers 0..255 (a NaN channel
// gives 0).
qjs::Value colourToValue(qjs::Context& context, const glm::vec4& colour);

// A number is the mode as it stands; a word (case, "-", "_" and blanks ignored) is looked
// up; anything else gives `fallback`.
int readBlendMode(const qjs::Value& value, int fallback);

// Refills `model` from {vertex, indices}: vertex objects or the flat array of nine numbers
// per vertex, then indices. False, with the model untouched, when `geometry` is falsy.
// Refuses (std::runtime_error) more than 65,536 vertices and any index outside 0..65535
// or past the last vertex; throws the script RangeError for a flat length that is not a
// multiple of 9 or an array longer than its limit.
bool applyGeometry(vkr::Model& model, const qjs::Value& geometry);

}  // namespace Module::UserInterfaceInternal
