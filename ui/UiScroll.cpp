// Element scrolling: wheel steps with latching and chaining to ancestors, touch drags,
// momentum after a fling, and the scroll sessions that report all of it.
#include <algorithm>
#include <cmath>

#include "ui/UiInput.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

// A negative value becomes 0 before max is looked at, so the lower bound wins.
float clampAxis(float value, float max) { return value < 0.0f ? 0.0f : std::min(value, max); }

Point clampOffset(const UserInterface::Element& e, const Point& offset) {
    return Point(clampAxis(offset.x, e.scrollMax.x), clampAxis(offset.y, e.scrollMax.y));
}

// Friction below 0, NaN or infinite would make momentum grow or divide by zero.
double frictionOf(const UserInterface::Element& e) {
    return e.friction > 0.0f && std::isfinite(e.friction) ? e.friction : 0.0;
}

}  // namespace

// Moves the element by one step and returns whether the step was taken. False means the element is
// missing, cannot scroll, or would not move and has no session yet, which lets a wheel step go on
// to the next candidate. Once a session exists the step counts as taken even at the limit.
bool UiInput::scrollBy(UserInterface& ui, std::int32_t elementId, const InputEvent& templateEvent, Point amount,
                       bool fromDrag, double startTime) {
    InputDepthScope scope(*this, ui);
    const UserInterface::Element* e = ui.findElement(elementId);
    if (e == nullptr || !e->scrollEnabled) return false;
    const double now = templateEvent.timestamp;
    if (startTime < 0) startTime = now;

    if (scrollSessions.find(elementId) == scrollSessions.end()) {
        // With offset 90, limit 100 and amount 30, applied is 10. At offset 100 it is 0 and a
        // wheel step opens no session, while a drag opens one anyway.
        const Point applied = clampOffset(*e, e->scrollOffset + amount) - e->scrollOffset;
        if (applied == Point() && !fromDrag) return false;
        ScrollSession session;
        session.event = templateEvent;
        session.event.interactionId = nextInteractionId();
        // The handler is copied into the session, so the closing event still reaches it after the
        // element is gone.
        session.callback = e->handlers[kindIndex(InputKind::Scroll)];
        // A wheel step starts with all three times equal to now, so its first velocity is 0. A
        // drag can pass an earlier start time and get a velocity from its first step.
        session.startTime = session.lastTimeX = session.lastTimeY = startTime;
        session.lastTime = now;
        session.stopDeadline = now + e->stopDelayMs;
        session.held = fromDrag;
        session.finger = fromDrag || templateEvent.scrollSource == "finger";
        scrollSessions.emplace(elementId, std::move(session));
        scrollNotify(ui, elementId, "start", "", Point());
    }

    // Everything is looked up again after the "start" handler ran, and layout is brought up to
    // date first so the clamp below uses the current scrollMax.
    ui.layoutIfDirty();
    UserInterface::Element* element = ui.findElement(elementId);
    const auto it = scrollSessions.find(elementId);
    // The "start" handler may have ended the session or removed the element: the step
    // counts as taken, there is just nothing more to move.
    if (element == nullptr || it == scrollSessions.end()) return true;
    ScrollSession& s = it->second;
    const Point newOffset = clampOffset(*element, element->scrollOffset + amount);
    const Point applied = newOffset - element->scrollOffset;

    // Taken out before the template overwrites the event, so all steps of a session report the
    // same interaction id.
    const std::string interactionId = std::move(s.event.interactionId);
    s.event = templateEvent;
    s.event.interactionId = interactionId;

    // Times are in milliseconds and velocity in units per second: 12 units in 16 ms give 750. The
    // interval is floored at 4 ms, so 12 units in 1 ms give 3000 instead of 12000. A wheel step
    // that does not move an axis leaves its velocity and time alone, and movement at an unchanged
    // timestamp keeps the old velocity.
    const auto velocityAxis = [&](float moved, double& lastAxisTime, float& velocity) {
        if (moved == 0.0f && !fromDrag) return;
        const double dt = now - lastAxisTime;
        if (dt > 0 && dt <= element->stopDelayMs) {
            velocity = static_cast<float>(moved / std::max(dt / 1000.0, 0.004));
        } else if (dt > element->stopDelayMs || moved == 0.0f) {
            velocity = 0.0f;
        }
        lastAxisTime = now;
    };
    float vx = s.velocity.x;
    float vy = s.velocity.y;
    velocityAxis(applied.x, s.lastTimeX, vx);
    velocityAxis(applied.y, s.lastTimeY, vy);
    s.velocity = Point(vx, vy);
    // Bit 1 stands for x and bit 2 for y. scrollEnd clears them as axes end and releases the
    // session when none is left.
    if (applied.x != 0.0f && element->scrollAxis != 'y') s.axes |= 1u;
    if (applied.y != 0.0f && element->scrollAxis != 'x') s.axes |= 2u;
    // A new step takes over from momentum, which would otherwise keep moving the content in
    // advanceScroll.
    s.coasting = false;
    s.held = fromDrag;
    s.startTime = s.lastTime = now;
    s.stopDeadline = now + element->stopDelayMs;
    s.finger = fromDrag || templateEvent.scrollSource == "finger";

    element->scrollOffset = newOffset;
    element->layoutDirty = true;
    ui.layoutIfDirty();
    if (applied != Point()) scrollNotify(ui, elementId, "change", "", applied);
    return true;
}

// Reports one phase of a session through its stored handler, and does nothing if the session is
// gone. "end" and "cancel" also erase the session, so callers must not use a reference or iterator
// to it afterwards.
void UiInput::scrollNotify(UserInterface& ui, std::int32_t elementId, std::string_view phase, std::string_view reason,
                           Point applied) {
    InputDepthScope scope(*this, ui);
    const auto it = scrollSessions.find(elementId);
    if (it == scrollSessions.end()) return;
    const ScrollSession& s = it->second;
    const bool ending = phase == "end" || phase == "cancel";
    InputEvent e = s.event;
    e.kind = InputKind::Scroll;
    e.phase = phase;
    e.reason = reason;
    e.nativeScroll = true;
    e.coasting = ending ? false : s.coasting;
    e.velocity = ending ? Point() : s.velocity;
    // Turns interface units back into pixels, the reverse of the division in wheel: at scale 2, a
    // move of 10 units is reported as 20.
    e.scroll = applied * scaleOf(ui);
    e.unit = "pixel";
    if (e.source == "touch") e.scrollSource = "finger";
    e.targetId = elementId;
    if (const UserInterface::Element* element = ui.findElement(elementId)) {
        e.scrollOffset = element->scrollOffset;
        e.scrollLimit = element->scrollMax;
        e.local = e.canvas - element->frame.min;
    }
    // Copied because the erase below destroys the session that holds it. Erasing before the call
    // means the handler no longer finds the ended session.
    const InputHandler callback = s.callback;
    if (ending) scrollSessions.erase(it);
    call(callback, e);

    if (applied == Point()) return;
    // Content moved under resting pointers: hover follows it.
    std::vector<InputSample> rehover;
    for (const auto& [key, ids] : hoverPaths) {
        if (std::find(ids.begin(), ids.end(), elementId) == ids.end()) continue;
        const auto stored = hoverSamples.find(key);
        if (stored == hoverSamples.end()) continue;
        // Samples are gathered first, so the walk over hoverPaths is finished before hover is
        // called.
        rehover.push_back(stored->second);
        rehover.back().timestamp = e.timestamp;
    }
    for (const InputSample& sample : rehover) hover(ui, sample);
}

// Ends the hold on a session in one of three ways: cancelled, left coasting, or ended. Apart from
// coasting, the session is erased on return.
void UiInput::scrollRelease(UserInterface& ui, std::int32_t elementId, double time, bool cancelled) {
    InputDepthScope scope(*this, ui);
    const auto it = scrollSessions.find(elementId);
    if (it == scrollSessions.end()) return;
    ScrollSession& s = it->second;
    s.held = false;
    s.event.timestamp = time;
    const UserInterface::Element* e = ui.findElement(elementId);
    if (e == nullptr || cancelled) {
        scrollNotify(ui, elementId, "cancel", InputReason::InputCanceled, Point());
        return;
    }
    // Each axis is judged by its own last movement. With a delay of 100 ms, an axis last moved at
    // 1000 has no momentum when released at 1150.
    if (e->stopDelayMs < time - s.lastTimeX) s.velocity.x = 0.0f;
    if (e->stopDelayMs < time - s.lastTimeY) s.velocity.y = 0.0f;
    // Sessions not fed by a finger end here without momentum. Setting lastTime makes the first
    // momentum step count from the release.
    if (s.finger && s.velocity.length() >= e->minVelocity) {
        s.coasting = true;
        s.lastTime = time;
        return;
    }
    scrollNotify(ui, elementId, "end", "", Point());
}

void UiInput::advanceScroll(UserInterface& ui, double now) {
    if (scrollSessions.empty()) return;
    InputDepthScope scope(*this, ui);
    ui.layoutIfDirty();
    // Ids are copied because handlers called below can add or erase sessions.
    std::vector<std::int32_t> ids;
    for (const auto& [id, session] : scrollSessions) ids.push_back(id);
    for (std::int32_t id : ids) {
        auto it = scrollSessions.find(id);
        if (it == scrollSessions.end()) continue;
        UserInterface::Element* e = ui.findElement(id);
        if (e == nullptr || !e->enabled || !e->scrollEnabled) {
            scrollNotify(ui, id, "cancel", InputReason::OwnerUnavailable, Point());
            continue;
        }
        if (it->second.held) continue;
        // The release is dated at the deadline, not at now. If the last step was at 400 with a
        // delay of 100, the deadline is 500; the axis moved then is 100 ms old, which passes the
        // strict test in scrollRelease, and a call at 516 goes on to cover 16 ms of momentum.
        if (!it->second.coasting && it->second.stopDeadline <= now) {
            scrollRelease(ui, id, it->second.stopDeadline, false);
            it = scrollSessions.find(id);
            if (it == scrollSessions.end() || !it->second.coasting) continue;
            e = ui.findElement(id);
            if (e == nullptr) continue;
        }
        // Only momentum moves content here; an idle wheel session just waits for its deadline.
        if (!it->second.coasting) continue;
        ScrollSession& s = it->second;
        const double dt = std::max(0.0, now - s.lastTime) / 1000.0;
        const double friction = frictionOf(*e);
        const double decay = std::exp(-friction * dt);
        // Distance per unit of velocity under exponential decay. With friction 4 and 16 ms, decay
        // is about 0.938 and k about 0.0155, so 1000 units per second move about 15.5 units.
        // Without friction k is just dt, giving 16.
        const double k = friction > 0 ? (1.0 - decay) / friction : dt;
        const Point newOffset = clampOffset(*e, e->scrollOffset + Point(static_cast<float>(s.velocity.x * k),
                                                                         static_cast<float>(s.velocity.y * k)));
        const Point applied = newOffset - e->scrollOffset;
        Point velocity = s.velocity * static_cast<float>(decay);
        // An axis that reaches either edge stops, while the other can go on. An axis with a limit
        // of 0 stops at once.
        if (newOffset.x <= 0.0f || newOffset.x >= e->scrollMax.x) velocity.x = 0.0f;
        if (newOffset.y <= 0.0f || newOffset.y >= e->scrollMax.y) velocity.y = 0.0f;
        s.velocity = velocity;
        s.event.timestamp = now;
        s.lastTime = now;
        e->scrollOffset = newOffset;
        e->layoutDirty = true;
        // Laid out before the report, so the re-run hover sees the moved content.
        ui.layoutIfDirty();
        if (applied != Point()) scrollNotify(ui, id, "change", "", applied);
        // The "change" handler may have ended the session or removed the element, so both are
        // fetched again before the speed is tested.
        const auto after = scrollSessions.find(id);
        const UserInterface::Element* still = ui.findElement(id);
        if (after != scrollSessions.end() && still != nullptr && after->second.velocity.length() < still->minVelocity) {
            scrollNotify(ui, id, "end", "", Point());
        }
    }
}

// Offers the step to the elements under the pointer from the hit one onwards, until one takes it.
// True means it was taken or blocked; window handlers may hear it and the result is still false.
bool UiInput::wheel(UserInterface& ui, const InputSample& sample) {
    if (sample.scrollDelta == Point()) return false;
    std::vector<std::int32_t> candidates = path(ui, sample.position);
    Contact wheelContact(sample);
    wheelContact.interactionId = nextInteractionId();
    wheelContact.hitId = candidates.empty() ? -1 : candidates.front();
    wheelContact.start = wheelContact.last = sample.position;

    const std::string pointer = pointerKey(sample);
    for (const auto& [id, s] : scrollSessions) {
        if (s.held || s.event.source != sample.source || s.event.pointerIds.size() != 1 ||
            s.event.pointerIds.front() != pointer) {
            continue;
        }
        // Latching: while this pointer's session is still waiting for its deadline, its element is
        // the sole candidate, even if another element is now under the pointer. A coasting session
        // is cancelled instead and the normal candidates apply.
        if (!s.coasting) {
            wheelContact.hitId = s.event.targetId;
            candidates.assign(1, id);
        } else {
            scrollNotify(ui, id, "cancel", InputReason::Interrupted, Point());
        }
        // The loop has to stop here, since the cancel erased the entry it stands on.
        break;
    }

    const float scale = scaleOf(ui);
    bool blocked = false;
    for (std::int32_t id : candidates) {
        const UserInterface::Element* e = ui.findElement(id);
        if (e == nullptr) continue;
        const InputOptions options = effectiveInputOptions(defaultOptions, e->inputOptions);
        const InputHandler onScroll = e->handlers[kindIndex(InputKind::Scroll)];
        if (!e->scrollEnabled && !onScroll) {
            // Blocking does not stop the search through the remaining candidates. It is remembered
            // and keeps the step from the window handlers below.
            blocked = blocked || options.blockInput;
            continue;
        }
        wheelContact.target = InputTarget{};
        wheelContact.target.elementId = id;
        wheelContact.target.options = options;
        wheelContact.target.origin = e->frame.min;
        InputEvent raw = event(ui, wheelContact, InputKind::Scroll, "");
        raw.scroll = sample.scrollDelta;
        raw.unit = sample.unit;
        raw.scrollSource = sample.scrollSource;
        if (e->scrollEnabled) {
            // Three steps with a wheelStep of 40 scroll 120 units; 30 pixels at scale 1.5 scroll
            // 20.
            const float factor = sample.unit == "step" ? e->wheelStep : 1.0f / scale;
            if (scrollBy(ui, id, raw, sample.scrollDelta * factor, false, -1.0)) return true;
            blocked = blocked || options.blockInput;
            continue;
        }
        // An element that cannot scroll but has a handler gets the unconverted delta and takes the
        // step, without a session.
        call(onScroll, raw);
        return true;
    }
    if (blocked) return true;

    std::vector<InputTarget> targets = windowTargets(InputKind::Scroll);
    dropBackgroundTargets(targets);
    for (const InputTarget& t : targets) {
        wheelContact.target = t;
        InputEvent raw = event(ui, wheelContact, InputKind::Scroll, "");
        raw.scroll = sample.scrollDelta;
        raw.unit = sample.unit;
        raw.scrollSource = sample.scrollSource;
        call(t.handlers[kindIndex(InputKind::Scroll)], raw);
    }
    return false;
}

// Handles the end of scrolling on some axes for one pointer. A session with axes 3 stays open when
// axis 1 ends, and is released when 2 ends too.
bool UiInput::scrollEnd(UserInterface& ui, const InputSample& sample) {
    const std::string pointer = pointerKey(sample);
    std::vector<std::int32_t> released;
    for (auto& [id, s] : scrollSessions) {
        if (s.held || s.event.source != sample.source || s.event.pointerIds.size() != 1 ||
            s.event.pointerIds.front() != pointer) {
            continue;
        }
        s.axes &= ~sample.endedAxes;
        if (s.axes == 0) released.push_back(id);
    }
    bool any = false;
    // Released in a second loop, because scrollRelease can erase from the map walked above.
    for (std::int32_t id : released) {
        if (scrollSessions.count(id) == 0) continue;
        scrollRelease(ui, id, sample.timestamp, false);
        any = true;
    }
    return any;
}

}  // namespace Orvek
