#pragma once
// The readers of colours, blend modes and mesh geometry that every script module shares
// (interface elements, key frames, renderable descriptions).
//
// Colours: one rule for every form. A hexadecimal text ("#rgb", "#rgba", "#rrggbb",
// "#rrggbbaa", "0x..." too) is exact. An array [r, g, b] or [r, g, b, a] and an object
// {r, g, b, a} hold unit channels (0..1), unless some channel is above 1: then the whole
// colour is bytes (0..255) and every channel is divided by 255. Channels are clamped to
// 0..1 after that, a missing alpha is opaque, and a colour with a NaN channel or a channel
// above 255 is refused, so no NaN reaches a renderable and [255, 0, 0] reads as red in
// either form.
//
// Threads: script thread of the values' context; no state.
#include <cstdint>
#include <glm/vec4.hpp>

#include "renderables/Model.hpp"
#include "scripting/Binding.hpp"

namespace Module::UserInterfaceInternal {

// A mesh's indices are 16-bit: 65,536 vertices are the most they reach.
inline constexpr std::uint32_t MaxMeshVertices = 65536;
inline constexpr const char* FlatVertexLengthError =
    "vertex flat array length must be a multiple of 9 (x,y,z,r,g,b,a,u,v)";
inline constexpr const char* InvalidColourValue = "Invalid colour value";

// True with `out` set when `value` is a colour; false, `out` untouched, otherwise.
// Throws qjs::exception when a conversion throws.
bool readColour(const qjs::Value& value, glm::vec4& out);

// The red, green, blue and alpha channels read from an array or object, made into a
// colour by the rule above; false for a NaN channel or one above 255.
bool colourFromChannels(double r, double g, double b, double a, bool hasAlpha, glm::vec4& out);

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
