#pragma once
// Readers of the option values of "Orvek/UserInterface" and "Orvek/Input": layout objects,
// layout batches, margins, layout sizes, content alignment, scroll options and input
// options. Each turns a script value into a plain record on the script thread; the
// process-thread tasks apply the records.
//
// One rule for every layout key: a key is given when it is neither undefined nor null, so
// `{wrap: false}`, `{gap: 0}`, `{wrapLimit: 0}` and `{gridFlowByRow: false}` set what they
// name back (a key that is left out keeps the element's setting).
//
// One set of words for each setting, wherever it is read:
// - alignment along x: "start" or "left" 0, "center", "centre" or "middle" 1, "end" or
//   "right" 2; along y: "start" or "top" 0, the centre words 1, "end" or "bottom" 2;
// - layout justification and item alignment: "start" 0, the centre words 1, "end" 2, and
//   for justification "space-between" 3;
// - both-axes words: "both" and "any" mean the same, for scrolling and for dragging.
//
// Errors are thrown as std::invalid_argument with the texts below; a script exception
// raised while reading stays pending and is thrown as qjs::exception.
//
// Threads: script thread of the values' context; no state.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "renderables/ExportedRecords.hpp"
#include "scripting/Binding.hpp"

namespace Orvek {
struct UiElementSettings;
}

namespace Module::UserInterfaceInternal {

inline constexpr const char* ScrollFormError = "scroll must be a boolean or options object";
inline constexpr const char* ScrollAxisError = "scroll.axis must be x, y or both";
inline constexpr const char* ScrollThresholdError = "scroll thresholds must be finite and positive";
inline constexpr const char* ButtonsNotArrayError = "input.buttons must be an array";
inline constexpr const char* UnknownButtonError = "unknown input button: ";
inline constexpr const char* DragAxisError = "dragAxis must be any, x or y";
inline constexpr const char* InputThresholdError = "invalid input thresholds";
inline constexpr std::uint32_t MaxButtonEntries = 64;
// Lengths of the layout (gaps, padding, margins, sizes) that are NaN or infinite are
// refused with their key and this.
inline constexpr const char* NotFiniteSuffix = " must be a finite number";
inline constexpr const char* ButtonsTooLongError = "input.buttons holds more than 64 entries";

// A key that is neither undefined nor null.
bool given(const qjs::Value& value);

// Word tables; nullopt for a word outside the list.
std::optional<int> alignXWord(const std::string& word);
std::optional<int> alignYWord(const std::string& word);
std::optional<int> justifyWord(const std::string& word);  // adds "space-between" 3
std::optional<int> alignItemsWord(const std::string& word);
// "row" 1, "column" 2, "grid" 3, anything else 0 (none).
int layoutTypeWord(const std::string& word);

// The container layout of "setLayout" and of an element specification's "layout".
struct LayoutRequest {
    std::optional<int> type;
    std::optional<bool> wrap;
    std::optional<int> wrapLimit;
    std::optional<float> gap;
    std::optional<std::array<float, 4>> padding;  // top, right, bottom, left
    std::optional<int> justify;
    std::optional<int> align;
    std::optional<int> gridColumns;
    std::optional<int> gridRows;
    std::optional<float> columnGap;
    std::optional<float> rowGap;
    std::optional<bool> gridFlowByRow;
    std::optional<int> gridAlignItems;
    std::optional<int> gridJustifyItems;
};
LayoutRequest readLayout(const qjs::Value& options);
// Copies a layout request into the matching element settings.
void storeLayout(const LayoutRequest& layout, Orvek::UiElementSettings& settings);

// One item of "applyLayoutBatch".
struct LayoutBatchEntry {
    std::int32_t id = 0;
    std::optional<bool> enabled;
    std::optional<Point> position;
    std::optional<Point> size;
};
// A non-array gives no entries; a length beyond the script array limit throws a RangeError.
std::vector<LayoutBatchEntry> readLayoutBatch(const qjs::Value& items);

// Top, right, bottom, left from "t", "r", "b", "l"; a missing side is 0.
std::array<float, 4> readEdges(const qjs::Value& edges, const char* what);

// One axis of a layout size: a number, "auto", or a text whose leading number is taken.
struct SizeAxis {
    float size = 0.0f;
    bool automatic = false;
};
SizeAxis readSizeAxis(const qjs::Value& value);

// "fill" or an alignment word as a string (both axes), or {x, y} with axis words.
struct ContentAlignRequest {
    std::optional<bool> fill;
    std::optional<int> alignX;
    std::optional<int> alignY;
};
ContentAlignRequest readContentAlign(const qjs::Value& alignment);

PirnUiScrollOptions defaultScrollOptions();
PirnUiInputOptions defaultInputOptions();
PirnUiScrollOptions parseScrollOptions(const qjs::Value& value);
PirnUiInputOptions parseInputOptions(const qjs::Value& value);

}  // namespace Module::UserInterfaceInternal
