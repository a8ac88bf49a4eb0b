#pragma once
// Host-visible vertex and index memory written by every frame: one buffer per frame slot,
// filled from the start by the slot's recording and read by its submission only. A recording
// that wants more than the slot holds gets nothing for that want (the caller draws another
// way) and the slot's buffer grows at its next recording, when its last submission has
// finished.
//
// A slot also remembers what its last recording placed where (`place`), so a recording that
// would write the same bytes at the same place can leave them: the slot's memory keeps what
// was written until it is written again or the buffer is made anew.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <vector>
#include <glm/mat4x4.hpp>
#include <vulkan/vulkan_core.h>

namespace Orvek {

class VertexStream {
public:
    struct Span {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceSize offset = 0;
        void* bytes = nullptr;
    };

    // One model's vertices, moved by `transform`, at `vertexOffset`, and its indices, raised
    // by `base`, at `indexOffset`. `content` names the model's vertices and indices as they
    // were (0: unknown, never taken as the same).
    struct Placement {
        const void* source = nullptr;
        std::uint64_t content = 0;
        VkDeviceSize vertexOffset = 0;
        VkDeviceSize indexOffset = 0;
        std::uint32_t base = 0;
        glm::mat4 transform{1.0f};
    };
    // What of a placement the slot still holds from its last recording.
    enum class Held { Nothing, Indices, Everything };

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
    // Records the recording's next placement (into spans it took) and tells what of it the
    // slot's last recording left in place: the same model content at the same offsets holds
    // the indices, with the same matrix (bit for bit) the vertices too. Placements are
    // matched by their order, so a recording that places the same draws as the last one of
    // its slot writes nothing; one that differs writes from the first difference on.
    Held place(const Placement& placement);

private:
    struct Slot {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize capacity = 0;
        VkDeviceSize used = 0;
        VkDeviceSize wanted = 0;  // the most a recording asked for, met or not
        // The placements of the slot's last recording (the first `placedCount` are this
        // recording's while it runs); cleared with the buffer.
        std::vector<Placement> placed;
        std::size_t placedCount = 0;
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
