#pragma once
// libX11 is not linked: SDL's X11 driver loads it when windows are on X and keeps it for the
// life of the process. The compositor's few direct Xlib calls find it among the loaded
// libraries.
//
// Threads: any; the lookup only reads the loader's tables.
namespace Velmoradin {

// The address of libX11's `name`, or null when libX11 is not loaded (or has no such symbol).
void* loadedX11Symbol(const char* name);

}  // namespace Velmoradin
