/*
 * Changes a renderable's animation list in place and keeps its playback state in step. Each
 * function that takes an index checks it before touching anything, and those that alter what is
 * shown raise the version last. Starting, holding and releasing all go through `startAnimation`.
 */
#include "renderables/AnimationEditing.hpp"

#include <utility>

#include "renderables/Renderable.hpp"

namespace Orvek {

namespace {

bool inList(const Renderable& renderable, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < renderable.animations.size();
}

}  // namespace

bool replaceAnimation(Renderable& renderable, int index, Animation replacement, double time) {
    if (!inList(renderable, index)) return false;
    const bool current = renderable.getCurrentAnimation() == index;
    const bool held = renderable.scrubbing;
    if (current) renderable.animate(time);
    Animation& slot = renderable.animations[static_cast<std::size_t>(index)];
    // The callback stays with the list position: it is moved out before the slot is overwritten,
    // and any callback the replacement brought is discarded.
    replacement.complete = std::move(slot.complete);
    slot = std::move(replacement);
    if (current) {
        if (held) {
            renderable.animate(time);
        } else {
            renderable.startAnimation(index, time, false);
        }
    }
    renderable.bumpVersion();
    return true;
}

bool holdAnimation(Renderable& renderable, int index, double time) {
    if (!inList(renderable, index)) return false;
    if (renderable.getCurrentAnimation() != index) renderable.startAnimation(index, time, false);
    // Set after `startAnimation`, because starting ends a hold; `releaseAnimationHold` relies on
    // exactly that.
    renderable.scrubbing = true;
    renderable.scrubTime = time;
    renderable.bumpVersion();
    return true;
}

void releaseAnimationHold(Renderable& renderable) {
    renderable.startAnimation(-1, 0.0, false);
    renderable.bumpVersion();
}

bool setAnimationEnd(Renderable& renderable, int index, std::function<void(const double&)> callback) {
    if (!inList(renderable, index)) return false;
    Animation& animation = renderable.animations[static_cast<std::size_t>(index)];
    // The old callback goes when this function returns, not under the animation.
    std::function<void(const double&)> old = std::exchange(animation.complete, std::move(callback));
    // `Animation::apply` calls `complete` without testing it, and calling an empty `std::function`
    // throws.
    if (!animation.complete) animation.complete = [](const double&) {};
    return true;
}

}  // namespace Orvek
