/*
 * Keeps one persistently mapped buffer per frame slot and hands out aligned pieces of it in order.
 * `begin` picks and, if needed, regrows a slot; `take` carves spans from it and notes how much was
 * wanted; `place` compares each placement with the one at the same position in the slot's last
 * recording. The growth in `begin` is driven by what `take` could not meet earlier, so a want that
 * fails is met by a later recording of that slot.
 */
#include "renderer/VertexStream.hpp"

#include <cstring>
#include <limits>

#include "renderer/VulkanMemory.hpp"

namespace Orvek {

bool VertexStream::initialize(VkDevice newDevice, VkPhysicalDevice newPhysicalDevice, std::uint32_t frameCount) {
    shutdown();
    if (frameCount == 0) return false;
    // Stored before the slots are made, since `make` and `destroy` work on these members.
    device = newDevice;
    physicalDevice = newPhysicalDevice;
    slots.resize(frameCount);
    for (Slot& slot : slots) {
        if (!make(slot, InitialBytes)) {
            shutdown();
            return false;
        }
    }
    return true;
}

// The GPU must have finished with every slot by now. The device handle is cleared after the loop
// because `destroy` frees nothing without it.
void VertexStream::shutdown() {
    for (Slot& slot : slots) destroy(slot);
    slots.clear();
    open = false;
    current = 0;
    device = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
}

bool VertexStream::make(Slot& slot, VkDeviceSize bytes) {
    // The old buffer stays until the new one is made, so a failure leaves the slot as it was.
    Slot fresh;
    if (!createBoundBuffer(device, physicalDevice, bytes,
                           VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                           VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, fresh.buffer,
                           fresh.memory))
        return false;
    if (vkMapMemory(device, fresh.memory, 0, bytes, 0, &fresh.mapped) != VK_SUCCESS) {
        // Nothing is mapped after a failure, and `destroy` would unmap any pointer that is not
        // null.
        fresh.mapped = nullptr;
        destroy(fresh);
        return false;
    }
    fresh.capacity = bytes;
    // The fresh slot replaces the whole old one, so its remembered placements go too: the new
    // memory holds none of their bytes.
    destroy(slot);
    slot = fresh;
    return true;
}

void VertexStream::destroy(Slot& slot) {
    if (device != VK_NULL_HANDLE) {
        if (slot.mapped != nullptr) vkUnmapMemory(device, slot.memory);
        if (slot.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, slot.buffer, nullptr);
        if (slot.memory != VK_NULL_HANDLE) vkFreeMemory(device, slot.memory, nullptr);
    }
    slot = Slot{};
}

void VertexStream::begin(std::uint32_t frameIndex) {
    open = false;
    if (slots.empty()) return;
    current = frameIndex % slots.size();
    Slot& slot = slots[current];
    // Past the last recording's placements the bytes may have been written over since.
    slot.placed.resize(slot.placedCount);
    slot.placedCount = 0;
    if (slot.wanted > slot.capacity) {
        // Half as much again as was wanted, so a scene that grows slowly does not regrow
        // every frame. A failed growth keeps the old buffer.
        const VkDeviceSize limit = std::numeric_limits<VkDeviceSize>::max() / 2;
        const VkDeviceSize grown = slot.wanted < limit ? slot.wanted + slot.wanted / 2 : slot.wanted;
        make(slot, grown);
    }
    slot.used = 0;
    slot.wanted = 0;
    open = slot.mapped != nullptr;
}

bool VertexStream::take(VkDeviceSize bytes, Span& span) {
    if (!open) return false;
    Slot& slot = slots[current];
    // Rounds up to a multiple of 16: with 20 bytes used, the next span starts at 32. The next line
    // catches both the rounding and the later sum wrapping.
    const VkDeviceSize start = (slot.used + 15) & ~VkDeviceSize{15};
    if (start < slot.used || start > std::numeric_limits<VkDeviceSize>::max() - bytes) return false;
    // Noted before the capacity test, so a refused want still counts towards the growth.
    if (start + bytes > slot.wanted) slot.wanted = start + bytes;
    // Rounding can carry `start` past the capacity, which must be ruled out before the unsigned
    // subtraction.
    if (start > slot.capacity || slot.capacity - start < bytes) return false;
    span = {slot.buffer, start, static_cast<std::uint8_t*>(slot.mapped) + start};
    slot.used = start + bytes;
    return true;
}

VertexStream::Held VertexStream::place(const Placement& placement) {
    if (!open) return Held::Nothing;
    Slot& slot = slots[current];
    Held held = Held::Nothing;
    if (slot.placedCount < slot.placed.size()) {
        Placement& before = slot.placed[slot.placedCount];
        if (placement.content != 0 && before.content == placement.content && before.source == placement.source &&
            before.vertexOffset == placement.vertexOffset && before.indexOffset == placement.indexOffset &&
            before.base == placement.base)
            held = std::memcmp(&before.transform, &placement.transform, sizeof placement.transform) == 0
                       ? Held::Everything
                       : Held::Indices;
        // What is held entirely is remembered already, bit for bit; a steady frame writes nothing.
        if (held == Held::Indices)
            before.transform = placement.transform;
        else if (held == Held::Nothing)
            before = placement;
    } else {
        slot.placed.push_back(placement);
    }
    ++slot.placedCount;
    return held;
}

}  // namespace Orvek
