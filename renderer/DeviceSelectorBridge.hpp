#pragma once
// Script "deviceSelector" calls that a renderer is waiting on.
namespace Orvek {
class Scripting;
// Fails every pending selector call of the context ("deviceSelector cancelled during shutdown").
void cancelVulkanDeviceSelectors(Scripting& scripting);
}  // namespace Orvek
