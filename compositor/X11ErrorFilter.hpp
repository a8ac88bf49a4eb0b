#pragma once
// Xlib's default handler of X protocol errors prints the error and ends the process. SDL's
// X11 driver installs no lasting handler of its own (its few checks put back whatever was
// there), and some of its requests name windows that another client owns: under a window
// manager a window's frame can go away between a notification and SDL's query about it (a
// BadWindow on TranslateCoords after going fullscreen ended a run this way). The compositor
// installs a handler that lets such an error pass and names it on the compositor channel.
//
// Threads: installed on the main thread after SDL's video starts; the handler runs on
// whichever thread Xlib reports the error on and touches only atomics and the debug stream.
#include <cstdint>

namespace Velmoradin {

// Installs the handler when SDL's current video driver is X11; false elsewhere, or when
// libX11 is not among the loaded libraries.
bool installX11ErrorFilter();

// How many protocol errors the handler has let pass since the process started.
std::uint64_t x11ErrorsLetPass();

}  // namespace Velmoradin
