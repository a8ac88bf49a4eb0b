#include "compositor/LoadedX11.hpp"

#include <dlfcn.h>

namespace Velmoradin {

void* loadedX11Symbol(const char* name) {
    // Looked up on each call rather than remembered: a call made before SDL loaded the
    // library must not hide it from later ones. The handle is not closed: the library stays
    // for the life of the process anyway.
    void* library = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    return library ? dlsym(library, name) : nullptr;
}

}  // namespace Velmoradin
