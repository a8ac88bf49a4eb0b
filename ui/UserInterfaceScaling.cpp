// Output size, reference size and scale mode to canvas size and `uiScale`.
#include "ui/UserInterface.hpp"

#include <algorithm>

namespace Orvek {

namespace {

// At least 1, and 1 for NaN, so no scale ever divides by zero.
float atLeastOne(float value) { return value >= 1.0f ? value : 1.0f; }

}  // namespace

void UserInterface::setOutputSize(const Point& size) {
    // Exact compare, so repeating the same size costs no recompute.
    if (size.x == outputSize.x && size.y == outputSize.y) return;
    outputSize = size;
    recomputeCanvas();
}

void UserInterface::setUiScaling(const Point& reference, UiScaleMode mode) {
    referenceSize = reference;
    scaleMode = mode;
    recomputeCanvas();
}

void UserInterface::recomputeCanvas() {
    const float w = atLeastOne(outputSize.x);
    const float h = atLeastOne(outputSize.y);
    const float rw = atLeastOne(referenceSize.x);
    const float rh = atLeastOne(referenceSize.y);
    float scale = 0.0f;
    bool scaled = true;
    switch (scaleMode) {
        // The smaller ratio keeps the canvas at least as large as the reference on both axes:
        // output 1600x1200 with reference 800x400 gives min(2, 3) = 2 and a canvas of 800x600.
        case UiScaleMode::Expand: scale = std::min(w / rw, h / rh); break;
        case UiScaleMode::MatchWidth: scale = w / rw; break;
        case UiScaleMode::MatchHeight: scale = h / rh; break;
        default: scaled = false; break;
    }
    Point canvas;
    // An infinite reference side can make the scale 0 or NaN; both fail this test and fall back to
    // an unscaled canvas.
    if (scaled && scale > 0.0f) {
        uiScale = scale;
        canvas = Point(w / scale, h / scale);
    } else {
        uiScale = 1.0f;
        canvas = Point(w, h);
    }
    canvas.validate();
    setCanvasSize(canvas);
}

void UserInterface::setCanvasSize(const Point& size) {
    // Doubling both output sides in a scaled mode can change `uiScale` but not the canvas, and
    // then no layout is marked dirty.
    if (size.x == canvasSize.x && size.y == canvasSize.y) return;
    canvasSize = size;
    // Only flags the elements; no layout is computed here.
    for (auto& [id, e] : elements) e.layoutDirty = true;
}

}  // namespace Orvek
