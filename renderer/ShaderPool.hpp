#pragma once
// Graphics pipelines for custom shader pairs: one pipeline per (vertex file, fragment file,
// blend mode) for one render pass, built on first request and handed out as cheap
// `vk::ShaderHandle`s that stay valid until the next `cleanup` or `updateRenderPass`.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderables/RendererTypes.hpp"

namespace Orvek {
class Assets;
}

namespace vk {

class ShaderPool {
public:
    struct Key {
        std::string vertPath;
        std::string fragPath;
        vkr::BlendMode blendMode;
    };
    struct KeyEq {
        bool operator()(const Key& a, const Key& b) const {
            return a.vertPath == b.vertPath && a.fragPath == b.fragPath && a.blendMode == b.blendMode;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    ShaderPool(Orvek::Assets& assets, VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
               VkSampleCountFlagBits samples)
        : assets(assets), device(device), renderPass(renderPass), pipelineLayout(layout), samples(samples) {}
    ~ShaderPool() { cleanup(); }
    ShaderPool(const ShaderPool&) = delete;
    ShaderPool& operator=(const ShaderPool&) = delete;

    ShaderHandle load(const std::string& vertPath, const std::string& fragPath, vkr::BlendMode mode);
    VkPipeline createPipeline(const std::vector<std::uint8_t>& vertSpirv, const std::vector<std::uint8_t>& fragSpirv,
                              vkr::BlendMode mode);
    void cleanup();
    void updateRenderPass(VkRenderPass newRenderPass);
    bool getPathsForPipeline(VkPipeline pipeline, std::string& vertPath, std::string& fragPath) const;
    bool getInfoForPipeline(VkPipeline pipeline, std::string& vertPath, std::string& fragPath,
                            vkr::BlendMode& mode) const;
    std::size_t size() const { return pipelines.size(); }

private:
    Orvek::Assets& assets;
    VkDevice device;
    VkRenderPass renderPass;
    VkPipelineLayout pipelineLayout;
    VkSampleCountFlagBits samples;
    std::unordered_map<Key, VkPipeline, KeyHash, KeyEq> pipelines;
};

}  // namespace vk
