#pragma once
// `Orvek::UiLayerState`: what a window keeps per interface it shows (its own interface or a
// board's interface layer) to re-render that interface only when its picture changed.
//
// Per frame: `prepare` runs the interface's prepare pass and compares its hash with that of
// the last rendered picture; when it reports a change, the caller queues
// `UserInterface::drawPrepared` in the same frame, renders it to wherever the layer lives,
// and calls `rendered` once that succeeded. A failed render leaves the old hash, so the next
// frame tries again.
//
// Threads: process thread only, like the interface it watches.
#include <cstdint>

#include "ui/UserInterface.hpp"

namespace Orvek {

class UiLayerState {
public:
    // True when the interface must be drawn this frame.
    bool prepare(UserInterface& ui, double now) {
        preparedHash = ui.prepareAndComputeCombinedHash(now);
        return !hasRendered || preparedHash != renderedHash;
    }
    void rendered() {
        renderedHash = preparedHash;
        hasRendered = true;
        ++renders;
    }
    // The rendered picture is gone (its target was made anew): the next frame draws.
    void invalidate() { hasRendered = false; }
    std::uint64_t renderCount() const { return renders; }

private:
    std::uint64_t preparedHash = 0;
    std::uint64_t renderedHash = 0;
    bool hasRendered = false;
    std::uint64_t renders = 0;
};

}  // namespace Orvek
