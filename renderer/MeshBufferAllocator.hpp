#pragma once
// One shared device-local vertex buffer and one index buffer per renderer. Meshes get byte
// ranges from first-fit free lists, named by handles (id and generation); ranges are freed
// only once the timeline has passed the last submission that could read them. A request
// that does not fit grows both buffers: larger ones are made and copies of every live range
// are recorded into the frame's command buffer.
//
// A migration is provisional until the frame's submission is known: `finalizeFrame` keeps
// it, `abortFrame` (the submission never happened) puts the previous buffers and ranges
// back and destroys the buffers whose copies never ran.
//
// Threads: process thread only, inside the owning renderer's frame; no locks.
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace Orvek {

class MeshBufferAllocator {
public:
    struct Block {
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };
    struct AllocationHandle {
        std::uint64_t id = 0;
        std::uint32_t generation = 0;
        bool valid = false;
    };
    struct AllocationRecord {
        std::uint64_t vertexOffset = 0;
        std::uint64_t vertexSize = 0;
        std::uint64_t indexOffset = 0;
        std::uint64_t indexSize = 0;
        std::uint32_t generation = 0;
        bool live = false;
    };
    struct AllocationBinding {
        std::uint64_t vertexOffset = 0;
        std::uint64_t vertexSize = 0;
        std::uint64_t indexOffset = 0;
        std::uint64_t indexSize = 0;
    };
    struct PendingRetire {
        std::uint64_t id = 0;
        std::uint32_t generation = 0;
        std::uint64_t timelineValue = 0;
    };
    struct RetiredBuffers {
        VkBuffer vertexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory indexMemory = VK_NULL_HANDLE;
        std::uint64_t timelineValue = 0;
    };

    static constexpr std::uint64_t DefaultVertexBytes = 4'194'304;
    static constexpr std::uint64_t DefaultIndexBytes = 2'097'152;
    static constexpr std::uint64_t GrowthFloor = 1'048'576;

    MeshBufferAllocator() = default;
    ~MeshBufferAllocator() { shutdown(); }
    MeshBufferAllocator(const MeshBufferAllocator&) = delete;
    MeshBufferAllocator& operator=(const MeshBufferAllocator&) = delete;

    bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, std::uint32_t queueFamily,
                    std::uint64_t vertexBytes, std::uint64_t indexBytes);
    void shutdown();
    void beginFrame(std::uint64_t completed);
    bool allocate(std::uint64_t vertexBytes, std::uint64_t indexBytes, std::uint32_t vertexAlignment,
                  AllocationHandle& handle);
    bool resolve(const AllocationHandle& handle, AllocationBinding& binding) const;
    // Changes whenever an allocation may have moved or ended (a growth, an undone frame, a
    // release, a new device); what `resolve` gave under one value holds while it stays.
    std::uint64_t layoutVersion() const { return layout; }
    void retire(const AllocationHandle& handle, std::uint64_t timelineValue);
    void finalizeFrame(std::uint64_t timelineValue);
    void finalizeImmediate();
    // The frame's submission did not happen: undoes this frame's migrations and releases what
    // was retired once `lastSubmitted` (the newest submission that may still read it) is done.
    void abortFrame(std::uint64_t lastSubmitted);
    void reclaimRetired();
    bool growAndMigrate(VkCommandBuffer commandBuffer, std::uint64_t requiredVertex, std::uint64_t requiredIndex);

    VkBuffer vertexBuffer() const { return currentVertexBuffer; }
    VkBuffer indexBuffer() const { return currentIndexBuffer; }
    std::uint64_t vertexCapacity() const { return vertexCapacityBytes; }
    std::uint64_t indexCapacity() const { return indexCapacityBytes; }
    const std::vector<Block>& vertexFreeList() const { return vertexFree; }
    const std::vector<Block>& indexFreeList() const { return indexFree; }
    std::size_t retiredBufferCount() const { return stampedRetired.size() + frameRetired.size(); }

    static std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment);
    static bool allocateFromFreeList(std::vector<Block>& list, std::uint64_t size, std::uint64_t alignment,
                                     std::uint64_t& offset);
    static void freeIntoList(std::vector<Block>& list, std::uint64_t offset, std::uint64_t size);

private:
    struct Snapshot {
        VkBuffer vertexBuffer;
        VkDeviceMemory vertexMemory;
        VkBuffer indexBuffer;
        VkDeviceMemory indexMemory;
        std::uint64_t vertexCapacity;
        std::uint64_t indexCapacity;
        std::vector<Block> vertexFree;
        std::vector<Block> indexFree;
        std::unordered_map<std::uint64_t, AllocationRecord> records;
    };

    bool createDeviceBuffers(std::uint64_t vertexBytes, std::uint64_t indexBytes, VkBuffer& vertexBuffer,
                             VkDeviceMemory& vertexMemory, VkBuffer& indexBuffer, VkDeviceMemory& indexMemory);
    void destroyBufferPair(VkBuffer vertexBuffer, VkDeviceMemory vertexMemory, VkBuffer indexBuffer,
                           VkDeviceMemory indexMemory);
    void applyRetire(const PendingRetire& retire);

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkBuffer currentVertexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory currentVertexMemory = VK_NULL_HANDLE;
    VkBuffer currentIndexBuffer = VK_NULL_HANDLE;
    VkDeviceMemory currentIndexMemory = VK_NULL_HANDLE;
    std::uint64_t vertexCapacityBytes = 0;
    std::uint64_t indexCapacityBytes = 0;
    std::uint64_t nextId = 1;
    std::uint64_t layout = 1;
    std::uint64_t completedValue = 0;
    std::vector<Block> vertexFree;
    std::vector<Block> indexFree;
    std::unordered_map<std::uint64_t, AllocationRecord> records;
    std::vector<PendingRetire> pendingRetires;
    std::vector<RetiredBuffers> stampedRetired;
    std::vector<RetiredBuffers> frameRetired;
    std::optional<Snapshot> migrationSnapshot;
};

}  // namespace Orvek
