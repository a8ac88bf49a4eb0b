/*
 * Places a tree of interface elements from the top down: each parent's frame less its padding
 * gives the area its enabled children are placed in. The layout entry point walks the tree with an
 * explicit stack and hands each element to one of three placers chosen by its layout type, which
 * write the children's frames. The scroll step then runs on those fresh frames, before any child
 * is visited in turn, so a scrolled child carries its whole subtree along. One scratch object is
 * shared by all these steps, and its list of enabled children must stay intact until the walk has
 * pushed them.
 */
#include "ui/UiLayout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

#include "core/Debug.hpp"

namespace Orvek {

namespace {

using Element = UserInterface::Element;

// Bounds both the automatic column count and the child ids, which are stored in 64 bits but looked
// up by a 32-bit id.
constexpr std::int64_t CountLimit = std::numeric_limits<std::int32_t>::max();

// The comparison is false for NaN, so NaN also becomes 0.
float nonNegative(float v) { return v > 0.0f ? v : 0.0f; }
// Grow factors below 0 (or NaN, or infinite) count as 0, so shares stay within the free length.
double growOf(const Element& e) { return e.grow > 0.0f && std::isfinite(e.grow) ? e.grow : 0.0; }

// Content area of a parent in the same coordinates as the frames, with width and height never
// below 0.
struct Inner {
    float x, y, w, h;
};

// One child measured along the flow (main) and across it (cross). The outer lengths include
// margins and decide wrapping and line size; the plain ones become the frame.
struct FlowItem {
    Element* element;
    float main;
    float cross;
    float outerMain;
    float outerCross;
    double grow;
};

// A run of `count` consecutive entries of `items` starting at `first`. `used` covers the outer
// lengths plus the gaps between them, so free space is simply the available length less `used`.
struct FlowLine {
    std::size_t first;
    std::size_t count;
    float used;
    float cross;
    double growSum;
};

// Reused between passes so that a layout allocates only when a tree outgrows it.
struct Scratch {
    // Holds raw element pointers that are good only for the current pass. `enabled` is refilled
    // for each parent, while `stack` lives through the whole walk.
    std::vector<Element*> enabled;
    std::vector<FlowItem> items;
    std::vector<FlowLine> lines;
    std::vector<Element*> stack;
};

// Padding wider than the frame gives a zero-sized area that still starts at the padded corner.
Inner innerArea(const Element& e) {
    const UiEdges& p = e.padding;
    return Inner{e.frame.min.x + p.left, e.frame.min.y + p.top, nonNegative(e.frame.size.x - (p.left + p.right)),
                 nonNegative(e.frame.size.y - (p.top + p.bottom))};
}

void traceBounds(std::ostream& out, const AABB& box) { out << box.min.toString() << " to " << box.max.toString(); }

// Returns before any formatting, so placement costs only a channel check while layout tracing is
// off.
void traceNone(const Element& parent, const Element& child, const char* mode) {
    if (!Debug::is_channel_enabled(Debug::Layout)) return;
    std::ostream& out = Debug::stream(Debug::Layout);
    out << "[layout:none] parent=" << parent.id << " child=" << child.id << " mode=" << mode << " bounds=";
    traceBounds(out, child.frame);
    out << '\n';
}

void placeAbsolute(const Element& parent, const Inner& in, const std::vector<Element*>& children) {
    for (Element* c : children) {
        const UiEdges& m = c->margin;
        if (c->hasAbsoluteBox) {
            const AABB box = c->absoluteBox;  // copying normalises the corners
            // The box is relative to the content area's corner, and its right and bottom margins
            // pull in its own far edges, not the parent's. With in.x 10, side margins of 4 and a
            // box from 0 to 50, the frame runs from 14 to 56. A far edge that would fall before
            // the near one collapses onto it.
            const float minX = in.x + m.left + box.min.x;
            const float minY = in.y + m.top + box.min.y;
            const float maxX = std::max(in.x + box.max.x - m.right, minX);
            const float maxY = std::max(in.y + box.max.y - m.bottom, minY);
            c->frame = AABB(minX, minY, maxX, maxY);
            traceNone(parent, *c, "absolute-aabb");
        } else if (c->hasAbsolutePosition) {
            const Point position(in.x + m.left + c->absolutePosition.x, in.y + m.top + c->absolutePosition.y);
            Point size = UiLayout::getChildSize(*c);
            // An automatic length replaces the size that getChildSize had already limited, so the
            // minimum and maximum have to be applied again below. The maximum comes last and wins
            // when the two conflict.
            if (c->autoWidth) size.x = nonNegative(in.w - (m.left + m.right));
            if (c->autoHeight) size.y = nonNegative(in.h - (m.top + m.bottom));
            if (c->minSize.x > 0) size.x = std::max(size.x, c->minSize.x);
            if (c->minSize.y > 0) size.y = std::max(size.y, c->minSize.y);
            if (c->maxSize.x > 0) size.x = std::min(size.x, c->maxSize.x);
            if (c->maxSize.y > 0) size.y = std::min(size.y, c->maxSize.y);
            c->frame = AABB(position, position + size);
            traceNone(parent, *c, "absolute-position");
        } else {
            const float minX = in.x + m.left;
            const float minY = in.y + m.top;
            c->frame = AABB(minX, minY, std::max(in.x + in.w - m.right, minX), std::max(in.y + in.h - m.bottom, minY));
            traceNone(parent, *c, "fill-parent");
        }
    }
}

void placeFlow(const Element& parent, const Inner& in, Scratch& s) {
    const bool row = parent.layoutType == 1;
    const float available = row ? in.w : in.h;
    s.items.clear();
    s.lines.clear();
    for (Element* c : s.enabled) {
        Point size = UiLayout::getChildSize(*c);
        const UiEdges& m = c->margin;
        // A child without a cross size takes the container's whole cross length less its margins.
        // Without a main size it stays at 0 there and gets length only through grow.
        if (row && size.y <= 0) size.y = nonNegative(in.h - (m.top + m.bottom));
        if (!row && size.x <= 0) size.x = nonNegative(in.w - (m.left + m.right));
        const float mainMargins = row ? m.left + m.right : m.top + m.bottom;
        const float crossMargins = row ? m.top + m.bottom : m.left + m.right;
        const float main = row ? size.x : size.y;
        const float cross = row ? size.y : size.x;
        s.items.push_back(FlowItem{c, main, cross, main + mainMargins, cross + crossMargins, growOf(*c)});
    }

    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const FlowItem& item = s.items[i];
        if (s.lines.empty()) s.lines.push_back(FlowLine{i, 0, 0.0f, 0.0f, 0.0});
        FlowLine& line = s.lines.back();
        const float start = line.count == 0 ? 0.0f : line.used + parent.gap;
        // A line always accepts its first item, however long, so no line is empty. With 100
        // available and a gap of 10, items of 40 and 40 use 90; a third of 30 would start at 100
        // and end at 130, so it opens a new line. A wrap limit below 1 means no limit on the
        // count.
        const bool full = line.count > 0 && ((parent.wrapLimit >= 1 && line.count >= static_cast<std::size_t>(parent.wrapLimit)) ||
                                             start + item.outerMain > available);
        if (parent.wrap && full) {
            s.lines.push_back(FlowLine{i, 1, item.outerMain, item.outerCross, item.grow});
        } else {
            ++line.count;
            line.used = start + item.outerMain;
            line.cross = std::max(line.cross, item.outerCross);
            line.growSum += item.grow;
        }
    }

    // A single line spans the container's whole cross length, so centre and end align
    // its items to the container rather than to the tallest of them.
    if (s.lines.size() == 1) s.lines.front().cross = std::max(s.lines.front().cross, row ? in.h : in.w);
    float crossOffset = 0.0f;
    for (const FlowLine& line : s.lines) {
        const float free = nonNegative(available - line.used);
        // Growing consumes all the free length, which is why justification is looked at only when
        // nothing grows. An overfull line has no free length and starts at the leading edge.
        const bool growing = line.growSum > 0.0 && free > 0.0f;
        float lead = 0.0f;
        float between = 0.0f;
        if (!growing) {
            if (parent.justify == 1) lead = free / 2.0f;
            else if (parent.justify == 2) lead = free;
            else if (parent.justify == 3 && line.count >= 2) between = free / static_cast<float>(line.count - 1);
        }
        float position = lead;
        for (std::size_t i = 0; i < line.count; ++i) {
            const FlowItem& item = s.items[line.first + i];
            const Element& c = *item.element;
            const UiEdges& m = c.margin;
            // Each item gets its proportion of the free length: with 100 free and factors 1 and 3,
            // the items gain 25 and 75.
            const float main = item.main + (growing ? static_cast<float>(item.grow / line.growSum * free) : 0.0f);
            if (i > 0) position += parent.gap;
            // A child's own alignment overrides the parent's unless it is 0, so a child cannot ask
            // for start alignment through 0 when the parent says otherwise.
            const std::int32_t alignment = c.alignSelf != 0 ? c.alignSelf : parent.align;
            const float crossFree = line.cross - item.outerCross;
            float crossStart = row ? m.top : m.left;
            if (alignment == 1) crossStart += nonNegative(crossFree / 2.0f);
            else if (alignment == 2) crossStart += nonNegative(crossFree);
            if (row) {
                const float x = in.x + position + m.left;
                const float y = in.y + crossOffset + crossStart;
                item.element->frame = AABB(x, y, x + main, y + item.cross);
                position += main + m.left + m.right;
            } else {
                const float x = in.x + crossOffset + crossStart;
                const float y = in.y + position + m.top;
                item.element->frame = AABB(x, y, x + item.cross, y + main);
                position += main + m.top + m.bottom;
            }
            if (between > 0.0f && i + 1 < line.count) position += between;
        }
        crossOffset += line.cross + parent.gap;
    }
}

// Brings the value into range before the cast, because converting an out-of-range double to an
// integer is undefined.
std::int64_t clampCount(double value) {
    if (!(value >= 1.0)) return 1;  // NaN too
    if (value >= static_cast<double>(CountLimit)) return CountLimit;
    return static_cast<std::int64_t>(value);
}

// One axis of a grid item: the span [min, max] inside an area, aligned by `mode`
// (1 centre, 2 end) when the item is smaller than the area.
void gridAxis(float areaStart, float areaSize, float itemSize, float leading, float trailing, std::int32_t mode,
              float& min, float& max) {
    // Margins count as part of the item when it is aligned: an item of 40 with a leading margin of
    // 10, centred in an area of 100 at 0, has an offset of 25 and spans 35 to 75.
    const float outer = itemSize + leading + trailing;
    if ((mode == 1 || mode == 2) && outer < areaSize) {
        const float offset = mode == 1 ? (areaSize - outer) / 2.0f : areaSize - outer;
        min = areaStart + offset + leading;
        max = min + itemSize;
        return;
    }
    // In the other cases the item stretches to the area less its margins, or runs past the area's
    // end when it is larger.
    min = areaStart + leading;
    max = areaStart + std::max(areaSize, itemSize) - trailing;
}

void placeGrid(const Element& parent, const Inner& in, const std::vector<Element*>& children) {
    const float columnGap = parent.gridColumnGap > 0 ? parent.gridColumnGap : parent.gap;
    const float rowGap = parent.gridRowGap > 0 ? parent.gridRowGap : parent.gap;
    const std::int64_t count = static_cast<std::int64_t>(children.size());

    std::int64_t columns = parent.gridColumns;
    if (columns < 1) {
        double average = 0.0;
        for (const Element* c : children) average += UiLayout::getChildSize(*c).x;
        if (count > 0) average /= static_cast<double>(count);
        const double stride = average + columnGap;
        // Adding one gap to the width accounts for the last column having none after it. A width
        // of 320, an average child of 90 and a gap of 10 give 330 / 100, so 3 columns. A stride of
        // 1 or less is treated as 1, which avoids dividing by 0.
        columns = clampCount(stride > 1.0 ? std::floor((in.w + columnGap) / stride) : std::floor(in.w + columnGap));
    }
    std::int64_t rows = parent.gridRows;
    // Rounds up, so 7 children in 3 columns make 3 rows. The row count only sets the cell height;
    // placement below is not limited by it.
    if (rows < 1) rows = std::max<std::int64_t>(1, (count + columns - 1) / columns);

    const double cellW = std::max(0.0, (in.w - static_cast<double>(columns - 1) * columnGap) / static_cast<double>(columns));
    const double cellH = std::max(0.0, (in.h - static_cast<double>(rows - 1) * rowGap) / static_cast<double>(rows));
    // The align setting drives the horizontal axis here and the justify setting the vertical one.
    // A justify value of 3 falls back to stretching.
    const std::int32_t horizontal = parent.gridAlignItems;
    const std::int32_t vertical = parent.gridJustifyItems == 3 ? 0 : parent.gridJustifyItems;

    std::int64_t cursorColumn = 0;
    std::int64_t cursorRow = 0;
    for (Element* c : children) {
        const auto& placement = c->gridPlacement;
        const std::int64_t columnSpan = std::max(1, placement[2]);
        const std::int64_t rowSpan = std::max(1, placement[3]);
        // Explicit placements count from 1, and anything lower takes the cursor's value. Column
        // and row are decided separately, so a child may fix one and take the other from the
        // cursor.
        const std::int64_t column = placement[0] >= 1 ? placement[0] - 1 : cursorColumn;
        const std::int64_t rowIndex = placement[1] >= 1 ? placement[1] - 1 : cursorRow;

        const double areaX = in.x + static_cast<double>(column) * (columnGap + cellW);
        const double areaY = in.y + static_cast<double>(rowIndex) * (rowGap + cellH);
        const double areaW = static_cast<double>(columnSpan - 1) * columnGap + static_cast<double>(columnSpan) * cellW;
        const double areaH = static_cast<double>(rowSpan - 1) * rowGap + static_cast<double>(rowSpan) * cellH;

        const Point size = UiLayout::getChildSize(*c);
        const UiEdges& m = c->margin;
        const float width = size.x > 0 ? size.x : static_cast<float>(areaW) - (m.left + m.right);
        const float height = size.y > 0 ? size.y : static_cast<float>(areaH) - (m.top + m.bottom);
        float minX, maxX, minY, maxY;
        gridAxis(static_cast<float>(areaX), static_cast<float>(areaW), width, m.left, m.right, horizontal, minX, maxX);
        gridAxis(static_cast<float>(areaY), static_cast<float>(areaH), height, m.top, m.bottom, vertical, minY, maxY);
        c->frame = AABB(minX, minY, maxX, maxY);

        // Only children without an explicit column move the cursor. In 3 columns, a span of 2
        // taken at column 2 brings it to 4, which becomes the next row, column 1.
        if (placement[0] < 1) {
            cursorColumn += columnSpan;
            if (cursorColumn >= columns) {
                cursorRow += cursorColumn / columns;
                cursorColumn %= columns;
            }
        }
    }
}

void scrollChildren(Element& e, const Inner& in, const std::vector<Element*>& children) {
    // Reset even when scrolling is off, so no range is left over from an earlier pass.
    e.scrollMax = Point();
    if (!e.scrollEnabled) return;
    float maxX = 0.0f;
    float maxY = 0.0f;
    for (const Element* c : children) {
        // The range is how far the furthest child, margin included, reaches past the content area.
        // An area ending at 200 and a child ending at 260 with a margin of 5 give 65.
        maxX = std::max(maxX, (c->frame.max.x + c->margin.right) - (in.x + in.w));
        maxY = std::max(maxY, (c->frame.max.y + c->margin.bottom) - (in.y + in.h));
    }
    if (e.scrollAxis == 'y') maxX = 0.0f;
    if (e.scrollAxis == 'x') maxY = 0.0f;
    e.scrollMax = Point(maxX, maxY);
    const auto clamp = [](float v, float hi) { return v > 0.0f ? std::min(v, hi) : 0.0f; };
    // Clamping happens before the shift, so content that shrank since the last pass pulls the
    // offset back. An axis with a range of 0 also loses its offset.
    e.scrollOffset = Point(clamp(e.scrollOffset.x, maxX), clamp(e.scrollOffset.y, maxY));
    if (e.scrollOffset.x == 0.0f && e.scrollOffset.y == 0.0f) return;
    for (Element* c : children) {
        c->frame = AABB(c->frame.min - e.scrollOffset, c->frame.max - e.scrollOffset);
    }
}

void placeChildren(UserInterface& ui, Element& e, Scratch& s) {
    const Inner in = innerArea(e);
    s.enabled.clear();
    for (std::uint64_t id : e.children) {
        // Skips ids that would change value in the cast and could then match another element.
        if (id > static_cast<std::uint64_t>(CountLimit)) continue;
        Element* c = ui.findElement(static_cast<std::int32_t>(id));
        // Disabled children take no space and are not descended into, so their frames and dirty
        // flags stay as they were.
        if (c != nullptr && c->enabled) s.enabled.push_back(c);
    }
    switch (e.layoutType) {
        case 0: placeAbsolute(e, in, s.enabled); break;
        case 1:
        case 2: placeFlow(e, in, s); break;
        case 3: placeGrid(e, in, s.enabled); break;
        default: break;
    }
    if (Debug::is_channel_enabled(Debug::Layout)) {
        std::ostream& out = Debug::stream(Debug::Layout);
        out << "[layout] " << e.id << "-" << e.name << ": ";
        traceBounds(out, e.frame);
        out << '\n';
    }
    scrollChildren(e, in, s.enabled);
}

}  // namespace

// A result of 0 tells the flow and grid placers that the length is unset and may be filled. With a
// minimum of 80 and a maximum of 50 the result is 50.
Point UiLayout::getChildSize(const Element& e) {
    float w = std::max(e.layoutSize.x, 0.0f);
    float h = std::max(e.layoutSize.y, 0.0f);
    if (e.minSize.x > 0) w = std::max(w, e.minSize.x);
    if (e.minSize.y > 0) h = std::max(h, e.minSize.y);
    if (e.maxSize.x > 0) w = std::min(w, e.maxSize.x);
    if (e.maxSize.y > 0) h = std::min(h, e.maxSize.y);
    return Point(w, h);
}

void UiLayout::layout(UserInterface& ui, Element& root) {
    // Layout runs no handlers and never re-enters itself, so one scratch per thread serves.
    thread_local Scratch s;
    s.stack.clear();
    s.stack.push_back(&root);
    while (!s.stack.empty()) {
        Element* e = s.stack.back();
        s.stack.pop_back();
        // Must come before the children are pushed: it fills `enabled` and settles the frames from
        // which their own content areas are computed.
        placeChildren(ui, *e, s);
        // Children go on in reverse so that they are laid out in order, depth first.
        for (auto it = s.enabled.rbegin(); it != s.enabled.rend(); ++it) s.stack.push_back(*it);
        e->layoutDirty = false;
    }
}

}  // namespace Orvek
