#pragma once
// Animation-end callbacks of the renderable scripting ("Velmoradin/Entity" and
// "Orvek/Renderable"): a renderable's animation calls them on the process thread when it
// passes its last key frame, and they queue the script function's call on the board that
// registered them.
//
// A renderable can outlive the board whose script watched it (a snapshot still drawn, a
// handle registered elsewhere), so each callback reaches its board only through a guard
// that the board's scripting clears when its state goes (stop, reload, destruction):
// after that the callback does nothing, and the script function it holds is freed by the
// callback registry before the runtime goes.
//
// Threads: the guard's owner is read and cleared under its mutex; the callback runs on
// the animating thread and only queues a script-thread task while holding it.
#include <memory>
#include <mutex>

#include "renderables/Animation.hpp"
#include "scripting/CallbackRef.hpp"
#include "scripting/Scripting.hpp"

namespace Module {

struct AnimationEndGuard {
    std::mutex mutex;
    Orvek::Scripting* owner = nullptr;
};

// A guard that `scripting` clears in its clean-up.
std::shared_ptr<AnimationEndGuard> makeAnimationEndGuard(Orvek::Scripting& scripting);

// The completion of one animation: calls `callback` with the time (this undefined) on the
// guarded board's script thread (dropped once that board is asked to stop); a throw, or
// a value that is not a function, is logged.
std::function<void(const double&)> animationEndCallback(std::shared_ptr<AnimationEndGuard> guard,
                                                        Orvek::CallbackRef callback, const char* label);

}  // namespace Module
