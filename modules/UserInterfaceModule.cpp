// "Orvek/UserInterface": the entry that registers the module's bindings, and the lookups
// every binding's task shares (see UserInterfaceModule.hpp).
#include "modules/UserInterfaceModule.hpp"

#include "modules/UserInterfaceBindings.hpp"

#include "compositor/Compositor.hpp"
#include "compositor/Window.hpp"
#include "modules/Modules.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "native/ThreadScopes.hpp"
#include "ui/UiRegistry.hpp"

namespace Module {

namespace UserInterfaceInternal {
namespace {

constexpr const char* WindowNotFound = "Window not found";
constexpr const char* NoWindowHeadless = "Window not found: the program runs with --headless, which opens no windows";

}  // namespace

// The window is looked up before the registry is touched, so an unknown window id gets null and no
// interface is made for it. ensure() receives the window's current width and height on each call,
// not just the first.
Orvek::UserInterface* findInterface(std::uint32_t window) {
    const Orvek::UiProvider provider = Orvek::resolveUiProvider();
    if (!provider.registry || !provider.windowProvider) return nullptr;
    const Orvek::Window* target = provider.windowProvider->getWindow(window);
    if (!target) return nullptr;
    return provider.registry->ensure(window, target->width, target->height);
}

// The result is a plain pointer into the window's interface. Tasks resolve it from the two ids
// when they run, so an element removed while the task was queued is found missing.
Element* findElement(std::uint32_t window, std::int32_t element) {
    Orvek::UserInterface* ui = findInterface(window);
    return ui ? ui->findElement(element) : nullptr;
}

// An existing window means the element itself was missing, so the caller's text stands; it also
// stands when there is no window provider to ask. The headless text needs a provider that is a
// Compositor and was never initialised; with another kind of provider, the cast gives null and the
// plain text is used.
const char* missingElementFailure(std::uint32_t window, const char* failure) {
    const Orvek::UiProvider provider = Orvek::resolveUiProvider();
    if (!provider.windowProvider || provider.windowProvider->getWindow(window)) return failure;
    const auto* compositor = dynamic_cast<const Velmoradin::Compositor*>(provider.windowProvider);
    return compositor && !compositor->isInitialized() ? NoWindowHeadless : WindowNotFound;
}

}  // namespace UserInterfaceInternal

void UserInterface(Orvek::Scripting& scripting) {
    using namespace UserInterfaceInternal;
    qjs::Module& module = scripting.getContext().addModule(ModuleName);
    // One clearing step per context, however many callbacks its scripts register.
    detachCallbackContextsOnClear(scripting);

    registerUiCreateElementBinding(scripting, module);
    registerUiCoreBindings(scripting, module);
    registerUiRenderBindings(scripting, module);
    registerUiAnimationBindings(scripting, module);
    registerInputBindings(scripting);
}

}  // namespace Module
