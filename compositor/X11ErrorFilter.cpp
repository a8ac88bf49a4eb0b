/*
 * Swaps Xlib's process-wide error handler for one that counts an error, logs its numbers and
 * returns, after which the program carries on. Installing looks the setter up at run time and
 * changes nothing when SDL has no current video driver, runs another one, or the symbol is not
 * found.
 */
#include "compositor/X11ErrorFilter.hpp"

#include <SDL3/SDL.h>
#include <X11/Xlib.h>

#include <atomic>
#include <cstring>
#include <ostream>

#include "compositor/LoadedX11.hpp"
#include "core/Debug.hpp"

namespace Velmoradin {
namespace {

// Relaxed order is enough: the count guards no other data.
std::atomic<std::uint64_t> letPass{0};

int letErrorPass(Display*, XErrorEvent* event) {
    letPass.fetch_add(1, std::memory_order_relaxed);
    // Only the numbers: asking Xlib for the error's text could make a request from inside
    // its own error handler.
    Orvek::Debug::stream(Orvek::Debug::Compositor)
        << "[x11] protocol error " << static_cast<int>(event->error_code) << " of request "
        << static_cast<int>(event->request_code) << "." << static_cast<int>(event->minor_code) << " on resource 0x"
        << std::hex << event->resourceid << std::dec << " let pass" << std::endl;
    // Xlib ignores the value; returning at all keeps the process alive.
    return 0;
}

}  // namespace

bool installX11ErrorFilter() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return false;
    using SetErrorHandler = XErrorHandler (*)(XErrorHandler);
    const auto setErrorHandler = reinterpret_cast<SetErrorHandler>(loadedX11Symbol("XSetErrorHandler"));
    if (!setErrorHandler) return false;
    setErrorHandler(&letErrorPass);
    return true;
}

std::uint64_t x11ErrorsLetPass() { return letPass.load(std::memory_order_relaxed); }

}  // namespace Velmoradin
