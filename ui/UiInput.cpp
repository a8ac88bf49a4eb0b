// The dispatcher proper: routing samples by kind, and building and delivering the events
// of one contact. Presses and contact updates are in UiContacts.cpp.
#include "ui/UiInput.hpp"

#include <atomic>
#include <exception>

#include "core/Logger.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

constexpr const char* HandlerFailed = "UI input handler failed: ";
constexpr const char* HandlerFailedUnknown = "UI input handler failed with an unknown exception";
constexpr const char* TargetSourceFailed = "UI window-level input targets failed: ";

// Shared by every interface in the process, so an interaction id never depends on which window or
// pointer it came from.
std::atomic<std::uint64_t> nextInteraction{0};

}  // namespace

// Callers divide window coordinates by this, so a zero or negative scale counts as 1 rather than
// producing infinite positions.
float scaleOf(const UserInterface& ui) { return ui.uiScale > 0.0f ? ui.uiScale : 1.0f; }

// fetch_add hands back the value before the increment: the first id is "0", the next "1", and
// concurrent callers still get different ones.
std::string nextInteractionId() { return std::to_string(nextInteraction.fetch_add(1)); }

// Scopes nest, as when dispatch calls hover, and only the outermost one, bringing the depth back
// to 0, flushes the cancels. Exceptions stop here because one leaving a destructor would terminate
// the program.
InputDepthScope::~InputDepthScope() {
    if (--input.depth != 0) return;
    try {
        input.flushCancels(ui);
    } catch (const std::exception& e) {
        Logger::error(std::string(HandlerFailed) + e.what());
    } catch (...) {
        Logger::error(HandlerFailedUnknown);
    }
}

// A handler that throws is logged and dropped, so the remaining targets of the same event are
// still called.
void UiInput::call(const InputHandler& handler, const InputEvent& event) {
    if (!handler) return;
    // A copy: the handler stays alive even when it replaces or removes its own target.
    const InputHandler keep = handler;
    try {
        keep(event);
    } catch (const std::exception& e) {
        Logger::error(std::string(HandlerFailed) + e.what());
    } catch (...) {
        Logger::error(HandlerFailedUnknown);
    }
}

bool UiInput::dispatch(UserInterface& ui, const InputSample& original) {
    InputDepthScope scope(*this, ui);
    // Comes before any hit test or frame lookup below, so that they work on laid-out elements.
    ui.layoutIfDirty();
    InputSample sample = original;

    // A "*" leave goes to every pointer with a stored hover sample, each keeping its own id and
    // position. The samples are gathered first because hover writes to hoverSamples, which must
    // not change under the loop.
    if (sample.kind == InputSampleKind::Leave && sample.pointerId == "*") {
        std::vector<InputSample> leaves;
        for (const auto& [key, stored] : hoverSamples) {
            leaves.push_back(stored);
            leaves.back().kind = InputSampleKind::Leave;
            leaves.back().timestamp = sample.timestamp;
        }
        for (const InputSample& leave : leaves) hover(ui, leave);
        return false;
    }
    if (sample.kind == InputSampleKind::Flush) {
        // A held-back transform change goes out before time advances. The pending flag is cleared
        // even when no transform is active, so a stale change can't surface in a later one.
        if (transformChangePending && transformActive) emitTransform(ui, "change", "");
        transformChangePending = false;
        advance(ui, sample.timestamp);
        return false;
    }

    advance(ui, sample.timestamp);
    switch (sample.kind) {
        case InputSampleKind::Leave:
            // A leave without coordinates borrows the pointer's last hovered position, which its
            // leave events then report. If none is stored, the sample's own value stays.
            if (!sample.hasPosition) {
                if (const auto it = hoverSamples.find(hoverKey(sample)); it != hoverSamples.end()) {
                    sample.position = it->second.position;
                }
            }
            if (sample.source == "mouse") hover(ui, sample);
            return false;
        case InputSampleKind::Cancel:
            if (sample.pointerId == "*") return cancelPointers(ui, sample);
            return updateContacts(ui, sample);
        case InputSampleKind::Move:
            // Hover goes first, so enter and move events precede whatever the same sample does to
            // a pressed contact.
            if (sample.source == "mouse") hover(ui, sample);
            return updateContacts(ui, sample);
        case InputSampleKind::ScrollEnd: return scrollEnd(ui, sample);
        case InputSampleKind::Wheel: return wheel(ui, sample);
        case InputSampleKind::Down: return press(ui, sample);
        case InputSampleKind::Up: return updateContacts(ui, sample);
        default: return false;
    }
}

// Lists the hit element first and its outermost ancestor last; empty when nothing is hit. The
// position is in window pixels and is divided by the scale for the lookup: at scale 2, (300, 200)
// is looked up at (150, 100).
std::vector<std::int32_t> UiInput::path(UserInterface& ui, const Point& position) const {
    const float scale = scaleOf(ui);
    std::vector<std::int32_t> ids;
    std::int32_t id = ui.findAt(Point(position.x / scale, position.y / scale));
    // The tree has no cycles; the bound only keeps a broken one from looping.
    while (id != -1 && ids.size() <= ui.elements.size()) {
        ids.push_back(id);
        id = ui.findParentOf(id);
    }
    return ids;
}

// True when the topmost hit is the element or a descendant of it. An element covered by an
// unrelated one is therefore not inside, even where its frame contains the point.
bool UiInput::inside(UserInterface& ui, const Contact& contact, std::int32_t elementId) const {
    const Point& p = contact.sample.position;
    // Id 0 is tested against the whole output in unscaled pixels. The far edges are excluded: with
    // a width of 800, x = 799 is inside and x = 800 is not.
    if (elementId == 0) return p.x >= 0.0f && p.y >= 0.0f && p.x < ui.outputSize.x && p.y < ui.outputSize.y;
    // The path, walked without being stored.
    const float scale = scaleOf(ui);
    std::size_t steps = 0;
    for (std::int32_t id = ui.findAt(Point(p.x / scale, p.y / scale)); id != -1 && steps <= ui.elements.size();
         id = ui.findParentOf(id), ++steps) {
        if (id == elementId) return true;
    }
    return false;
}

InputEvent UiInput::event(UserInterface& ui, const Contact& contact, InputKind kind, std::string_view phase) const {
    const InputSample& s = contact.sample;
    InputEvent e;
    e.kind = kind;
    e.phase = phase;
    e.interactionId = contact.interactionId;
    e.source = s.source;
    e.button = inputButton(s.button);
    e.pointerIds.push_back(pointerKey(s));
    e.windowId = s.windowId;
    e.targetId = contact.hitId;
    e.ownerId = contact.target.elementId;
    e.modifiers = s.modifiers;
    e.timestamp = s.timestamp;
    // Transform events keep the defaults for these fields rather than one contact's readings.
    if (kind != InputKind::Transform) {
        e.pressure = s.pressure;
        e.contactOrientation = s.contactOrientation;
        e.contactSize = s.contactSize;
    }
    // Position, start, delta and displacement stay in window pixels; canvas and local are in
    // interface units. At scale 2, position (300, 200) with an owner frame starting at (100, 40)
    // gives canvas (150, 100) and local (50, 60).
    const float scale = scaleOf(ui);
    e.position = s.position;
    e.canvas = Point(s.position.x / scale, s.position.y / scale);
    // The owner's present frame is preferred; the origin saved in the target serves when the
    // element can't be found, for instance after a handler removed it.
    const UserInterface::Element* owner = ui.findElement(contact.target.elementId);
    e.local = e.canvas - (owner != nullptr ? owner->frame.min : contact.target.origin);
    e.start = contact.start;
    e.delta = s.position - contact.last;
    e.displacement = s.position - contact.start;
    // Hover already knows the answer and sets it, which saves a second hit test.
    e.inside = contact.insideKnown ? contact.insideValue : inside(ui, contact, contact.target.elementId);
    return e;
}

// Nothing is built unless the target, an observer or drag scrolling wants the event. Scrolling
// comes first, then the target's handler, then the observers.
void UiInput::emit(UserInterface& ui, Contact& contact, InputKind kind, std::string_view phase) {
    const std::size_t k = kindIndex(kind);
    const bool scrollDrag = kind == InputKind::Drag && contact.target.scrollDrag;
    bool wanted = static_cast<bool>(contact.target.handlers[k]) || scrollDrag;
    for (const InputTarget& o : contact.observers) {
        wanted = wanted || o.handlers[k] || (kind == InputKind::Drag && o.scrollDrag);
    }
    if (!wanted) return;
    const InputEvent e = event(ui, contact, kind, phase);
    if (scrollDrag) {
        const float scale = scaleOf(ui);
        // The start uses the full displacement since the press, so movement made before the drag
        // began isn't lost; later events add only their delta. The sign flips: moving from y 100
        // to y 92 at scale 2 scrolls by +4.
        const Point moved = phase == "start" ? e.displacement : e.delta;
        scrollBy(ui, contact.target.elementId, e, Point(-moved.x / scale, -moved.y / scale), true, contact.pressTime);
    }
    call(contact.target.handlers[k], e);
    // By index: a handler may clear the observers of this very contact.
    for (std::size_t i = 0; i < contact.observers.size(); ++i) call(contact.observers[i].handlers[k], e);
}

// Ends the contact's drag, if one is running, and then its press, passing the reason to both. A
// contact that became part of a transform gets neither.
void UiInput::finish(UserInterface& ui, Contact& contact, std::string_view phase, std::string_view reason) {
    if (contact.transformed) return;
    if (contact.dragging && contact.target.scrollDrag) {
        const std::int32_t id = contact.target.elementId;
        // Movement carried by the final sample is scrolled before the release; a cancel skips that
        // step and is passed on as such.
        if (phase == "end" && contact.sample.position.to(contact.last) > 0.0) {
            const InputEvent templateEvent = event(ui, contact, InputKind::Drag, "change");
            const float scale = scaleOf(ui);
            scrollBy(ui, id, templateEvent, Point(-templateEvent.delta.x / scale, -templateEvent.delta.y / scale), true,
                     contact.pressTime);
        }
        scrollRelease(ui, id, contact.sample.timestamp, phase == "cancel");
    }
    const InputKind kinds[] = {InputKind::Drag, InputKind::Press};
    for (InputKind kind : kinds) {
        if (kind == InputKind::Drag && !contact.dragging) continue;
        const std::size_t k = kindIndex(kind);
        bool wanted = static_cast<bool>(contact.target.handlers[k]);
        for (const InputTarget& o : contact.observers) wanted = wanted || o.handlers[k];
        if (!wanted) continue;
        // Built anew for each kind, after the Drag handlers have run, so the Press event reflects
        // what they changed.
        InputEvent e = event(ui, contact, kind, phase);
        e.reason = reason;
        call(contact.target.handlers[k], e);
        for (std::size_t i = 0; i < contact.observers.size(); ++i) call(contact.observers[i].handlers[k], e);
    }
}

void UiInput::takeover(UserInterface& ui, Contact& contact, const InputTarget& original) {
    const InputTarget target = original;  // `original` may live in this contact
    // Targets with id 0 count as the same whatever their owner, while one element under two owners
    // counts as different.
    const bool differs = target.elementId != contact.target.elementId ||
                         (target.elementId != 0 && target.owner != contact.target.owner);
    if (differs) {
        // Must precede the swap: finish reads the contact's current target and observers, so the
        // old ones get the cancel before the new target gets its start.
        finish(ui, contact, "cancel", InputReason::Superseded);
        contact.target = target;
        if (const UserInterface::Element* e = ui.findElement(target.elementId)) contact.target.origin = e->frame.min;
        contact.observers.clear();
        // Without this, finish would send the new target the end of a drag it never saw start.
        contact.dragging = false;
        emit(ui, contact, InputKind::Press, "start");
    }
    contact.activateArmed = false;
}

// Without a source, or when it throws a standard exception, the list is empty. Passing no kind
// returns the targets unfiltered.
std::vector<InputTarget> UiInput::windowTargets(std::optional<InputKind> handling) const {
    if (!targetSource) return {};
    std::vector<InputTarget> targets;
    try {
        targets = targetSource();
    } catch (const std::exception& e) {
        Logger::error(std::string(TargetSourceFailed) + e.what());
        return {};
    }
    if (handling) std::erase_if(targets, [kind = *handling](const InputTarget& t) { return !t.has(kind); });
    return targets;
}

// Window-level targets of boards step back whenever a target of the window's own is there.
void dropBackgroundTargets(std::vector<InputTarget>& targets) {
    // One foreground target is enough to remove all background ones; a list holding only
    // background targets is left whole.
    bool foreground = false;
    for (const InputTarget& t : targets) foreground = foreground || !t.background;
    if (foreground) std::erase_if(targets, [](const InputTarget& t) { return t.background; });
}

// Compares the contact itself as well as the key, since a handler may have ended this contact and
// a new press may have reused its key.
bool UiInput::stillCurrent(const std::string& key, const std::shared_ptr<Contact>& contact) const {
    const auto it = contacts.find(key);
    return it != contacts.end() && it->second == contact;
}

// A late removal therefore leaves a newer contact under the same key in place.
void UiInput::removeContact(const std::string& key, const std::shared_ptr<Contact>& contact) {
    if (stillCurrent(key, contact)) contacts.erase(key);
}

}  // namespace Orvek
