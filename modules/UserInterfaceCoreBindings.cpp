// The core element functions of "Orvek/UserInterface": the tree (roots, attach, detach,
// destroy), names, the renderable's transform, enabling and flags, content alignment and
// every layout input, with the batch form for many elements.
//
// Every setter answers whether it was applied: false for a window or element that does not
// exist (and, for the transform setters, for an element without a renderable), never a
// silent success. Option values are read by UserInterfaceOptions.cpp.
#include <array>
#include <string>
#include <vector>

#include "modules/UserInterfaceBindings.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceOptions.hpp"
#include "scripting/GeometryTraits.hpp"
#include "ui/UiElementOps.hpp"

namespace Module::UserInterfaceInternal {

namespace {

namespace Ops = Orvek::UiElementOps;
using UI = Orvek::UserInterface;

inline constexpr const char* ElementNotFoundForSetElementId = "Element not found for setElementId";
// Reasons handed to cancelInput, telling an element taken out of its parent from one that was
// disabled.
inline constexpr const char* OwnerDetach = "owner-detach";
inline constexpr const char* OwnerDisabled = "owner-disabled";

PirnUiPoint pirn(const Point& p) { return {p.x, p.y}; }

// Answers true at once when the flag already has the wanted value, without cancelling input or
// dirtying the layout. Otherwise the answer is false only when the element is gone after the
// cancellation.
bool setEnabled(UI& ui, Element& e, bool enabled) {
    if (e.enabled == enabled) return true;
    // The id is copied before cancelInput, because the cancellation may remove the element and
    // leave `e` dangling.
    const auto id = static_cast<std::int32_t>(e.id);
    if (!enabled) ui.cancelInput(OwnerDisabled, id, nullptr);
    // From here on only the fresh pointer is used; `e` must not be touched again, even when
    // enabling.
    Element* again = ui.findElement(id);
    if (again == nullptr) return false;
    again->enabled = enabled;
    again->layoutDirty = true;
    return true;
}

// Each field is optional and an absent one leaves the element's current setting alone, so a
// request holding only a gap calls setGap and nothing else. A new layout field needs its own line
// here, or it is read from the script and then dropped.
void applyLayout(UI& ui, Element& e, const LayoutRequest& l) {
    if (l.type) Ops::setLayoutType(e, *l.type);
    if (l.wrap) Ops::setWrap(e, *l.wrap);
    if (l.wrapLimit) Ops::setWrapLimit(e, *l.wrapLimit);
    if (l.gap) Ops::setGap(e, *l.gap);
    if (l.padding) Ops::setPadding(e, *l.padding);
    if (l.justify) Ops::setJustify(e, *l.justify);
    if (l.align) Ops::setAlign(e, *l.align);
    if (l.gridColumns) Ops::setGridColumns(e, *l.gridColumns);
    if (l.gridRows) Ops::setGridRows(e, *l.gridRows);
    if (l.columnGap) Ops::setGridColumnGap(e, *l.columnGap);
    if (l.rowGap) Ops::setGridRowGap(e, *l.rowGap);
    if (l.gridFlowByRow) Ops::setGridFlowByRow(e, *l.gridFlowByRow);
    if (l.gridAlignItems) Ops::setGridAlignItems(e, *l.gridAlignItems);
    if (l.gridJustifyItems) Ops::setGridJustifyItems(e, *l.gridJustifyItems);
    (void)ui;
}

// A setter of one value (a flag or a number) that cannot fail: `set(element, value)`.
template <typename Value, typename Set>
void addValue(Orvek::Scripting& scripting, qjs::Module& module, const char* name, Set set) {
    // The stored function holds the scripting by pointer and its own copy of `set`, because it
    // runs long after this registration has returned. The scripting must outlive it.
    Orvek::Scripting* s = &scripting;
    module.function(name, [s, set](std::uint32_t window, std::int32_t element, Value value) {
        // The result of `set` is ignored: once the element is found, the answer is true.
        return softCall(*s, window, element, [set, value](UI&, Element& e) {
            set(e, value);
            return true;
        });
    });
}

// A transform setter of the element's renderable: `set(element, value) -> applied`.
template <typename Value, typename Set>
void addTransform(Orvek::Scripting& scripting, qjs::Module& module, const char* name, Set set) {
    Orvek::Scripting* s = &scripting;
    module.function(name, [s, set](std::uint32_t window, std::int32_t element, Value value) {
        // Here the answer is what `set` returns, so an element that exists but has no renderable
        // still gives false.
        return softCall(*s, window, element, [set, value](UI&, Element& e) { return set(e, value); });
    });
}

void addTree(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    module.function("attachRoot", [s](std::uint32_t window, std::int32_t element) {
        // The element reference goes unused: attaching to the root works by id, after softCall has
        // resolved the element.
        return softCall(*s, window, element, [element](UI& ui, Element&) { return ui.attach(element); });
    });
    module.function("attach", [s](std::uint32_t window, std::int32_t parent, std::int32_t child) {
        // softCall resolves only the parent, so the child needs its own lookup. It comes before
        // the cast to unsigned, so an id without an element, such as -1, is never handed to
        // attach.
        return softCall(*s, window, parent, [child](UI& ui, Element& e) {
            return ui.findElement(child) != nullptr && e.attach(static_cast<std::uint64_t>(child));
        });
    });
    module.function("setElementId", [s](std::uint32_t window, std::int32_t element, std::string name) {
        // Goes through strictCall with its own not-found message, where the setters around it use
        // softCall.
        return strictCall(*s, window, element, ElementNotFoundForSetElementId, [name](UI& ui, Element& e) {
            ui.assignName(static_cast<std::int32_t>(e.id), name);
            return true;
        });
    });
    module.function("getElementById", [s](std::uint32_t window, std::string name) {
        // The window is looked up when the task runs, not when the script calls, so one closed in
        // between is handled. A missing window answers 0 in place of an element id.
        return s->enqueueAsyncProcessTask([window, name] {
            Orvek::UserInterface* ui = findInterface(window);
            return AsyncResult::success(ui ? ui->findByName(name) : 0);
        });
    });
    module.function("detach", [s](std::uint32_t window, std::int32_t parent, std::int32_t child) {
        // The parent reference from softCall is left unnamed on purpose: the cancellation below
        // may invalidate it, so the parent is found again by id.
        return softCall(*s, window, parent, [parent, child](UI& ui, Element&) {
            if (ui.findElement(child) == nullptr) return false;
            // The child's input is cancelled while it still hangs under its parent, before the
            // tree changes.
            ui.cancelInput(OwnerDetach, child, nullptr);
            Element* e = ui.findElement(parent);
            // False when the parent went away during the cancellation or its own detach refuses
            // the child; the order and layout are then left as they were.
            if (e == nullptr || !e->detach(static_cast<std::uint64_t>(child))) return false;
            // The remaining children are put back in order and the parent is marked, since its
            // layout was computed with the child in it.
            e->resortChildren();
            e->layoutDirty = true;
            return true;
        });
    });
}

void addLayoutSetters(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    module.function("setLayout", [s](std::uint32_t window, std::int32_t element, qjs::Value options) {
        // Options are read during the call, on the script thread; the queued work carries only the
        // finished request and no script value.
        const LayoutRequest layout = readLayout(options);
        return softCall(*s, window, element, [layout](UI& ui, Element& e) {
            applyLayout(ui, e, layout);
            return true;
        });
    });
}

void addElementState(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    // These three go through addTransform because their operations report whether a renderable was
    // there to change.
    addTransform<Point>(scripting, module, "setPosition", [](Element& e, Point p) { return Ops::setPosition(e, pirn(p)); });
    addTransform<Point>(scripting, module, "setOrigin", [](Element& e, Point p) { return Ops::setOrigin(e, pirn(p)); });
    addTransform<Point>(scripting, module, "setScale", [](Element& e, Point p) { return Ops::setScale(e, pirn(p)); });
    module.function("setRotation", [s](std::uint32_t window, std::int32_t element, double degrees) {
        // Registered by hand, not through addTransform, so that a NaN or infinite angle is caught
        // during the call, before anything is queued. The check is made on the double, ahead of
        // the narrowing to float.
        const auto value = static_cast<float>(requireFinite(degrees, "rotation"));
        return softCall(*s, window, element, [value](UI&, Element& e) { return Ops::setRotation(e, value); });
    });
    module.function("setEnabled", [s](std::uint32_t window, std::int32_t element, bool enabled) {
        return softCall(*s, window, element, [enabled](UI& ui, Element& e) { return setEnabled(ui, e, enabled); });
    });
    module.function("destroyElement", [s](std::uint32_t window, std::int32_t element) {
        // The answer tells only whether the window has an interface; destroyElement is handed the
        // id without a lookup here, and its effect is not part of the result.
        return s->enqueueAsyncProcessTask([window, element] {
            Orvek::UserInterface* ui = findInterface(window);
            if (ui == nullptr) return AsyncResult::success(false);
            ui->destroyElement(element);
            return AsyncResult::success(true);
        });
    });
    addLayoutSetters(scripting, module);
    addValue<bool>(scripting, module, "setInheritAnimation", Ops::setInheritAnimation);
    module.function("setOpacityMode", [s](std::uint32_t window, std::int32_t element, std::string mode) {
        // Only the exact text "composite" selects 1; every other string, a misspelling included,
        // selects 0.
        const int value = mode == "composite" ? 1 : 0;
        return softCall(*s, window, element, [value](UI&, Element& e) {
            Ops::setOpacityMode(e, value);
            return true;
        });
    });
    module.function("setContentAlign", [s](std::uint32_t window, std::int32_t element, qjs::Value alignment) {
        const ContentAlignRequest align = readContentAlign(alignment);
        return softCall(*s, window, element, [align](UI&, Element& e) {
            // The three parts are independent: one left out of the alignment keeps its present
            // value.
            if (align.fill) Ops::setContentFill(e, *align.fill);
            if (align.alignX) Ops::setContentAlignX(e, *align.alignX);
            if (align.alignY) Ops::setContentAlignY(e, *align.alignY);
            return true;
        });
    });
    module.function("setContentPositioning", [s](std::uint32_t window, std::int32_t element, std::string positioning) {
        // The default is the other way round from a named match: anything except "raw" counts as
        // relative.
        const bool relative = positioning != "raw";
        return softCall(*s, window, element, [relative](UI&, Element& e) {
            Ops::setContentPositioning(e, relative);
            return true;
        });
    });
    addValue<bool>(scripting, module, "setClipToBounds", Ops::setClipToBounds);
    addValue<bool>(scripting, module, "setClipToMask", Ops::setClipToMask);
    addValue<float>(scripting, module, "setClipMaskAlphaThreshold", Ops::setClipMaskAlphaThreshold);
}

void addItemLayout(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    module.function("setMargin", [s](std::uint32_t window, std::int32_t element, qjs::Value margin) {
        // The margin becomes four floats during the call, and "margin" names the value to the
        // reader.
        const std::array<float, 4> edges = readEdges(margin, "margin");
        return softCall(*s, window, element, [edges](UI&, Element& e) {
            Ops::setMargin(e, edges);
            return true;
        });
    });
    module.function("setLayoutSize", [s](std::uint32_t window, std::int32_t element, qjs::Value size) {
        // Each axis carries a size and an automatic flag, read separately, so one axis can be
        // automatic while the other is fixed.
        const SizeAxis x = readSizeAxis(size.get("x"));
        const SizeAxis y = readSizeAxis(size.get("y"));
        return softCall(*s, window, element, [x, y](UI&, Element& e) {
            Ops::setLayoutSize(e, x.size, y.size);
            // Written along with the size, so a flag left from an earlier call cannot outlast the
            // new one.
            Ops::setLayoutAuto(e, x.automatic, y.automatic);
            return true;
        });
    });
    module.function("setLayoutPosition", [s](std::uint32_t window, std::int32_t element, Point position) {
        return softCall(*s, window, element, [position](UI&, Element& e) {
            Ops::setAbsolutePosition(e, pirn(position));
            return true;
        });
    });
    module.function("setLayoutAABB", [s](std::uint32_t window, std::int32_t element, AABB box) {
        // All four points are copied as given; the centre and size are not recomputed from min and
        // max, so they have to agree already.
        const PirnUiAabb record{pirn(box.min), pirn(box.max), pirn(box.centre), pirn(box.size)};
        return softCall(*s, window, element, [record](UI&, Element& e) {
            Ops::setAbsoluteBox(e, record);
            return true;
        });
    });
    module.function("setLayoutOrder", [s](std::uint32_t window, std::int32_t element, std::int32_t order) {
        // This setter needs the interface as well as the element, as the order operation takes
        // both.
        return softCall(*s, window, element, [order](UI& ui, Element& e) {
            Ops::setLayoutOrder(ui, e, order);
            return true;
        });
    });
    module.function("setGrow", [s](std::uint32_t window, std::int32_t element, double grow) {
        // As with the rotation, a value that is not finite is stopped during the call, before the
        // narrowing and the queueing.
        const auto value = static_cast<float>(requireFinite(grow, "grow"));
        return softCall(*s, window, element, [value](UI&, Element& e) {
            Ops::setGrow(e, value);
            return true;
        });
    });
}

// Applies many elements' changes in one process-thread task with one promise, where the single
// setters queue a task each. The one boolean covers the whole batch and does not tell which entry
// failed.
void addBatch(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    module.function("applyLayoutBatch", [s](std::uint32_t window, qjs::Value items) {
        std::vector<LayoutBatchEntry> entries = readLayoutBatch(items);
        return s->enqueueAsyncProcessTask([window, entries = std::move(entries)] {
            // Tested before the window lookup, so an empty batch succeeds even for a window that
            // does not exist.
            if (entries.empty()) return AsyncResult::success(true);
            Orvek::UserInterface* ui = findInterface(window);
            // Without an interface this starts false and the loop stops at its first entry, so the
            // batch answers false.
            bool all = ui != nullptr;
            for (const LayoutBatchEntry& entry : entries) {
                if (ui == nullptr) break;
                // Each entry is looked up again: disabling runs cancellations first.
                const auto with = [&](auto apply) {
                    // A failure clears the shared answer but does not stop the batch: of three
                    // entries with the middle id missing, the first and third are still applied
                    // and the result is false. Nothing is rolled back.
                    Element* e = ui->findElement(entry.id);
                    if (e == nullptr || !apply(*e)) all = false;
                };
                // Enabling comes first, so if disabling removes the element, the position and size
                // steps find nothing and are skipped, each leaving the answer false.
                if (entry.enabled) with([&](Element& e) { return setEnabled(*ui, e, *entry.enabled); });
                if (entry.position) with([&](Element& e) {
                    Ops::setAbsolutePosition(e, pirn(*entry.position));
                    return true;
                });
                if (entry.size) with([&](Element& e) {
                    Ops::setLayoutSize(e, entry.size->x, entry.size->y);
                    // A batch size always gives both axes, so automatic sizing is switched off for
                    // both; setLayoutSize decides it per axis.
                    Ops::setLayoutAuto(e, false, false);
                    return true;
                });
            }
            return AsyncResult::success(all);
        });
    });
}

}  // namespace

// The groups above only store functions in the module; no window or element is looked up until a
// script calls one.
void registerUiCoreBindings(Orvek::Scripting& scripting, qjs::Module& module) {
    addBatch(scripting, module);
    addTree(scripting, module);
    addElementState(scripting, module);
    registerUiEventBindings(scripting, module);
    addItemLayout(scripting, module);
}

}  // namespace Module::UserInterfaceInternal
