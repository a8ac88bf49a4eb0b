/*
 * Exposes members of a live renderer as references under the same names. `internals` wraps a
 * renderer, the constructor binds each reference straight to its member, and reads and writes then
 * act on the renderer itself with no copying back. Nothing is synchronised or checked on the way,
 * so keeping the values consistent with each other is up to the code that changes them.
 */
#pragma once
// Test access to what the renderer keeps to itself: its back ends, the frame's queue and
// stacks, the swapchain and recovery flags and the lighting pipelines, for tests that
// inspect them or plant a fault where no public call reaches. Benchmarks use it too.
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {

// Must not outlive the renderer it was made from. Copies refer to that same renderer, and the
// reference members rule out assigning one to another. A member renamed or retyped in the renderer
// has to be changed both in the constructor and in the declarations.
struct VulkanRendererInternals {
    explicit VulkanRendererInternals(VulkanRenderer& r)
        : windowBackend(r.windowBackend),
          frameBackend(r.frameBackend),
          offscreenBackend(r.offscreenBackend),
          postFxBackend(r.postFxBackend),
          particleBackend(r.particleBackend),
          meshBufferAllocator(r.meshBufferAllocator),
          meshUploadManager(r.meshUploadManager),
          textureLayers(r.textureLayers),
          singleLevelSets(r.singleLevelSets),
          singleLevelSampling(r.singleLevelSampling),
          pendingDraws(r.pendingDraws),
          scissorStack(r.scissorStack),
          maskStack(r.maskStack),
          bufferScale(r.bufferScale),
          surfaceWidth(r.surfaceWidth),
          surfaceHeight(r.surfaceHeight),
          logicalToNdcOverrideEnabled(r.logicalToNdcOverrideEnabled),
          logicalToNdcOverride(r.logicalToNdcOverride),
          swapchainRebuildRequested(r.swapchainRebuildRequested),
          presentationSuspended(r.presentationSuspended),
          zeroExtentHeld(r.zeroExtentHeld),
          presentationState(r.presentationState),
          retiredGeneration(r.retiredGeneration),
          surfaceFactory(r.surfaceFactory),
          selectedDeviceUuid(r.selectedDeviceUuid),
          particleCapacity(r.particleCapacity),
          descriptorPool(r.descriptorPool),
          defaultDescriptorSetLayout(r.defaultDescriptorSetLayout),
          ambientLightShader(r.ambientLightShader),
          directionalLightShader(r.directionalLightShader),
          pointLightShader(r.pointLightShader),
          fonts(r.fonts),
          fontData(r.fontData),
          builtInShaders(r.builtInShaders) {}

    // The reference is to the owning pointer, not to the object behind it. It therefore follows
    // when the renderer replaces the object, and resetting it here destroys the renderer's own. A
    // raw pointer taken from it has neither property.
    std::unique_ptr<VulkanWindowBackend>& windowBackend;
    std::unique_ptr<VulkanFrameBackend>& frameBackend;
    std::unique_ptr<VulkanOffscreenBackend>& offscreenBackend;
    std::unique_ptr<VulkanPostFxBackend>& postFxBackend;
    std::unique_ptr<ParticleBackend>& particleBackend;
    std::unique_ptr<MeshBufferAllocator>& meshBufferAllocator;
    std::unique_ptr<MeshUploadManager>& meshUploadManager;
    std::unique_ptr<TextureLayers>& textureLayers;
    std::unique_ptr<SingleLevelSets>& singleLevelSets;
    bool& singleLevelSampling;
    std::vector<VulkanRenderer::PendingDraw>& pendingDraws;
    std::vector<VkRect2D>& scissorStack;
    std::vector<std::uint32_t>& maskStack;
    int& bufferScale;
    int& surfaceWidth;
    int& surfaceHeight;
    bool& logicalToNdcOverrideEnabled;
    glm::mat4& logicalToNdcOverride;
    bool& swapchainRebuildRequested;
    bool& presentationSuspended;
    bool& zeroExtentHeld;
    std::int32_t& presentationState;
    std::unique_ptr<SwapchainGeneration>& retiredGeneration;
    VulkanRenderer::SurfaceFactory& surfaceFactory;
    std::optional<std::array<std::uint8_t, VK_UUID_SIZE>>& selectedDeviceUuid;
    std::uint32_t& particleCapacity;
    // A plain handle: overwriting it does not destroy the Vulkan object, so a test that swaps in
    // another value must keep the old one and put it back.
    VkDescriptorPool& descriptorPool;
    VkDescriptorSetLayout& defaultDescriptorSetLayout;
    vk::ShaderHandle& ambientLightShader;
    vk::ShaderHandle& directionalLightShader;
    vk::ShaderHandle& pointLightShader;
    std::unordered_map<std::string, std::shared_ptr<vkr::Font>>& fonts;
    std::unordered_map<std::string, std::shared_ptr<std::vector<std::uint8_t>>>& fontData;
    std::unique_ptr<BuiltInShaderFiles>& builtInShaders;
};

// Returns a small object of references, so a temporary is enough: `internals(r).bufferScale = 2`
// changes the renderer `r`.
inline VulkanRendererInternals internals(VulkanRenderer& renderer) { return VulkanRendererInternals(renderer); }

}  // namespace Orvek
