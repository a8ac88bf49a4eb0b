/*
 * Copies changed vertex and index data from models into the allocator's shared buffers through
 * per-frame staging memory, and remembers where each model ended up. A frame runs `beginFrame`,
 * then `recordUploads` or `passWithoutRecording`, then `endFrame` or, on failure, `abortFrame`.
 * `recordUploads` walks the requests twice: first to find each model's state, decide what it needs
 * and total the staging bytes, then to copy and record commands. States live in a map, threaded on
 * two recency lists, while `slots` gives draws a shortcut to the results that counts only while
 * `slotsEpoch` equals `epoch`. Given-up arenas and allocation handles collect during the frame and
 * are handed on with a timeline value when it ends.
 */
#include "renderer/MeshUploadManager.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "renderer/VulkanMemory.hpp"

namespace Orvek {
namespace {
// Epochs are unique across managers, so a binding remembered under one manager's epoch is
// never taken for a binding of its successor.
std::atomic<std::uint64_t> nextEpoch{1};
// Starts at 1 because a content serial of 0 means nothing was written. Relaxed increments suffice
// here and for the epochs: the numbers only have to be distinct, and they order no other memory.
std::atomic<std::uint64_t> nextContent{1};

// Adds a block to a running total as it would lie in staging memory, padding first: a total of 20
// with alignment 16 and 40 bytes becomes 32 + 40 = 72. Both steps are checked for 64-bit overflow
// before they are taken, and `total` keeps its old value when the result is false.
bool addAligned(std::uint64_t& total, std::uint64_t alignment, std::uint64_t bytes) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (total > max - (alignment - 1)) return false;
    const std::uint64_t aligned = MeshBufferAllocator::alignUp(total, alignment);
    if (aligned > max - bytes) return false;
    total = aligned + bytes;
    return true;
}

// With all three flags up, `decide` rewrites both streams in full, even if the frame being undone
// had changed only one of them.
void markForUpload(vkr::Model& model) {
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
    model.cacheDestroy = true;
}

}  // namespace

// Builds the new pair of buffers aside and swaps it in only when both are mapped, so a failure
// leaves `arena` as it was. A replaced arena is parked in `replacedArenas` rather than destroyed,
// since commands recorded earlier in the frame may still copy from it.
bool MeshUploadManager::createArena(FrameArena& arena, std::uint64_t vertexBytes, std::uint64_t indexBytes) {
    FrameArena fresh;
    const auto make = [&](std::uint64_t bytes, VkBuffer& buffer, VkDeviceMemory& memory, void*& mapped,
                          std::uint64_t& capacity) {
        // Staging is written by the CPU: host-visible and coherent memory, or no arena at all.
        if (!createBoundBuffer(device, physicalDevice, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT,
                               VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, buffer, memory))
            return false;
        if (vkMapMemory(device, memory, 0, bytes, 0, &mapped) != VK_SUCCESS) {
            // `destroyArena` unmaps whatever has a non-null pointer, so a failed mapping must
            // leave null behind.
            mapped = nullptr;
            return false;
        }
        capacity = bytes;
        return true;
    };
    if (!make(vertexBytes, fresh.vertexBuffer, fresh.vertexMemory, fresh.vertexMapped, fresh.vertexCapacity) ||
        !make(indexBytes, fresh.indexBuffer, fresh.indexMemory, fresh.indexMapped, fresh.indexCapacity)) {
        destroyArena(fresh);
        return false;
    }
    if (arena.vertexBuffer != VK_NULL_HANDLE || arena.indexBuffer != VK_NULL_HANDLE) replacedArenas.push_back(arena);
    arena = fresh;
    return true;
}

// Accepts a half-built arena, because each handle is tested on its own; `createArena` relies on
// this when its second buffer fails. Buffers go before the memory bound to them, and the final
// reset makes a second call do nothing. There is no wait here: the GPU must have finished reading
// the arena.
void MeshUploadManager::destroyArena(FrameArena& arena) {
    if (device != VK_NULL_HANDLE) {
        if (arena.vertexMapped != nullptr) vkUnmapMemory(device, arena.vertexMemory);
        if (arena.indexMapped != nullptr) vkUnmapMemory(device, arena.indexMemory);
        if (arena.vertexBuffer != VK_NULL_HANDLE) vkDestroyBuffer(device, arena.vertexBuffer, nullptr);
        if (arena.indexBuffer != VK_NULL_HANDLE) vkDestroyBuffer(device, arena.indexBuffer, nullptr);
        if (arena.vertexMemory != VK_NULL_HANDLE) vkFreeMemory(device, arena.vertexMemory, nullptr);
        if (arena.indexMemory != VK_NULL_HANDLE) vkFreeMemory(device, arena.indexMemory, nullptr);
    }
    arena = FrameArena{};
}

// The needs are totals for the whole frame, including bytes already used. If either side is short,
// both are made anew at the largest of twice the old capacity, the need and the default: with 2
// MiB of vertex space and a need of 5 MiB, the new size is max(4, 5, 2) = 5 MiB. Doubling
// saturates instead of wrapping to a small number.
bool MeshUploadManager::ensureArenaCapacity(FrameArena& arena, std::uint64_t vertexNeed, std::uint64_t indexNeed) {
    if (arena.vertexCapacity >= vertexNeed && arena.indexCapacity >= indexNeed) return true;
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    const auto doubled = [](std::uint64_t value) {
        return value >= half ? std::numeric_limits<std::uint64_t>::max() : value * 2;
    };
    return createArena(arena, std::max({doubled(arena.vertexCapacity), vertexNeed, DefaultVertexStaging}),
                       std::max({doubled(arena.indexCapacity), indexNeed, DefaultIndexStaging}));
}

// Takes room for both streams or for neither: the used marks move only after both have passed
// their checks. Testing the offset against the capacity first keeps the subtraction that follows
// from wrapping below zero. With 20 vertex bytes used, the next block starts at 32.
bool MeshUploadManager::allocateStaging(FrameArena& arena, std::uint64_t vertexBytes, std::uint64_t indexBytes,
                                        std::uint64_t& vertexOffset, std::uint64_t& indexOffset) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    if (arena.vertexUsed > max - 15 || arena.indexUsed > max - 1) return false;
    vertexOffset = MeshBufferAllocator::alignUp(arena.vertexUsed, 16);
    indexOffset = MeshBufferAllocator::alignUp(arena.indexUsed, 2);
    if (vertexOffset > arena.vertexCapacity || indexOffset > arena.indexCapacity) return false;
    if (arena.vertexCapacity - vertexOffset < vertexBytes || arena.indexCapacity - indexOffset < indexBytes) return false;
    arena.vertexUsed = vertexOffset + vertexBytes;
    arena.indexUsed = indexOffset + indexBytes;
    return true;
}

// Starts from a full shutdown, so it can be called again on a live manager, and a false result
// leaves the manager shut down. A byte size of 0 selects the default staging size; a frame count
// of 0 or a null allocator is refused.
bool MeshUploadManager::initialize(VkDevice newDevice, VkPhysicalDevice newPhysicalDevice,
                                   MeshBufferAllocator* newAllocator, std::uint32_t frameCount,
                                   std::uint64_t vertexBytes, std::uint64_t indexBytes) {
    shutdown();
    if (frameCount == 0 || newAllocator == nullptr) return false;
    device = newDevice;
    physicalDevice = newPhysicalDevice;
    allocator = newAllocator;
    arenas.resize(frameCount);
    for (FrameArena& arena : arenas) {
        if (!createArena(arena, vertexBytes != 0 ? vertexBytes : DefaultVertexStaging,
                         indexBytes != 0 ? indexBytes : DefaultIndexStaging)) {
            shutdown();
            return false;
        }
    }
    states.clear();
    trackedStates = untrackedStates = Recency{};
    handlesToRetire.clear();
    replacedArenas.clear();
    retiredArenas.clear();
    arenaIndex = 0;
    uploadsRecorded = false;
    completedValue = 0;
    return true;
}

// The order matters: pending handles need `allocator`, and `destroyArena` skips its Vulkan calls
// once `device` is null, so both are cleared only after the arenas are gone. Nothing here waits
// for copies that still read the arenas; they must have completed.
void MeshUploadManager::shutdown() {
    finalizeImmediate();
    for (RetiredArena& retired : retiredArenas) destroyArena(retired.arena);
    retiredArenas.clear();
    for (FrameArena& arena : arenas) destroyArena(arena);
    arenas.clear();
    states.clear();
    trackedStates = untrackedStates = Recency{};
    handlesToRetire.clear();
    writtenThisFrame.clear();
    slots.clear();
    nextSlots.clear();
    allocator = nullptr;
    arenaIndex = 0;
    uploadsRecorded = false;
    completedValue = 0;
    device = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
}

// With a completed value of 7, an arena retired at 6 is destroyed and one retired at 9 is kept. A
// timeline value of 0 means no submission has to be waited for.
void MeshUploadManager::reclaimRetiredArenas() {
    std::vector<RetiredArena> kept;
    for (RetiredArena& retired : retiredArenas) {
        if (retired.timelineValue == 0 || retired.timelineValue <= completedValue)
            destroyArena(retired.arena);
        else
            kept.push_back(retired);
    }
    retiredArenas = std::move(kept);
}

// Rewinding the used marks lets this frame overwrite the slot's staging bytes, so the slot's
// previous submission must have finished by now. The completed value never moves backwards, even
// if a caller passes a smaller one.
void MeshUploadManager::beginFrame(std::uint32_t frameIndex, std::uint64_t completed) {
    uploadsRecorded = false;
    completedValue = std::max(completedValue, completed);
    reclaimRetiredArenas();
    if (arenas.empty()) return;
    arenaIndex = frameIndex % arenas.size();
    arenas[arenaIndex].vertexUsed = 0;
    arenas[arenaIndex].indexUsed = 0;
}

// A layout version equal to the remembered one means the cached offsets still hold and the
// allocator is not asked. This is why `allocationLayout` is set to 0 wherever a handle is replaced
// or given up. It updates the state although the method is const.
bool MeshUploadManager::resolve(ModelState& state, MeshBufferAllocator::AllocationBinding& binding) const {
    const std::uint64_t layout = allocator->layoutVersion();
    if (state.allocationLayout == layout) {
        binding = state.allocation;
        return true;
    }
    if (!allocator->resolve(state.handle, binding)) return false;
    state.allocation = binding;
    state.allocationLayout = layout;
    return true;
}

// Chooses by size and flags. Take an allocation of 1000 vertex bytes whose index side fits: a mesh
// of 800 vertex bytes with only `cacheInvalid` set rewrites its vertices in place, while one of
// 1200 gets `resetStale` and a new allocation with both streams written. A handle that no longer
// resolves is treated like one that is too small. While the allocation fits, changed data without
// a flag goes unnoticed.
MeshUploadManager::Decision MeshUploadManager::decide(const vkr::Model& model, ModelState* state) const {
    const std::uint64_t v = model.vertices.size() * sizeof(vkr::Vertex);
    const std::uint64_t i = model.indices.size() * sizeof(std::uint16_t);
    const bool anyFlag = model.cacheInvalid || model.indexCacheInvalid || model.cacheDestroy;
    Decision d;
    if (state != nullptr && state->resident && state->handle.valid) {
        MeshBufferAllocator::AllocationBinding binding;
        if (resolve(*state, binding) && binding.vertexSize >= v && binding.indexSize >= i) {
            if (!anyFlag) return d;
            if (v == 0 || i == 0) {
                d.plan = Plan::Drop;
                return d;
            }
            d.plan = Plan::WriteExisting;
            d.writeVertices = model.cacheDestroy || model.cacheInvalid;
            d.writeIndices = model.cacheDestroy || model.indexCacheInvalid;
            return d;
        }
        d.resetStale = true;
    }
    if (v == 0 || i == 0) {
        d.plan = Plan::Nothing;
        return d;
    }
    d.plan = Plan::WriteNew;
    d.writeVertices = d.writeIndices = true;
    return d;
}

// The new epoch makes the last recording's slots stop matching, so `bindingFor` falls back to the
// state map until the next recording.
void MeshUploadManager::passWithoutRecording() {
    if (allocator == nullptr) return;
    epoch = nextEpoch.fetch_add(1, std::memory_order_relaxed);
    forgetStale();
    ++pass;
}

// After a false result from the later steps, `slotsEpoch` lags behind `epoch`, so the older slots
// are not used for draws. Models already handled stay listed in `writtenThisFrame`, from which
// `abortFrame` raises their flags again.
bool MeshUploadManager::recordUploads(const std::vector<UploadRequest>& requests, VkCommandBuffer commandBuffer) {
    if (allocator == nullptr || arenas.empty() || commandBuffer == VK_NULL_HANDLE) return false;
    epoch = nextEpoch.fetch_add(1, std::memory_order_relaxed);
    forgetStale();

    FrameArena& arena = arenas[arenaIndex];
    // Counting starts at what the frame has already used, so a second recording in the same frame
    // places its bytes after those of the first.
    std::uint64_t vertexTotal = arena.vertexUsed;
    std::uint64_t indexTotal = arena.indexUsed;
    // One look-up per distinct model; a model queued many times is uploaded once. Map nodes
    // stay put, so the state pointers hold for the whole recording.
    ++pass;
    distinct.clear();
    // Entries may hold leftovers from an earlier recording. The loop and `fill` between them
    // overwrite their fields, so nothing is cleared up front.
    nextSlots.resize(requests.size());
    // A steady frame's cost here is fetching each model and its state from memory: the
    // models a few requests ahead are asked for early, so those fetches overlap.
    constexpr std::size_t Ahead = 8;
    for (std::size_t r = 0; r < requests.size(); ++r) {
        const UploadRequest& request = requests[r];
        if (r + Ahead < requests.size() && requests[r + Ahead].model != nullptr)
            __builtin_prefetch(&requests[r + Ahead].model->uploadStamp);
        SlotBinding& slot = nextSlots[r];
        if (request.model == nullptr) {
            slot = SlotBinding{};
            continue;
        }
        // The last recording's slot names the model's state unless a state was erased since.
        const std::uint32_t hint = request.model->uploadStamp.slot;
        ModelState& state = hint < slots.size() && slots[hint].model == request.model ? *slots[hint].state
                                                                                      : states[request.model];
        // For requests A, B, A the third finds A already seen and copies slot 0. That copy also
        // carries the state pointer, so the refill at the end reaches it if allocations move.
        if (state.seenInPass == pass) {
            // Asked for again: the slot of its first request this recording.
            slot = nextSlots[request.model->uploadStamp.slot];
            continue;
        }
        state.key = request.model;
        if (state.stamp == 0 || state.stamp != request.model->uploadStamp.value) {
            // Another model (or new content) at this address: nothing of the old state holds.
            if (state.resident && state.handle.valid) handlesToRetire.push_back(state.handle);
            // Must come before the reset: overwriting the state would wipe its links while its
            // neighbours still pointed at it.
            unlink(state);
            state = ModelState{};
            state.key = request.model;
            state.stamp = nextStamp++;
            request.model->uploadStamp.value = state.stamp;
        }
        state.seenInPass = pass;
        // While a tracked owner lives, no other model can have its address: set it once.
        if (request.tracksOwner && !state.tracksOwner) {
            if (request.owner != nullptr) state.owner = *request.owner;
            state.tracksOwner = true;
        }
        // Runs after `tracksOwner` is settled, because that flag picks the list. A model first
        // drawn untracked and later with an owner changes lists here.
        touch(state, pass);
        const Decision d = decide(*request.model, &state);
        // The model's slot in this recording, set while its bytes are at hand; `slots` still
        // holds the last recording's, so later hints are checked against it as before.
        vkr::Model& model = *request.model;
        model.uploadStamp.slot = static_cast<std::uint32_t>(r);
        slot.model = &model;
        slot.vertexCount = static_cast<std::uint32_t>(model.vertices.size());
        slot.binding.indexCount = static_cast<std::uint32_t>(model.indices.size());
        if (d.plan == Plan::Nothing && !d.resetStale) {
            // Nothing to upload or release: flags of a model without vertices or indices are
            // cleared here, and the slot is final.
            if (model.cacheInvalid || model.indexCacheInvalid || model.cacheDestroy)
                model.cacheInvalid = model.indexCacheInvalid = model.cacheDestroy = false;
            fill(slot, state);
            continue;
        }
        // A model whose plan is `Nothing` but whose allocation is stale also gets this far, solely
        // to have the old handle released in the second walk.
        slot.state = &state;
        distinct.push_back({&request, &state, d});
        if (d.writeVertices && !addAligned(vertexTotal, 16, model.vertices.size() * sizeof(vkr::Vertex)))
            return false;
        if (d.writeIndices && !addAligned(indexTotal, 2, model.indices.size() * sizeof(std::uint16_t)))
            return false;
    }
    // Growth happens once, before any byte is copied, because it replaces the buffers and mapped
    // pointers behind `arena` and restarts its offsets at 0.
    if (!ensureArenaCapacity(arena, vertexTotal, indexTotal)) return false;

    bool barrierRecorded = false;
    bool copiedVertices = false;
    bool copiedIndices = false;
    for (const DistinctModel& entry : distinct) {
        const Decision& d = entry.decision;
        const UploadRequest& request = *entry.request;
        vkr::Model* model = request.model;
        ModelState& state = *entry.state;
        const std::uint64_t v = model->vertices.size() * sizeof(vkr::Vertex);
        const std::uint64_t i = model->indices.size() * sizeof(std::uint16_t);
        // The handle only joins a list here, since earlier frames may still be drawing from that
        // allocation. `decide` never combines `resetStale` with `Drop`, so one handle is not
        // queued twice by these two branches.
        if (d.resetStale) {
            handlesToRetire.push_back(state.handle);
            state.handle = {};
            state.resident = false;
            state.allocationLayout = 0;
        }
        if (d.plan == Plan::Drop) {
            handlesToRetire.push_back(state.handle);
            state.handle = {};
            state.resident = false;
            state.allocationLayout = 0;
            state.content = 0;
        }
        if (d.plan == Plan::WriteExisting || d.plan == Plan::WriteNew) {
            std::uint64_t vertexStaging = 0;
            std::uint64_t indexStaging = 0;
            // A stream that is not rewritten asks for 0 bytes, so a vertex-only change takes no
            // index staging space.
            if (!allocateStaging(arena, d.writeVertices ? v : 0, d.writeIndices ? i : 0, vertexStaging, indexStaging))
                return false;
            if (d.writeVertices)
                std::memcpy(static_cast<std::uint8_t*>(arena.vertexMapped) + vertexStaging, model->vertices.data(), v);
            if (d.writeIndices)
                std::memcpy(static_cast<std::uint8_t*>(arena.indexMapped) + indexStaging, model->indices.data(), i);
            // Rewriting just one stream is enough for a new serial, as it names vertices and
            // indices together.
            state.content = nextContent.fetch_add(1, std::memory_order_relaxed);
            if (d.plan == Plan::WriteNew) {
                MeshBufferAllocator::AllocationHandle handle;
                // A full allocator is grown once and asked once more; a second refusal fails the
                // recording.
                if (!allocator->allocate(v, i, 16, handle)) {
                    if (!allocator->growAndMigrate(commandBuffer, v, i) || !allocator->allocate(v, i, 16, handle))
                        return false;
                }
                state.handle = handle;
                state.resident = true;
                // Without this, `resolve` could return the offsets cached for the previous handle
                // when the layout version has not changed.
                state.allocationLayout = 0;
            }
            MeshBufferAllocator::AllocationBinding binding;
            // Resolved only after a possible growth, so the copy below goes to the current buffers
            // and offsets.
            if (!resolve(state, binding)) return false;
            if (!barrierRecorded) {
                // Earlier frames may still be reading the ranges written in place, and their
                // uploads wrote them: both come before this frame's copies.
                VkMemoryBarrier earlier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
                // Vertex input appears only as a stage, without an access bit: a write after a
                // read needs just the execution order, while a write after a write also needs the
                // earlier one made available.
                earlier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                earlier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
                vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &earlier, 0, nullptr, 0, nullptr);
                barrierRecorded = true;
            }
            if (d.writeVertices) {
                const VkBufferCopy copy{vertexStaging, binding.vertexOffset, v};
                vkCmdCopyBuffer(commandBuffer, arena.vertexBuffer, allocator->vertexBuffer(), 1, &copy);
                copiedVertices = true;
            }
            if (d.writeIndices) {
                const VkBufferCopy copy{indexStaging, binding.indexOffset, i};
                vkCmdCopyBuffer(commandBuffer, arena.indexBuffer, allocator->indexBuffer(), 1, &copy);
                copiedIndices = true;
            }
        }
        // The owner is held weakly, so a model can still die before the frame ends; `abortFrame`
        // checks for that. Dropped models are listed too, which gets their flags raised again if
        // the frame fails.
        writtenThisFrame.push_back({model, request.owner != nullptr ? std::weak_ptr<vkr::Model>(*request.owner)
                                                                    : std::weak_ptr<vkr::Model>(),
                                     request.tracksOwner, d.plan == Plan::WriteNew});
        model->cacheInvalid = false;
        model->indexCacheInvalid = false;
        model->cacheDestroy = false;
    }

    if (copiedVertices || copiedIndices) {
        // One barrier per buffer covers all copies of this recording and makes them visible to
        // vertex and index fetch. The buffers are asked for now, after any growth, so the barriers
        // name those the draws will bind.
        VkBufferMemoryBarrier barriers[2]{};
        std::uint32_t count = 0;
        const auto add = [&](VkBuffer buffer, VkAccessFlags dst) {
            VkBufferMemoryBarrier& b = barriers[count++];
            b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
            b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            b.dstAccessMask = dst;
            b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            b.buffer = buffer;
            b.offset = 0;
            b.size = VK_WHOLE_SIZE;
        };
        if (copiedVertices) add(allocator->vertexBuffer(), VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT);
        if (copiedIndices) add(allocator->indexBuffer(), VK_ACCESS_INDEX_READ_BIT);
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, 0,
                             nullptr, count, barriers, 0, nullptr);
    }
    // A recording that only releases allocations leaves this false.
    uploadsRecorded = copiedVertices || copiedIndices;
    // Uploads and releases may have moved allocations (a growth migrates them all): every
    // slot is filled again from its state.
    if (!distinct.empty())
        for (SlotBinding& slot : nextSlots)
            if (slot.state != nullptr) fill(slot, *slot.state);
    // The old slots become the next recording's scratch space and keep their storage. Reaching
    // this point is what makes the new ones valid: setting `slotsEpoch` is left to a recording
    // that succeeded.
    slots.swap(nextSlots);
    slotsEpoch = epoch;
    return true;
}

// A missing neighbour means the state sits at an end of its list, so the list's own pointer is
// updated instead. The list is picked by `listedTracked`, not `tracksOwner`, which may have
// changed since the state was listed.
void MeshUploadManager::unlink(ModelState& state) {
    if (!state.listed) return;
    Recency& list = state.listedTracked ? trackedStates : untrackedStates;
    (state.older != nullptr ? state.older->newer : list.oldest) = state.newer;
    (state.newer != nullptr ? state.newer->older : list.newest) = state.older;
    state.older = state.newer = nullptr;
    state.listed = false;
}

// Unlinking first means the state is on at most one list, whether it was new, already listed or
// changing kind. Both steps take constant time.
void MeshUploadManager::touch(ModelState& state, std::uint64_t now) {
    unlink(state);
    Recency& list = state.tracksOwner ? trackedStates : untrackedStates;
    state.older = list.newest;
    state.newer = nullptr;
    (list.newest != nullptr ? list.newest->newer : list.oldest) = &state;
    list.newest = &state;
    state.listed = true;
    state.listedTracked = state.tracksOwner;
    state.touched = now;
}

// The reference is dead once the map entry is erased, so links and handle are dealt with first.
// Clearing the slots costs the next recording a map look-up per distinct model.
void MeshUploadManager::forget(ModelState& state) {
    unlink(state);
    if (state.resident && state.handle.valid) handlesToRetire.push_back(state.handle);
    states.erase(state.key);
    slots.clear();  // they may point at the erased state
}

// Callers run this before raising `pass`, which therefore still names the previous recording. An
// untracked model last seen in recording 10 survives while `pass` is 69 (59 unseen) and goes when
// it is 70.
void MeshUploadManager::forgetStale() {
    // Each list is oldest first: the walk stops at the first state looked at lately.
    while (ModelState* state = untrackedStates.oldest) {
        if (pass - state->seenInPass < UnseenRecordingLimit) break;
        forget(*state);
    }
    // A state moved to the newest end here is stamped with this recording: the walk meets
    // it again no sooner than the next one.
    while (ModelState* state = trackedStates.oldest) {
        // States drawn in the previous recording carry its number and end the walk; their owners
        // are checked once they have been left out of a recording.
        if (state->touched >= pass) break;
        if (state->owner.expired())
            forget(*state);
        else
            touch(*state, pass);
    }
}

// The index count must already be in the slot, because it is carried across the reset of the
// binding. A model that is not resident keeps its count but gets null buffers and `valid` false.
void MeshUploadManager::fill(SlotBinding& slot, ModelState& state) {
    slot.state = &state;
    slot.stamp = state.stamp;
    slot.content = state.content;
    const std::uint32_t indexCount = slot.binding.indexCount;
    slot.binding = {};
    slot.binding.indexCount = indexCount;
    MeshBufferAllocator::AllocationBinding allocation;
    if (state.resident && resolve(state, allocation))
        slot.binding = {allocator->vertexBuffer(), allocation.vertexOffset, allocator->indexBuffer(),
                        allocation.indexOffset, indexCount, true};
}

// `timelineValue` has to be the value signalled when this frame's submission completes: replaced
// arenas and released handles are tied to it. Clearing `writtenThisFrame` makes the uploads final,
// as a later abort no longer finds them.
void MeshUploadManager::endFrame(std::uint64_t timelineValue) {
    for (FrameArena& arena : replacedArenas) retiredArenas.push_back({arena, timelineValue});
    replacedArenas.clear();
    for (const auto& handle : handlesToRetire) allocator->retire(handle, timelineValue);
    if (allocator != nullptr) allocator->finalizeFrame(timelineValue);
    handlesToRetire.clear();
    writtenThisFrame.clear();
}

// Destroys replaced arenas on the spot and retires handles with value 0, so no GPU work may still
// be using either.
void MeshUploadManager::finalizeImmediate() {
    for (FrameArena& arena : replacedArenas) destroyArena(arena);
    replacedArenas.clear();
    if (allocator != nullptr) {
        for (const auto& handle : handlesToRetire) allocator->retire(handle, 0);
        allocator->finalizeImmediate();
    }
    handlesToRetire.clear();
    writtenThisFrame.clear();
}

// Work from the failed frame will not run, but earlier submissions may still read what it gave up,
// so that is tied to `lastSubmitted`. The new epoch stops draws from using slots that describe the
// failed uploads.
void MeshUploadManager::abortFrame(std::uint64_t lastSubmitted) {
    epoch = nextEpoch.fetch_add(1, std::memory_order_relaxed);
    for (const Written& written : writtenThisFrame) {
        std::shared_ptr<vkr::Model> keep = written.owner.lock();
        // A tracked model whose owner is gone leaves a dangling pointer, so it is skipped;
        // otherwise `keep` holds it alive for this step. Untracked models have no such check and
        // must outlive the frame.
        if (written.tracksOwner && !keep) continue;
        markForUpload(*written.model);
        auto found = states.find(written.model);
        // An allocation made this frame was used by no submitted work, so it is retired with 0.
        // One written in place is kept, and the raised flags have it written again.
        if (written.newAllocation && found != states.end()) {
            // Its bytes never reached the buffer: the allocation goes and the model uploads anew.
            if (allocator != nullptr) allocator->retire(found->second.handle, 0);
            found->second.handle = {};
            found->second.resident = false;
            found->second.allocationLayout = 0;
        }
    }
    writtenThisFrame.clear();
    for (FrameArena& arena : replacedArenas) retiredArenas.push_back({arena, lastSubmitted});
    replacedArenas.clear();
    if (allocator != nullptr) {
        for (const auto& handle : handlesToRetire) allocator->retire(handle, lastSubmitted);
        allocator->abortFrame(lastSubmitted);
    }
    handlesToRetire.clear();
}

// The usual path reads the model's slot and skips the map. After an aborted or empty frame the
// epochs differ and the map is searched; comparing stamps there rejects a state left by another
// model at the same address. A model whose new allocation was undone yields false until it is
// uploaded again.
bool MeshUploadManager::bindingFor(const vkr::Model& model, DrawBinding& binding) const {
    const std::uint32_t k = model.uploadStamp.slot;
    if (k < slots.size() && slots[k].model == &model && slots[k].stamp == model.uploadStamp.value &&
        slotsEpoch == epoch && allocator != nullptr) {
        binding = slots[k].binding;
        return binding.valid;
    }
    binding = {};
    auto found = states.find(&model);
    if (found == states.end() || !found->second.resident || allocator == nullptr ||
        found->second.stamp != model.uploadStamp.value)
        return false;
    MeshBufferAllocator::AllocationBinding allocation;
    if (!allocator->resolve(found->second.handle, allocation)) return false;
    // The index count comes from the model as it is now, whereas the slot path returns the count
    // seen by the last recording.
    binding = {allocator->vertexBuffer(), allocation.vertexOffset, allocator->indexBuffer(), allocation.indexOffset,
               static_cast<std::uint32_t>(model.indices.size()), true};
    return true;
}

}  // namespace Orvek
