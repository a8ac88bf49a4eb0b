/*
 * Writes layout inputs and flags straight into an element, narrowing enumerated numbers on the
 * way. The layout setters only mark the element dirty and never run layout themselves, so many can
 * be applied in a row at the cost of one later pass. Setters for opacity mode, clipping, inherited
 * animation and content positioning leave that flag alone. Sizes and auto flags overwrite each
 * other, so their order matters.
 */
#pragma once
// The setters of one element's layout inputs and flags, shared by the settings applied at
// creation and the script setters that change an element later. Numbers outside the
// accepted values become 0 (layout type, justification 1..3; alignments 1..2), points are
// validated, and every layout input raises the element's layout-dirty flag.
//
// Threads: process thread, on the interface's thread.
#include <array>
#include <cmath>
#include <cstdint>

#include "core/Point.hpp"
#include "renderables/ExportedRecords.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek::UiElementOps {

using Element = UserInterface::Element;

// Out-of-range values are dropped, not clamped: with a highest value of 3, 2 stays 2, while 5 and
// -1 both become 0.
inline std::int32_t upTo(std::int32_t value, std::int32_t highest) { return value >= 1 && value <= highest ? value : 0; }
// The constructor validates: a NaN component makes the point (0, 0).
inline Point validPoint(const PirnUiPoint& p) { return Point(p.x, p.y); }

// The comma joins two assignments into one statement, so the value and the dirty flag are written
// together.
inline void setLayoutType(Element& e, std::int32_t v) { e.layoutType = upTo(v, 3), e.layoutDirty = true; }
inline void setWrap(Element& e, bool v) { e.wrap = v, e.layoutDirty = true; }
// Counts, gaps and the grow and shrink factors are stored unchecked, so whatever reads them meets
// the caller's raw numbers, negatives included.
inline void setWrapLimit(Element& e, std::int32_t v) { e.wrapLimit = v, e.layoutDirty = true; }
inline void setGap(Element& e, float v) { e.gap = v, e.layoutDirty = true; }
inline void setPadding(Element& e, const std::array<float, 4>& p) {
    e.padding = {p[0], p[1], p[2], p[3]};
    e.layoutDirty = true;
}
inline void setJustify(Element& e, std::int32_t v) { e.justify = upTo(v, 3), e.layoutDirty = true; }
inline void setAlign(Element& e, std::int32_t v) { e.align = upTo(v, 2), e.layoutDirty = true; }
inline void setGridColumns(Element& e, std::int32_t v) { e.gridColumns = v, e.layoutDirty = true; }
inline void setGridRows(Element& e, std::int32_t v) { e.gridRows = v, e.layoutDirty = true; }
inline void setGridColumnGap(Element& e, float v) { e.gridColumnGap = v, e.layoutDirty = true; }
inline void setGridRowGap(Element& e, float v) { e.gridRowGap = v, e.layoutDirty = true; }
inline void setGridFlowByRow(Element& e, bool v) { e.gridFlowByRow = v, e.layoutDirty = true; }
inline void setGridAlignItems(Element& e, std::int32_t v) { e.gridAlignItems = upTo(v, 2), e.layoutDirty = true; }
inline void setGridJustifyItems(Element& e, std::int32_t v) { e.gridJustifyItems = upTo(v, 3), e.layoutDirty = true; }

inline void setInheritAnimation(Element& e, bool v) { e.inheritAnimation = v; }
// Any number other than 1 selects mode 0.
inline void setOpacityMode(Element& e, std::int32_t v) { e.opacityMode = v == 1 ? 1 : 0; }
inline void setClipToBounds(Element& e, bool v) { e.clipToBounds = v; }
inline void setClipToMask(Element& e, bool v) { e.clipToMask = v; }
inline void setClipMaskAlphaThreshold(Element& e, float v) {
    // NaN is tested first because it fails both comparisons and would otherwise be stored. The
    // rest is clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0.
    e.clipMaskAlphaThreshold = std::isnan(v) ? 0.0f : v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}
inline void setContentPositioning(Element& e, bool v) { e.contentPositioning = v ? 1 : 0; }
inline void setContentFill(Element& e, bool v) { e.contentFill = v, e.layoutDirty = true; }
inline void setContentAlignX(Element& e, std::int32_t v) { e.contentAlignX = upTo(v, 2), e.layoutDirty = true; }
inline void setContentAlignY(Element& e, std::int32_t v) { e.contentAlignY = upTo(v, 2), e.layoutDirty = true; }

inline void setGrow(Element& e, float v) { e.grow = v, e.layoutDirty = true; }
inline void setShrink(Element& e, float v) { e.shrink = v, e.layoutDirty = true; }
inline void setMargin(Element& e, const std::array<float, 4>& m) {
    e.margin = {m[0], m[1], m[2], m[3]};
    e.layoutDirty = true;
}
// Clears both auto flags, even when the caller only passes one axis through unchanged. A caller
// that wants an automatic axis must call setLayoutAuto afterwards.
inline void setLayoutSize(Element& e, float width, float height) {
    e.layoutSize = Point(width, height);
    e.autoWidth = false;
    e.autoHeight = false;
    e.layoutDirty = true;
}
// Overwrites both flags and keeps the stored size.
inline void setLayoutAuto(Element& e, bool width, bool height) {
    e.autoWidth = width;
    e.autoHeight = height;
    e.layoutDirty = true;
}
inline void setMinSize(Element& e, float width, float height) { e.minSize = Point(width, height), e.layoutDirty = true; }
inline void setMaxSize(Element& e, float width, float height) { e.maxSize = Point(width, height), e.layoutDirty = true; }
// The flag records that a position was given, which tells a stated (0, 0) apart from none. The
// absolute box below has a flag of its own for the same reason.
inline void setAbsolutePosition(Element& e, const PirnUiPoint& p) {
    e.absolutePosition = validPoint(p);
    e.hasAbsolutePosition = true;
    e.layoutDirty = true;
}
inline void setAbsoluteBox(Element& e, const PirnUiAabb& box) {
    e.absoluteBox = AABB(validPoint(box.min), validPoint(box.max));
    e.hasAbsoluteBox = true;
    e.layoutDirty = true;
}
inline void setAlignSelf(Element& e, std::int32_t v) { e.alignSelf = upTo(v, 2), e.layoutDirty = true; }
inline void setGridPlacement(Element& e, const std::array<int, 4>& p) {
    e.gridPlacement = {p[0], p[1], p[2], p[3]};
    e.layoutDirty = true;
}
// The order also re-sorts every list that holds the element.
inline void setLayoutOrder(UserInterface& ui, Element& e, std::int32_t v) {
    // The new order is written before the re-sort, which would otherwise still see the old value.
    e.layoutOrder = v;
    e.layoutDirty = true;
    ui.resortContainingParents(static_cast<std::int32_t>(e.id));
}

// Transform of the element's renderable; false when it has none.
bool setPosition(Element& e, const PirnUiPoint& p);
bool setOrigin(Element& e, const PirnUiPoint& p);
bool setScale(Element& e, const PirnUiPoint& p);
// Takes degrees, which are converted to radians for the renderable. Of these four setters only
// setPosition raises the layout-dirty flag.
bool setRotation(Element& e, float degrees);

}  // namespace Orvek::UiElementOps
