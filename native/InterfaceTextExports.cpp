// Text and measuring functions of the `pirn_ui_*` family.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/TextEscape.hpp"
#include "native/ExportAccess.hpp"
#include "native/InterfaceAccess.hpp"
#include "native/InterfaceExports.hpp"
#include "native/RecordConversions.hpp"
#include "renderables/Text.hpp"
#include "renderables/TextQueries.hpp"
#include "renderer/VulkanRenderer.hpp"

using namespace Orvek;
using namespace Orvek::InterfaceAccess;
using namespace Orvek::ExportedConversions;

namespace {

// Changes and measures the Text held by an element. Style setters go through changeText, which
// applies the change and then calls prepare(), so later measurements work on rebuilt text. The
// string and font setters do this by hand because they also need the element or the window's
// renderer. Queries check their output pointers first and then run under withText, while the last
// three functions accept any renderable or read the element's own frame.
template <typename Body>
int withText(std::uint32_t window, int element, Body&& body) {
    return withElementRenderable<Text>(window, element, 0,
                                       [&](UiCall&, Element&, Text& text) { return body(text); });
}

// A change after which the text is rebuilt.
template <typename Change>
int changeText(std::uint32_t window, int element, Change&& change) {
    // The rebuild must follow the change, or it would use the old setting. It runs on each call,
    // so three setters in a row rebuild three times.
    return withText(window, element, [&](Text& text) {
        change(text);
        text.prepare();
        return 1;
    });
}

}  // namespace

extern "C" {

int pirn_ui_set_text_string(std::uint32_t window, int element, const char* utf8) {
    // A null must be stopped here because the comparison below reads the characters.
    if (!utf8) return 0;
    return withElementRenderable<Text>(window, element, 0, [&](UiCall&, Element& e, Text& text) {
        // Setting the same string again succeeds without a rebuild or a new layout pass, so a
        // caller may repeat it every frame at little cost.
        if (text.getString() == utf8) return 1;
        text.setString(utf8);
        text.prepare();
        // New characters can change the size of the text, so the element has to be laid out again.
        e.layoutDirty = true;
        return 1;
    });
}

int pirn_ui_set_text_font(std::uint32_t window, int element, const char* fontPath) {
    return ExportAccess::guarded(0, [&] {
        UiCall call;
        // The window is entered here, ahead of withText, because the renderer is found through
        // call.provider, which is read only once enter has succeeded.
        if (!enter(call, window) || !fontPath) return 0;
        VulkanRenderer* renderer = ExportAccess::rendererOf(call.provider, window);
        if (!renderer) return 0;
        return withText(window, element, [&](Text& text) {
            std::shared_ptr<vkr::Font> font = renderer->share_font(fontPath, false);
            // Returning before setFont leaves the text with whatever font it already had, and the
            // caller gets 0.
            if (!font) {
                // The path comes from the caller, so it is shortened and its control characters
                // are escaped: a line break in it cannot split the message over two lines.
                const std::string shown = escapeControlCharacters(shortenedForMessage(fontPath));
                std::fprintf(stderr, "[orvek] text element %d left without a font: '%s'\n", element, shown.c_str());
                std::fflush(stderr);
                return 0;
            }
            text.setFont(font);
            text.prepare();
            return 1;
        });
    });
}

int pirn_ui_set_text_size(std::uint32_t window, int element, std::uint32_t size) {
    return changeText(window, element, [&](Text& t) { t.setCharacterSize(size); });
}
int pirn_ui_set_text_letter_spacing(std::uint32_t window, int element, float spacing) {
    return changeText(window, element, [&](Text& t) { t.setLetterSpacing(spacing); });
}
int pirn_ui_set_text_line_spacing(std::uint32_t window, int element, float spacing) {
    return changeText(window, element, [&](Text& t) { t.setLineSpacing(spacing); });
}
int pirn_ui_set_text_colour(std::uint32_t window, int element, PirnUiVec4 colour) {
    return changeText(window, element, [&](Text& t) { t.setFillColor(colourOf(colour)); });
}
int pirn_ui_set_text_justify(std::uint32_t window, int element, int justify) {
    // The value is brought into range before the cast, so the enumeration receives 0 to 2; a
    // justify of 5 becomes 0.
    return changeText(window, element, [&](Text& t) { t.setJustify(static_cast<Text::Justify>(mapped(justify, 2))); });
}
int pirn_ui_set_text_vertical_align(std::uint32_t window, int element, int align) {
    return changeText(window, element,
                      [&](Text& t) { t.setVerticalAlign(static_cast<Text::VerticalAlign>(mapped(align, 2))); });
}
int pirn_ui_set_text_layout_mode(std::uint32_t window, int element, int mode) {
    return changeText(window, element,
                      [&](Text& t) { t.setLayoutMode(static_cast<Text::LayoutMode>(mapped(mode, 2))); });
}
int pirn_ui_set_text_metrics_basis(std::uint32_t window, int element, int basis) {
    // Uses withText rather than changeText, so the basis is stored without a rebuild. Its range is
    // 0 to 1, and a basis of 2 is stored as 0.
    return withText(window, element, [&](Text& t) {
        t.setMetricsBasis(static_cast<Text::MetricsBasis>(mapped(basis, 1)));
        return 1;
    });
}
int pirn_ui_set_text_aabb(std::uint32_t window, int element, PirnUiAabb box) {
    return changeText(window, element, [&](Text& t) { t.setLayoutBounds(boxOf(box)); });
}
int pirn_ui_clear_text_aabb(std::uint32_t window, int element) {
    return changeText(window, element, [&](Text& t) { t.clearLayoutBounds(); });
}

int pirn_ui_add_text_colour_area(std::uint32_t window, int element, std::size_t start, std::size_t end,
                                 PirnUiVec4 colour, std::uint32_t* outId) {
    if (!outId) return 0;
    return withText(window, element, [&](Text& t) {
        const std::uint32_t id = t.addColourArea(start, end, colourOf(colour));
        // An id of 0 means the area was not added. The caller's outId is then left untouched, so
        // it should be read only after a result of 1.
        if (id == 0) return 0;
        *outId = id;
        return 1;
    });
}

int pirn_ui_list_text_colour_areas(std::uint32_t window, int element, PirnUiTextColourArea* out, std::size_t capacity,
                                   std::size_t* outCount) {
    // A null array is accepted only with a capacity of 0. The count pointer is needed in both
    // cases because it is passed on by reference.
    if (!outCount || (capacity > 0 && !out)) return 0;
    return withText(window, element, [&](Text& t) {
        copyColourAreas(t, out, capacity, *outCount);
        return 1;
    });
}

int pirn_ui_delete_text_colour_area(std::uint32_t window, int element, std::uint32_t id) {
    // A result of 0 can mean that no area was deleted or that the text was not reached; the caller
    // cannot tell which.
    return withText(window, element, [&](Text& t) { return t.deleteColourArea(id) ? 1 : 0; });
}

int pirn_ui_measure_text(std::uint32_t window, int element, PirnUiTextMetrics* out) {
    if (!out) return 0;
    return withText(window, element, [&](Text& t) {
        TextMeasure measure;
        // Measuring fills a local first, so on failure the caller's record keeps its old contents.
        if (!measureText(t, measure)) return 0;
        *out = PirnUiTextMetrics{recordOf(measure.size), measure.lineAdvance, measure.lineCount};
        return 1;
    });
}

// The index is handed on unchecked, so any handling of one past the end of the text is up to
// caretPosition.
int pirn_ui_get_text_caret_position(std::uint32_t window, int element, std::size_t index, PirnUiPoint* out) {
    if (!out) return 0;
    return withText(window, element, [&](Text& t) {
        *out = recordOf(caretPosition(t, index));
        return 1;
    });
}

int pirn_ui_hit_test_text(std::uint32_t window, int element, PirnUiPoint point, std::size_t* outIndex) {
    if (!outIndex) return 0;
    return withText(window, element, [&](Text& t) {
        *outIndex = nearestCaret(t, point.x, point.y);
        return 1;
    });
}

int pirn_ui_get_renderable_bounds(std::uint32_t window, int element, PirnUiAabb* out) {
    if (!out) return 0;
    return withElementRenderable<Renderable>(window, element, 0, [&](UiCall&, Element&, Renderable& r) {
        // Preparing first makes the bounds reflect changes made since the last rebuild. Without
        // it, bounds asked for right after a change could be out of date.
        r.prepare();
        writeBox(*out, r.getLocalBoundsAABB());
        return 1;
    });
}

int pirn_ui_get_renderable_size(std::uint32_t window, int element, PirnUiPoint* out) {
    if (!out) return 0;
    return withElementRenderable<Renderable>(window, element, 0, [&](UiCall&, Element&, Renderable& r) {
        r.prepare();
        *out = recordOf(r.getLocalBoundsAABB().size);
        return 1;
    });
}

int pirn_ui_get_element_frame(std::uint32_t window, int element, PirnUiAabb* out) {
    if (!out) return 0;
    // Reads the frame kept on the element, so no renderable is needed and nothing is prepared.
    // Layout inputs changed since the last layout pass do not show in it yet.
    return withElement(window, element, 0, [&](UiCall&, Element& e) {
        writeBox(*out, e.frame);
        return 1;
    });
}
}
