#pragma once
// Text that came from a script or a file, made safe to write into a log or onto a
// terminal: control characters (and the backslash that introduces the escapes) become
// "\xNN" and "\\", so a name cannot break a log row or send escape sequences.
//
// Threads: a pure function.
#include <string>

inline std::string escapeControlCharacters(const std::string& text) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out.append("\\x").append(1, Hex[byte >> 4]).append(1, Hex[byte & 0xf]);
        } else if (c == '\\') {
            out.append("\\\\");
        } else {
            out.push_back(c);
        }
    }
    return out;
}
