#pragma once
// `Orvek::UiInput`: the pointer-gesture engine of one interface. It turns samples into
// Press, Drag, Activate, DoubleActivate and LongPress events (UiInput.cpp, UiContacts.cpp),
// hover (UiHover.cpp), element scrolling with momentum (UiScroll.cpp), the two-finger
// transform (UiTransform.cpp), and runs cancellations and timers (UiTimers.cpp).
//
// Handlers run synchronously and may call back into the interface: destroy elements,
// ask for cancellations, even dispatch samples. So that they never pull state from under
// a running step:
// - cancellations asked for while a dispatch, timer pass or flush runs (`depth` > 0) are
//   queued and carried out when the outermost of them ends;
// - contacts are held by shared pointers, so a step keeps its contact alive even when a
//   nested dispatch removes it from `contacts`, and checks it is still current before
//   it goes on; other maps are looked up again after every handler call;
// - a handler's exception is caught and logged where it is called, and the step that
//   called it carries on, so one bad handler never leaves a gesture half-updated.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/InputRecords.hpp"

namespace Orvek {

class UserInterface;

// Reasons the dispatcher gives on its own.
namespace InputReason {
inline constexpr const char* Restarted = "restarted";
inline constexpr const char* Superseded = "superseded";
inline constexpr const char* Interrupted = "interrupted";
inline constexpr const char* InputCanceled = "input-canceled";
inline constexpr const char* OwnerUnavailable = "owner-unavailable";
}  // namespace InputReason

class UiInput {
public:
    struct Contact {
        Contact() = default;
        // From a sample, without first stamping a default one from the clock.
        explicit Contact(const InputSample& from) : sample(from) {}

        InputSample sample;
        std::string interactionId;
        std::string key;
        std::int32_t hitId = -1;
        InputTarget target;
        std::optional<InputTarget> activateTarget;
        std::optional<InputTarget> longPressTarget;
        std::vector<InputTarget> candidates;
        std::vector<InputTarget> observers;
        Point start;
        Point last;
        double pressTime = 0.0;
        float maxDistance = 0.0f;
        bool activateArmed = true;
        bool longPressArmed = true;
        bool longPressFired = false;
        bool dragging = false;
        bool transformed = false;
        bool insideValue = false;
        bool insideKnown = false;
    };

    struct LastActivation {
        double time = 0.0;
        double expiresAt = 0.0;
        Point position;
        std::int32_t elementId = 0;
        const void* owner = nullptr;
        std::string deviceId;
        std::string source;
    };

    struct ScrollSession {
        InputEvent event;
        InputHandler callback;
        Point velocity;
        double startTime = 0.0;
        double lastTime = 0.0;
        double stopDeadline = 0.0;
        double lastTimeX = 0.0;
        double lastTimeY = 0.0;
        bool held = false;
        bool coasting = false;
        bool finger = false;
        std::uint32_t axes = 0;
    };

    struct Transform {
        std::string firstKey;
        std::string secondKey;
        std::string interactionId;
        InputTarget target;
        std::vector<InputTarget> extraTargets;
        Point startCenter;
        Point lastCenter;
        float startDistance = 0.001f;
        float startAngle = 0.0f;
        float rotation = 0.0f;
        float lastAngle = 0.0f;
    };

    struct CancelRequest {
        std::string reason;
        std::int32_t elementId = -1;
        const void* owner = nullptr;
    };

    std::function<std::vector<InputTarget>()> targetSource;
    InputOptions defaultOptions;
    std::map<std::int32_t, ScrollSession> scrollSessions;
    std::map<std::string, std::shared_ptr<Contact>> contacts;
    std::map<std::string, std::vector<std::int32_t>> hoverPaths;
    std::map<std::string, InputSample> hoverSamples;
    std::map<std::string, std::vector<InputTarget>> windowHoverTargets;
    std::map<std::string, std::vector<InputTarget>> elementHoverTargets;
    std::map<std::string, LastActivation> lastActivations;
    Transform transform;
    bool transformActive = false;
    std::vector<CancelRequest> cancelQueue;
    std::int32_t depth = 0;
    bool transformChangePending = false;

    // Processes one sample; true when it was handled by an element (see the .cpp).
    bool dispatch(UserInterface& ui, const InputSample& sample);
    // Element ids under a window-pixel position, deepest first.
    std::vector<std::int32_t> path(UserInterface& ui, const Point& position) const;
    bool inside(UserInterface& ui, const Contact& contact, std::int32_t elementId) const;
    InputEvent event(UserInterface& ui, const Contact& contact, InputKind kind, std::string_view phase) const;
    void emit(UserInterface& ui, Contact& contact, InputKind kind, std::string_view phase);
    void finish(UserInterface& ui, Contact& contact, std::string_view phase, std::string_view reason);
    void takeover(UserInterface& ui, Contact& contact, const InputTarget& target);

    void hover(UserInterface& ui, const InputSample& sample);
    static InputHandler hoverCallback(const InputHandler& handler);

    bool scrollBy(UserInterface& ui, std::int32_t elementId, const InputEvent& templateEvent, Point amount,
                  bool fromDrag, double startTime);
    void scrollNotify(UserInterface& ui, std::int32_t elementId, std::string_view phase, std::string_view reason,
                      Point applied);
    void scrollRelease(UserInterface& ui, std::int32_t elementId, double time, bool cancelled);
    void advanceScroll(UserInterface& ui, double now);

    void tryTransform(UserInterface& ui);
    void emitTransform(UserInterface& ui, std::string_view phase, std::string_view reason);

    void cancel(UserInterface& ui, std::string reason, std::int32_t elementId, const void* owner);
    void flushCancels(UserInterface& ui);
    void performCancel(UserInterface& ui, const CancelRequest& request);
    void advance(UserInterface& ui, double now);
    std::optional<double> deadline() const;

    // Calls a handler with the event; an exception is logged and goes no further.
    static void call(const InputHandler& handler, const InputEvent& event);

private:
    friend struct InputDepthScope;

    bool press(UserInterface& ui, const InputSample& sample);
    bool updateContacts(UserInterface& ui, const InputSample& sample);
    void updateContact(UserInterface& ui, const std::shared_ptr<Contact>& contact, const InputSample& sample);
    bool detectDrag(UserInterface& ui, Contact& contact);
    void activate(UserInterface& ui, Contact& contact, const InputSample& sample);
    bool cancelPointers(UserInterface& ui, const InputSample& sample);
    bool wheel(UserInterface& ui, const InputSample& sample);
    bool scrollEnd(UserInterface& ui, const InputSample& sample);
    // The window-level targets of `targetSource`; with a kind, only those handling it.
    std::vector<InputTarget> windowTargets(std::optional<InputKind> handling) const;
    void hoverLeaveMatching(UserInterface& ui, const CancelRequest& request, bool windowLevel);
    void endTransform(UserInterface& ui, std::string_view phase, std::string_view reason);
    bool matches(UserInterface& ui, const CancelRequest& request, std::int32_t elementId, const void* owner) const;
    bool stillCurrent(const std::string& key, const std::shared_ptr<Contact>& contact) const;
    void removeContact(const std::string& key, const std::shared_ptr<Contact>& contact);
    void leaveWindowHover(UserInterface& ui, const std::string& key, Contact& hoverContact);
};

// Raises `depth` for its lifetime; the outermost scope flushes the queued cancellations.
struct InputDepthScope {
    InputDepthScope(UiInput& input, UserInterface& ui) : input(input), ui(ui) { ++input.depth; }
    ~InputDepthScope();
    InputDepthScope(const InputDepthScope&) = delete;
    InputDepthScope& operator=(const InputDepthScope&) = delete;
    UiInput& input;
    UserInterface& ui;
};

// Drops the targets marked `background` when any target without the mark is present.
void dropBackgroundTargets(std::vector<InputTarget>& targets);

// The interface's `uiScale`, or 1 when it is not positive, so positions never divide by 0.
float scaleOf(const UserInterface& ui);

// Decimal interaction ids from one process-wide counter.
std::string nextInteractionId();

}  // namespace Orvek
