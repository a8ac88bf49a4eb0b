#pragma once
// The input side of one element: scrolling, hit testing, gesture options and handlers,
// and the window-level handlers and options of one owner. Each setter first ends the
// gestures it would change (with the reason named beside it), then looks the element up
// again, since the handlers that a cancellation runs may have changed the tree.
//
// Records are checked here as well as where scripts read them: an invalid one is refused
// (false) and changes nothing.
//
// Threads: process thread, on the interface's thread.
#include <cstdint>

#include "renderables/ExportedRecords.hpp"
#include "ui/InputRecords.hpp"

namespace Orvek {

class UserInterface;

namespace UiInputReason {
inline constexpr const char* ScrollConfigChanged = "scroll-config-changed";
inline constexpr const char* ScrollStopped = "scroll-stopped";
inline constexpr const char* ScrollTo = "scroll-to";
inline constexpr const char* RegistrationChanged = "registration-changed";
inline constexpr const char* OptionsChanged = "options-changed";
}  // namespace UiInputReason

bool validScrollOptions(const PirnUiScrollOptions& options);
bool validInputOptions(const PirnUiInputOptions& options);
// The engine's options of a record; a present mask of 0 means every field.
InputOptions inputOptionsFromRecord(const PirnUiInputOptions& options);

namespace UiElementInput {

// Enabling also makes the element a hit target; disabling resets its offset.
bool setScroll(UserInterface& ui, std::int32_t element, const PirnUiScrollOptions& options);
bool stopScroll(UserInterface& ui, std::int32_t element);
// Only finite offsets, and only on an element that scrolls.
bool scrollTo(UserInterface& ui, std::int32_t element, float x, float y);
// After pending layout; false for an unknown element.
bool getScrollOffset(UserInterface& ui, std::int32_t element, Point& out);
bool setHitTarget(UserInterface& ui, std::int32_t element, bool hitTarget);
// A non-empty handler also makes the element a hit target; an empty one clears the kind.
bool setHandler(UserInterface& ui, std::int32_t element, InputKind kind, InputHandler handler);
// Blocking input also makes the element a hit target.
bool setOptions(UserInterface& ui, std::int32_t element, const PirnUiInputOptions& options);

}  // namespace UiElementInput

}  // namespace Orvek
