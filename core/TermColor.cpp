/*
 * Asks isatty about the stream's descriptor; a null or descriptorless stream counts as no
 * terminal.
 */
#include "core/TermColor.hpp"

#include <unistd.h>

namespace Utility::TermColor {

bool isTerminal(std::FILE* stream) {
    if (!stream) return false;
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
}

}  // namespace Utility::TermColor
