#include "scripting/ContextHooks.hpp"

#include "scripting/ContextHooksCheck.hpp"

#include <stdexcept>
#include <string>

namespace Orvek {

// Function-local, so hooks filled from another file's static initialiser find it made.
ContextHooks& contextHooks() {
    static ContextHooks hooks;
    return hooks;
}

void requireContextHooks() {
    const ContextHooks& hooks = contextHooks();
    const char* missing = !hooks.enterThreadScope      ? "enterThreadScope"
                          : !hooks.restoreThreadScopes ? "restoreThreadScopes"
                          : !hooks.passEnded           ? "passEnded"
                          : !hooks.forgetScope         ? "forgetScope"
                          : !hooks.makeExtension       ? "makeExtension"
                                                       : nullptr;
    if (missing) throw std::logic_error(std::string(MissingContextHook) + missing);
}

}  // namespace Orvek
