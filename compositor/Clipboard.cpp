#include "compositor/Clipboard.hpp"

#include <SDL3/SDL.h>

namespace Velmoradin {

std::string Clipboard::readText() {
    // SDL answers a failed read with an empty text and an error; only an empty text
    // without an error is an empty clipboard.
    SDL_ClearError();
    char* text = SDL_GetClipboardText();
    const std::string error = SDL_GetError();
    if (!text) throw ClipboardError(error);
    std::string copy(text);
    SDL_free(text);
    if (copy.empty() && !error.empty()) throw ClipboardError(error);
    return copy;
}

void Clipboard::writeText(const std::string& text) {
    if (!SDL_SetClipboardText(text.c_str())) throw ClipboardError(SDL_GetError());
}

}  // namespace Velmoradin
