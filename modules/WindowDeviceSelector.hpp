#pragma once
// The "deviceSelector" road of `window(options)`: the window is prepared on the process
// thread, the script's selector chooses among its device candidates on the script thread,
// and the window is finished on the chosen GPU (or undone) on the process thread again.
//
// Threads: `openWindowWithSelector` on the calling board's script thread; the preparation
// and the choice on the process thread (the choice also on the thread that clears the
// board's scripting, when that cancels an open selector). A half-made window is only ever
// undone on the process thread: a step elsewhere hands it to the compositor to retire.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scripting/Binding.hpp"

namespace Orvek {
class Scripting;
struct VulkanDeviceCandidate;
}  // namespace Orvek
namespace Velmoradin {
class BoardHost;
class Compositor;
}  // namespace Velmoradin

namespace Module {

inline constexpr const char* SelectorUnknownCandidate = "deviceSelector returned an unknown device candidate id";
inline constexpr const char* SelectorUnsuitableCandidate = "deviceSelector selected an unsuitable device candidate";

struct SelectorWindowRequest {
    int width = 0;
    int height = 0;
    std::string title;
    bool fullscreen = false;
    bool resizable = false;
};

// The candidate a selector's answer names, or the refusal: no id or an id not in the
// list, or a candidate that failed a rule.
struct SelectedDevice {
    const Orvek::VulkanDeviceCandidate* candidate = nullptr;
    const char* error = nullptr;
};
SelectedDevice selectedDevice(const std::vector<Orvek::VulkanDeviceCandidate>& candidates,
                              const std::optional<std::string>& id);

// Returns the promise of the window's id. `created` runs on the process thread right after
// the window exists.
qjs::Value openWindowWithSelector(Orvek::Scripting& scripting, Velmoradin::Compositor& compositor,
                                  Velmoradin::BoardHost& host, SelectorWindowRequest request, qjs::Value selector,
                                  std::function<void(std::uint32_t windowId)> created);

}  // namespace Module
