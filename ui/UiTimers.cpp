// Cancellation requests (queued while the dispatcher is busy) and the timer pass that
// advances momentum, ends idle scrolling, fires long presses, drops contacts whose element
// became unavailable and forgets stale activations.
#include <algorithm>

#include "ui/UiInput.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

// Whether the element, all its ancestors exist and are enabled, and the chain reaches a root.
bool available(const UserInterface& ui, std::int32_t id) {
    // Bounds the walk: a chain with more steps than there are elements must contain a cycle and
    // counts as unavailable.
    std::size_t steps = 0;
    for (;;) {
        const UserInterface::Element* e = ui.findElement(id);
        if (e == nullptr || !e->enabled || ++steps > ui.elements.size()) return false;
        if (e->parent == -1) {
            return std::find(ui.roots.begin(), ui.roots.end(), e->id) != ui.roots.end();
        }
        id = e->parent;
    }
}

}  // namespace

// Ends input that fits the request. The default-like values -1 and null mean no limit by element
// or by owner. While depth is above 0 the request waits in the queue for a later flush.
void UiInput::cancel(UserInterface& ui, std::string reason, std::int32_t elementId, const void* owner) {
    cancelQueue.push_back(CancelRequest{std::move(reason), elementId, owner});
    if (depth == 0) flushCancels(ui);
}

void UiInput::flushCancels(UserInterface& ui) {
    // Handlers run by a batch may queue further requests, so this repeats until the queue stays
    // empty.
    while (!cancelQueue.empty()) {
        const std::vector<CancelRequest> batch = std::move(cancelQueue);
        cancelQueue.clear();
        // With depth raised, a cancel made by a handler queues instead of starting a nested flush.
        // Lower restores the depth even if a handler throws.
        ++depth;
        struct Lower {
            std::int32_t& depth;
            ~Lower() { --depth; }
        } lower{depth};
        for (const CancelRequest& request : batch) performCancel(ui, request);
    }
}

// A named owner must match first. After that -1 fits everything, 0 fits window-level targets, and
// a positive id fits that element and its descendants: a request for 5 matches element 9 when 9's
// parent is 5. The step count stops a cyclic parent chain.
bool UiInput::matches(UserInterface& ui, const CancelRequest& request, std::int32_t elementId, const void* owner) const {
    if (request.owner != nullptr && request.owner != owner) return false;
    if (request.elementId == -1) return true;
    if (request.elementId == 0) return elementId == 0;
    if (request.elementId < 0 || elementId <= 0) return false;
    std::size_t steps = 0;
    for (std::int32_t id = elementId; id != -1 && steps <= ui.elements.size(); id = ui.findParentOf(id), ++steps) {
        if (id == request.elementId) return true;
    }
    return false;
}

void UiInput::performCancel(UserInterface& ui, const CancelRequest& request) {
    std::vector<std::int32_t> sessions;
    for (const auto& [id, session] : scrollSessions) {
        // Sessions are compared with a null owner, so a request that names an owner leaves
        // scrolling alone.
        if (matches(ui, request, id, nullptr)) sessions.push_back(id);
    }
    for (std::int32_t id : sessions) scrollNotify(ui, id, "cancel", request.reason, Point());

    std::erase_if(lastActivations, [&](const auto& entry) {
        return matches(ui, request, entry.second.elementId, entry.second.owner);
    });

    // This comes before contacts are removed, because emitTransform sends nothing unless both
    // fingers are still in the map. A match on any candidate of either finger is enough to end the
    // gesture.
    if (transformActive) {
        const auto targetMatches = [&](const InputTarget& t) { return matches(ui, request, t.elementId, t.owner); };
        bool hit = targetMatches(transform.target) ||
                   std::any_of(transform.extraTargets.begin(), transform.extraTargets.end(), targetMatches);
        for (const std::string* key : {&transform.firstKey, &transform.secondKey}) {
            const auto it = contacts.find(*key);
            if (it == contacts.end()) continue;
            const auto& candidates = it->second->candidates;
            hit = hit || std::any_of(candidates.begin(), candidates.end(), targetMatches);
        }
        if (hit) endTransform(ui, "cancel", request.reason);
    }

    // Matching contacts leave the map before the first handler runs, so handlers do not find them
    // there. The shared pointers keep them alive until finish has reported them.
    std::vector<std::shared_ptr<Contact>> ended;
    for (auto it = contacts.begin(); it != contacts.end();) {
        const Contact& c = *it->second;
        const bool hit = matches(ui, request, c.target.elementId, c.target.owner) ||
                         std::any_of(c.candidates.begin(), c.candidates.end(), [&](const InputTarget& t) {
                             return matches(ui, request, t.elementId, t.owner);
                         });
        if (hit) {
            ended.push_back(it->second);
            it = contacts.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& c : ended) finish(ui, *c, "cancel", request.reason);

    // A positive id clears element hover. Id 0, or -1 with an owner, clears window-level hover. A
    // plain -1 sends every hovering pointer a leave and then empties all hover state.
    if (request.elementId > 0) {
        hoverLeaveMatching(ui, request, false);
    } else if (request.elementId == 0 || (request.elementId == -1 && request.owner != nullptr)) {
        hoverLeaveMatching(ui, request, true);
    } else if (request.elementId == -1) {
        std::vector<InputSample> leaves;
        for (const auto& [key, stored] : hoverSamples) {
            leaves.push_back(stored);
            leaves.back().kind = InputSampleKind::Leave;
        }
        for (const InputSample& leave : leaves) hover(ui, leave);
        hoverPaths.clear();
        hoverSamples.clear();
        windowHoverTargets.clear();
        elementHoverTargets.clear();
        lastActivations.clear();
    }
}

// Sends "leave" to matching hover targets of one level and keeps the others. The pointer need not
// have moved, so the event is built from its last stored sample.
void UiInput::hoverLeaveMatching(UserInterface& ui, const CancelRequest& request, bool windowLevel) {
    auto& targetsByKey = windowLevel ? windowHoverTargets : elementHoverTargets;
    std::vector<std::string> keys;
    for (const auto& [key, targets] : targetsByKey) keys.push_back(key);
    for (const std::string& key : keys) {
        // Looked up per key, since handlers called for an earlier key may have changed either map.
        const auto entry = targetsByKey.find(key);
        const auto stored = hoverSamples.find(key);
        if (entry == targetsByKey.end() || stored == hoverSamples.end()) continue;
        std::vector<InputTarget> leaving;
        std::vector<InputTarget> staying;
        for (InputTarget& t : entry->second) {
            (matches(ui, request, t.elementId, t.owner) ? leaving : staying).push_back(std::move(t));
        }
        // The remaining targets are stored before any handler is called, so the state is already
        // up to date when handlers run.
        entry->second = std::move(staying);
        if (leaving.empty()) continue;
        if (!windowLevel) {
            auto& path = hoverPaths[key];
            // Without this, scrollNotify would still find the element in the path and replay hover
            // for it.
            for (const InputTarget& t : leaving) std::erase(path, t.elementId);
        }
        Contact hoverContact(stored->second);
        hoverContact.start = hoverContact.last = stored->second.position;
        // Sets the inside answer to false in advance, as the pointer may still lie within the
        // element.
        hoverContact.insideKnown = true;
        hoverContact.insideValue = false;
        const auto& path = hoverPaths[key];
        hoverContact.hitId = path.empty() ? -1 : path.front();
        for (const InputTarget& t : leaving) {
            hoverContact.target = t;
            call(t.handlers[kindIndex(InputKind::Hover)], event(ui, hoverContact, InputKind::Hover, "leave"));
        }
    }
}

// Runs everything that depends on time passing, with momentum first so that contacts are checked
// against the moved layout. Keys are copied because handlers can change the contacts.
void UiInput::advance(UserInterface& ui, double now) {
    InputDepthScope scope(*this, ui);
    advanceScroll(ui, now);
    if (!contacts.empty()) ui.layoutIfDirty();

    std::vector<std::string> keys;
    for (const auto& [key, c] : contacts) keys.push_back(key);
    std::vector<std::string> unavailable;
    for (const std::string& key : keys) {
        const auto it = contacts.find(key);
        if (it == contacts.end()) continue;
        const std::shared_ptr<Contact> contact = it->second;
        Contact& c = *contact;
        // Targets with id 0 have no element to check. Unavailable ones are set aside and cancelled
        // after the loop.
        if (c.target.elementId > 0 && !available(ui, c.target.elementId)) {
            unavailable.push_back(key);
            continue;
        }
        // These conditions must stay the same as in deadline, or a wake-up would be asked for that
        // fires nothing.
        if (c.transformed || c.longPressFired || c.dragging || !c.longPressArmed || !c.longPressTarget) continue;
        // Written so that a NaN time or delay never fires it.
        if (!(now >= c.pressTime + c.longPressTarget->options.longPressMs)) continue;
        c.sample.timestamp = now;
        const InputTarget target = *c.longPressTarget;
        takeover(ui, c, target);
        c.longPressFired = true;
        emit(ui, c, InputKind::LongPress, "");
    }

    for (const std::string& key : unavailable) {
        const auto it = contacts.find(key);
        if (it == contacts.end()) continue;
        const std::shared_ptr<Contact> contact = it->second;
        // The transform ends while both contacts are still in the map, so its handler gets the
        // "cancel".
        if (transformActive && (key == transform.firstKey || key == transform.secondKey)) {
            endTransform(ui, "cancel", InputReason::OwnerUnavailable);
        }
        finish(ui, *contact, "cancel", InputReason::OwnerUnavailable);
        removeContact(key, contact);
    }

    std::erase_if(lastActivations, [now](const auto& entry) { return entry.second.expiresAt < now; });
}

// The earliest time at which advance has work, or nothing if no long press or scroll is waiting.
// Unavailable elements and stale activations ask for no wake-up of their own.
std::optional<double> UiInput::deadline() const {
    std::optional<double> earliest;
    const auto consider = [&](double t) {
        if (!earliest || t < *earliest) earliest = t;
    };
    for (const auto& [key, c] : contacts) {
        if (c->transformed || c->longPressFired || c->dragging || !c->longPressArmed || !c->longPressTarget) continue;
        consider(c->pressTime + c->longPressTarget->options.longPressMs);
    }
    for (const auto& [id, s] : scrollSessions) {
        if (s.held) continue;
        // Momentum asks for a step 16 ms after the last one; an idle session waits for its stop
        // deadline.
        consider(s.coasting ? s.lastTime + 16.0 : s.stopDeadline);
    }
    return earliest;
}

}  // namespace Orvek
