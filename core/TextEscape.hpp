#pragma once
// Text that came from a script or a file, made safe to write into a log or onto a
// terminal: control characters (and the backslash that introduces the escapes) become
// "\xNN" and "\\", so a name cannot break a log row or send escape sequences.
//
// Threads: pure functions.
#include <cstddef>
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

// A path or name echoed in a message, kept to a readable length: a longer one keeps its start
// and its end (where the file name is) around "...", each cut at a UTF-8 character boundary.
inline constexpr std::size_t MaxEchoedLength = 240;
inline std::string shortenedForMessage(const std::string& text) {
    if (text.size() <= MaxEchoedLength) return text;
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    std::size_t head = MaxEchoedLength / 2;
    while (head > 0 && continuation(head)) --head;
    std::size_t tail = text.size() - (MaxEchoedLength / 2 - 3);
    while (tail < text.size() && continuation(tail)) ++tail;
    return text.substr(0, head) + "..." + text.substr(tail);
}
