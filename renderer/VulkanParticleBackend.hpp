#pragma once
// The GPU particle system of one window renderer. Particles live only in device memory:
// one compute program (five phases) builds the free list, clears emitters, ages and moves
// particles, spawns them from per-emitter commands and writes two indirect draws; one
// vertex/fragment pair draws each channel's living particles as textured quads. The CPU
// hands over spawn commands (one per spawning emitter and step), lifetime profiles (one
// per emitter, at most 2048) and a frame table into a 1024 x 1024 x 8 texture atlas, and
// never reads anything back.
//
// Resources live until `shutdown`. The renderer shuts a back end down only after waiting
// for every submitted frame (a recreation, a device loss, its own clean-up), so nothing
// recorded with these objects is still in flight when they are destroyed.
//
// Threads: process thread only (the renderer's); no locks. Texture uploads are synchronous
// one-off submissions through the frame backend, each waited for before returning. Only the
// head of a texture file (the texture pool's `HeadBytes`) is read on the process thread: a
// larger file is read on the back end's decode queue, and a texture larger than the texture
// pool's `InlineDecodePixels` is decoded there; until its pixels are placed, emitters that use
// it draw with the white texel, as the texture pool's default texture stands in for a texture
// still loading.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/ImageDecodeQueue.hpp"
#include "renderer/ParticleBackend.hpp"
#include "renderer/VulkanParticleLayout.hpp"

namespace Orvek {

class VulkanParticleBackend final : public ParticleBackend {
public:
    // Beyond this many particles the buffers (176 + 288 x 2 + 12 bytes a particle) stop
    // being a sensible allocation; larger capacities are refused.
    static constexpr std::uint32_t MaxCapacity = 1u << 20;

    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void* mapped = nullptr;
        VkDeviceSize size = 0;
    };
    struct AtlasRegion {
        std::uint32_t layer = 0;
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    struct FrameSet {
        std::uint32_t start = 0;
        std::uint32_t count = 1;
    };
    struct LayerCursor {
        std::uint32_t x = 0;
        std::uint32_t y = 0;
        std::uint32_t rowHeight = 0;
    };
    struct EmitterCursor {
        double emissionCarry = 0.0;
        std::uint64_t spawnedTotal = 0;
        std::uint64_t burstSerial = 0;
        std::uint64_t clearSerial = 0;
        ParticleGpu::uvec4 visual{0, 1, 0, 0};
        std::uint32_t profileSlot = NoProfile;
    };
    static constexpr std::uint32_t NoProfile = 0xFFFFFFFFu;

    ~VulkanParticleBackend() override;

    bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue, VulkanFrameBackend& frameBackend,
                    Assets* assets, std::uint32_t capacity, VkRenderPass renderPass, VkRenderPass sceneRenderPass,
                    VkSampleCountFlagBits samples) override;
    void shutdown() override;
    bool recordSimulation(VkCommandBuffer commandBuffer, std::uint64_t frameIndex, float time) override;
    void recordDraw(VkCommandBuffer commandBuffer, ParticleChannel channel, const glm::mat4& matrix,
                    bool useScenePipelines) override;
    bool needsFrame(double time) override;
    bool drawsNothing() const override;
    // Whether the compute pipelines are built: not before the first emitter is stepped.
    bool computeReady() const { return initialized; }
    void submit(const ParticleEmitterSubmission& submission) override;
    void useCommands(const ParticleCommandDispatch& table) override { commands = table; }

    // The post-processing scene pass's pipelines; an existing pair is kept.
    bool createSceneGraphicsPipelines(VkRenderPass sceneRenderPass, VkSampleCountFlagBits samples) override;
    void destroySceneGraphicsPipelines() override;
    bool recreateGraphicsPipelines(VkRenderPass renderPass, VkRenderPass sceneRenderPass,
                                   VkSampleCountFlagBits samples);

    // Whole particles due at `rate` per second over `dt`, the fraction kept in `carry`.
    static std::uint64_t accumulateRate(double rate, double dt, double& carry);
    // Shelf packing of a bordered w x h region over the layers; false (state unchanged) when
    // no layer has room.
    static bool placeRegion(std::array<LayerCursor, ParticleGpu::AtlasLayers>& cursors, std::uint32_t w,
                            std::uint32_t h, AtlasRegion& out);
    // The lifetime profile of one configuration.
    // Sizes (and the noise's size amount) are multiplied by `sizeScale`, the emitter's own
    // scale, so particles grow with their emitter like its shape does.
    static ParticleGpu::Profile buildProfile(const ParticleEmitterConfig& config, float sizeScale = 1.0f);
    // The frame-table key of a visual configuration.
    static std::string frameKey(const ParticleVisualConfig& visual);

    enum class TextureState { Placed, Loading, Failed };
    FrameSet resolveFrames(const ParticleVisualConfig& visual);
    // Where the texture at `path` is in the atlas, placing it on first use; `Loading` while a
    // large file is being read or decoded (asking again places it once it is).
    TextureState registerTexture(const std::string& path, AtlasRegion& out);
    std::size_t decodingTextureCount() const { return decodingTextures.size(); }
    std::uint32_t resolveProfile(const ParticleEmitterConfig& config, float sizeScale, EmitterCursor& cursor);

    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VulkanFrameBackend* frameBackend = nullptr;
    Assets* assets = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t maxSpawnGroups = 1;
    Buffer particleBuffer, freeListBuffer, worldAliveBuffer, overlayAliveBuffer, counterBuffer, indirectBuffer,
        frameTableBuffer, profileBuffer;
    std::array<Buffer, 2> spawnBuffers{};
    std::array<VkDescriptorSet, 2> descriptorSets{};
    VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VkPipelineLayout computeLayout = VK_NULL_HANDLE;
    VkPipelineLayout graphicsLayout = VK_NULL_HANDLE;
    std::array<VkPipeline, 5> computePipelines{};
    std::array<VkPipeline, 2> drawPipelines{};
    std::array<VkPipeline, 2> sceneDrawPipelines{};
    // The compute pipelines exist and the free list is built (`ensureCompute`).
    bool initialized = false;
    // They could not be made: said once, not tried again on every frame.
    bool computeRefused = false;
    bool keepAnimating = false;
    double latestExpiry = -1.0;
    // Ages advance by each step's capped dt, not by the clock: `simulatedTime` sums those
    // steps, and every particle spawned so far is dead once it passes `simulatedExpiry`. A
    // step with nothing alive and nothing submitted is skipped (`idle`), draws included:
    // the last step wrote empty draws, so nothing is lost.
    double simulatedTime = 0.0;
    double simulatedExpiry = -1.0;
    bool idle = true;
    std::uint32_t frameSlot = 0;
    double lastSimulationTime = -1.0;
    glm::dvec2 origin{0.0};
    glm::dvec2 previousOrigin{0.0};
    VkImage atlasImage = VK_NULL_HANDLE;
    VkDeviceMemory atlasMemory = VK_NULL_HANDLE;
    VkImageView atlasView = VK_NULL_HANDLE;
    VkSampler atlasSampler = VK_NULL_HANDLE;
    std::array<LayerCursor, ParticleGpu::AtlasLayers> layerCursors{};
    std::uint32_t frameCount = 1;
    std::uint32_t profileCount = 0;
    std::unordered_map<std::string, AtlasRegion> textures;
    std::unordered_map<std::string, FrameSet> frameSets;
    std::unordered_map<std::string, bool> failedTextures;
    std::unordered_map<std::string, std::uint64_t> decodingTextures;  // path to decode job
    std::unique_ptr<ImageDecodeQueue> textureDecoder;                 // made with the first large texture
    std::unordered_map<std::uint64_t, ParticleEmitterSubmission> submissions;
    std::unordered_map<std::uint64_t, EmitterCursor> cursors;

private:
    bool createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties, Buffer& out);
    void destroyBuffer(Buffer& buffer);
    bool createAtlas();
    void destroyAtlas();
    bool uploadAtlasPixels(const AtlasRegion& region, const std::vector<std::uint8_t>& rgba);
    bool placeTexture(const std::string& path, const DecodedImage& image, AtlasRegion& out);
    void finishTextureDecodes();
    // Remembers a texture that cannot be placed and says so once.
    void refuseTexture(const std::string& path);
    bool submitOneShot(const std::function<void(VkCommandBuffer)>& record);
    bool createDescriptors();
    bool createComputePipelines();
    bool buildFreeList();
    bool ensureCompute();
    VkPipeline createGraphicsPipeline(VkRenderPass renderPass, std::uint32_t channel, VkSampleCountFlagBits samples);
    void destroyGraphicsPipelines();
    void writeFrameEntry(std::uint32_t index, const ParticleGpu::FrameEntry& entry);
    void memoryBarrier(VkCommandBuffer commandBuffer, VkPipelineStageFlags2 srcStage, VkAccessFlags2 srcAccess,
                       VkPipelineStageFlags2 dstStage, VkAccessFlags2 dstAccess);
    void computeBarrier(VkCommandBuffer commandBuffer);
    // Moves `simulatedExpiry` past the longest life a particle spawned now can have.
    void noteSpawnLifetime(const glm::vec2& lifetime);
    void dispatchPhase(VkCommandBuffer commandBuffer, std::uint32_t phase, const ParticleGpu::ComputePush& push,
                       std::uint32_t groups);

    // Spawn commands of the step being recorded, kept to reuse their storage.
    std::vector<ParticleGpu::SpawnCommand> pendingCommands;
    std::vector<std::uint64_t> pendingClears;
    // What the step and the draws are recorded with (the one-shot set-up too).
    ParticleCommandDispatch commands = ParticleCommandDispatch::loader();
};

}  // namespace Orvek
