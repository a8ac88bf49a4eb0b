#pragma once
// The system clipboard's text, through SDL's video subsystem.
//
// Threads: process thread only, like everything that touches SDL video. Failures throw
// ClipboardError with SDL's own text.
#include <stdexcept>
#include <string>

namespace Velmoradin {

class ClipboardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Clipboard {
public:
    // The text on the clipboard; empty when it holds none.
    static std::string readText();
    static void writeText(const std::string& text);
};

}  // namespace Velmoradin
