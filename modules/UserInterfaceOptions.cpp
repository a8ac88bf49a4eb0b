/*
 * Converts script option values into plain records for layouts, batches, edges, sizes, content
 * alignment, scrolling and input. The layout readers leave an optional empty for a nullish key,
 * and storeLayout hands those empties on along with the values. parseScrollOptions and
 * parseInputOptions work the other way round: they start from a default record, overwrite it with
 * what is not undefined, and check the thresholds last, so it is the combined result that gets
 * validated. Those two throw on an unknown word, where readWord ignores it.
 */
#include "modules/UserInterfaceOptions.hpp"

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "scripting/GeometryTraits.hpp"
#include "ui/UiElementSettings.hpp"

namespace Module::UserInterfaceInternal {

bool given(const qjs::Value& value) { return !value.isNullish(); }

namespace {

bool isCentre(const std::string& w) { return w == "center" || w == "centre" || w == "middle"; }

float number(const qjs::Value& value) { return value.as<float>(); }

// A length of the layout: NaN and infinities would spread through every frame laid out.
float length(const qjs::Value& value, const char* what) {
    const float n = value.as<float>();
    if (!std::isfinite(n)) throw std::invalid_argument(std::string(what) + NotFiniteSuffix);
    return n;
}

// `out` is written only for a given key, so an optional that is still empty afterwards means the
// script did not name the setting.
template <typename T>
void readGiven(const qjs::Value& options, const char* key, std::optional<T>& out) {
    if (const qjs::Value v = options.get(key); given(v)) out = v.as<T>();
}

// Uses script truthiness, so 0 counts as given and stores false, while the text "false" stores
// true.
void readFlag(const qjs::Value& options, const char* key, std::optional<bool>& out) {
    if (const qjs::Value v = options.get(key); given(v)) out = v.truthy();
}

// A word that the table does not know leaves `out` empty, just as a missing key does: `alignItems:
// "top"` is dropped without an error, because alignItemsWord has no "top".
template <typename Words>
void readWord(const qjs::Value& options, const char* key, std::optional<int>& out, Words words) {
    if (const qjs::Value v = options.get(key); given(v)) {
        if (const std::optional<int> found = words(v.toString())) out = found;
    }
}

bool finitePositive(double value) { return std::isfinite(value) && value > 0.0; }

// The button words in button-number order; a word's position is its bit.
constexpr const char* ButtonWords[6] = {"primary", "secondary", "middle", "back", "forward", "other"};

// The match is exact and case-sensitive. The result is an index and not a mask: "middle" gives 2,
// which parseInputOptions shifts to 1 << 2 = 4.
std::optional<std::uint32_t> buttonNumber(const std::string& word) {
    for (std::uint32_t i = 0; i < 6; ++i) {
        if (word == ButtonWords[i]) return i;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> alignXWord(const std::string& w) {
    if (w == "start" || w == "left") return 0;
    if (isCentre(w)) return 1;
    if (w == "end" || w == "right") return 2;
    return std::nullopt;
}

std::optional<int> alignYWord(const std::string& w) {
    if (w == "start" || w == "top") return 0;
    if (isCentre(w)) return 1;
    if (w == "end" || w == "bottom") return 2;
    return std::nullopt;
}

std::optional<int> alignItemsWord(const std::string& w) {
    if (w == "start") return 0;
    if (isCentre(w)) return 1;
    if (w == "end") return 2;
    return std::nullopt;
}

// readLayout uses this table for gridJustifyItems too, so "space-between" is accepted there, while
// alignItems and gridAlignItems drop it.
std::optional<int> justifyWord(const std::string& w) {
    if (w == "space-between") return 3;
    return alignItemsWord(w);
}

// Has no nullopt, unlike the other tables: an unknown word given as "type" sets the layout type to
// 0 in readLayout instead of leaving it alone.
int layoutTypeWord(const std::string& w) {
    if (w == "row") return 1;
    if (w == "column") return 2;
    if (w == "grid") return 3;
    return 0;
}

LayoutRequest readLayout(const qjs::Value& options) {
    LayoutRequest out;
    if (const qjs::Value v = options.get("type"); given(v)) out.type = layoutTypeWord(v.toString());
    readFlag(options, "wrap", out.wrap);
    readGiven(options, "wrapLimit", out.wrapLimit);
    if (const qjs::Value g = options.get("gap"); given(g)) {
        // {x, y} takes x, else y; a plain number is the gap itself.
        const qjs::Value x = g.get("x");
        const qjs::Value y = g.get("y");
        // On a plain number the x and y reads yield undefined, so the number itself is converted.
        // {x: 4, y: 9} gives 4, and both {y: 9} and {x: null, y: 9} give 9.
        out.gap = length(given(x) ? x : given(y) ? y : g, "gap");
    }
    // A given padding fills four sides at once: {l: 8} becomes {0, 0, 0, 8}, so the sides left out
    // are set to 0 and not kept.
    if (const qjs::Value p = options.get("padding"); given(p)) out.padding = readEdges(p, "padding");
    readWord(options, "justifyContent", out.justify, justifyWord);
    readWord(options, "alignItems", out.align, alignItemsWord);
    readGiven(options, "gridColumns", out.gridColumns);
    readGiven(options, "gridRows", out.gridRows);
    if (const qjs::Value v = options.get("columnGap"); given(v)) out.columnGap = length(v, "columnGap");
    if (const qjs::Value v = options.get("rowGap"); given(v)) out.rowGap = length(v, "rowGap");
    readFlag(options, "gridFlowByRow", out.gridFlowByRow);
    readWord(options, "gridAlignItems", out.gridAlignItems, alignItemsWord);
    readWord(options, "gridJustifyItems", out.gridJustifyItems, justifyWord);
    return out;
}

// Assigns each field whether or not it was given, so a value already held in `s` is replaced by an
// empty one when the request lacks that key.
void storeLayout(const LayoutRequest& layout, Orvek::UiElementSettings& s) {
    s.layoutType = layout.type;
    s.layoutWrap = layout.wrap;
    s.layoutWrapLimit = layout.wrapLimit;
    s.layoutGap = layout.gap;
    s.layoutPadding = layout.padding;
    s.layoutJustify = layout.justify;
    s.layoutAlign = layout.align;
    s.gridColumns = layout.gridColumns;
    s.gridRows = layout.gridRows;
    s.gridColumnGap = layout.columnGap;
    s.gridRowGap = layout.rowGap;
    s.gridFlowByRow = layout.gridFlowByRow;
    s.gridAlignItems = layout.gridAlignItems;
    s.gridJustifyItems = layout.gridJustifyItems;
}

// Entries keep the order of the script list. Presence is tested against undefined here and not
// with given(): a null position or size goes on to the Point conversion, and a null `enabled`
// stores false.
std::vector<LayoutBatchEntry> readLayoutBatch(const qjs::Value& items) {
    std::vector<LayoutBatchEntry> entries;
    if (!items.isArray()) return entries;
    // The list conversion bounds the claimed length before anything is reserved.
    const std::vector<qjs::Value> list = items.as<std::vector<qjs::Value>>();
    entries.reserve(list.size());
    for (const qjs::Value& item : list) {
        LayoutBatchEntry entry;
        entry.id = item.get("id").as<std::int32_t>();
        if (const qjs::Value v = item.get("enabled"); !v.isUndefined()) entry.enabled = v.truthy();
        if (const qjs::Value v = item.get("position"); !v.isUndefined()) entry.position = v.as<Point>();
        if (const qjs::Value v = item.get("size"); !v.isUndefined()) entry.size = v.as<Point>();
        entries.push_back(entry);
    }
    return entries;
}

// `what` names the whole group in an error: an infinite "l" of a padding is reported as padding,
// without the side.
std::array<float, 4> readEdges(const qjs::Value& edges, const char* what) {
    std::array<float, 4> out{0, 0, 0, 0};
    const char* keys[4] = {"t", "r", "b", "l"};
    for (int i = 0; i < 4; ++i) {
        if (const qjs::Value v = edges.get(keys[i]); given(v)) out[i] = length(v, what);
    }
    return out;
}

// A nullish value gives size 0 with `automatic` false, which the caller cannot tell from an
// explicit 0.
SizeAxis readSizeAxis(const qjs::Value& value) {
    SizeAxis out;
    if (!given(value)) return out;
    if (value.isString()) {
        const std::string text = value.toString();
        if (text == "auto") {
            out.automatic = true;
        } else {
            // strtod stops at the first character that does not fit, so "120px" gives 120 and a
            // text without a leading number gives 0. It also accepts "inf" and "nan", hence the
            // check that follows.
            out.size = static_cast<float>(std::strtod(text.c_str(), nullptr));
            if (!std::isfinite(out.size)) throw std::invalid_argument(std::string("size") + NotFiniteSuffix);
        }
        return out;
    }
    out.size = length(value, "size");
    return out;
}

// The string form sets `fill` in either case, to false for a word other than "fill"; the object
// form leaves it empty. A value that is neither string nor object yields an empty request.
ContentAlignRequest readContentAlign(const qjs::Value& alignment) {
    ContentAlignRequest out;
    if (alignment.isString()) {
        const std::string word = alignment.toString();
        out.fill = word == "fill";
        // One word for both axes: the y reading accepts every word the x reading does
        // but "left" and "right", and those make no sense vertically.
        out.alignX = alignXWord(word);
        out.alignY = alignYWord(word);
        // "left" reads as x 0 with no y, so y takes 0 as well; "bottom" reads as y 2 and x takes
        // 2. "fill" is in neither table and leaves both axes empty.
        if (out.alignX && !out.alignY) out.alignY = out.alignX;
        if (out.alignY && !out.alignX) out.alignX = out.alignY;
        return out;
    }
    if (!alignment.isObject()) return out;
    readWord(alignment, "x", out.alignX, alignXWord);
    readWord(alignment, "y", out.alignY, alignYWord);
    return out;
}

PirnUiScrollOptions defaultScrollOptions() {
    PirnUiScrollOptions o{};
    o.enabled = 1;
    o.axis = 'y';
    o.wheelStep = 40.0f;
    o.friction = 8.0f;
    o.minVelocity = 5.0f;
    o.stopDelayMs = 100.0;
    return o;
}

// `buttons` is a mask over the positions in ButtonWords, so 1 means "primary" alone.
PirnUiInputOptions defaultInputOptions() {
    PirnUiInputOptions o{};
    o.buttons = 1;
    o.mouseTolerance = 6.0f;
    o.touchTolerance = 10.0f;
    o.longPressMs = 500.0;
    o.doubleActivateMs = 300.0;
    o.dragAxis = 'a';
    o.blockInput = 0;
    // This is bit 7. parseInputOptions adds bits 0 to 6 for its seven keys, so the two never
    // collide.
    o.presentMask = 0x80;
    return o;
}

// A boolean only switches `enabled` and keeps the other defaults. Null and undefined are neither
// boolean nor object and are refused with ScrollFormError.
PirnUiScrollOptions parseScrollOptions(const qjs::Value& value) {
    PirnUiScrollOptions out = defaultScrollOptions();
    if (value.isBool()) {
        out.enabled = value.truthy() ? 1 : 0;
        return out;
    }
    if (!value.isObject()) throw std::invalid_argument(ScrollFormError);
    if (const qjs::Value axis = value.get("axis"); !axis.isUndefined()) {
        // Only undefined keeps the default axis; null ends in the same error as an unknown word.
        const std::string word = axis.isNull() ? std::string() : axis.toString();
        if (word == "x") {
            out.axis = 'x';
        } else if (word == "y") {
            out.axis = 'y';
        } else if (word == "both" || word == "any") {
            out.axis = 'a';
        } else {
            throw std::invalid_argument(ScrollAxisError);
        }
    }
    if (const qjs::Value v = value.get("enabled"); !v.isUndefined()) out.enabled = v.as<std::int32_t>();
    if (const qjs::Value v = value.get("wheelStep"); !v.isUndefined()) out.wheelStep = number(v);
    if (const qjs::Value v = value.get("friction"); !v.isUndefined()) out.friction = number(v);
    if (const qjs::Value v = value.get("minVelocity"); !v.isUndefined()) out.minVelocity = number(v);
    if (const qjs::Value v = value.get("stopDelayMs"); !v.isUndefined()) out.stopDelayMs = v.as<double>();
    // Checked after the overwriting and regardless of `enabled`, so {enabled: 0, friction: 0} is
    // still refused. The defaults pass on their own.
    if (!finitePositive(out.wheelStep) || !finitePositive(out.friction) || !finitePositive(out.minVelocity) ||
        !finitePositive(out.stopDelayMs)) {
        throw std::invalid_argument(ScrollThresholdError);
    }
    return out;
}

PirnUiInputOptions parseInputOptions(const qjs::Value& value) {
    PirnUiInputOptions out = defaultInputOptions();
    // The position in this list is both the index into `read` and the bit in presentMask.
    // Reordering the keys changes the mask that the receiver of the record sees.
    const char* keys[7] = {"buttons", "mouseTolerance", "touchTolerance", "longPressMs",
                           "doubleActivateMs", "dragAxis", "blockInput"};
    // Reading a key of undefined or null raises the engine's TypeError here.
    qjs::Value read[7];
    for (int i = 0; i < 7; ++i) read[i] = value.get(keys[i]);
    if (!read[1].isUndefined()) out.mouseTolerance = number(read[1]);
    if (!read[2].isUndefined()) out.touchTolerance = number(read[2]);
    if (!read[3].isUndefined()) out.longPressMs = read[3].as<double>();
    if (!read[4].isUndefined()) out.doubleActivateMs = read[4].as<double>();
    if (const qjs::Value& buttons = read[0]; !buttons.isUndefined()) {
        if (!buttons.isArray()) throw std::invalid_argument(ButtonsNotArrayError);
        // A given list replaces the default mask instead of adding to it. An empty list therefore
        // leaves 0, which the final check refuses.
        out.buttons = 0;
        // Only six words exist, so a long list only repeats them: its length is bounded
        // before the walk, which also stops at the first wrong word.
        const auto length = [&buttons] {
            const double claimed = buttons.get("length").as<double>();
            if (claimed > static_cast<double>(MaxButtonEntries)) throw std::invalid_argument(ButtonsTooLongError);
            // A NaN length fails both comparisons and counts as 0; 64 entries pass and 65 are
            // refused.
            return claimed >= 1 ? static_cast<std::uint32_t>(claimed) : 0u;
        };
        // The length is read again on each turn, because toString can run script code that changes
        // the array during the walk.
        for (std::uint32_t i = 0; i < length(); ++i) {
            const std::string word = buttons.get(i).toString();
            const std::optional<std::uint32_t> number = buttonNumber(word);
            if (!number) throw std::invalid_argument(UnknownButtonError + word);
            // ["primary", "middle"] gives 1 | 4 = 5, and a repeated word changes nothing.
            out.buttons |= 1u << *number;
        }
    }
    if (const qjs::Value& axis = read[5]; !axis.isUndefined()) {
        const std::string word = axis.isNull() ? std::string() : axis.toString();
        if (word == "any" || word == "both") {
            out.dragAxis = 'a';
        } else if (word == "x" || word == "y") {
            out.dragAxis = word[0];
        } else {
            throw std::invalid_argument(DragAxisError);
        }
    }
    if (!read[6].isUndefined()) out.blockInput = read[6].truthy() ? 1 : 0;
    // Zero is a valid tolerance, whereas the two times must be above zero.
    const auto tolerance = [](float t) { return std::isfinite(t) && t >= 0.0f; };
    if (out.buttons == 0 || !tolerance(out.mouseTolerance) || !tolerance(out.touchTolerance) ||
        !finitePositive(out.longPressMs) || !finitePositive(out.doubleActivateMs)) {
        throw std::invalid_argument(InputThresholdError);
    }
    // Marks the keys the script supplied, so a value equal to its default can be told from one
    // left out. With buttons and longPressMs given, the mask is 0x80 | 0x01 | 0x08 = 0x89.
    for (int i = 0; i < 7; ++i) {
        if (!read[i].isUndefined()) out.presentMask |= 1u << i;
    }
    return out;
}

}  // namespace Module::UserInterfaceInternal
