// The two-finger transform: two touch contacts of one device on a common target with a
// Transform handler become one pan, pinch and rotate gesture.
#include <algorithm>
#include <cmath>

#include "ui/UiInput.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

constexpr float Pi = 3.1415927f;
constexpr float FullTurn = 6.2831855f;

Point midpoint(const Point& a, const Point& b) { return Point((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f); }

// Reads the leading digits as a number, so that "9" sorts before "10", which a text comparison
// would reverse. An id without leading digits gives 0.
std::uint64_t interactionNumber(const std::string& id) {
    std::uint64_t value = 0;
    for (char ch : id) {
        if (ch < '0' || ch > '9') break;
        value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    return value;
}

}  // namespace

// Looks for two free touch contacts on the same device that share a candidate with a Transform
// handler, cancels their separate gestures and starts the joint one.
void UiInput::tryTransform(UserInterface& ui) {
    if (transformActive) return;
    std::vector<std::shared_ptr<Contact>> ordered;
    for (const auto& [key, c] : contacts) {
        if (c->sample.source == "touch" && !c->transformed && !c->longPressFired) ordered.push_back(c);
    }
    if (ordered.size() < 2) return;
    // Sorting by interaction number makes the choice of pair independent of the map's order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return interactionNumber(a->interactionId) < interactionNumber(b->interactionId);
    });

    std::shared_ptr<Contact> first;
    std::shared_ptr<Contact> second;
    std::optional<InputTarget> winner;
    // Pairs are tried in order: with three contacts 0-1, 0-2, then 1-2. Within a pair the earlier
    // contact's candidate order decides.
    for (std::size_t i = 0; i < ordered.size() && !winner; ++i) {
        for (std::size_t j = i + 1; j < ordered.size() && !winner; ++j) {
            if (ordered[i]->sample.deviceId != ordered[j]->sample.deviceId) continue;
            for (const InputTarget& candidate : ordered[i]->candidates) {
                if (!candidate.has(InputKind::Transform)) continue;
                const auto& others = ordered[j]->candidates;
                if (std::any_of(others.begin(), others.end(), [&](const InputTarget& t) { return t.sameAs(candidate); })) {
                    first = ordered[i];
                    second = ordered[j];
                    winner = candidate;
                    break;
                }
            }
        }
    }
    if (!winner) return;

    // Saved now because the contact's target is overwritten with the winner below.
    const InputTarget previous = first->target;
    const std::vector<InputTarget> observers = first->observers;
    finish(ui, *first, "cancel", InputReason::Superseded);
    finish(ui, *second, "cancel", InputReason::Superseded);
    // The cancel handlers may have lifted a finger or started a transform of their own.
    if (transformActive || !stillCurrent(first->key, first) || !stillCurrent(second->key, second)) return;
    first->transformed = second->transformed = true;
    first->target = second->target = *winner;

    transform = Transform{};
    transform.firstKey = first->key;
    transform.secondKey = second->key;
    transform.interactionId = nextInteractionId();
    transform.target = *winner;
    // For a window-level winner the gesture goes to the first contact's former target and to all
    // its observers, not just to the one that matched.
    if (winner->elementId == 0) {
        transform.target = previous;
        transform.extraTargets = observers;
    }
    const Point a = first->sample.position;
    const Point b = second->sample.position;
    transform.startCenter = transform.lastCenter = midpoint(a, b);
    const Point d = b - a;
    // The floor keeps the scale division in emitTransform from dividing by zero when both fingers
    // start on one point.
    transform.startDistance = std::max(d.length(), 0.001f);
    transform.startAngle = transform.lastAngle = std::atan2(d.y, d.x);
    transform.rotation = 0.0f;
    // Must be set before the call, since emitTransform returns at once when no transform is
    // active.
    transformActive = true;
    emitTransform(ui, "start", "");
}

// Reports the gesture from the two contacts' latest samples. Translation and scale are measured
// from the start, so fingers going from 100 to 150 apart give 1.5, while rotation is summed step
// by step.
void UiInput::emitTransform(UserInterface& ui, std::string_view phase, std::string_view reason) {
    if (!transformActive) return;
    const auto a = contacts.find(transform.firstKey);
    const auto b = contacts.find(transform.secondKey);
    if (a == contacts.end() || b == contacts.end()) return;
    const InputSample& first = a->second->sample;
    const InputSample& second = b->second->sample;

    Contact gesture(first);
    gesture.interactionId = transform.interactionId;
    gesture.hitId = a->second->hitId;
    gesture.target = transform.target;
    const Point centre = midpoint(first.position, second.position);
    gesture.sample.position = centre;
    gesture.sample.timestamp = std::max(first.timestamp, second.timestamp);
    gesture.start = transform.startCenter;
    // Takes the previous centre before it is replaced further down.
    gesture.last = transform.lastCenter;

    InputEvent e = event(ui, gesture, InputKind::Transform, phase);
    e.pointerIds = {pointerKey(first), pointerKey(second)};
    e.translation = centre - transform.startCenter;
    const Point d = second.position - first.position;
    e.scale = d.length() / transform.startDistance;
    const float angle = std::atan2(d.y, d.x);
    // The angle jumps where atan2 wraps. From 3.1 to -3.1 the raw step is -6.2, and adding a full
    // turn gives the true small step of about 0.083. Summing such steps lets rotation go past a
    // full turn.
    float step = angle - transform.lastAngle;
    while (step > Pi) step -= FullTurn;
    while (step < -Pi) step += FullTurn;
    transform.rotation += step;
    e.rotation = transform.rotation;
    transform.lastAngle = angle;
    e.reason = reason;
    transform.lastCenter = centre;

    // Copies: a handler may end the transform and clear these.
    const InputTarget target = transform.target;
    const std::vector<InputTarget> extra = transform.extraTargets;
    call(target.handlers[kindIndex(InputKind::Transform)], e);
    for (const InputTarget& t : extra) call(t.handlers[kindIndex(InputKind::Transform)], e);
}

// The last event goes out before the state is cleared, as it needs the active transform. If a
// contact is already gone no event is sent, but the state is still reset.
void UiInput::endTransform(UserInterface& ui, std::string_view phase, std::string_view reason) {
    emitTransform(ui, phase, reason);
    transformActive = false;
    transform = Transform{};
    transformChangePending = false;
}

}  // namespace Orvek
