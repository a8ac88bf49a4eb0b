/*
 * Hands out byte ranges of a vertex and an index buffer and keeps freed ranges and replaced
 * buffers until the GPU is done with them. `allocate` cuts ranges from the free lists and records
 * them under an id, `resolve` turns a handle into current offsets, and `retire` only queues a
 * release that `reclaimRetired` applies later. When `allocate` fails for lack of room,
 * `growAndMigrate` moves the live ranges into larger buffers, after which the caller can allocate
 * again. A frame runs from `beginFrame` to either `finalizeFrame` or `abortFrame`, which settle
 * what a growth left in `frameRetired` and `migrationSnapshot`.
 */
#include "renderer/MeshBufferAllocator.hpp"

#include <algorithm>
#include <limits>

#include "renderer/VulkanMemory.hpp"

#include "core/Debug.hpp"

namespace Orvek {

// Works with a remainder instead of a bit mask, so the alignment need not be a power of two: 20
// aligned to 16 has remainder 4 and gives 20 + 12 = 32. The sum can overflow near the top of the
// range, which `allocateFromFreeList` rules out before it calls this.
std::uint64_t MeshBufferAllocator::alignUp(std::uint64_t value, std::uint64_t alignment) {
    if (alignment <= 1) return value;
    const std::uint64_t remainder = value % alignment;
    return remainder == 0 ? value : value + (alignment - remainder);
}

// Takes the first block that still holds `size` bytes once its start is aligned. On failure
// neither the list nor `offset` is changed. An empty request succeeds at offset 0 and takes
// nothing from the list.
bool MeshBufferAllocator::allocateFromFreeList(std::vector<Block>& list, std::uint64_t size, std::uint64_t alignment,
                                               std::uint64_t& offset) {
    if (size == 0) {
        offset = 0;
        return true;
    }
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Block block = list[i];
        // This and the next two `continue` lines skip a block whose end, aligned start or range
        // end would pass the 64-bit maximum; a wrapped sum would look small and pass the fit test.
        if (block.offset > max - block.size) continue;
        const std::uint64_t blockEnd = block.offset + block.size;
        if (alignment > 1 && block.offset > max - (alignment - 1)) continue;
        const std::uint64_t start = alignUp(block.offset, alignment);
        if (start > max - size) continue;
        const std::uint64_t end = start + size;
        if (end > blockEnd) continue;
        offset = start;
        // What is left on either side of the range stays free. Block {4, 100} with size 20 and
        // alignment 16 gives the range 16 to 36 and leaves {4, 12} and {36, 68}. Both pieces go
        // back at the block's own position, which keeps the list sorted by offset.
        std::vector<Block> pieces;
        if (start > block.offset) pieces.push_back({block.offset, start - block.offset});
        if (blockEnd > end) pieces.push_back({end, blockEnd - end});
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), pieces.begin(), pieces.end());
        return true;
    }
    return false;
}

// Returns a range and rebuilds the list sorted and merged, so that neighbouring holes can serve
// one larger request. Freeing {16, 16} into {0, 16} and {32, 16} leaves the single block {0, 48}.
void MeshBufferAllocator::freeIntoList(std::vector<Block>& list, std::uint64_t offset, std::uint64_t size) {
    if (size == 0) return;
    list.push_back({offset, size});
    std::sort(list.begin(), list.end(), [](const Block& a, const Block& b) { return a.offset < b.offset; });
    std::vector<Block> merged;
    merged.reserve(list.size());
    for (const Block& block : list) {
        // `<=` joins blocks that merely touch as well as ones that overlap. The maximum of both
        // ends keeps the larger block whole when the next one lies inside it.
        if (!merged.empty() && block.offset <= merged.back().offset + merged.back().size) {
            Block& last = merged.back();
            last.size = std::max(last.offset + last.size, block.offset + block.size) - last.offset;
        } else {
            merged.push_back(block);
        }
    }
    list = std::move(merged);
}

// Gives both buffers or neither: if the second cannot be made, the first is destroyed and all four
// handles are null again. Both transfer usages are needed because a buffer is the target of
// uploads and migrations and later the source of the next migration.
bool MeshBufferAllocator::createDeviceBuffers(std::uint64_t vertexBytes, std::uint64_t indexBytes, VkBuffer& vb,
                                              VkDeviceMemory& vm, VkBuffer& ib, VkDeviceMemory& im) {
    vb = ib = VK_NULL_HANDLE;
    vm = im = VK_NULL_HANDLE;
    // Device-local memory only: a type outside the buffer's allowed bits would be invalid use.
    const auto make = [&](std::uint64_t bytes, VkBufferUsageFlags usage, VkBuffer& buffer, VkDeviceMemory& memory) {
        return createBoundBuffer(device, physicalDevice, bytes,
                                 usage | VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                 VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, buffer, memory);
    };
    if (make(vertexBytes, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, vb, vm) &&
        make(indexBytes, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, ib, im))
        return true;
    destroyBufferPair(vb, vm, ib, im);
    vb = ib = VK_NULL_HANDLE;
    vm = im = VK_NULL_HANDLE;
    return false;
}

void MeshBufferAllocator::destroyBufferPair(VkBuffer vb, VkDeviceMemory vm, VkBuffer ib, VkDeviceMemory im) {
    if (device == VK_NULL_HANDLE) return;
    if (vb != VK_NULL_HANDLE) vkDestroyBuffer(device, vb, nullptr);
    if (vm != VK_NULL_HANDLE) vkFreeMemory(device, vm, nullptr);
    if (ib != VK_NULL_HANDLE) vkDestroyBuffer(device, ib, nullptr);
    if (im != VK_NULL_HANDLE) vkFreeMemory(device, im, nullptr);
}

// Starts over from an empty state, and a size of 0 selects the default capacity. On failure the
// device is cleared again, so `growAndMigrate` and `allocate` refuse to work until a later call
// succeeds.
bool MeshBufferAllocator::initialize(VkDevice newDevice, VkPhysicalDevice newPhysicalDevice, std::uint32_t,
                                     std::uint64_t vertexBytes, std::uint64_t indexBytes) {
    shutdown();
    device = newDevice;
    physicalDevice = newPhysicalDevice;
    const std::uint64_t vertexCap = vertexBytes != 0 ? vertexBytes : DefaultVertexBytes;
    const std::uint64_t indexCap = indexBytes != 0 ? indexBytes : DefaultIndexBytes;
    if (!createDeviceBuffers(vertexCap, indexCap, currentVertexBuffer, currentVertexMemory, currentIndexBuffer,
                             currentIndexMemory)) {
        device = VK_NULL_HANDLE;
        physicalDevice = VK_NULL_HANDLE;
        return false;
    }
    vertexCapacityBytes = vertexCap;
    indexCapacityBytes = indexCap;
    vertexFree = {{0, vertexCap}};
    indexFree = {{0, indexCap}};
    records.clear();
    pendingRetires.clear();
    stampedRetired.clear();
    frameRetired.clear();
    migrationSnapshot.reset();
    nextId = 1;
    // Counted on, not reset, so offsets cached before this call are not mistaken for current ones.
    ++layout;
    completedValue = 0;
    return true;
}

// Destroys the buffers without regard to their timeline values, so the GPU must have finished with
// all of them before this is called. The device handle is cleared last because the destroy calls
// need it. A second call finds null handles and empty lists and destroys nothing.
void MeshBufferAllocator::shutdown() {
    reclaimRetired();
    for (const auto& list : {frameRetired, stampedRetired})
        for (const RetiredBuffers& pair : list)
            destroyBufferPair(pair.vertexBuffer, pair.vertexMemory, pair.indexBuffer, pair.indexMemory);
    frameRetired.clear();
    stampedRetired.clear();
    pendingRetires.clear();
    migrationSnapshot.reset();
    records.clear();
    ++layout;
    vertexFree.clear();
    indexFree.clear();
    destroyBufferPair(currentVertexBuffer, currentVertexMemory, currentIndexBuffer, currentIndexMemory);
    currentVertexBuffer = currentIndexBuffer = VK_NULL_HANDLE;
    currentVertexMemory = currentIndexMemory = VK_NULL_HANDLE;
    vertexCapacityBytes = indexCapacityBytes = 0;
    completedValue = 0;
    device = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
}

void MeshBufferAllocator::beginFrame(std::uint64_t completed) {
    // The maximum keeps the completed value from going backwards if an older one is passed in.
    completedValue = std::max(completedValue, completed);
    reclaimRetired();
}

// Takes both ranges or none. It does not grow the buffers itself: false means there is no buffer
// or no free block fits. `layout` stays as it is, because a new allocation moves no existing one.
bool MeshBufferAllocator::allocate(std::uint64_t vertexBytes, std::uint64_t indexBytes, std::uint32_t vertexAlignment,
                                   AllocationHandle& handle) {
    handle = {};
    if (currentVertexBuffer == VK_NULL_HANDLE || currentIndexBuffer == VK_NULL_HANDLE) return false;
    // A mesh with no bytes succeeds but gets an invalid handle, which `resolve` rejects and
    // `retire` ignores.
    if (vertexBytes == 0 && indexBytes == 0) return true;
    std::uint64_t vertexOffset = 0;
    if (vertexBytes > 0 &&
        !allocateFromFreeList(vertexFree, vertexBytes, vertexAlignment == 0 ? 16 : vertexAlignment, vertexOffset))
        return false;
    std::uint64_t indexOffset = 0;
    if (indexBytes > 0 && !allocateFromFreeList(indexFree, indexBytes, 2, indexOffset)) {
        // The vertex range was already cut from its list; without this it would stay lost, as no
        // record names it yet.
        if (vertexBytes > 0) freeIntoList(vertexFree, vertexOffset, vertexBytes);
        return false;
    }
    const std::uint64_t id = nextId++;
    records[id] = {vertexOffset, vertexBytes, indexOffset, indexBytes, 1, true};
    handle = {id, 1, true};
    return true;
}

// Offsets are looked up at each call because a growth moves ranges; the handle stays the same
// while its record changes. A handle whose record has been released gives false and leaves
// `binding` untouched.
bool MeshBufferAllocator::resolve(const AllocationHandle& handle, AllocationBinding& binding) const {
    if (!handle.valid || handle.id == 0) return false;
    auto found = records.find(handle.id);
    if (found == records.end() || !found->second.live || found->second.generation != handle.generation) return false;
    const AllocationRecord& r = found->second;
    binding = {r.vertexOffset, r.vertexSize, r.indexOffset, r.indexSize};
    return true;
}

// Only queues the release, so the handle still resolves until it is applied. The id is stored, not
// the offsets: if a growth moves the range in the meantime, the release frees it at its new place.
// A timeline value of 0 means there is no submission to wait for.
void MeshBufferAllocator::retire(const AllocationHandle& handle, std::uint64_t timelineValue) {
    if (!handle.valid || handle.id == 0) return;
    pendingRetires.push_back({handle.id, handle.generation, timelineValue});
}

void MeshBufferAllocator::applyRetire(const PendingRetire& retire) {
    auto found = records.find(retire.id);
    // A handle retired twice finds no record the second time. Without this check its range would
    // be freed again, possibly after it had been given to another mesh.
    if (found == records.end() || !found->second.live || found->second.generation != retire.generation) return;
    freeIntoList(vertexFree, found->second.vertexOffset, found->second.vertexSize);
    freeIntoList(indexFree, found->second.indexOffset, found->second.indexSize);
    records.erase(found);
    ++layout;
}

void MeshBufferAllocator::reclaimRetired() {
    std::vector<PendingRetire> kept;
    for (const PendingRetire& retire : pendingRetires) {
        // With a completed value of 7, entries stamped 7 or 0 are released now and one stamped 8
        // is kept for a later call. The buffer pairs below follow the same rule.
        if (retire.timelineValue != 0 && retire.timelineValue > completedValue)
            kept.push_back(retire);
        else
            applyRetire(retire);
    }
    pendingRetires = std::move(kept);
    std::vector<RetiredBuffers> keptPairs;
    for (const RetiredBuffers& pair : stampedRetired) {
        if (pair.timelineValue != 0 && pair.timelineValue > completedValue)
            keptPairs.push_back(pair);
        else
            destroyBufferPair(pair.vertexBuffer, pair.vertexMemory, pair.indexBuffer, pair.indexMemory);
    }
    stampedRetired = std::move(keptPairs);
}

// Called once the frame has been submitted, with the timeline value that submission signals. The
// replaced buffers are the source of its migration copies, so they get that value and wait in
// `stampedRetired`. Dropping the snapshot makes the growth final.
void MeshBufferAllocator::finalizeFrame(std::uint64_t timelineValue) {
    for (RetiredBuffers& pair : frameRetired) {
        pair.timelineValue = timelineValue;
        stampedRetired.push_back(pair);
    }
    frameRetired.clear();
    migrationSnapshot.reset();
}

// Releases everything without comparing timeline values, so it may be called only when the GPU has
// finished all work that uses these buffers and ranges.
void MeshBufferAllocator::finalizeImmediate() {
    for (const auto& list : {frameRetired, stampedRetired})
        for (const RetiredBuffers& pair : list)
            destroyBufferPair(pair.vertexBuffer, pair.vertexMemory, pair.indexBuffer, pair.indexMemory);
    frameRetired.clear();
    stampedRetired.clear();
    for (const PendingRetire& retire : pendingRetires) applyRetire(retire);
    pendingRetires.clear();
    migrationSnapshot.reset();
}

void MeshBufferAllocator::abortFrame(std::uint64_t lastSubmitted) {
    ++layout;
    if (migrationSnapshot) {
        // Every buffer made this frame was only ever written by the unsubmitted commands.
        Snapshot& s = *migrationSnapshot;
        // After two growths in one frame, `frameRetired` holds the original pair and the
        // intermediate one. The original is about to become current again and must survive; the
        // intermediate pair is destroyed here and the newest one just below.
        for (const RetiredBuffers& pair : frameRetired)
            if (pair.vertexBuffer != s.vertexBuffer)
                destroyBufferPair(pair.vertexBuffer, pair.vertexMemory, pair.indexBuffer, pair.indexMemory);
        destroyBufferPair(currentVertexBuffer, currentVertexMemory, currentIndexBuffer, currentIndexMemory);
        currentVertexBuffer = s.vertexBuffer;
        currentVertexMemory = s.vertexMemory;
        currentIndexBuffer = s.indexBuffer;
        currentIndexMemory = s.indexMemory;
        vertexCapacityBytes = s.vertexCapacity;
        indexCapacityBytes = s.indexCapacity;
        vertexFree = std::move(s.vertexFree);
        indexFree = std::move(s.indexFree);
        // Handles given out after the snapshot was taken no longer resolve, since their records go
        // with the undone buffers. `nextId` is not set back, so their ids are not given to other
        // meshes.
        records = std::move(s.records);
        migrationSnapshot.reset();
    }
    // The pairs in it have been destroyed or made current again by now, so only the list is
    // emptied.
    frameRetired.clear();
    // A 0 would let the reclaim below free the range at once, although earlier submissions may
    // still be reading it. Entries that already carry a value keep it.
    for (PendingRetire& retire : pendingRetires)
        if (retire.timelineValue == 0) retire.timelineValue = lastSubmitted;
    reclaimRetired();
}

// Makes both buffers larger, packs the live ranges into them and records the copies. False leaves
// the allocator and the command buffer as they were, because buffers are created and all ranges
// placed before anything is recorded or changed. The command buffer must be recording outside a
// render pass, as Vulkan requires for buffer copies.
bool MeshBufferAllocator::growAndMigrate(VkCommandBuffer commandBuffer, std::uint64_t requiredVertex,
                                         std::uint64_t requiredIndex) {
    if (device == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE) return false;
    std::uint64_t liveVertex = 0;
    std::uint64_t liveIndex = 0;
    // Ranges that are retired but not yet released still have records, so they count here and are
    // moved like the others.
    for (const auto& [id, record] : records) {
        if (!record.live) continue;
        liveVertex += record.vertexSize;
        liveIndex += record.indexSize;
    }
    // Doubling keeps growths rare, and the last term covers a request that doubling would not.
    // With 4 MiB of capacity, 3 MiB live and 6 MiB required, the candidates are 8 MiB, 1 MiB and 9
    // MiB plus 16 bytes, so the last one is taken.
    const std::uint64_t newVertexCapacity = std::max({2 * vertexCapacityBytes, GrowthFloor, liveVertex + requiredVertex + 16});
    const std::uint64_t newIndexCapacity = std::max({2 * indexCapacityBytes, GrowthFloor, liveIndex + requiredIndex + 2});
    Debug::stream(Debug::UiTrace) << "[ui-trace:mesh-buffer-grow] vertex=" << vertexCapacityBytes << "->"
                                  << newVertexCapacity << " index=" << indexCapacityBytes << "->" << newIndexCapacity
                                  << " liveVertex=" << liveVertex << " liveIndex=" << liveIndex
                                  << " requiredVertex=" << requiredVertex << " requiredIndex=" << requiredIndex
                                  << std::endl;
    VkBuffer vb, ib;
    VkDeviceMemory vm, im;
    if (!createDeviceBuffers(newVertexCapacity, newIndexCapacity, vb, vm, ib, im)) return false;

    std::vector<Block> newVertexFree{{0, newVertexCapacity}};
    std::vector<Block> newIndexFree{{0, newIndexCapacity}};
    std::vector<std::uint64_t> ids;
    for (const auto& [id, record] : records)
        if (record.live) ids.push_back(id);
    // The map has no useful order, so the ids are sorted by old vertex offset and both loops below
    // follow this list; `placed[i]` belongs to `ids[i]`.
    std::sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) {
        return records[a].vertexOffset < records[b].vertexOffset;
    });
    struct NewOffsets {
        std::uint64_t vertexOffset;
        std::uint64_t indexOffset;
    };
    std::vector<NewOffsets> placed;
    placed.reserve(ids.size());
    for (std::uint64_t id : ids) {
        const AllocationRecord& record = records[id];
        NewOffsets offsets{0, 0};
        // The new lists start as one block each, so the ranges are packed from the front and old
        // holes vanish. Vertex ranges of 100 bytes at 0 and 64 bytes at 512 land at 0 and 112, the
        // first multiple of 16 after 100.
        if (!allocateFromFreeList(newVertexFree, record.vertexSize, 16, offsets.vertexOffset) ||
            !allocateFromFreeList(newIndexFree, record.indexSize, 2, offsets.indexOffset)) {
            destroyBufferPair(vb, vm, ib, im);
            return false;
        }
        placed.push_back(offsets);
    }

    // Taken only at the first growth of a frame, so that after several growths `abortFrame` still
    // returns to the state before all of them. It must come before the loop below overwrites the
    // offsets in the records.
    if (!migrationSnapshot)
        migrationSnapshot = Snapshot{currentVertexBuffer, currentVertexMemory, currentIndexBuffer, currentIndexMemory,
                                     vertexCapacityBytes, indexCapacityBytes, vertexFree, indexFree, records};

    // Copies recorded earlier in this command buffer wrote the old buffers; the migration
    // reads them, so it must come after those writes.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier,
                         0, nullptr, 0, nullptr);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        AllocationRecord& record = records[ids[i]];
        // Vulkan does not allow a copy region of size 0, so a mesh without vertices or without
        // indices skips that copy.
        if (record.vertexSize > 0) {
            const VkBufferCopy copy{record.vertexOffset, placed[i].vertexOffset, record.vertexSize};
            vkCmdCopyBuffer(commandBuffer, currentVertexBuffer, vb, 1, &copy);
        }
        if (record.indexSize > 0) {
            const VkBufferCopy copy{record.indexOffset, placed[i].indexOffset, record.indexSize};
            vkCmdCopyBuffer(commandBuffer, currentIndexBuffer, ib, 1, &copy);
        }
        record.vertexOffset = placed[i].vertexOffset;
        record.indexOffset = placed[i].indexOffset;
    }
    // Uploads recorded after the migration write the new buffers, some of them into ranges
    // the migration copies just wrote: the copies must be ordered.
    VkMemoryBarrier migrated{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    // Orders later transfers after the migration copies; vertex and index fetches are not covered
    // by this barrier.
    migrated.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    migrated.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &migrated,
                         0, nullptr, 0, nullptr);
    // The old buffers cannot be destroyed yet: the copies just recorded read them when the
    // commands run, and earlier frames may still draw from them. The 0 is a placeholder until
    // `finalizeFrame` knows the submission's value.
    if (currentVertexBuffer != VK_NULL_HANDLE || currentIndexBuffer != VK_NULL_HANDLE)
        frameRetired.push_back({currentVertexBuffer, currentVertexMemory, currentIndexBuffer, currentIndexMemory, 0});
    currentVertexBuffer = vb;
    currentVertexMemory = vm;
    currentIndexBuffer = ib;
    currentIndexMemory = im;
    vertexCapacityBytes = newVertexCapacity;
    indexCapacityBytes = newIndexCapacity;
    vertexFree = std::move(newVertexFree);
    indexFree = std::move(newIndexFree);
    ++layout;
    return true;
}

}  // namespace Orvek
