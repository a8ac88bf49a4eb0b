#pragma once
// Keeps the meshes a renderer draws resident in the mesh buffer allocator's shared buffers.
// Each frame it looks at the models about to be drawn, decides from their upload flags and
// allocations what must be copied, writes the bytes into the frame slot's host-visible
// staging arena and records the copies plus one barrier before the render pass. Draws ask
// `bindingFor` where a model lives.
//
// Until the frame's submission is known the uploads are provisional: `endFrame` keeps them,
// `abortFrame` (recording or submission failed) marks every model written this frame for a
// fresh upload, undoes its new allocations and releases what was given up only after the
// last real submission has finished.
//
// Staging memory must be host-visible and coherent; without such a memory type arenas are
// not made and uploads fail.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/Model.hpp"
#include "renderer/MeshBufferAllocator.hpp"
#include "renderer/TexelFootprint.hpp"

namespace Orvek {

class MeshUploadManager {
public:
    struct FrameArena {
        VkBuffer vertexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory vertexMemory = VK_NULL_HANDLE;
        void* vertexMapped = nullptr;
        std::uint64_t vertexCapacity = 0;
        std::uint64_t vertexUsed = 0;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        VkDeviceMemory indexMemory = VK_NULL_HANDLE;
        void* indexMapped = nullptr;
        std::uint64_t indexCapacity = 0;
        std::uint64_t indexUsed = 0;
    };
    struct RetiredArena {
        FrameArena arena;
        std::uint64_t timelineValue = 0;
    };
    struct ModelState {
        MeshBufferAllocator::AllocationHandle handle;
        bool resident = false;
        std::weak_ptr<vkr::Model> owner;
        bool tracksOwner = false;
        std::uint64_t seenInPass = 0;  // the recording that last looked at this model
        std::uint64_t stamp = 0;       // the model's upload stamp this state belongs to
        // Its place in the recency list of its kind (tracked or not), oldest first, and the
        // recording that last put it at the newest end.
        const vkr::Model* key = nullptr;
        ModelState* older = nullptr;
        ModelState* newer = nullptr;
        std::uint64_t touched = 0;
        bool listed = false;
        bool listedTracked = false;
        // What the allocator resolved the handle to, under its layout version (0: nothing).
        MeshBufferAllocator::AllocationBinding allocation;
        std::uint64_t allocationLayout = 0;
        // Names the vertices and indices last written for the model (0: none written).
        std::uint64_t content = 0;
        // The renderer's reading of the content named `textureMapContent`, kept while the
        // content stays (see TexelFootprint.hpp).
        TextureMap textureMap;
        std::uint64_t textureMapContent = 0;
    };
    struct UploadRequest {
        vkr::Model* model = nullptr;
        // The share the caller holds while the request is recorded (null when untracked):
        // read, not copied, so a steady frame touches no reference counts.
        const std::shared_ptr<vkr::Model>* owner = nullptr;
        bool tracksOwner = false;
    };
    struct DrawBinding {
        VkBuffer vertexBuffer = VK_NULL_HANDLE;
        std::uint64_t vertexOffset = 0;
        VkBuffer indexBuffer = VK_NULL_HANDLE;
        std::uint64_t indexOffset = 0;
        std::uint32_t indexCount = 0;
        bool valid = false;
    };

    static constexpr std::uint64_t DefaultVertexStaging = 2'097'152;
    // A model drawn by reference (no owner to watch) whose state no recording asked for in
    // this many recordings is forgotten and its allocation released.
    static constexpr std::uint64_t UnseenRecordingLimit = 60;
    static constexpr std::uint64_t DefaultIndexStaging = 1'048'576;

    MeshUploadManager() = default;
    ~MeshUploadManager() { shutdown(); }
    MeshUploadManager(const MeshUploadManager&) = delete;
    MeshUploadManager& operator=(const MeshUploadManager&) = delete;

    bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, MeshBufferAllocator* allocator,
                    std::uint32_t frameCount, std::uint64_t vertexBytes, std::uint64_t indexBytes);
    void shutdown();
    void beginFrame(std::uint32_t frameIndex, std::uint64_t completed);
    bool recordUploads(const std::vector<UploadRequest>& requests, VkCommandBuffer commandBuffer);
    // A frame that records nothing counts as a recording that asked for no model: states
    // age and are forgotten as they would be.
    void passWithoutRecording();
    void endFrame(std::uint64_t timelineValue);
    void finalizeImmediate();
    void abortFrame(std::uint64_t lastSubmitted);
    bool bindingFor(const vkr::Model& model, DrawBinding& binding) const;
    // What the last recording left for one request, by the request's place in its list: the
    // model asked for, where it lives (`binding.valid` when resident), its vertex count and
    // its content serial (see `contentSerial`).
    struct SlotBinding {
        const vkr::Model* model = nullptr;
        ModelState* state = nullptr;  // map nodes stay put until erased
        std::uint64_t stamp = 0;
        std::uint64_t content = 0;
        std::uint32_t vertexCount = 0;
        DrawBinding binding;
    };
    // The slot of request `request` of the last recording when that request was for `model`
    // and no recording or aborted frame came since; null otherwise. Neither the model nor a
    // map is read: a draw that made the request finds its binding here.
    const SlotBinding* slotFor(std::uint32_t request, const vkr::Model* model) const {
        return request < slots.size() && slots[request].model == model && slotsEpoch == epoch ? &slots[request]
                                                                                               : nullptr;
    }
    // A number for the model's vertices and indices as the last recording's uploads left
    // them, new whenever they are written again and never given to other content (any
    // manager); 0 when the last recording did not look at the model or nothing was written.
    std::uint64_t contentSerial(const vkr::Model& model) const {
        const std::uint32_t k = model.uploadStamp.slot;
        return k < slots.size() && slots[k].model == &model && slots[k].stamp == model.uploadStamp.value &&
                       slotsEpoch == epoch
                   ? slots[k].content
                   : 0;
    }
    // Changes whenever bindings may have moved (uploads recorded, a frame aborted); a binding
    // fetched under one value holds while the value stays.
    std::uint64_t bindingEpoch() const { return epoch; }

    bool uploadsRecorded = false;
    std::size_t arenaCount() const { return arenas.size(); }
    std::size_t currentArenaIndex() const { return arenaIndex; }
    const FrameArena& currentArena() const { return arenas[arenaIndex]; }
    std::size_t trackedModelCount() const { return states.size(); }

private:
    enum class Plan { Nothing, Drop, WriteExisting, WriteNew };
    struct Decision {
        Plan plan = Plan::Nothing;
        bool writeVertices = false;
        bool writeIndices = false;
        bool resetStale = false;
    };
    struct Written {
        vkr::Model* model;
        std::weak_ptr<vkr::Model> owner;
        bool tracksOwner;
        bool newAllocation;
    };

    // States in the order recordings last looked at them, so that forgetting a model looks
    // only at those no recording drew lately, never at every resident one.
    struct Recency {
        ModelState* oldest = nullptr;
        ModelState* newest = nullptr;
    };
    void unlink(ModelState& state);
    // Moves `state` to the newest end of the list its kind belongs to, stamped `now`.
    void touch(ModelState& state, std::uint64_t now);
    void forget(ModelState& state);
    // Forgets the tracked models whose owner is gone and the untracked ones unseen for
    // `UnseenRecordingLimit` recordings; tracked ones still owned are looked at again a
    // recording later.
    void forgetStale();

    Decision decide(const vkr::Model& model, ModelState* state) const;
    // The state's allocation, resolved again only when the allocator's layout changed.
    bool resolve(ModelState& state, MeshBufferAllocator::AllocationBinding& binding) const;
    bool createArena(FrameArena& arena, std::uint64_t vertexBytes, std::uint64_t indexBytes);
    void destroyArena(FrameArena& arena);
    bool ensureArenaCapacity(FrameArena& arena, std::uint64_t vertexNeed, std::uint64_t indexNeed);
    bool allocateStaging(FrameArena& arena, std::uint64_t vertexBytes, std::uint64_t indexBytes,
                         std::uint64_t& vertexOffset, std::uint64_t& indexOffset);
    void reclaimRetiredArenas();

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    MeshBufferAllocator* allocator = nullptr;
    std::vector<FrameArena> arenas;
    std::vector<FrameArena> replacedArenas;
    std::vector<RetiredArena> retiredArenas;
    std::unordered_map<const vkr::Model*, ModelState> states;
    Recency trackedStates;
    Recency untrackedStates;
    std::vector<MeshBufferAllocator::AllocationHandle> handlesToRetire;
    std::size_t arenaIndex = 0;
    std::uint64_t completedValue = 0;
    std::vector<Written> writtenThisFrame;
    // The models of the recording in progress that have something uploaded or released, in
    // request order; reused every frame. The decision is taken once, while sizing the
    // staging space.
    struct DistinctModel {
        const UploadRequest* request;
        ModelState* state;
        Decision decision;
    };
    std::vector<DistinctModel> distinct;
    // The slots of the last recording, one per request, and those the recording in progress
    // fills (swapped when it ends). A steady recording fills each slot while its model and
    // state are at hand; one that uploads or releases fills them again once it is done. A
    // model's stamp carries its first request's slot, so neither the next recording nor a
    // draw needs a look-up.
    std::vector<SlotBinding> slots;
    std::vector<SlotBinding> nextSlots;
    std::uint64_t slotsEpoch = 0;
    void fill(SlotBinding& slot, ModelState& state);
    std::uint64_t pass = 0;
    std::uint64_t epoch = 0;
    std::uint64_t nextStamp = 1;
};

}  // namespace Orvek
