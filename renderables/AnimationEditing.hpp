#pragma once
// Editing a renderable's animation list while it may be playing: replacing one animation
// in place, and holding one at a fixed time. Shared by the exported renderable and
// interface functions and the script modules behind them.
//
// Threads: the process thread, which owns and animates every renderable (`Orvek::Renderable`).
#include <functional>

#include "renderables/Animation.hpp"

namespace Orvek {

class Renderable;

// Replaces animation `index` by `replacement`, which keeps the old one's completion
// callback. The current animation is first brought up to `time`; then, when it was held
// at a time, brought up to `time` again, otherwise restarted at `time`. An animation that
// is not current is only replaced. Raises the content version; false (nothing changed)
// for an index outside the list.
bool replaceAnimation(Renderable& renderable, int index, Animation replacement, double time);

// Shows animation `index` at `time` instead of playing it (held): it becomes the current
// animation, started afresh only when it was not current already. Raises the content
// version; false for an index outside the list.
bool holdAnimation(Renderable& renderable, int index, double time);
// Ends any hold and leaves no current animation; raises the content version.
void releaseAnimationHold(Renderable& renderable);

// The completion callback of animation `index`: `callback` (an empty one clears it).
// False for an index outside the list.
bool setAnimationEnd(Renderable& renderable, int index, std::function<void(const double&)> callback);

}  // namespace Orvek
