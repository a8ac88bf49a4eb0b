// The element keys of a specification and the walk over its "child" lists. The
// "renderable" object is read in UserInterfaceSpecificationRenderable.cpp.
//
// Most keys count when their value is truthy; "inputOptions" and "scroll" when defined
// (so `scroll: false` records disabled scrolling and `scroll: null` is an error); the
// handler keys, "clipToBounds" and "clipToMask" when neither undefined nor null.
#include "modules/UserInterfaceSpecification.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "modules/UserInterfaceOptions.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module::UserInterfaceInternal {

// The length is compared as a double before it is cast, because casting a double beyond the 32-bit
// range is undefined. A length that is NaN, negative or below 1 fails the second test and gives 0,
// so the list reads as empty; 2.7 gives 2. `key` only completes the error text.
std::uint32_t boundedLength(const qjs::Value& list, const char* key) {
    const double claimed = list.get("length").as<double>();
    if (claimed > static_cast<double>(MaxSpecificationList)) throw std::runtime_error(std::string(SpecificationListTooLong) + key);
    return claimed >= 1 ? static_cast<std::uint32_t>(claimed) : 0;
}

namespace {

// A truthy key's value, else undefined.
qjs::Value truthyKey(const qjs::Value& object, const char* key) {
    // Zero, NaN, false, null and an empty text all come back as undefined, so callers need a
    // single `isUndefined` test and such values leave the setting as it was.
    qjs::Value v = object.get(key);
    return v.truthy() ? v : qjs::Value();
}

void readItem(const qjs::Value& item, Orvek::UiElementSettings& s) {
    if (const qjs::Value m = truthyKey(item, "margin"); !m.isUndefined()) {
        // Edges are stored in the order top, right, bottom, left, and a side not given is 0: {t:
        // 4, l: 2} becomes {4, 0, 0, 2}. Without a truthy "margin" the setting stays untouched.
        std::array<float, 4> edges{0, 0, 0, 0};
        const char* keys[4] = {"t", "r", "b", "l"};
        for (int i = 0; i < 4; ++i) {
            if (const qjs::Value v = truthyKey(m, keys[i]); !v.isUndefined()) edges[i] = v.as<float>();
        }
        s.margin = edges;
    }
    if (const qjs::Value size = truthyKey(item, "size"); !size.isUndefined()) {
        if (const qjs::Value x = truthyKey(size, "x"); !x.isUndefined()) {
            // One read yields both the size and its automatic flag. They are stored together so
            // that the flag belongs to the value beside it; "width" and "height" below follow the
            // same pattern.
            const SizeAxis axis = readSizeAxis(x);
            s.sizeX = axis.size;
            s.sizeXAuto = axis.automatic;
        }
        if (const qjs::Value y = truthyKey(size, "y"); !y.isUndefined()) {
            const SizeAxis axis = readSizeAxis(y);
            s.sizeY = axis.size;
            s.sizeYAuto = axis.automatic;
        }
    }
    if (const qjs::Value v = truthyKey(item, "flexGrow"); !v.isUndefined()) s.grow = v.as<float>();
    if (const qjs::Value v = truthyKey(item, "flexShrink"); !v.isUndefined()) s.shrink = v.as<float>();
    if (const qjs::Value v = truthyKey(item, "order"); !v.isUndefined()) s.layoutOrder = v.as<std::int32_t>();
    if (const qjs::Value v = truthyKey(item, "position"); !v.isUndefined()) s.absolutePosition = pirnPoint(v.as<Point>());
    // `pirnBox` sorts the corners per axis, so a box given with min and max swapped is stored the
    // right way round.
    if (const qjs::Value v = truthyKey(item, "aabb"); !v.isUndefined()) s.absoluteAabb = pirnBox(v.as<AABB>());
    if (const qjs::Value v = truthyKey(item, "width"); !v.isUndefined()) {
        const SizeAxis axis = readSizeAxis(v);
        s.width = axis.size;
        s.widthAuto = axis.automatic;
    }
    if (const qjs::Value v = truthyKey(item, "height"); !v.isUndefined()) {
        const SizeAxis axis = readSizeAxis(v);
        s.height = axis.size;
        s.heightAuto = axis.automatic;
    }
    if (const qjs::Value v = truthyKey(item, "alignSelf"); !v.isUndefined()) {
        // A word that `alignItemsWord` does not know yields no value and leaves `alignSelf` as it
        // was, without an error.
        if (const std::optional<int> align = alignItemsWord(v.toString())) s.alignSelf = align;
    }
    const char* placementKeys[4] = {"gridColumn", "gridRow", "gridColumnSpan", "gridRowSpan"};
    for (int i = 0; i < 4; ++i) {
        if (const qjs::Value v = truthyKey(item, placementKeys[i]); !v.isUndefined()) {
            // The first placement key found creates the whole record, at column 0, row 0 and spans
            // of 1; each key then overwrites its own slot. {gridColumnSpan: 3} gives {0, 0, 3, 1}.
            // The order of `placementKeys` must match the slots.
            if (!s.gridPlacement) s.gridPlacement = std::array<int, 4>{0, 0, 1, 1};
            (*s.gridPlacement)[static_cast<std::size_t>(i)] = v.as<std::int32_t>();
        }
    }
    // Either key alone records the pair, with 0 for the one not given: {minWidth: 50} stores {50,
    // 0}. With neither, `out` stays as it was.
    const auto pair = [&item](const char* a, const char* b, std::optional<std::array<float, 2>>& out) {
        const qjs::Value first = truthyKey(item, a);
        const qjs::Value second = truthyKey(item, b);
        if (first.isUndefined() && second.isUndefined()) return;
        out = std::array<float, 2>{first.isUndefined() ? 0.0f : first.as<float>(),
                                   second.isUndefined() ? 0.0f : second.as<float>()};
    };
    pair("minWidth", "minHeight", s.minSize);
    pair("maxWidth", "maxHeight", s.maxSize);
}

// Walks one specification depth first and appends to the caller's list, which every level of the
// recursion shares. Nodes refer to each other by index and not by pointer, since the list may
// reallocate as it grows.
class Scanner {
public:
    explicit Scanner(std::vector<StagedNode>& staged) : staged(staged) {}

    // Appends the node of `spec`, then its subtree, and returns the node's index. A root with
    // children A and C, where A holds B, gives root 0 (parent -1), A 1 (parent 0), B 2 (parent 1)
    // and C 3 (parent 0), so a parent's index is below its children's. Both limits are tested
    // before the append; the size limit counts whatever `staged` already holds.
    int scan(const qjs::Value& spec, int parentIndex, int depth) {
        if (depth > MaxSpecificationDepth) throw std::runtime_error(SpecificationTooDeep);
        if (staged.size() >= MaxSpecificationElements) throw std::runtime_error(SpecificationTooLarge);
        const int index = static_cast<int>(staged.size());
        // The node is built in place: later children may move the list, so `node` is not
        // used once the children are read.
        StagedNode& node = staged.emplace_back();
        node.parentIndex = parentIndex;
        readKeys(spec, node);
        readChildren(spec, index, depth);
        return index;
    }

private:
    void readKeys(const qjs::Value& spec, StagedNode& node) {
        Orvek::UiElementSettings& s = node.settings;
        if (const qjs::Value v = truthyKey(spec, "id"); !v.isUndefined()) s.name = v.toString();
        if (const qjs::Value v = truthyKey(spec, "layout"); !v.isUndefined()) storeLayout(readLayout(v), s);
        if (const qjs::Value v = truthyKey(spec, "renderable"); !v.isUndefined()) {
            scanRenderable(v, s);
        } else {
            // An element without a renderable is marked explicitly; `scanRenderable` sets the same
            // flag for "none" and unknown types.
            s.renderNone = true;
        }
        if (const qjs::Value v = spec.get("inputOptions"); !v.isUndefined()) node.inputOptions = parseInputOptions(v);
        // The slot number is the input kind, so `HandlerKeys` and `node.handlers` must keep the
        // same order. An undefined or null handler leaves its slot empty, while any other value
        // that is not a function refuses the whole specification.
        for (std::size_t kind = 0; kind < node.handlers.size(); ++kind) {
            qjs::Value handler = spec.get(HandlerKeys[kind]);
            if (handler.isNullish()) continue;
            if (!handler.isFunction()) throw std::invalid_argument(std::string(HandlerKeys[kind]) + " must be a function");
            node.handlers[kind] = std::move(handler);
        }
        if (const qjs::Value v = spec.get("scroll"); !v.isUndefined()) node.scrollOptions = parseScrollOptions(v);
        if (truthyKey(spec, "inheritAnimation").truthy()) s.inheritAnimation = true;
        if (const qjs::Value v = truthyKey(spec, "opacityMode"); !v.isUndefined()) s.opacityMode = v.toString() == "composite" ? 1 : 0;
        if (const qjs::Value v = spec.get("clipToBounds"); given(v)) s.clipToBounds = v.truthy();
        if (const qjs::Value v = spec.get("clipToMask"); given(v)) s.clipToMask = v.truthy();
        if (const qjs::Value v = truthyKey(spec, "clipMaskAlphaThreshold"); !v.isUndefined()) {
            const float t = v.as<float>();
            // Limits the threshold to 0..1: 1.5 becomes 1 and -0.2 becomes 0.
            s.clipMaskAlphaThreshold = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
        }
        if (const qjs::Value v = truthyKey(spec, "contentPositioning"); !v.isUndefined())
            s.contentPositioning = v.toString() == "raw" ? 0 : 1;
        if (const qjs::Value v = truthyKey(spec, "item"); !v.isUndefined()) readItem(v, s);
        if (const qjs::Value v = truthyKey(spec, "contentAlign"); !v.isUndefined()) {
            const ContentAlignRequest align = readContentAlign(v);
            // A new element does not fill: only "fill" itself is worth recording.
            if (align.fill && *align.fill) s.contentFill = true;
            // Both axes are copied as the reader returned them, whether or not "fill" was asked
            // for.
            s.contentAlignX = align.alignX;
            s.contentAlignY = align.alignY;
        }
    }

    void readChildren(const qjs::Value& spec, int index, int depth) {
        const qjs::Value children = truthyKey(spec, "child");
        // A "child" that is not an array is ignored without an error, so a lone object there adds
        // no element.
        if (children.isUndefined() || !children.isArray()) return;
        const std::uint32_t length = boundedLength(children, "child");
        // The length was read once, so entries a script getter appends during the walk are not
        // visited. Entries that are neither plain objects nor numbers are skipped.
        for (std::uint32_t i = 0; i < length; ++i) {
            const qjs::Value child = children.get(i);
            if (child.isObject() && !child.isArray()) {
                scan(child, index, depth + 1);
            } else if (child.isNumber()) {
                // The parent is looked up again by index, because an earlier `scan` in this loop
                // may have moved the list. Adopted ids are kept apart from the new children: [7,
                // {}, 9] stages one node and stores the ids 7 and 9.
                staged[static_cast<std::size_t>(index)].childElementIds.push_back(child.as<std::int32_t>());
            }
        }
    }

    std::vector<StagedNode>& staged;
};

}  // namespace

// The root starts at level 1 with parent -1. If reading throws, the nodes appended so far remain
// in `staged`.
int scanSpecification(std::vector<StagedNode>& staged, const qjs::Value& spec) {
    if (spec.isNullish()) throw std::invalid_argument(SpecificationMissing);
    return Scanner(staged).scan(spec, -1, 1);
}

}  // namespace Module::UserInterfaceInternal
