#pragma once
// The script description of one device candidate: a read-only snapshot of everything
// enumeration recorded (identity, driver, UUIDs, suitability, extensions, features,
// limits, memory, queue families), handed to a script's device selector.
//
// Threads: the script thread of the given scripting; values are made only in its context.
// Stateless; the candidate is only read. A named property the engine refuses ends the
// build with qjs::exception (the script exception left pending); a refused array element
// is left out.
#include <vulkan/vulkan_core.h>

#include "renderer/VulkanDeviceSelection.hpp"
#include "scripting/Binding.hpp"

namespace Orvek {

class Scripting;

namespace DeviceSelectorDescriptions {

qjs::Value candidateToJs(Scripting& scripting, const VulkanDeviceCandidate& candidate);
qjs::Value featuresToJs(Scripting& scripting, const VulkanDeviceCandidate& candidate);
qjs::Value limitsToJs(Scripting& scripting, const VkPhysicalDeviceLimits& limits);

}  // namespace DeviceSelectorDescriptions
}  // namespace Orvek
