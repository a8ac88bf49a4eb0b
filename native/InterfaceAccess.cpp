/*
 * Fills a UiCall in stages, first the provider and thread check, then the window, its interface
 * and a strong reference, stopping at the first stage that fails.
 */
#include "native/InterfaceAccess.hpp"

#include "compositor/Window.hpp"
#include "core/Logger.hpp"
#include "native/ExportAccess.hpp"
#include "ui/UiRegistry.hpp"

namespace Orvek::InterfaceAccess {

bool enter(UiCall& call, std::uint32_t windowId) {
    call.windowId = windowId;
    call.provider = resolveUiProvider();
    if (std::this_thread::get_id() != call.provider.ownerThread) {
        Logger::error(OutsideProcessThread);
        return false;
    }
    return true;
}

bool open(UiCall& call, std::uint32_t windowId) {
    if (!enter(call, windowId) || !call.provider.registry) return false;
    Window* window = ExportAccess::windowOf(call.provider, windowId);
    if (!window) return false;
    call.ui = call.provider.registry->ensure(windowId, window->width, window->height);
    if (!call.ui) return false;
    // Locking the weak reference leaves hold empty, rather than throwing, when no shared_ptr owns
    // the interface.
    call.hold = call.ui->weak_from_this().lock();
    return true;
}

UserInterface* UiCall::windowInterface() const {
    // Without a window registry this returns what open() stored, so after enter() alone it is
    // null.
    if (!provider.windowRegistry) return ui;
    Window* window = ExportAccess::windowOf(provider, windowId);
    return window ? provider.windowRegistry->ensure(windowId, window->width, window->height) : nullptr;
}

}  // namespace Orvek::InterfaceAccess
