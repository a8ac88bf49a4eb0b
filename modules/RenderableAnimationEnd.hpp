#pragma once
// Animation-end callbacks of the renderable scripting ("Velmoradin/Entity" and
// "Orvek/Renderable"): a renderable's animation calls them on the process thread when it
// passes its last key frame, and they queue the script function's call on the board that
// registered them.
//
// A renderable can outlive the board whose script watched it (a snapshot still drawn, a
// handle registered elsewhere), so each callback reaches its board only through the
// board's scope id, which its teardown closes (stop, reload, destruction): after that the
// callback does nothing, and the script function it holds is freed by the callback
// registry before the runtime goes.
//
// Threads: the callback runs on the animating thread and only queues a script-thread task,
// under the scope's lock.
#include "renderables/Animation.hpp"
#include "scripting/CallbackRef.hpp"
#include "scripting/Scripting.hpp"

namespace Module {

// The completion of one animation: calls `callback` with the time (this undefined) on the
// script thread of the board whose scope `scope` is (dropped once that board is asked to
// stop, and once its scope has closed); a throw, or a value that is not a function, is
// logged.
std::function<void(const double&)> animationEndCallback(Orvek::ScriptScopeId scope, Orvek::CallbackRef callback,
                                                        const char* label);

}  // namespace Module
