#pragma once
// The program's own present-wait layer as a stand-in on drivers that lack present wait.
//
// Windows need VK_KHR_present_id and VK_KHR_present_wait. Many drivers offer neither
// (Mesa's software driver, virtual machines, remote desktops); for those the build puts
// the layer VK_LAYER_VELMORADIN_present_wait in lib/vulkan-layers beside the program. It is
// enabled only when no device offers both extensions natively, and then the devices offer
// them through the layer, so device selection sees them as on any other driver.
//
// Threads: `preparePresentWaitFallback` runs once on the process thread before any other
// thread reads the environment (it may extend VK_ADD_LAYER_PATH); the answer is read on the
// process thread afterwards.
#include <string>

namespace Orvek {

inline constexpr const char* PresentWaitLayerName = "VK_LAYER_VELMORADIN_present_wait";
// Where the layer's manifest sits, relative to the folder of the executable.
inline constexpr const char* PresentWaitLayerFolder = "lib/vulkan-layers";

// Looks at the devices once (an instance of its own, made and destroyed here) and, when none
// offers both extensions natively and the layer is found beside `executablePath`, adds its
// folder to the loader's layer path. Later calls do nothing.
void preparePresentWaitFallback(const std::string& executablePath);

// The layer that window instances enable, or null when the devices need none.
const char* presentWaitFallbackLayer();

}  // namespace Orvek
