#pragma once
// `Game::RenderItem`: one visible renderable of a collected frame, and the order in which
// a frame's items are drawn (layer, then depth; equal keys in insertion order).
//
// Threads: plain values; the list belongs to whoever collects into it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/Point.hpp"

namespace Orvek {
class Renderable;
}

namespace Game {

struct RenderItem {
    std::int32_t layer = 0;
    std::int32_t depth = 0;
    std::shared_ptr<Orvek::Renderable> renderable;
    std::uint32_t sequence = 0;  // the insertion order, which breaks ties
};

// A frame's visible items: appended in one flat array (its capacity kept across frames by
// a collector that reuses the list) and sorted by key once, on the first read after an
// insert. Reading order is layer, then depth, then insertion.
class RenderItems {
public:
    using const_iterator = std::vector<RenderItem>::const_iterator;

    void insert(RenderItem item) {
        item.sequence = static_cast<std::uint32_t>(items.size());
        items.push_back(std::move(item));
        sorted = items.size() < 2;
    }
    void clear() {
        items.clear();
        sorted = true;
    }
    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    // Sorting is part of reading: the list is never seen in another order.
    const_iterator begin() const {
        sort();
        return items.cbegin();
    }
    const_iterator end() const {
        sort();
        return items.cend();
    }

private:
    void sort() const {
        if (sorted) return;
        // The sequence makes every key distinct, so an unstable sort keeps insertion order
        // on ties and needs no scratch buffer.
        std::sort(items.begin(), items.end(), [](const RenderItem& a, const RenderItem& b) {
            if (a.layer != b.layer) return a.layer < b.layer;
            if (a.depth != b.depth) return a.depth < b.depth;
            return a.sequence < b.sequence;
        });
        sorted = true;
    }

    mutable std::vector<RenderItem> items;
    mutable bool sorted = true;
};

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

}  // namespace Game
