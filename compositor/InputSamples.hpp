#pragma once
// `Velmoradin::normalizedInputSample`: one SDL mouse or finger event as the pointer
// sample the user interface's dispatcher reads. Pure apart from stamping the sample with
// the steady clock; the pump has already found the window and the position in window
// pixels.
//
// Threads: any; it touches no shared state.
#include <cstdint>
#include <optional>

#include "core/Point.hpp"
#include "ui/InputRecords.hpp"

union SDL_Event;

namespace Velmoradin {

// No sample for a mouse event SDL made up from a touch (its touch mouse id).
// `position` is used for mouse events; fingers carry normalised coordinates, scaled by
// `windowSize`.
std::optional<Orvek::InputSample> normalizedInputSample(const SDL_Event& event, std::uint32_t window,
                                                        const Point& position, const Point& windowSize);

}  // namespace Velmoradin
