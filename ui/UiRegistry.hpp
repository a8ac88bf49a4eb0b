#pragma once
// `Orvek::UiRegistry`: the interfaces of one owner (the compositor's windows, or one
// board's interface layers), one per window id, made on first use with the registry's
// reference size and scale mode.
//
// Threads: process thread only; no locks. `clearState` empties the map before it runs
// any cancellation, so a handler that calls `ensure` meanwhile gets a fresh interface
// instead of one being dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "core/Point.hpp"
#include "ui/UserInterface.hpp"

namespace Orvek {

class UiRegistry {
public:
    using UiScaleMode = UserInterface::UiScaleMode;

    UiRegistry() = default;
    UiRegistry(const Point& reference, UiScaleMode mode) : referenceSize(reference), scaleMode(mode) {}
    ~UiRegistry();
    UiRegistry(const UiRegistry&) = delete;
    UiRegistry& operator=(const UiRegistry&) = delete;

    // The window's interface, made when absent; a positive size resizes an existing one.
    UserInterface* ensure(std::uint32_t windowId, int width, int height);
    // Drops every interface, cancelling its input with "registry-cleared" first.
    void clearState();

    std::unordered_map<std::uint32_t, std::shared_ptr<UserInterface>> interfaces;
    Point referenceSize{1920.0f, 1080.0f};
    UiScaleMode scaleMode = UiScaleMode::Fixed;
    std::function<double()> timeSource;
};

}  // namespace Orvek
