#pragma once
// A script's "deviceSelector": the request it receives (the window and every device
// candidate, described), the call itself with a plain or promised answer, the 5000 ms
// bound on the wait, and the hand-over of the outcome to a completion on the process
// thread. Clearing a context ends its open calls.
//
// Threads: the request builder, the call and the callbacks that settle it run on the
// script thread of the given scripting. The completion runs on the process thread through
// that scripting's process-thread queue, or, on cancellation, on the thread that clears
// the context. `bridgeMutex` guards the process-wide table of open calls; it is never held
// while script code, clearTimeout or a completion runs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scripting/Binding.hpp"
#include "scripting/Scripting.hpp"

namespace Orvek {

struct VulkanDeviceCandidate;

inline constexpr const char* SelectorNotAFunction = "deviceSelector must be a function";
inline constexpr const char* SelectorTimedOut = "deviceSelector timed out after 5000ms";
inline constexpr const char* SelectorRejected = "deviceSelector rejected";
inline constexpr const char* SelectorNoIdString = "deviceSelector must return a device candidate id string";
inline constexpr const char* SelectorCancelled = "deviceSelector cancelled during shutdown";
inline constexpr int SelectorTimeoutMs = 5000;

// Called at most once per selector call: with an id and an empty error, or with no id
// and the error text.
using VulkanDeviceSelectorCompletion =
    std::function<Scripting::AsyncResult(std::optional<std::string> id, const std::string& error)>;

// The request object {window, preferredDeviceId, devices}. Throws qjs::exception (the
// script exception left pending) when the engine refuses a property.
qjs::Value vulkanDeviceSelectionRequestToJs(Scripting& scripting, const char* runtimeName, const std::string& title,
                                            const std::optional<std::string>& role, int logicalWidth,
                                            int logicalHeight, bool fullscreen, bool transparent,
                                            const std::optional<std::string>& display,
                                            const std::vector<VulkanDeviceCandidate>& candidates);

// Calls `selector` with `request` and returns a promise settled from the completion's result.
qjs::Value invokeVulkanDeviceSelector(Scripting& scripting, const qjs::Value& selector, const qjs::Value& request,
                                      VulkanDeviceSelectorCompletion completion);

// Fails every open selector call of the context ("deviceSelector cancelled during shutdown");
// calls of other contexts stay open.
// Each call asks for this through the context's clean-up callbacks.
void cancelVulkanDeviceSelectors(Scripting& scripting);

}  // namespace Orvek
