#pragma once
// The one rule that turns the four channels of a colour, as a script or a plug-in gives
// them, into the 0..1 colour a renderable stores. The script reader of colours
// (modules/UserInterfaceParsers.hpp) and the exported C functions both end here, so a value
// means the same colour whichever way it came in; only the scale differs between callers,
// and docs/reference says which export uses which.
//
// Threads: any; no state.
#include <cstdint>
#include <glm/vec4.hpp>

namespace Orvek {

enum class ColourScale : std::uint8_t {
    Unit,         // channels 0..1 as given
    Bytes,        // channels 0..255, divided by 255
    UnitOrBytes,  // 0..1, unless some channel is above 1: then the whole colour is 0..255
    // Channels as given and not clamped, so a colour may be brighter than white: the
    // particle colours of a renderable description.
    Unclamped,
};

// The colour of channels on `scale`: a NaN channel (one that was missing) is full, and on
// every scale but `Unclamped` each channel is clamped to 0..1 after scaling, so no NaN and
// nothing brighter than white reaches a renderable.
glm::vec4 scaledColour(double r, double g, double b, double a, ColourScale scale);

// A plug-in's colour (unit channels) under the same rule.
inline glm::vec4 unitColour(const glm::vec4& colour) {
    return scaledColour(colour.r, colour.g, colour.b, colour.a, ColourScale::Unit);
}

}  // namespace Orvek
