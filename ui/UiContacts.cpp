// Contacts: the press that opens one, the samples that move, lift or cancel it (with
// drag detection and activation), and the cancellation of many pointers at once.
#include <cmath>

#include "ui/UiInput.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

// All five parts must agree before two activations can pair into a double one: element id, owner
// address, device, source and button. The owner separates targets that share an element id. The
// pointer id is left out, so a second tap that arrives under a new pointer id can still pair with
// the first.
std::string activationKey(const InputTarget& target, const InputSample& sample) {
    std::string key = std::to_string(target.elementId);
    key.append(1, ':').append(std::to_string(reinterpret_cast<std::uintptr_t>(target.owner)));
    key.append(1, ':').append(sample.deviceId).append(1, ':').append(sample.source);
    key.append(1, ':').append(std::to_string(sample.button));
    return key;
}

// Whether an element can scroll against a movement of `d` on either axis.
bool canScrollAgainst(const UserInterface::Element& e, const Point& d) {
    // A negative movement needs room below scrollMax, a positive one needs an offset above zero.
    // With offset 0 and max 100 on y, d.y = -5 passes and d.y = 5 does not, which lets detectDrag
    // go on to the next candidate when this one is at its limit. No movement gives false.
    const Point& offset = e.scrollOffset;
    const Point& max = e.scrollMax;
    return (d.x < 0 && offset.x < max.x) || (d.x > 0 && offset.x > 0) || (d.y < 0 && offset.y < max.y) ||
           (d.y > 0 && offset.y > 0);
}

}  // namespace

// Returns true only when an element, not a window-level target with id 0, takes the press.
// Candidates keep the order of the hit path, and the first one becomes the target. Without
// candidates no contact is stored, so later samples of this pointer find nothing to update.
bool UiInput::press(UserInterface& ui, const InputSample& sample) {
    const std::string key = contactKey(sample);
    // A second press under a key that is still down cancels the earlier contact first, so each key
    // has at most one contact. The local shared pointer keeps that contact alive while its last
    // events run and its map entry goes away.
    if (const auto it = contacts.find(key); it != contacts.end()) {
        const std::shared_ptr<Contact> old = it->second;
        finish(ui, *old, "cancel", InputReason::Restarted);
        removeContact(key, old);
    }

    auto contact = std::make_shared<Contact>(sample);
    Contact& c = *contact;
    c.key = key;
    c.interactionId = nextInteractionId();
    c.start = c.last = sample.position;
    c.pressTime = sample.timestamp;
    const std::vector<std::int32_t> hits = path(ui, sample.position);
    c.hitId = hits.empty() ? -1 : hits.front();

    const bool touch = sample.source == "touch";
    for (std::int32_t id : hits) {
        const UserInterface::Element* e = ui.findElement(id);
        if (e == nullptr) continue;
        InputTarget target;
        target.elementId = id;
        target.options = effectiveInputOptions(defaultOptions, e->inputOptions);
        target.origin = e->frame.min;
        if (e->scrollEnabled && touch) {
            // Only touch scrolls by dragging. The scroll axis replaces the drag axis from the
            // options, so detectDrag measures this candidate along the direction it can scroll.
            target.scrollDrag = true;
            target.options.dragAxis = e->scrollAxis;
        }
        // Handlers are copied only for elements that can take the press.
        if (!hasGestureHandler(e->handlers) && !target.scrollDrag && !target.options.blockInput) continue;
        // Blocking overrides the button filter: a blocking element stays a candidate even for a
        // button it does not accept, and so keeps that press from reaching the window targets.
        if (!target.options.blockInput && !target.options.acceptsButton(sample.button)) continue;
        target.handlers = e->handlers;
        c.candidates.push_back(std::move(target));
    }
    // Window targets are asked only when no element on the path can take the press. The first
    // becomes the target below and the others are kept as observers.
    if (c.candidates.empty()) {
        for (InputTarget& target : windowTargets(std::nullopt)) {
            if (target.interactive() && (target.options.blockInput || target.options.acceptsButton(sample.button))) {
                c.candidates.push_back(std::move(target));
            }
        }
        dropBackgroundTargets(c.candidates);
        if (c.candidates.size() > 1) c.observers.assign(c.candidates.begin() + 1, c.candidates.end());
    }

    // A held scroll session under the pointer makes this press silent, while one that is not held
    // is interrupted. This runs before the test for empty candidates, so even a press that nobody
    // takes interrupts such a session.
    bool silent = false;
    for (std::int32_t id : hits) {
        const auto session = scrollSessions.find(id);
        if (session == scrollSessions.end()) continue;
        if (session->second.held) silent = true;
        else scrollNotify(ui, id, "cancel", InputReason::Interrupted, Point());
    }
    if (c.candidates.empty()) return false;

    c.target = c.candidates.front();
    for (const InputTarget& t : c.candidates) {
        // The two targets are chosen independently, each the first candidate with a matching
        // handler. If the first candidate only has a long press and the second only an activation,
        // the contact serves both.
        if (!c.activateTarget && (t.has(InputKind::Activate) || t.has(InputKind::DoubleActivate))) c.activateTarget = t;
        if (!c.longPressTarget && t.has(InputKind::LongPress)) c.longPressTarget = t;
    }
    if (touch) {
        // A further finger on a running transform's target joins it silently.
        for (const auto& [otherKey, other] : contacts) {
            // The new contact is not in the map yet, so it cannot match itself here.
            if (!other->transformed || other->sample.deviceId != sample.deviceId) continue;
            for (const InputTarget& candidate : c.candidates) {
                if (candidate.sameAs(other->target)) {
                    silent = true;
                    c.target = candidate;
                    break;
                }
            }
        }
    }

    const bool handled = c.target.elementId != 0;
    // Stored before any event goes out, so that a handler which dispatches a nested sample finds
    // this contact, and so that tryTransform, which is given only the interface, can take it into
    // account.
    contacts[key] = contact;
    if (!silent) emit(ui, c, InputKind::Press, "start");
    tryTransform(ui);
    return handled;
}

// A move reaches every contact of the pointer, other samples only the one with the same button.
// With buttons 1 and 2 held, a move updates both contacts and lifting button 2 ends just the
// second.
bool UiInput::updateContacts(UserInterface& ui, const InputSample& sample) {
    const bool move = sample.kind == InputSampleKind::Move;
    std::vector<std::string> keys;
    for (const auto& [key, c] : contacts) {
        if (c->sample.pointerId == sample.pointerId && c->sample.deviceId == sample.deviceId &&
            (move || c->sample.button == sample.button)) {
            keys.push_back(key);
        }
    }
    bool handled = false;
    // The keys are collected first because updateContact runs handlers that may add or remove
    // contacts, which would break iteration over the map. A key that has gone by its turn is
    // skipped.
    for (const std::string& key : keys) {
        const auto it = contacts.find(key);
        if (it == contacts.end()) continue;
        const std::shared_ptr<Contact> contact = it->second;
        handled = handled || contact->target.elementId != 0;
        updateContact(ui, contact, sample);
    }
    advance(ui, sample.timestamp);
    return handled;
}

void UiInput::updateContact(UserInterface& ui, const std::shared_ptr<Contact>& contact, const InputSample& sample) {
    Contact& c = *contact;
    const std::string key = c.key;
    c.last = c.sample.position;
    // The element may have moved since the press, so the origin is refreshed; if the element is
    // gone, the last known origin stays.
    if (const UserInterface::Element* e = ui.findElement(c.target.elementId)) c.target.origin = e->frame.min;

    InputSample next = sample;
    // Fields that the sample lacks are carried over from the previous one. The button always comes
    // from the press, since a move may report another one and later lifts are matched against it.
    if (!next.hasPosition) next.position = c.sample.position;
    next.button = c.sample.button;
    if (!next.pressure) next.pressure = c.sample.pressure;
    if (!next.contactOrientation) next.contactOrientation = c.sample.contactOrientation;
    if (!next.contactSize) next.contactSize = c.sample.contactSize;
    c.sample = std::move(next);
    // This is the farthest distance reached, not the current one: a pointer that strays 20 units
    // and returns to its start still counts as 20 and cannot activate within a tolerance of 10.
    c.maxDistance = std::max(c.maxDistance, static_cast<float>(c.start.to(c.sample.position)));

    const bool up = sample.kind == InputSampleKind::Up;
    const bool ending = up || sample.kind == InputSampleKind::Cancel;
    // A contact in the running transform reports through that transform alone, without press or
    // drag changes. Batched samples only mark a change as pending instead of emitting one each.
    if (transformActive && (key == transform.firstKey || key == transform.secondKey)) {
        if (!ending) {
            if (sample.batched) transformChangePending = true;
            else emitTransform(ui, "change", "");
        } else {
            endTransform(ui, up ? "end" : "cancel", up ? "" : sample.reason);
        }
    } else if (!ending && !c.transformed) {
        const std::string& source = c.sample.source;
        // Disarming lasts for the rest of the contact. Leaving the element disarms the long press
        // at once, but for activation it is tested only at the lift, so a pointer may slip out and
        // come back.
        if (c.activateTarget && c.maxDistance > c.activateTarget->tolerance(source)) c.activateArmed = false;
        if (c.longPressTarget && (c.maxDistance > c.longPressTarget->tolerance(source) ||
                                  !inside(ui, c, c.longPressTarget->elementId))) {
            c.longPressArmed = false;
        }
        bool startedNow = false;
        if (!c.dragging && !c.longPressFired) startedNow = detectDrag(ui, c);
        // A nested dispatch from a handler may have ended this contact; it is then done.
        if (!stillCurrent(key, contact)) return;
        emit(ui, c, InputKind::Press, "change");
        if (!stillCurrent(key, contact)) return;
        // A scroll drag that began with this sample sends no change for it, whereas an ordinary
        // drag gets its start and a first change from the same sample.
        if (c.dragging && !(startedNow && c.target.scrollDrag)) emit(ui, c, InputKind::Drag, "change");
    }
    if (!ending || !stillCurrent(key, contact)) return;
    // Out of the map before its last events, so a sample dispatched from one of them
    // cannot find the ending contact and end it a second time.
    removeContact(key, contact);
    finish(ui, c, up ? "end" : "cancel", up ? "" : sample.reason);
    if (up) activate(ui, c, sample);
}

bool UiInput::detectDrag(UserInterface& ui, Contact& c) {
    const Point d = c.sample.position - c.start;
    const float ax = std::fabs(d.x);
    const float ay = std::fabs(d.y);
    for (const InputTarget& candidate : c.candidates) {
        // An axis-bound candidate needs movement that is mainly along its axis and measures only
        // that part. For d = (6, -10), axis y passes with 10, axis x is refused, and a free axis
        // measures about 11.7. Equal parts pass on both axes.
        bool passes = true;
        float measure = d.length();
        if (candidate.options.dragAxis == 'x') {
            passes = ax >= ay;
            measure = ax;
        } else if (candidate.options.dragAxis == 'y') {
            passes = ay >= ax;
            measure = ay;
        }
        bool qualifies = candidate.has(InputKind::Drag);
        // For a scrolling candidate, room to scroll replaces the drag handler as the condition.
        if (candidate.scrollDrag) {
            const UserInterface::Element* e = ui.findElement(candidate.elementId);
            qualifies = e != nullptr && canScrollAgainst(*e, d);
        }
        // Written as a negated comparison so that a NaN distance is refused too.
        if (!qualifies || !passes || !(measure >= candidate.tolerance(c.sample.source))) continue;
        const InputTarget chosen = candidate;
        takeover(ui, c, chosen);
        c.dragging = true;
        emit(ui, c, InputKind::Drag, "start");
        return true;
    }
    return false;
}

void UiInput::activate(UserInterface& ui, Contact& c, const InputSample& sample) {
    if (c.transformed || !c.activateTarget || !c.activateArmed || c.dragging || c.longPressFired) return;
    const InputTarget target = *c.activateTarget;
    const float tolerance = target.tolerance(c.sample.source);
    // The distance is tested again because the lifting sample has raised maxDistance without
    // passing through the disarming step in updateContact.
    if (c.maxDistance > tolerance || !inside(ui, c, target.elementId)) return;

    // The retargeting is done on a copy, so the contact itself keeps its press target.
    Contact copy = c;
    if (c.target.elementId != 0) copy.target = target;
    emit(ui, copy, InputKind::Activate, "");

    const std::string key = activationKey(copy.target, sample);
    const double now = c.sample.timestamp;
    const auto it = lastActivations.find(key);
    // Both limits are inclusive. With 300 ms allowed, taps at 1000 and 1250 each send an
    // activation and the second adds a double one. The entry is then erased, so a third tap starts
    // a new pair.
    if (it != lastActivations.end() && now - it->second.time <= target.options.doubleActivateMs &&
        it->second.position.to(c.sample.position) <= tolerance) {
        lastActivations.erase(it);
        emit(ui, copy, InputKind::DoubleActivate, "");
        return;
    }
    lastActivations[key] = LastActivation{now,          now + target.options.doubleActivateMs,
                                          c.sample.position, copy.target.elementId,
                                          copy.target.owner, sample.deviceId,
                                          sample.source};
}

bool UiInput::cancelPointers(UserInterface& ui, const InputSample& sample) {
    if (sample.deviceId == "*" && sample.source == "*") {
        cancel(ui, sample.reason, -1, nullptr);
        return true;
    }
    const bool anyDevice = sample.deviceId == "*";
    // The closing colon keeps device 1 from also matching the pointers of device 10.
    const std::string prefix = sample.source + ":" + sample.deviceId + ":";

    std::vector<std::int32_t> sessions;
    for (const auto& [id, session] : scrollSessions) {
        const InputEvent& e = session.event;
        if (e.source != sample.source) continue;
        if (anyDevice || (!e.pointerIds.empty() && e.pointerIds.front().starts_with(prefix))) sessions.push_back(id);
    }
    for (std::int32_t id : sessions) scrollNotify(ui, id, "cancel", sample.reason, Point());

    // Earlier taps are forgotten, so the next one cannot pair with a tap from before the
    // cancellation.
    std::erase_if(lastActivations, [&](const auto& entry) {
        return entry.second.source == sample.source && (anyDevice || entry.second.deviceId == sample.deviceId);
    });

    std::vector<InputSample> cancels;
    for (const auto& [key, c] : contacts) {
        if (c->sample.source != sample.source || (!anyDevice && c->sample.deviceId != sample.deviceId)) continue;
        // Copying the contact's own last sample keeps the pointer, device and button that
        // updateContacts matches on. Clearing hasPosition makes the contact end where it last was.
        InputSample cancelSample = c->sample;
        cancelSample.kind = InputSampleKind::Cancel;
        cancelSample.hasPosition = false;
        cancelSample.reason = sample.reason;
        cancelSample.timestamp = sample.timestamp;
        cancels.push_back(std::move(cancelSample));
    }
    for (const InputSample& cancelSample : cancels) dispatch(ui, cancelSample);

    if (sample.source == "mouse") {
        // Leaves are gathered before any is sent, because hover may change the map being walked.
        std::vector<InputSample> leaves;
        for (const auto& [key, stored] : hoverSamples) {
            if (!anyDevice && stored.deviceId != sample.deviceId) continue;
            leaves.push_back(stored);
            leaves.back().kind = InputSampleKind::Leave;
            leaves.back().timestamp = sample.timestamp;
        }
        for (const InputSample& leave : leaves) hover(ui, leave);
    }
    return true;
}

}  // namespace Orvek
