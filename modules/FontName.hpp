#pragma once
// The font name a script gives, for every door that takes one (descriptions, createElement,
// the interface's setFontOptions and setTextFont, the renderable module's setTextFont): a name
// the renderer would refuse (renderer/FontNames.hpp) is refused at the call, naming the door.
//
// Threads: pure functions.
#include <stdexcept>
#include <string>

#include "renderer/FontNames.hpp"

namespace Velmoradin::Scripting {

// `name`, or std::runtime_error "<door>: a font name is at most 1024 bytes and holds no ',',
// ':' or '='".
inline std::string checkedFontName(std::string name, const char* door) {
    if (!Orvek::isAcceptedFontName(name)) throw std::runtime_error(std::string(door) + ": " + Orvek::FontNameRefused);
    return name;
}

}  // namespace Velmoradin::Scripting
