#pragma once
// The post-processing back end that draws: the scene into one of two full-size ping-pong
// targets, the window's effect passes (bloom among them) between them, the interface over
// the scene-only passes' result, and a final composite into the swapchain image. It also
// carries frames whose render size differs from the swapchain's (scaled presentation) with
// no passes at all.
//
// GPU objects are replaced only in `prepareResources`, after waiting for the frames still on
// the GPU; configuration changes only set flags. Each pass has one parameter block and one
// set of descriptor sets per frame in flight, so a parameter change is written into the
// block of the frame being recorded and never into one the GPU may still read.
//
// Threads: process thread only (the renderer's; `passReader`'s thread touches only its queue);
// no locks.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/ImageDecodeQueue.hpp"
#include "renderer/Model.hpp"
#include "renderer/VulkanPostFxBackend.hpp"

namespace vk {
class ShaderPool;
}

namespace Orvek {

namespace renderer_detail {

constexpr std::uint32_t PostFxSlotCount = 16;
constexpr std::size_t PostFxBlockBytes = 256;

// Four white vertices at the corners of normalised device space (texture 0,0 at -1,-1) and
// the six indices of its two triangles, replacing what `model` held.
void fillFullScreenQuad(vkr::Model& model);

// Writes `value` into one 16-byte slot: zeroed first; an int keeps its bit pattern, a bool
// is 1.0 or 0.0.
void packPostFxParam(const PostFxParamValue& value, void* slot);

// Slot numbers of a pass's parameters: sorted names, at most 16; a bloom pass uses its
// four fixed names instead. `overflow` is set when names were left without a slot.
std::map<std::string, std::uint32_t> assignPostFxSlots(const PostFxPass& pass, bool& overflow);

struct BloomLayout {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> levels;
    float sampleScale = 0.0f;
};
// The pyramid of a bloom pass on a `width` x `height` target.
BloomLayout bloomLayout(const PostFxPass& pass, std::uint32_t width, std::uint32_t height);

// Enabled passes with a pipeline, split into those that see only the scene and the rest.
struct PostFxPassGroups {
    std::vector<std::size_t> sceneOnly;
    std::vector<std::size_t> afterUi;
};

}  // namespace renderer_detail

class GpuPostFxBackend final : public VulkanPostFxBackend {
public:
    // The most passes a chain may hold; longer lists are refused where they are read.
    static constexpr std::size_t MaxPasses = 64;

    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkFramebuffer framebuffer = VK_NULL_HANDLE;
    };
    struct Target {
        Image colour;  // `framebuffer` is the effect pass's
        VkFramebuffer sceneFramebuffer = VK_NULL_HANDLE;
        // Sampled by the composite with the renderer's pipeline layout: allocated with the
        // renderer's texture set layout, so it is bound with the layout it was made for.
        VkDescriptorSet compositeSet = VK_NULL_HANDLE;
    };
    struct BloomLevel {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        Image down;
        Image up;
    };
    // Descriptor sets of one frame in flight; every binding is written.
    struct FrameSets {
        VkBuffer uniformBuffer = VK_NULL_HANDLE;
        VkDeviceMemory uniformMemory = VK_NULL_HANDLE;
        void* uniformMapped = nullptr;
        bool uniformDirty = true;
        std::array<VkDescriptorSet, 2> input{};      // reads target t
        std::array<VkDescriptorSet, 2> prefilter{};  // bloom: first step reads target t
        std::vector<VkDescriptorSet> down;           // bloom: into down[k], reading down[k-1] (k >= 1)
        std::vector<VkDescriptorSet> up;             // bloom: into up[k], reading level k+1's result
    };
    // A pass's vertex and fragment paths.
    using ShaderPairPaths = std::pair<std::string, std::string>;
    struct PassGpu {
        VkPipeline pipeline = VK_NULL_HANDLE;
        std::vector<BloomLevel> levels;
        float sampleScale = 0.0f;
        bool fastMode = false;
        std::vector<FrameSets> frames;
        std::map<std::string, std::uint32_t> paramSlots;
    };

    ~GpuPostFxBackend() override;

    void prepareResources(VulkanRenderer& renderer, bool scaledTarget) override;
    bool prepareRecording(VulkanRenderer& renderer, bool scaledTarget) override;
    bool recordFrame(VulkanRenderer& renderer, VkCommandBuffer commandBuffer, std::uint32_t imageIndex) override;
    vkr::Model* compositeModel() override { return sharedInitialized ? &quadModel : nullptr; }
    void setParam(const std::string& passId, const std::string& name, const PostFxParamValue& value) override;
    void setConfig(const PostFxConfig& config) override;
    void clearConfig() override;
    void shutdown(VulkanRenderer& renderer) override;
    void releaseRenderTargets() override;

    bool sharedInitialized = false;
    VkFormat targetFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
    VkExtent2D targetExtent{0, 0};
    std::array<Target, 2> targets{};
    std::vector<PassGpu> passGpu;

private:
    // Resources (GpuPostFxBackend.cpp).
    bool waitForGpu(VulkanRenderer& renderer);
    bool initializeSharedResources(VulkanRenderer& renderer, bool active);
    void releaseSharedResources(VulkanRenderer& renderer);
    void cleanupSharedResources();
    bool ensureRenderTargets(VulkanRenderer& renderer);
    void cleanupRenderTargets();
    bool createScenePipelines(VulkanRenderer& renderer);
    void cleanupScenePipelines();
    bool createImage(VulkanRenderer& renderer, std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage,
                     VkFormat format, VkSampleCountFlagBits samples, VkImageAspectFlags aspect, Image& out);
    void destroyImage(Image& image);
    VkFramebuffer createFramebuffer(VkRenderPass pass, const std::vector<VkImageView>& views, VkExtent2D extent);
    void writeImage(VkDescriptorSet set, std::uint32_t binding, VkImageView view);

    // Passes (GpuPostFxPasses.cpp).
    void rebuildPasses(VulkanRenderer& renderer);
    // Reads a pass's shader pair and builds it. A file past the size read at once is read and
    // checked on `passReader`'s thread: the pass has no pipeline (it is skipped) until
    // `collectPassReads` builds it in a later `prepareResources`.
    bool createPassGpu(VulkanRenderer& renderer, std::size_t index);
    bool buildPassGpu(VulkanRenderer& renderer, std::size_t index, const std::vector<std::uint8_t>& vert,
                      const std::vector<std::uint8_t>& frag);
    void startPassRead(VulkanRenderer& renderer, std::size_t index, std::vector<std::uint8_t> vert, bool vertWhole,
                       std::vector<std::uint8_t> frag, bool fragWhole);
    void collectPassReads(VulkanRenderer& renderer);
    void dropPassReads();
    bool createBloomResources(VulkanRenderer& renderer, std::size_t index);
    void cleanupPassGpu(PassGpu& record);
    VkDescriptorSet allocateEffectSet();
    void writeEffectSet(VkDescriptorSet set, VkImageView first, VkBuffer block, VkImageView second);
    void updateUniforms(std::size_t index, std::size_t frame);

    // Recording (GpuPostFxRecording.cpp).
    renderer_detail::PostFxPassGroups groupPasses() const;
    std::size_t recordEffectPasses(VulkanRenderer& renderer, VkCommandBuffer cmd, std::size_t target,
                                   const std::vector<std::size_t>& passes);
    void recordBloom(VulkanRenderer& renderer, VkCommandBuffer cmd, const PassGpu& record, const FrameSets& sets,
                     std::size_t target);
    void recordEffectDraw(VulkanRenderer& renderer, VkCommandBuffer cmd, VkPipeline pipeline, VkDescriptorSet set,
                          VkFramebuffer framebuffer, VkExtent2D destination, VkExtent2D source, float stage,
                          const PassGpu& record);
    // Draws queued draws [first, end) into a scene-format pass (clearing what its load ops
    // clear); `particles` places the world particles among them.
    void recordScene(VulkanRenderer& renderer, VkCommandBuffer cmd, VkRenderPass pass, VkFramebuffer framebuffer,
                     std::size_t first, std::size_t end, bool particles);
    VkPipeline sceneVariant(VulkanRenderer& renderer, VkPipeline pipeline);
    // Whether the particle back end has its pipelines for `pass`; asked once per scene
    // render pass, and a refusal is reported once and not asked again until the pass is
    // rebuilt (the frame goes on without world particles).
    bool sceneParticlesReady(VulkanRenderer& renderer, VkRenderPass pass);

    VkDevice device = VK_NULL_HANDLE;
    std::size_t frameSlots = 1;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    VkFormat depthFormat = VK_FORMAT_UNDEFINED;
    VkRenderPass sceneRenderPass = VK_NULL_HANDLE;
    VkRenderPass uiOverlayRenderPass = VK_NULL_HANDLE;
    VkRenderPass effectRenderPass = VK_NULL_HANDLE;
    VkDescriptorSetLayout effectSetLayout = VK_NULL_HANDLE;
    VkPipelineLayout effectPipelineLayout = VK_NULL_HANDLE;
    VkDescriptorPool effectDescriptorPool = VK_NULL_HANDLE;
    VkDescriptorPool compositePool = VK_NULL_HANDLE;
    VkSampler targetSampler = VK_NULL_HANDLE;
    VkPipeline scenePipeline = VK_NULL_HANDLE;
    VkPipeline sceneMaskIncrementPipeline = VK_NULL_HANDLE;
    VkPipeline sceneMaskDecrementPipeline = VK_NULL_HANDLE;
    Image msaaColour;
    // The scene's depth/stencil attachment at the target extent (the swapchain's may be
    // smaller when the render size is scaled).
    Image depthStencil;
    vkr::Model quadModel;
    std::unique_ptr<vk::ShaderPool> sceneShaderPool;
    std::unordered_map<VkPipeline, VkPipeline> customPipelineVariants;
    std::function<VkPipeline(VkPipeline)> variantLookup;
    // The particle back end refused pipelines for the current scene render pass.
    bool sceneParticlesRefused = false;
    struct PassRead {
        std::size_t index;
        std::uint64_t job;
        ShaderPairPaths paths;
    };
    std::vector<PassRead> passReads;  // passes whose shader files are being read
    std::unique_ptr<ImageDecodeQueue> passReader;  // made with the first large pair
    // The files of every pair read and checked since the chain was last set: a rebuild (a
    // resize, a pass switched on, a new bloom depth) builds from them rather than reading and
    // checking the files again. Pairs past `MaxCheckedPairBytes` in all are read again.
    static constexpr std::size_t MaxCheckedPairBytes = 32 * 1024 * 1024;
    std::map<ShaderPairPaths, std::array<std::vector<std::uint8_t>, 2>> checkedPairs;
    std::size_t checkedPairBytes = 0;
    void keepCheckedPair(const ShaderPairPaths& paths, std::vector<std::uint8_t> vert, std::vector<std::uint8_t> frag);
};

}  // namespace Orvek
