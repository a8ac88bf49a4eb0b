#pragma once
// The font names the renderer resolves (an asset path, a file path or a family name that
// fontconfig matches). fontconfig's name parser takes ',' as a list of families, ':' and '='
// as properties, and its time grows with the square of the commas: a name from a script or a
// plug-in is at most MaxFontNameBytes and holds none of the three, so that a lookup cannot
// hold the process thread up.
//
// Threads: pure functions.
#include <cstddef>
#include <string_view>

namespace Orvek {

inline constexpr std::size_t MaxFontNameBytes = 1024;
inline constexpr const char* FontNameRefused = "a font name is at most 1024 bytes and holds no ',', ':' or '='";

inline bool isAcceptedFontName(std::string_view name) {
    return name.size() <= MaxFontNameBytes && name.find_first_of(",:=") == std::string_view::npos;
}

}  // namespace Orvek
