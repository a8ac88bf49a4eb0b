#pragma once
// Graphics pipelines for custom shader pairs: one pipeline per (vertex file, fragment file,
// blend mode) for one render pass, built on first request and handed out as cheap
// `vk::ShaderHandle`s. Every key ever loaded keeps its number for the pool's life; the
// pipelines are dropped by `cleanup`, `updateRenderPass` and `retarget` (a new render pass,
// sample count or device), each of which starts a new generation. `resolve` turns a handle
// of any earlier generation of this pool into the current pipeline of its key, building it
// again when needed, so holders never draw with a destroyed pipeline.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/RendererTypes.hpp"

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
               VkSampleCountFlagBits samples);
    ~ShaderPool() { cleanup(); }
    ShaderPool(const ShaderPool&) = delete;
    ShaderPool& operator=(const ShaderPool&) = delete;

    ShaderHandle load(const std::string& vertPath, const std::string& fragPath, vkr::BlendMode mode);
    VkPipeline createPipeline(const std::vector<std::uint8_t>& vertSpirv, const std::vector<std::uint8_t>& fragSpirv,
                              vkr::BlendMode mode);
    void cleanup();
    void updateRenderPass(VkRenderPass newRenderPass);
    // Drops every pipeline and builds later ones for this device, render pass, layout and
    // sample count (a null device: nothing is built until the next retarget).
    void retarget(VkDevice newDevice, VkRenderPass newRenderPass, VkPipelineLayout layout, VkSampleCountFlagBits count);
    // The pipeline to draw a handle with now, or null when the handle is not from this pool
    // or its pipeline cannot be built.
    VkPipeline resolve(const ShaderHandle& handle);
    std::uint64_t generation() const { return currentGeneration; }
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
    std::vector<Key> keys;  // key number n is keys[n - 1]
    std::unordered_map<Key, std::uint32_t, KeyHash, KeyEq> keyNumbers;
    std::uint64_t poolId;
    std::uint64_t currentGeneration;
};

}  // namespace vk
