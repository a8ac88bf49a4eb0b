#pragma once
// The character size of a text from a script number, for every reader of one (descriptions,
// createElement, the interface's and the renderable module's setTextSize): whole pixels from
// 1 to MaxTextSize. A glyph atlas is made per size, so nothing absurd is asked of it.
//
// Threads: pure functions.
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "modules/RenderableDescription.hpp"

namespace Velmoradin::Scripting {

// Truncated to whole pixels; 0 when outside 1 to MaxTextSize (NaN included).
inline std::uint32_t wholeTextSize(double size) {
    const double whole = std::trunc(size);
    return whole >= 1.0 && whole <= MaxTextSize ? static_cast<std::uint32_t>(whole) : 0u;
}

// The same, throwing TextSizeOutOfRange for a size outside the range.
inline std::uint32_t checkedTextSize(double size) {
    const std::uint32_t whole = wholeTextSize(size);
    if (whole == 0) throw std::runtime_error(TextSizeOutOfRange);
    return whole;
}

}  // namespace Velmoradin::Scripting
