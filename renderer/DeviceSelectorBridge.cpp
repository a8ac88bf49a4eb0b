#include "renderer/DeviceSelectorBridge.hpp"

namespace Orvek {
// No selector calls can be pending until scripts can choose a device.
void cancelVulkanDeviceSelectors(Scripting&) {}
}  // namespace Orvek
