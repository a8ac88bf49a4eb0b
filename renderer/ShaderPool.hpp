#pragma once
// Graphics pipelines for custom shader pairs: one pipeline per (vertex file, fragment file,
// blend mode) for one render pass, built on first request and handed out as cheap
// `vk::ShaderHandle`s. Every key ever loaded keeps its number for the pool's life; the
// pipelines are dropped by `cleanup`, `updateRenderPass` and `retarget` (a new render pass,
// sample count or device), each of which starts a new generation. `resolve` turns a handle
// of any earlier generation of this pool into the current pipeline of its key, building it
// again when needed, so holders never draw with a destroyed pipeline.
//
// A pair whose files are both within `Orvek::InlineShaderFileBytes` is read, checked and built in
// `load`. A larger file (at most `Orvek::MaxShaderFileBytes`, checked against the size the tree
// knows before a byte is read) is read and checked on the pool's reading thread: `load` then
// returns at once a handle without a pipeline, which `resolve` turns into the pipeline once the
// files have come and passed (draws use the default pipeline meanwhile). A pair that then fails
// is logged and not tried again by `resolve` until the next generation; `load` tries again.
//
// Threads: process thread only (the reading thread touches only the read queue); no locks.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/ImageDecodeQueue.hpp"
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
    // Pairs still being read on the reading thread.
    std::size_t pendingCount() const { return pending.size(); }

private:
    struct PendingRead {
        Key key;
        std::uint64_t job;
    };
    ShaderHandle handleFor(const Key& key, VkPipeline pipeline);
    // Starts reading a pair with a file past the inline size on the reading thread.
    ShaderHandle startRead(Key key, std::vector<std::uint8_t> vert, bool vertWhole, std::vector<std::uint8_t> frag,
                           bool fragWhole);
    // Builds the pipelines of pairs read since the last call; logs the ones that failed.
    void collectReads();
    bool awaited(const Key& key) const;

    Orvek::Assets& assets;
    VkDevice device;
    VkRenderPass renderPass;
    VkPipelineLayout pipelineLayout;
    VkSampleCountFlagBits samples;
    std::unordered_map<Key, VkPipeline, KeyHash, KeyEq> pipelines;
    std::vector<Key> keys;  // key number n is keys[n - 1]
    std::unordered_map<Key, std::uint32_t, KeyHash, KeyEq> keyNumbers;
    std::vector<PendingRead> pending;
    std::vector<Key> failedReads;  // read on the reading thread and refused, in this generation
    std::unique_ptr<Orvek::ImageDecodeQueue> reader;  // made with the first large pair
    std::uint64_t poolId;
    std::uint64_t currentGeneration;
};

}  // namespace vk
