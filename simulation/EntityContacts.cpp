#include "simulation/EntityContacts.hpp"

#include <algorithm>

namespace Game {
bool EntityContacts::contains(std::uint32_t id) const {
    if (past.contains(id)) return true;
    if (!touchesListed) return false;
    return std::any_of(touches.begin(), touches.end(), [id](const Touch& touch) { return touch.otherId == id; });
}

void EntityContacts::list(std::vector<std::uint32_t>& out) const {
    out.assign(past.begin(), past.end());
    if (!touchesCount()) return;
    // Two shapes touching the same entity, or a touch that also ended once: each id once.
    for (const Touch& touch : touches) out.push_back(touch.otherId);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

std::uint32_t EntityContacts::endTouch(Velmoradin::Physics::b2ShapeId shape, Velmoradin::Physics::b2ShapeId otherShape,
    std::uint64_t step) {
    for (auto touch = touches.begin(); touch != touches.end(); ++touch) {
        if (touch->shape == shape && touch->otherShape == otherShape) {
            const std::uint32_t other = touch->otherId;
            // Begun in this same step, no step has ended with it going on.
            if (touchesListed && touch->step != step) past.insert(other);
            touches.erase(touch);  // keeps the others in the order they began
            return other;
        }
    }
    return 0;
}

void EntityContacts::dropTouches() {
    if (touchesListed) {
        for (const Touch& touch : touches) past.insert(touch.otherId);
    }
    touches.clear();
}

}  // namespace Game
