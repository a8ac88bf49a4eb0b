#include "scripting/ContextHooks.hpp"

namespace Orvek {

// Function-local, so hooks filled from another file's static initialiser find it made.
ContextHooks& contextHooks() {
    static ContextHooks hooks;
    return hooks;
}

}  // namespace Orvek
