// Scrolling, hit testing, gesture options and the eight handler setters of
// "Orvek/UserInterface". Options are read on the script thread (UserInterfaceOptions.cpp)
// and refused there with their texts; the element work is in ui/UiElementInput.cpp.
//
// A handler is made on the script thread and travels to the process thread as an
// `Orvek::InputHandler`; when the interface drops it (replaced, cleared, element gone, or
// the call failed), its callback context is released.
#include <stdexcept>
#include <string>

#include "modules/UserInterfaceBindings.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "modules/UserInterfaceOptions.hpp"
#include "scripting/GeometryTraits.hpp"
#include "ui/UiElementInput.hpp"

namespace Module::UserInterfaceInternal {
namespace {

namespace Input = Orvek::UiElementInput;
using UI = Orvek::UserInterface;

inline constexpr const char* HandlerMustBeFunction = "input handler must be a function or null";
inline constexpr const char* ScrollElementUnavailable = "scroll element unavailable";

std::int32_t idOf(const Element& e) { return static_cast<std::int32_t>(e.id); }

}  // namespace

void registerUiEventBindings(Orvek::Scripting& scripting, qjs::Module& module) {
    Orvek::Scripting* s = &scripting;
    module.function("setScroll", [s](std::uint32_t window, std::int32_t element, qjs::Value scroll) {
        const PirnUiScrollOptions options = parseScrollOptions(scroll);
        return softCall(*s, window, element,
                        [options](UI& ui, Element& e) { return Input::setScroll(ui, idOf(e), options); });
    });
    module.function("stopScroll", [s](std::uint32_t window, std::int32_t element) {
        return softCall(*s, window, element, [](UI& ui, Element& e) { return Input::stopScroll(ui, idOf(e)); });
    });
    module.function("scrollTo", [s](std::uint32_t window, std::int32_t element, Point offset) {
        return softCall(*s, window, element,
                        [offset](UI& ui, Element& e) { return Input::scrollTo(ui, idOf(e), offset.x, offset.y); });
    });
    module.function("getScrollOffset", [s](std::uint32_t window, std::int32_t element) {
        auto offset = std::make_shared<Point>();
        return s->enqueueAsyncProcessTask(
            [window, element, offset] {
                Orvek::UserInterface* ui = findInterface(window);
                if (ui == nullptr || !Input::getScrollOffset(*ui, element, *offset))
                    return AsyncResult::failure(ScrollElementUnavailable);
                return AsyncResult::success();
            },
            [offset](Orvek::Scripting& target, const AsyncResult&) { return target.getContext().newValue(*offset); });
    });
    module.function("setHitTarget", [s](std::uint32_t window, std::int32_t element, qjs::Value hitTarget) {
        const bool flag = hitTarget.truthy();
        return softCall(*s, window, element, [flag](UI& ui, Element& e) { return Input::setHitTarget(ui, idOf(e), flag); });
    });
    for (std::size_t kind = 0; kind < Orvek::InputKindCount; ++kind) {
        module.function(Orvek::inputSetterNames[kind], [s, kind](std::uint32_t window, std::int32_t element,
                                                                  qjs::Value function) {
            Orvek::InputHandler handler;
            if (!function.isNullish()) {
                if (!function.isFunction()) throw std::invalid_argument(HandlerMustBeFunction);
                handler = makeInputHandler(window, element, Orvek::inputNames[kind], *s, std::move(function));
            }
            // A failed call drops the handler with the task, which releases its context.
            return s->enqueueAsyncProcessTask([window, element, kind, handler = std::move(handler)]() mutable {
                Orvek::UserInterface* ui = findInterface(window);
                return AsyncResult::success(
                    ui != nullptr && Input::setHandler(*ui, element, static_cast<Orvek::InputKind>(kind), std::move(handler)));
            });
        });
    }
    module.function("setInputOptions", [s](std::uint32_t window, std::int32_t element, qjs::Value options) {
        const PirnUiInputOptions record = parseInputOptions(options);
        return softCall(*s, window, element,
                        [record](UI& ui, Element& e) { return Input::setOptions(ui, idOf(e), record); });
    });
}

}  // namespace Module::UserInterfaceInternal
