// The size of a window as the X server has it. SDL keeps a copy of each window's size and
// updates it from the server's notifications; a notification that arrives while a display
// change is in flight can be dropped (a window manager that exits restores its windows'
// sizes just then), leaving the copy behind for good. After a failed change the compositor
// asks the server itself.
//
// libX11 is found among the loaded libraries (LoadedX11.hpp); anywhere else there is no answer.
#include <SDL3/SDL.h>
#include <X11/Xlib.h>

#include <cmath>
#include <cstring>

#include "compositor/LoadedX11.hpp"
#include "compositor/ServerWindowSize.hpp"

namespace Velmoradin {

std::optional<PixelSize> serverWindowPixelSize(SDL_Window* window) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!window || !driver || std::strcmp(driver, "x11") != 0) return std::nullopt;
    const SDL_PropertiesID properties = SDL_GetWindowProperties(window);
    auto* display = static_cast<Display*>(SDL_GetPointerProperty(properties, SDL_PROP_WINDOW_X11_DISPLAY_POINTER, nullptr));
    const auto xWindow = static_cast<::Window>(SDL_GetNumberProperty(properties, SDL_PROP_WINDOW_X11_WINDOW_NUMBER, 0));
    if (!display || xWindow == 0) return std::nullopt;

    using GetAttributes = Status (*)(Display*, ::Window, XWindowAttributes*);
    static const auto getAttributes = reinterpret_cast<GetAttributes>(loadedX11Symbol("XGetWindowAttributes"));
    if (!getAttributes) return std::nullopt;
    XWindowAttributes attributes{};
    if (getAttributes(display, xWindow, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0) {
        return std::nullopt;
    }
    const float density = SDL_GetWindowPixelDensity(window);
    const float scale = density > 0.0f && std::isfinite(density) ? density : 1.0f;
    return PixelSize{static_cast<int>(std::lround(attributes.width * scale)),
                     static_cast<int>(std::lround(attributes.height * scale))};
}

}  // namespace Velmoradin
