#pragma once
// The interface layers of one owner (a board or the windows), one interface per window.
// Interfaces arrive with the user-interface core; until then the registry holds none.
//
// Threads: process thread.
#include <cstdint>

namespace Orvek {

class UiRegistry {
public:
    enum class ScaleMode : std::int32_t { Fit = 0, Expand = 1 };
    UiRegistry() = default;
    UiRegistry(float referenceWidth, float referenceHeight, ScaleMode mode)
        : referenceWidth(referenceWidth), referenceHeight(referenceHeight), scaleMode(mode) {}
    // Cancels every interface's input and releases the interfaces.
    void clearState() {}

    float referenceWidth = 1920;
    float referenceHeight = 1080;
    ScaleMode scaleMode = ScaleMode::Expand;
};

}  // namespace Orvek
