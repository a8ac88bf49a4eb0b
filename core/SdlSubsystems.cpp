/*
 * A function-local static builds the mutex on first use, thread-safely.
 */
#include "core/SdlSubsystems.hpp"

namespace Velmoradin {

std::mutex& sdlSubsystemMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace Velmoradin
