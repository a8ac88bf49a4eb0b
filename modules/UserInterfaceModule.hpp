#pragma once
// The frame of "Orvek/UserInterface": what every binding of the module shares.
//
// Adding bindings (one `registerUi...Bindings(scripting, module)` per file, called from
// `Module::UserInterface` in UserInterfaceModule.cpp):
//  - register with `module.function("name", callable)`: the binding library throws the
//    argument-count TypeError, passes script exceptions on, and turns a std::exception
//    thrown while parsing into an InternalError with its text (so a `std::runtime_error`
//    is the way to refuse an argument with a message); "Colour" names get their "Color"
//    twin through `addWithAlias`.
//  - parse every argument on the script thread into plain values, then queue one task with
//    `scripting.enqueueAsyncProcessTask(task, converter)` and return its promise. The
//    task runs on the process thread inside the board's interface scope and may only
//    touch the captured plain values.
//  - in the task, `findInterface` / `findElement` resolve the board's interface of a
//    window and an element of it: null when the window does not exist (nothing is made
//    for it) or the element id names no element. The call shapes `softCall`, `strictCall`
//    and `queryCall` below cover most bindings.
//  - callbacks: UserInterfaceModuleCallbacks.hpp (`makeInputHandler`,
//    `makeAnimationEndCallback`).
//  - numbers a script hands in are checked where they enter (`requireFinite`), so NaN and
//    infinities never reach the tree.
//
// Threads: bindings run on the board's script thread, tasks on the process thread.
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec4.hpp>

#include "renderables/ExportedRecords.hpp"
#include "scripting/Scripting.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {
class Window;
}

namespace Module::UserInterfaceInternal {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Element = Orvek::UserInterface::Element;

inline constexpr const char* ModuleName = "Orvek/UserInterface";

// ---- process thread ----
// The calling board's interface of the window, made on first use at the window's pixel
// size; null when the window does not exist or the scope has no interface registry.
Orvek::UserInterface* findInterface(std::uint32_t window);
// An element of that interface, or null.
Element* findElement(std::uint32_t window, std::int32_t element);
// The window itself (its renderer draws the interface), or null.
Orvek::Window* findWindow(std::uint32_t window);

// ---- script thread ----
// Registers `callable` under `name` and, as the same function object, under `alias`.
template <typename F>
void addWithAlias(qjs::Context& context, qjs::Module& module, const char* name, const char* alias, F&& callable) {
    qjs::Value function = context.newFunction(name, std::forward<F>(callable));
    module.add(name, function);
    module.add(alias, function);
}

inline constexpr const char* CircleResolutionOutOfRange = "Circle resolution must be at most 32767";

// Throws the script RangeError `message`.
[[noreturn]] void throwRangeError(JSContext* ctx, const char* message);
// The colour reader's colour, or the RangeError "Invalid colour value".
glm::vec4 requireColour(const qjs::Value& value);
// A script box ({min, max} or {centre|center, size}) normalised into a record; corners
// that are not finite are refused.
PirnUiAabb readBox(const qjs::Value& value);
PirnUiAabb toRecord(const AABB& box);
AABB fromRecord(const PirnUiAabb& record);

// Refuses a number a script gave that is NaN or infinite: "<what> must be a finite number".
inline double requireFinite(double value, const char* what) {
    if (!std::isfinite(value)) throw std::runtime_error(std::string(what) + " must be a finite number");
    return value;
}

// Queues `op(ui, element)` (returning bool); the promise resolves with its result, false
// when the window or element is missing.
template <typename Op>
qjs::Value softCall(Orvek::Scripting& scripting, std::uint32_t window, std::int32_t element, Op op) {
    return scripting.enqueueAsyncProcessTask([window, element, op = std::move(op)]() mutable {
        Element* target = findElement(window, element);
        if (!target) return AsyncResult::success(false);
        return AsyncResult::success(static_cast<bool>(op(*target->owner, *target)));
    });
}

// Why a call found no element: the window is missing (no window at all when headless),
// else `failure`, the call's own text.
const char* missingElementFailure(std::uint32_t window, const char* failure);

// As softCall, but a false result (or a missing element) rejects with `failure`; a
// missing window rejects with `missingElementFailure`'s text.
template <typename Op>
qjs::Value strictCall(Orvek::Scripting& scripting, std::uint32_t window, std::int32_t element, const char* failure,
                      Op op) {
    return scripting.enqueueAsyncProcessTask([window, element, failure, op = std::move(op)]() mutable {
        Element* target = findElement(window, element);
        if (!target) return AsyncResult::failure(missingElementFailure(window, failure));
        if (!op(*target->owner, *target)) return AsyncResult::failure(failure);
        return AsyncResult::success(true);
    });
}

// A query whose answer is a record: `fill(ui, element, record)` runs on the process thread
// (the record starts value-initialised and stays so for a missing element), `build(context,
// record)` makes the script value on the script thread.
template <typename Record, typename Fill, typename Build>
qjs::Value queryCall(Orvek::Scripting& scripting, std::uint32_t window, std::int32_t element, Fill fill, Build build) {
    auto record = std::make_shared<Record>();
    return scripting.enqueueAsyncProcessTask(
        [window, element, record, fill = std::move(fill)]() mutable {
            if (Element* target = findElement(window, element)) fill(*target->owner, *target, *record);
            return AsyncResult::success();
        },
        [record, build = std::move(build)](Orvek::Scripting& s, const AsyncResult&) {
            return build(s.getContext(), *record);
        });
}

// The script array of colour areas: [{id, start, end, colour: [r, g, b, a]}, ...].
qjs::Value makeColourAreasValue(Orvek::Scripting& scripting, const std::vector<PirnUiTextColourArea>& areas);

// The registration functions of this part of the module, in export order.
void registerUiRenderBindings(Orvek::Scripting& scripting, qjs::Module& module);
// Called by registerUiRenderBindings at the text functions' place in the list.
void registerUiTextBindings(Orvek::Scripting& scripting, qjs::Module& module);
void registerUiAnimationBindings(Orvek::Scripting& scripting, qjs::Module& module);

}  // namespace Module::UserInterfaceInternal
