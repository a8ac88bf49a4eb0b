#pragma once
// The "Velmoradin/Window" exports of a window's look: scene background and lighting, and the
// post-processing chain. Options are read and checked on the calling board's script
// thread (a bad one throws before any promise exists); the compositor is called in a task
// on the process thread.
//
// Threads: registration and readers on the script thread; tasks on the process thread.
#include <cstdint>
#include <functional>

#include "modules/WindowAccess.hpp"
#include "renderer/PostFxConfig.hpp"

namespace qjs {
class Module;
class Value;
}  // namespace qjs

namespace Orvek {
class Scripting;
}

namespace Velmoradin {
class BoardHost;
class Compositor;
}  // namespace Velmoradin

namespace Module {

void registerWindowLookExports(qjs::Module& module, Orvek::Scripting& scripting, Velmoradin::Compositor& compositor,
                               Velmoradin::BoardHost& host, std::function<WindowCaller()> caller);

// A chain from a script value: a value that is not an object is the default chain (on, no
// passes). Throws for a pass list longer than the back end takes or an entry that is not an
// object.
Orvek::PostFxConfig parsePostFxConfig(const qjs::Value& value);
Orvek::PostFxParamValue parsePostFxParamValue(const qjs::Value& value);

}  // namespace Module
