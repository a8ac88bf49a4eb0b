#pragma once
// The plain records that carry pointer input into an interface and gesture events out of
// it: `InputSample` (one normalised pointer sample in window pixels), `InputOptions` (the
// gesture tuning of one target), `InputTarget` (one receiver with its handlers) and
// `InputEvent` (what a handler receives). The native interface copies these field by
// field, so their orders and defaults are fixed.
//
// Handlers are `InputHandler`s: a shared, immutable callable. Copying one shares it, so a
// target copies its eight handlers for the price of eight reference counts, and the
// dispatcher can keep a handler alive while it runs even if the handler replaces itself.
//
// Threads: plain values; whoever holds a copy owns it.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/Point.hpp"

namespace Orvek {

enum class InputSampleKind : std::int32_t { Down = 0, Move, Up, Cancel, Leave, Wheel, ScrollEnd, Flush };

// Milliseconds of the steady clock as a double, the time base of every sample.
double steadyNowMs();

struct InputSample {
    std::uint32_t endedAxes = 0;  // ScrollEnd: 1 x, 2 y
    InputSampleKind kind = InputSampleKind::Move;
    std::uint32_t windowId = 0;
    std::string pointerId = "mouse";
    std::string deviceId = "mouse";
    std::string source = "mouse";
    std::int32_t button = 0;
    Point position;
    Point scrollDelta;
    bool hasPosition = true;
    bool batched = false;
    double timestamp = steadyNowMs();
    std::uint32_t modifiers = 0;
    std::optional<float> pressure;
    std::optional<float> contactOrientation;
    std::optional<Point> contactSize;
    std::string unit = "pixel";
    std::string scrollSource = "unknown";
    std::string reason = "canceled";
};

// Identities compared byte for byte: the pointer ("source:device:pointer"), one pressed
// button of it ("device:pointer:button") and a hovering pointer ("device:pointer").
std::string pointerKey(const InputSample& sample);
std::string contactKey(const InputSample& sample);
std::string hoverKey(const InputSample& sample);

enum class InputKind : std::int32_t {
    Press = 0,
    Activate,
    Hover,
    Drag,
    Scroll,
    LongPress,
    DoubleActivate,
    Transform,
};
inline constexpr std::size_t InputKindCount = 8;
inline constexpr std::size_t kindIndex(InputKind kind) { return static_cast<std::size_t>(kind); }

inline constexpr std::array<const char*, InputKindCount> inputNames = {
    "Press", "Activate", "Hover", "Drag", "Scroll", "LongPress", "DoubleActivate", "Transform"};
inline constexpr std::array<const char*, InputKindCount> inputSetterNames = {
    "setOnPress",  "setOnActivate",   "setOnHover",          "setOnDrag",
    "setOnScroll", "setOnLongPress",  "setOnDoubleActivate", "setOnTransform"};
// "primary", "secondary", "middle", "back", "forward"; "other" for anything else.
const char* inputButton(std::int32_t button);

struct InputEvent;

class InputHandler {
public:
    using Function = std::function<void(const InputEvent&)>;
    InputHandler() = default;
    InputHandler(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, InputHandler> &&
                                                      std::is_invocable_v<F&, const InputEvent&>>>
    InputHandler(F&& f) : function(std::make_shared<const Function>(std::forward<F>(f))) {
        if (!*function) function.reset();
    }
    explicit operator bool() const { return function != nullptr; }
    void operator()(const InputEvent& event) const { (*function)(event); }
    // The callable of type T inside, or null.
    template <typename T>
    const T* target() const {
        return function ? function->template target<T>() : nullptr;
    }
    bool operator==(const InputHandler& other) const { return function == other.function; }

private:
    std::shared_ptr<const Function> function;
};

using InputHandlers = std::array<InputHandler, InputKindCount>;

struct InputOptions {
    static constexpr std::uint32_t ButtonsBit = 1;
    static constexpr std::uint32_t MouseToleranceBit = 2;
    static constexpr std::uint32_t TouchToleranceBit = 4;
    static constexpr std::uint32_t LongPressBit = 8;
    static constexpr std::uint32_t DoubleActivateBit = 16;
    static constexpr std::uint32_t DragAxisBit = 32;
    static constexpr std::uint32_t BlockInputBit = 64;

    std::uint32_t buttons = 1;
    float mouseTolerance = 6.0f;
    float touchTolerance = 10.0f;
    double longPressMs = 500.0;
    double doubleActivateMs = 300.0;
    char dragAxis = 'a';
    bool blockInput = false;
    std::uint32_t presentMask = 127;

    // Whether `button` may start a contact: bit n for button n, bit 5 above 5, bit 0 below 0.
    bool acceptsButton(std::int32_t button) const;
};

// `base` with every field the override marks present taken from the override.
InputOptions effectiveInputOptions(const InputOptions& base, const std::optional<InputOptions>& override);

struct InputTarget {
    std::int32_t elementId = 0;
    InputOptions options;
    InputHandlers handlers;
    const void* owner = nullptr;
    bool background = false;
    Point origin;
    bool scrollDrag = false;

    bool has(InputKind kind) const { return static_cast<bool>(handlers[kindIndex(kind)]); }
    // Takes part in contacts: a gesture handler, touch drag-scrolling or `blockInput`.
    bool interactive() const;
    // Movement that still counts as a tap for a pointer of `source`.
    float tolerance(const std::string& source) const;
    bool sameAs(const InputTarget& other) const { return elementId == other.elementId && owner == other.owner; }
};

// Whether a set of handlers makes its holder interactive (see `InputTarget::interactive`).
bool hasGestureHandler(const InputHandlers& handlers);

struct InputEvent {
    InputKind kind = InputKind::Press;
    std::string phase;
    std::string interactionId;
    std::string source;
    std::string button;
    std::string reason;
    std::string unit;
    std::string scrollSource;
    std::vector<std::string> pointerIds;
    std::uint32_t windowId = 0;
    std::int32_t targetId = -1;
    std::int32_t ownerId = -1;
    std::uint32_t modifiers = 0;
    bool inside = false;
    double timestamp = 0.0;
    Point position;
    Point canvas;
    Point local;
    Point start;
    Point delta;
    Point displacement;
    Point scroll;
    Point translation;
    float scale = 1.0f;
    float rotation = 0.0f;
    bool nativeScroll = false;
    bool coasting = false;
    Point scrollOffset;
    Point scrollLimit;
    Point velocity;
    std::optional<Point> world;
    std::optional<Point> startWorld;
    std::optional<float> pressure;
    std::optional<float> contactOrientation;
    std::optional<Point> contactSize;
};

}  // namespace Orvek
