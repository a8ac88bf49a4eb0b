// Layout input setters and getters of the `pirn_ui_*` family. They store what they are
// given (enumerations outside their range fall back to 0) and mark the element for the
// next layout pass; none lays anything out itself.
#include "native/InterfaceAccess.hpp"
#include "native/InterfaceExports.hpp"
#include "native/RecordConversions.hpp"

using namespace Orvek;
using namespace Orvek::InterfaceAccess;
using namespace Orvek::ExportedConversions;

namespace {

// Copies layout inputs from C callers into the fields of one element, and copies some of them back
// out. Most setters hand setLayout a lambda that writes the field; the order setter uses
// withElement directly because it also needs the UI object. Getters pass through getLayout, which
// refuses a null destination and then runs the copy on the element found. Numbers are stored as
// given, so negative sizes, gaps or counts are not filtered here.
template <typename Copy>
int getLayout(std::uint32_t window, int element, const void* out, Copy&& copy) {
    // Tested before the element is looked up, so the copy lambdas below can write through their
    // pointer without a check of their own.
    if (!out) return 0;
    return withElement(window, element, 0, [&](UiCall&, Element& e) {
        copy(e);
        return 1;
    });
}

// The order is the one the padding and margin setters take, so edges set as 1, 2, 3, 4 come back
// as out[0] = 1 to out[3] = 4. The caller must supply room for four floats.
void writeEdges(float* out, const UiEdges& edges) {
    out[0] = edges.top;
    out[1] = edges.right;
    out[2] = edges.bottom;
    out[3] = edges.left;
}

}  // namespace

extern "C" {

int pirn_ui_set_layout_type(std::uint32_t w, int e, int type) {
    // The second argument is the highest value accepted: 3 is kept, while 7 or -1 is stored as 0.
    // The call still succeeds, so the caller is not told about the replacement.
    return setLayout(w, e, [&](Element& el) { el.layoutType = mapped(type, 3); });
}
int pirn_ui_set_layout_padding(std::uint32_t w, int e, float top, float right, float bottom, float left) {
    return setLayout(w, e, [&](Element& el) { el.padding = {top, right, bottom, left}; });
}
int pirn_ui_set_layout_gap(std::uint32_t w, int e, float gap) {
    return setLayout(w, e, [&](Element& el) { el.gap = gap; });
}
int pirn_ui_set_layout_wrap(std::uint32_t w, int e, int wrap) {
    return setLayout(w, e, [&](Element& el) { el.wrap = wrap != 0; });
}
int pirn_ui_set_layout_wrap_limit(std::uint32_t w, int e, int limit) {
    // Zero and negative limits are stored too; whatever reads wrapLimit has to give them a
    // meaning.
    return setLayout(w, e, [&](Element& el) { el.wrapLimit = limit; });
}
int pirn_ui_set_layout_justify(std::uint32_t w, int e, int justify) {
    return setLayout(w, e, [&](Element& el) { el.justify = mapped(justify, 3); });
}
int pirn_ui_set_layout_align(std::uint32_t w, int e, int align) {
    // The range ends at 2 here but at 3 for justify, so a value of 3 that works there becomes 0
    // here.
    return setLayout(w, e, [&](Element& el) { el.align = mapped(align, 2); });
}
int pirn_ui_set_layout_grid_columns(std::uint32_t w, int e, int columns) {
    return setLayout(w, e, [&](Element& el) { el.gridColumns = columns; });
}
int pirn_ui_set_layout_grid_rows(std::uint32_t w, int e, int rows) {
    return setLayout(w, e, [&](Element& el) { el.gridRows = rows; });
}
int pirn_ui_set_layout_grid_column_gap(std::uint32_t w, int e, float gap) {
    return setLayout(w, e, [&](Element& el) { el.gridColumnGap = gap; });
}
int pirn_ui_set_layout_grid_row_gap(std::uint32_t w, int e, float gap) {
    return setLayout(w, e, [&](Element& el) { el.gridRowGap = gap; });
}
int pirn_ui_set_layout_grid_flow_by_row(std::uint32_t w, int e, int byRow) {
    return setLayout(w, e, [&](Element& el) { el.gridFlowByRow = byRow != 0; });
}
int pirn_ui_set_layout_grid_align_items(std::uint32_t w, int e, int align) {
    return setLayout(w, e, [&](Element& el) { el.gridAlignItems = mapped(align, 2); });
}
int pirn_ui_set_layout_grid_justify_items(std::uint32_t w, int e, int justify) {
    return setLayout(w, e, [&](Element& el) { el.gridJustifyItems = mapped(justify, 3); });
}
int pirn_ui_set_layout_size(std::uint32_t w, int e, float width, float height) {
    // An explicit size switches automatic sizing off on both axes. To fix only the width, call
    // this first and pirn_ui_set_layout_auto afterwards: size (200, 50) followed by auto (0, 1)
    // leaves width 200 fixed and height automatic.
    return setLayout(w, e, [&](Element& el) {
        el.layoutSize = Point(width, height);
        el.autoWidth = false;
        el.autoHeight = false;
    });
}
int pirn_ui_set_layout_auto(std::uint32_t w, int e, int autoWidth, int autoHeight) {
    // Only the flags change. The stored layoutSize is kept, so turning a flag off again brings the
    // earlier size back into use.
    return setLayout(w, e, [&](Element& el) {
        el.autoWidth = autoWidth != 0;
        el.autoHeight = autoHeight != 0;
    });
}
int pirn_ui_set_layout_min_size(std::uint32_t w, int e, float width, float height) {
    // Not compared with maxSize, so a minimum above the maximum can be stored.
    return setLayout(w, e, [&](Element& el) { el.minSize = Point(width, height); });
}
int pirn_ui_set_layout_max_size(std::uint32_t w, int e, float width, float height) {
    return setLayout(w, e, [&](Element& el) { el.maxSize = Point(width, height); });
}
int pirn_ui_set_margin(std::uint32_t w, int e, float top, float right, float bottom, float left) {
    return setLayout(w, e, [&](Element& el) { el.margin = {top, right, bottom, left}; });
}
int pirn_ui_set_layout_order(std::uint32_t w, int e, int order) {
    // The order affects the element's siblings as well, so marking the element dirty is not
    // enough: the parents holding it must sort their children again. layoutOrder is written first
    // so that the sort sees the new value.
    return withElement(w, e, 0, [&](UiCall& call, Element& el) {
        el.layoutOrder = order;
        el.layoutDirty = true;
        call.ui->resortContainingParents(e);
        return 1;
    });
}
int pirn_ui_set_grow(std::uint32_t w, int e, float grow) {
    return setLayout(w, e, [&](Element& el) { el.grow = grow; });
}
int pirn_ui_set_shrink(std::uint32_t w, int e, float shrink) {
    return setLayout(w, e, [&](Element& el) { el.shrink = shrink; });
}
int pirn_ui_set_align_self(std::uint32_t w, int e, int align) {
    return setLayout(w, e, [&](Element& el) { el.alignSelf = mapped(align, 2); });
}
int pirn_ui_set_grid_placement(std::uint32_t w, int e, int column, int row, int columnSpan, int rowSpan) {
    // Stored by position as column, row, column span, row span; pirn_ui_get_grid_placement returns
    // the four in this same order.
    return setLayout(w, e, [&](Element& el) { el.gridPlacement = {column, row, columnSpan, rowSpan}; });
}
int pirn_ui_set_layout_absolute_position(std::uint32_t w, int e, PirnUiPoint position) {
    return setLayout(w, e, [&](Element& el) {
        // The flag is what tells a chosen position from an unset one, so (0, 0) counts as a real
        // position. Nothing here turns it off again.
        el.hasAbsolutePosition = true;
        el.absolutePosition = pointOf(position);
    });
}
int pirn_ui_set_layout_absolute_aabb(std::uint32_t w, int e, PirnUiAabb box) {
    return setLayout(w, e, [&](Element& el) {
        // The box has its own flag, separate from the absolute position, so setting one leaves the
        // other as it was.
        el.hasAbsoluteBox = true;
        el.absoluteBox = boxOf(box);
    });
}

int pirn_ui_get_layout_size(std::uint32_t w, int e, PirnUiPoint* out) {
    return getLayout(w, e, out, [&](Element& el) { *out = recordOf(el.layoutSize); });
}
int pirn_ui_get_layout_min_size(std::uint32_t w, int e, PirnUiPoint* out) {
    return getLayout(w, e, out, [&](Element& el) { *out = recordOf(el.minSize); });
}
int pirn_ui_get_layout_max_size(std::uint32_t w, int e, PirnUiPoint* out) {
    return getLayout(w, e, out, [&](Element& el) { *out = recordOf(el.maxSize); });
}
int pirn_ui_get_layout_padding(std::uint32_t w, int e, float* outFour) {
    return getLayout(w, e, outFour, [&](Element& el) { writeEdges(outFour, el.padding); });
}
int pirn_ui_get_margin(std::uint32_t w, int e, float* outFour) {
    return getLayout(w, e, outFour, [&](Element& el) { writeEdges(outFour, el.margin); });
}
int pirn_ui_get_grid_placement(std::uint32_t w, int e, int* outFour) {
    return getLayout(w, e, outFour, [&](Element& el) {
        // The caller's array needs room for four ints. A placement of column 1, row 0, spans 2 and
        // 1 is written as 1, 0, 2, 1.
        for (int i = 0; i < 4; ++i) outFour[i] = el.gridPlacement[static_cast<std::size_t>(i)];
    });
}
}
