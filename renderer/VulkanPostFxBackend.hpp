#pragma once
// The renderer's post-processing back end: it keeps the window's chain configuration and the
// interface boundary (the index in the draw queue where the scene ends and the interface
// begins), decides before each frame what must be rebuilt, and may take over the recording
// of a whole frame. The renderer talks to it only through this interface.
//
// `RecordingPostFxBackend` keeps the configuration and the rebuild bookkeeping, records every
// call it gets in `calls`, and owns no GPU passes: it never records a frame, so the renderer
// draws directly. Tests read what it was handed.
//
// Threads: process thread only (the renderer's); no locks.
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/PostFxConfig.hpp"

namespace vkr {
struct Model;
}

namespace Orvek {

class VulkanRenderer;

class VulkanPostFxBackend {
public:
    static constexpr std::uint32_t UnsetBoundary = std::numeric_limits<std::uint32_t>::max();

    virtual ~VulkanPostFxBackend() = default;

    // Before each frame: builds or tears down what the configuration needs.
    virtual void prepareResources(VulkanRenderer& renderer, bool scaledTarget) = 0;
    // True when this back end records the coming frame itself.
    virtual bool prepareRecording(VulkanRenderer& renderer, bool scaledTarget) = 0;
    // Records the whole frame and clears the renderer's queue, clip and mask stacks and the
    // boundary.
    virtual bool recordFrame(VulkanRenderer& renderer, VkCommandBuffer commandBuffer, std::uint32_t imageIndex) = 0;
    // The geometry of the final pass, uploaded with the frame's meshes while active.
    virtual vkr::Model* compositeModel() { return nullptr; }

    // Configuration; the next `prepareResources` applies it.
    virtual void setConfig(const PostFxConfig& config);
    virtual void setEnabled(bool enabled);
    virtual void setPassEnabled(const std::string& passId, bool enabled);
    virtual void setParam(const std::string& passId, const std::string& name, const PostFxParamValue& value);
    virtual void patchParams(const std::string& passId, const std::map<std::string, PostFxParamValue>& params);
    virtual void clearConfig();

    // Releases every GPU object and marks it for rebuild.
    virtual void shutdown(VulkanRenderer& renderer) = 0;
    // Releases the extent-dependent render targets only.
    virtual void releaseRenderTargets() = 0;

    bool hasActivePass() const;

    PostFxConfig config{false, {}};
    std::uint32_t uiBoundary = UnsetBoundary;
    bool renderTargetsDirty = true;
    bool sharedResourcesDirty = true;
    bool pipelinesDirty = true;
    // Passes whose uniform block must be written again before their next use.
    std::vector<std::string> dirtyUniformPasses;

protected:
    void forceRebuild();
    PostFxPass* findPass(const std::string& passId);
};

class RecordingPostFxBackend final : public VulkanPostFxBackend {
public:
    enum class Call { PrepareResources, PrepareRecording, RecordFrame, Shutdown, ReleaseRenderTargets };

    void prepareResources(VulkanRenderer& renderer, bool scaledTarget) override;
    bool prepareRecording(VulkanRenderer& renderer, bool scaledTarget) override;
    bool recordFrame(VulkanRenderer& renderer, VkCommandBuffer commandBuffer, std::uint32_t imageIndex) override;
    void shutdown(VulkanRenderer& renderer) override;
    void releaseRenderTargets() override;

    std::vector<Call> calls;
    // How many times each call came, in order of the enumeration.
    int count(Call call) const;
};

}  // namespace Orvek
