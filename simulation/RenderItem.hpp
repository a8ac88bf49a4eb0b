#pragma once
// `Game::RenderItem`: one visible renderable of a collected frame, and the order in which
// a frame's items are drawn (layer, then depth; equal keys in insertion order, since a
// multiset inserts an equal key after those already there).
//
// Threads: plain values; the set belongs to whoever collects into it.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>

#include "core/Point.hpp"

namespace Orvek {
class Renderable;
}

namespace Game {

struct RenderItem {
    std::int32_t layer = 0;
    std::int32_t depth = 0;
    std::shared_ptr<Orvek::Renderable> renderable;
};

struct CompareRenderItem {
    bool operator()(const RenderItem& a, const RenderItem& b) const {
        if (a.layer != b.layer) return a.layer < b.layer;
        return a.depth < b.depth;
    }
};

using RenderItems = std::multiset<RenderItem, CompareRenderItem>;

// The depth of an item at world y: y truncated toward zero. A y beyond what an int holds
// (a far-off or infinite position) sorts at the nearest end instead of being converted
// with undefined behaviour; a NaN sorts as 0.
inline std::int32_t renderDepth(float y) {
    constexpr float Limit = 2147483648.0f;  // 2^31, the first float above every int
    if (!(y == y)) return 0;
    if (y >= Limit) return std::numeric_limits<std::int32_t>::max();
    if (y <= -Limit) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(y);
}

// Moves `renderable` to `base` plus its offset turned by `direction`, less its origin;
// turns it to `direction` plus its own rotation; advances its animation to `time` (also
// when disabled); and, when enabled, inserts it at its layer and `depth`.
void placeRenderable(const std::shared_ptr<Orvek::Renderable>& renderable, const Point& base, const Angle& direction,
                     std::int32_t depth, double time, RenderItems& items);

}  // namespace Game
