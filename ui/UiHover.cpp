// Hover: where a mouse pointer is, told to element and window-level Hover handlers as
// "enter", "move" and "leave". One stretch of one pointer over one target keeps the
// interaction id its wrapped handler took when the stretch began.
#include <algorithm>

#include "ui/UiInput.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

namespace {

bool contains(const std::vector<std::int32_t>& ids, std::int32_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const InputTarget* targetOf(const std::vector<InputTarget>& targets, std::int32_t id) {
    const auto it = std::find_if(targets.begin(), targets.end(), [id](const InputTarget& t) { return t.elementId == id; });
    return it != targets.end() ? &*it : nullptr;
}

// A Hover handler that stamps the interaction id its stretch took when it was wrapped.
struct HoverCallback {
    InputHandler handler;
    std::string interactionId;
    void operator()(const InputEvent& event) const {
        InputEvent copy = event;
        copy.interactionId = interactionId;
        handler(copy);
    }
};

}  // namespace

InputHandler UiInput::hoverCallback(const InputHandler& handler) {
    if (!handler) return {};
    return InputHandler(HoverCallback{handler, nextInteractionId()});
}

void UiInput::hover(UserInterface& ui, const InputSample& sample) {
    InputDepthScope scope(*this, ui);
    const bool leave = sample.kind == InputSampleKind::Leave;
    const std::vector<std::int32_t> newPath = leave ? std::vector<std::int32_t>{} : path(ui, sample.position);
    const std::string key = hoverKey(sample);
    std::vector<std::int32_t>& storedPath = hoverPaths[key];
    std::vector<std::int32_t> previous = std::move(storedPath);
    // A pointer resting on the same elements (the usual case) keeps its stored path.
    const bool samePath = previous == newPath;
    if (samePath) storedPath = std::move(previous);
    else storedPath = newPath;
    const std::vector<std::int32_t>& oldPath = samePath ? newPath : previous;
    hoverSamples[key] = sample;

    // Built from the sample: no clock read or default strings for a contact that lives
    // for one step.
    Contact hoverContact(sample);
    hoverContact.hitId = newPath.empty() ? -1 : newPath.front();
    hoverContact.start = hoverContact.last = sample.position;

    std::vector<InputTarget>& storedTargets = elementHoverTargets[key];
    const std::vector<InputTarget> oldTargets = std::move(storedTargets);
    std::vector<InputTarget> newTargets;
    bool covered = false;
    for (std::int32_t id : newPath) {
        const UserInterface::Element* e = ui.findElement(id);
        if (e == nullptr) continue;
        const InputHandler& onHover = e->handlers[kindIndex(InputKind::Hover)];
        const InputOptions options = effectiveInputOptions(defaultOptions, e->inputOptions);
        covered = covered || onHover || hasGestureHandler(e->handlers) || options.blockInput;
        if (!onHover) continue;
        InputTarget target;
        target.elementId = id;
        target.options = options;
        // A hover target is only ever asked for its Hover handler, so only that is kept.
        target.origin = e->frame.min;
        const InputTarget* previous = targetOf(oldTargets, id);
        target.handlers[kindIndex(InputKind::Hover)] =
            previous != nullptr ? previous->handlers[kindIndex(InputKind::Hover)] : hoverCallback(onHover);
        newTargets.push_back(std::move(target));
    }
    storedTargets = std::move(newTargets);

    const auto deliver = [&](const InputTarget& target, const char* phase) {
        hoverContact.target = target;
        InputEvent e = event(ui, hoverContact, InputKind::Hover, phase);
        const InputHandler& handler = hoverContact.target.handlers[kindIndex(InputKind::Hover)];
        if (const HoverCallback* wrapped = handler.target<HoverCallback>()) {
            // What the wrapper would do, without copying the event first.
            e.interactionId = wrapped->interactionId;
            call(wrapped->handler, e);
            return;
        }
        call(handler, e);
    };
    const auto deliverToElement = [&](const InputTarget& target, const char* phase, bool isInside) {
        hoverContact.insideKnown = true;
        hoverContact.insideValue = isInside;
        deliver(target, phase);
    };
    // New targets are looked up in the stored entry for every event: a handler may have
    // hovered again meanwhile and replaced its contents. (The entry itself stays: entries
    // are only dropped by a full cancellation, which waits while hover runs.)
    const auto currentTarget = [&](std::int32_t id) { return targetOf(storedTargets, id); };

    for (std::int32_t id : oldPath) {
        if (contains(newPath, id)) continue;
        if (const InputTarget* t = targetOf(oldTargets, id)) deliverToElement(*t, "leave", false);
    }
    for (auto it = newPath.rbegin(); it != newPath.rend(); ++it) {
        if (contains(oldPath, *it) || ui.findElement(*it) == nullptr) continue;
        if (const InputTarget* t = currentTarget(*it)) deliverToElement(*t, "enter", true);
    }
    if (!leave) {
        for (std::int32_t id : newPath) {
            if (ui.findElement(id) == nullptr) continue;
            if (const InputTarget* t = currentTarget(id)) deliverToElement(*t, "move", true);
        }
    }

    std::vector<InputTarget>& windowEntry = windowHoverTargets[key];
    if (covered || leave) {
        const std::vector<InputTarget> hovered = std::move(windowEntry);
        windowEntry.clear();
        for (const InputTarget& t : hovered) deliver(t, "leave");
        return;
    }
    const bool entering = windowEntry.empty();
    if (entering && targetSource) {
        std::vector<InputTarget> targets = windowTargets(InputKind::Hover);
        dropBackgroundTargets(targets);
        for (InputTarget& t : targets) {
            t.handlers[kindIndex(InputKind::Hover)] = hoverCallback(t.handlers[kindIndex(InputKind::Hover)]);
        }
        windowEntry = std::move(targets);
    }
    const std::vector<InputTarget> hovered = windowEntry;  // handlers may replace the entry
    for (const InputTarget& t : hovered) deliver(t, entering ? "enter" : "move");
}

}  // namespace Orvek
