#pragma once
// The check that every context hook is filled. A context refuses to start while one is
// empty: a program built without the layer that fills them fails at its first start, naming
// the hook, rather than running without thread scopes, pin releases or plug-ins.
//
// Threads: any; reads the hooks, which are filled before any context exists.
namespace Orvek {

// Beginning of the error a start reports for an empty hook; the hook's name follows.
inline constexpr const char* MissingContextHook = "Script context hook not installed: ";

// Throws std::logic_error (MissingContextHook and the name) for the first empty hook.
void requireContextHooks();

}  // namespace Orvek
