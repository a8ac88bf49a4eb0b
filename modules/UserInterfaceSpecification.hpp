#pragma once
// The element specification of `createElement`: a nested script object read on the script
// thread into a flat list of staged elements, parents before their children (pre-order),
// before anything native happens.
//
// Limits, checked while reading so that no value can make the reader run away:
// - nesting deeper than `MaxSpecificationDepth` levels (a specification that contains
//   itself, `a.child = [a]`, reaches it) is refused with `SpecificationTooDeep`;
// - more than `MaxSpecificationElements` elements in one specification are refused with
//   `SpecificationTooLarge`;
// - every list read from a specification ("child", sprite and particle "frames", polyline
//   "points") is refused with `SpecificationListTooLong` beyond `MaxSpecificationList`
//   entries, before anything is reserved or walked.
//
// Threads: script thread of the specification's context; no state.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/Point.hpp"
#include "renderables/ExportedRecords.hpp"
#include "scripting/Binding.hpp"
#include "ui/UiElementSettings.hpp"

namespace Module::UserInterfaceInternal {

inline constexpr int MaxSpecificationDepth = 256;
inline constexpr std::size_t MaxSpecificationElements = 16384;
inline constexpr std::uint32_t MaxSpecificationList = 65536;
inline constexpr const char* SpecificationTooDeep = "createElement: specification nested deeper than 256 levels";
inline constexpr const char* SpecificationTooLarge = "createElement: specification holds more than 16384 elements";
inline constexpr const char* SpecificationListTooLong = "createElement: a list holds more than 65536 entries: ";
inline constexpr const char* SpecificationMissing = "createElement: specification must be an object";

// "on" and each input kind's name, in `Orvek::InputKind` order: the handler keys of an
// element specification and of "Orvek/Input". Literals, so the engine's property names
// for them are made once.
inline constexpr const char* HandlerKeys[8] = {"onPress",  "onActivate",  "onHover",          "onDrag",
                                               "onScroll", "onLongPress", "onDoubleActivate", "onTransform"};

struct StagedNode {
    int parentIndex = -1;
    std::int32_t elementId = -1;
    std::vector<std::int32_t> childElementIds;  // existing elements adopted as children
    Orvek::UiElementSettings settings;
    std::array<std::optional<qjs::Value>, 8> handlers;  // by input kind
    std::optional<PirnUiInputOptions> inputOptions;
    std::optional<PirnUiScrollOptions> scrollOptions;
};

// Appends `spec` and its subtree to `staged`; returns the index of `spec`'s node. Throws
// std::invalid_argument, std::runtime_error or qjs::exception; `staged` is then to be
// discarded.
int scanSpecification(std::vector<StagedNode>& staged, const qjs::Value& spec);

// The "renderable" object of one element (UserInterfaceSpecificationRenderable.cpp).
void scanRenderable(const qjs::Value& renderable, Orvek::UiElementSettings& settings);

inline PirnUiPoint pirnPoint(const Point& p) { return {p.x, p.y}; }
// The record of a box normalised per axis, its centre and size derived.
inline PirnUiAabb pirnBox(const AABB& box) {
    const Point min(std::min(box.min.x, box.max.x), std::min(box.min.y, box.max.y));
    const Point max(std::max(box.min.x, box.max.x), std::max(box.min.y, box.max.y));
    const Point size = max - min;
    return {pirnPoint(min), pirnPoint(max), pirnPoint(min + size * 0.5f), pirnPoint(size)};
}

// A list's length, refused beyond `MaxSpecificationList`.
std::uint32_t boundedLength(const qjs::Value& list, const char* key);

}  // namespace Module::UserInterfaceInternal
