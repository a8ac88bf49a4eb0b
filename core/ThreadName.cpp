#include "core/ThreadName.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace Orvek {

void nameThisThread(std::string_view name) {
    // 15 bytes and the terminator: the kernel refuses anything longer as a whole.
    std::array<char, 16> text{};
    const std::size_t length = std::min(name.size(), text.size() - 1);
    std::copy_n(name.data(), length, text.data());
    pthread_setname_np(pthread_self(), text.data());
}

}  // namespace Orvek
