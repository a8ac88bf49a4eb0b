#include "compositor/Compositor.hpp"

#include <SDL3/SDL.h>

namespace Velmoradin {

Compositor::~Compositor() {
    if (initialized) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool Compositor::initialize() {
    if (initialized) return true;
    (void)assets;
    initialized = SDL_InitSubSystem(SDL_INIT_VIDEO);
    return initialized;
}

void Compositor::processInputEvents() {
    if (!initialized) return;
    SDL_PumpEvents();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
    }
}

}  // namespace Velmoradin
