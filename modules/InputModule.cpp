// "Orvek/Input": input gestures on a whole window, apart from any element.
//
// `setHandlers(window, handlers)` replaces the calling board's whole set of eight
// window-level handlers for the window ("onPress" .. "onTransform"; a kind left out, null
// or undefined has none), after ending the board's window-level gestures there with
// "registration-changed". `setOptions(window, options)` replaces the default gesture
// options of the board's interface for the window, after ending its gestures with
// "options-changed". Both resolve false (never reject) when the window does not exist.
//
// Which windows: a board may give handlers for any window that exists, but they are kept
// with the board's own interface layer of that window and reach the board only while it
// is attached to the window and running; the windows it is not attached to never call
// it. The host's handlers live in the window's own interface.
//
// Threads: arguments are read and handlers made on the script thread; the sets are
// replaced on the process thread, where the interfaces live.
#include <memory>
#include <stdexcept>
#include <string>

#include "modules/UserInterfaceBindings.hpp"
#include "modules/UserInterfaceModule.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "modules/UserInterfaceOptions.hpp"
#include "modules/UserInterfaceSpecification.hpp"
#include "native/ThreadScopes.hpp"
#include "ui/UiElementInput.hpp"
#include "ui/UiRegistry.hpp"

namespace Module::UserInterfaceInternal {
namespace {

inline constexpr const char* InputModuleName = "Orvek/Input";

// Process thread, in the calling board's scope.
bool replaceWindowHandlers(std::uint32_t window, const void* owner, Orvek::InputHandlers handlers) {
    Orvek::UserInterface* own = findInterface(window);
    if (own == nullptr) return false;
    const Orvek::UiProvider provider = Orvek::resolveUiProvider();
    const char* reason = Orvek::UiInputReason::RegistrationChanged;
    auto set = std::make_shared<Orvek::InputHandlers>(std::move(handlers));
    if (provider.windowRegistry == nullptr || provider.windowRegistry == provider.registry) {
        // The host: its handlers belong to the window's interface itself.
        own->cancelInput(reason, 0, owner);
        own = findInterface(window);
        if (own == nullptr) return false;
        own->windowHandlers[owner] = std::move(set);
        return true;
    }
    if (provider.cancelInput) provider.cancelInput(window, owner, reason);
    own = findInterface(window);
    if (own == nullptr) return false;
    // The board's own layer holds the set; the window's interface only sees it, so the
    // set goes with the board's interfaces.
    own->windowHandlers[owner] = set;
    const auto shown = provider.windowRegistry->interfaces.find(window);
    if (shown != provider.windowRegistry->interfaces.end() && shown->second) shown->second->windowHandlerRefs[owner] = set;
    return true;
}

}  // namespace

void registerInputBindings(Orvek::Scripting& scripting) {
    qjs::Module& module = scripting.getContext().addModule(InputModuleName);
    Orvek::Scripting* s = &scripting;
    const void* owner = &scripting;
    module.function("setHandlers", [s, owner](std::uint32_t window, qjs::Value handlers) {
        Orvek::InputHandlers set;
        for (std::size_t kind = 0; kind < Orvek::InputKindCount; ++kind) {
            const char* key = HandlerKeys[kind];
            qjs::Value function = handlers.get(key);
            if (function.isNullish()) continue;
            if (!function.isFunction()) throw std::invalid_argument(std::string(key) + " must be a function");
            // Element 0 and the key itself as the name: no element handler uses that key.
            set[kind] = makeInputHandler(window, 0, key, *s, std::move(function));
        }
        return s->enqueueAsyncProcessTask([window, owner, set = std::move(set)]() mutable {
            return AsyncResult::success(replaceWindowHandlers(window, owner, std::move(set)));
        });
    });
    module.function("setOptions", [s](std::uint32_t window, qjs::Value options) {
        const PirnUiInputOptions record = parseInputOptions(options);
        return s->enqueueAsyncProcessTask([window, record] {
            Orvek::UserInterface* ui = findInterface(window);
            if (ui == nullptr || !Orvek::validInputOptions(record)) return AsyncResult::success(false);
            ui->cancelInput(Orvek::UiInputReason::OptionsChanged, -1, nullptr);
            ui = findInterface(window);
            if (ui == nullptr) return AsyncResult::success(false);
            Orvek::InputOptions options = Orvek::inputOptionsFromRecord(record);
            // The interface's defaults are the whole record, whatever it names.
            options.presentMask = 0x7F;
            ui->input.defaultOptions = options;
            return AsyncResult::success(true);
        });
    });
}

}  // namespace Module::UserInterfaceInternal
