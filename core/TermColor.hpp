#pragma once
// Minimal terminal colouring: whether a stream goes to a terminal, and the ANSI
// sequences of the log level words.
#include <cstdio>
#include <iosfwd>

namespace Utility::TermColor {

constexpr const char* Reset = "\033[00m";
constexpr const char* Blue = "\033[34m";
constexpr const char* Green = "\033[32m";
constexpr const char* Yellow = "\033[33m";
constexpr const char* Red = "\033[31m";

// True when the C stream is attached to a terminal; a missing stream is not one.
bool isTerminal(std::FILE* stream);

}  // namespace Utility::TermColor
