#pragma once
// Host-visible vertex memory written anew by every frame: one buffer per frame slot, filled
// from the start by the slot's recording and read by its submission only. A recording that
// wants more than the slot holds gets nothing for that want (the caller draws another way)
// and the slot's buffer grows at its next recording, when its last submission has finished.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace Orvek {

class VertexStream {
public:
    struct Span {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        void* bytes = nullptr;
    };

    static constexpr VkDeviceSize InitialBytes = 1'048'576;

    VertexStream() = default;
    ~VertexStream() { shutdown(); }
    VertexStream(const VertexStream&) = delete;
    VertexStream& operator=(const VertexStream&) = delete;

    bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t frameCount);
    void shutdown();
    // Opens the slot for a recording; the caller has waited for the slot's last submission.
    void begin(std::uint32_t frameIndex);
    // Closes it: spans are no longer handed out until the next `begin`.
    void end() { open = false; }
    bool isOpen() const { return open; }
    // `bytes` of the open slot, 16-byte aligned; false when closed or full.
    bool take(VkDeviceSize bytes, Span& span);

private:
    struct Slot {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize capacity = 0;
        VkDeviceSize used = 0;
        VkDeviceSize wanted = 0;  // the most a recording asked for, met or not
    };
    bool make(Slot& slot, VkDeviceSize bytes);
    void destroy(Slot& slot);

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    std::vector<Slot> slots;
    std::size_t current = 0;
    bool open = false;
};

}  // namespace Orvek
