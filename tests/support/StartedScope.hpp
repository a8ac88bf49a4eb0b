#pragma once
// A script context with a runtime, and so with an open id, but without a script thread:
// the scope of a thread for tests of what is keyed by a context's runtime id (renderable
// handles, interface providers; native/ThreadScopes.hpp). Its teardown runs when it goes.
#include "scripting/Scripting.hpp"

namespace TestSupport {

struct StartedScope : Orvek::Scripting {
    StartedScope() { initializeRuntime(); }
    Orvek::ScriptScopeId id() const { return runtimeScopeId(); }
};

}  // namespace TestSupport
