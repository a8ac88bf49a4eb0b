#include "renderer/ShaderPool.hpp"

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "assets/Assets.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/ShaderInterface.hpp"
#include "renderer/SpirvCheck.hpp"

namespace vk {
namespace {
// Generations carry the pool's number in their upper half, so a handle of one pool never
// matches another pool.
std::atomic<std::uint64_t> nextPoolId{1};

struct PipelineTarget {
    VkDevice device;
    VkRenderPass renderPass;
    VkPipelineLayout layout;
    VkSampleCountFlagBits samples;
};

// The pipelines here use the renderer's layout and vertex input. A module that is not valid
// SPIR-V of its stage, or a pair that uses more than that interface offers, is refused with
// an error naming its file (when a path is given) before the driver sees it.
VkPipeline buildPipeline(const PipelineTarget& target, const std::vector<std::uint8_t>& vertSpirv,
                         const std::vector<std::uint8_t>& fragSpirv, vkr::BlendMode mode, const std::string& vertPath,
                         const std::string& fragPath) {
    if (!Orvek::isSpirv(vertSpirv) || !Orvek::isSpirv(fragSpirv))
        throw std::runtime_error("ShaderPool: shader file is not SPIR-V");
    const auto invalid = [&](Orvek::ShaderStage stage, const std::string& fault) {
        const bool vertex = stage == Orvek::ShaderStage::Vertex;
        const std::string& path = vertex ? vertPath : fragPath;
        return std::runtime_error(std::string("ShaderPool: invalid ") + (vertex ? "vertex" : "fragment") + " shader" +
                                  (path.empty() ? std::string() : " " + path) + ": " + fault);
    };
    for (const auto stage : {Orvek::ShaderStage::Vertex, Orvek::ShaderStage::Fragment}) {
        const std::string fault = Orvek::checkSpirv(stage == Orvek::ShaderStage::Vertex ? vertSpirv : fragSpirv, stage);
        if (!fault.empty()) throw invalid(stage, fault);
    }
    static const Orvek::PipelineInterface scene = Orvek::PipelineInterface::scene();
    if (const Orvek::ShaderFault fault = Orvek::checkShaderInterface(vertSpirv, fragSpirv, scene); !fault.reason.empty())
        throw invalid(fault.stage, fault.reason);
    const auto create = [&target](const std::vector<std::uint8_t>& spirv) {
        std::vector<std::uint32_t> words(spirv.size() / 4);
        std::memcpy(words.data(), spirv.data(), spirv.size());
        VkShaderModule module = Orvek::createShaderModule(target.device, words.data(), spirv.size());
        if (module == VK_NULL_HANDLE) throw std::runtime_error("ShaderPool: failed to create shader module");
        return module;
    };
    VkShaderModule vert = create(vertSpirv);
    VkShaderModule frag = VK_NULL_HANDLE;
    try {
        frag = create(fragSpirv);
    } catch (...) {
        vkDestroyShaderModule(target.device, vert, nullptr);
        throw;
    }
    Orvek::PipelineDescription description;
    description.vertex = vert;
    description.fragment = frag;
    description.layout = target.layout;
    description.renderPass = target.renderPass;
    description.samples = target.samples;
    description.blend = Orvek::blendAttachmentFor(mode);
    description.stencil = Orvek::stencilInsideMask();
    VkPipeline pipeline = Orvek::createGraphicsPipeline(target.device, description);
    vkDestroyShaderModule(target.device, vert, nullptr);
    vkDestroyShaderModule(target.device, frag, nullptr);
    if (pipeline == VK_NULL_HANDLE) throw std::runtime_error("ShaderPool: failed to create pipeline");
    return pipeline;
}

}  // namespace

ShaderPool::ShaderPool(Orvek::Assets& assets, VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                       VkSampleCountFlagBits samples)
    : assets(assets), device(device), renderPass(renderPass), pipelineLayout(layout), samples(samples),
      poolId(nextPoolId.fetch_add(1)), currentGeneration(poolId << 32) {}

std::size_t ShaderPool::KeyHash::operator()(const Key& key) const {
    const std::hash<std::string> hash;
    return hash(key.vertPath) ^ (hash(key.fragPath) << 1) ^
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.blendMode)) << 2);
}

ShaderHandle ShaderPool::load(const std::string& vertPath, const std::string& fragPath, vkr::BlendMode mode) {
    Key key{vertPath, fragPath, mode};
    auto numbered = keyNumbers.find(key);
    const std::uint32_t number = numbered != keyNumbers.end() ? numbered->second : 0;
    auto found = pipelines.find(key);
    if (found != pipelines.end()) return {found->second, static_cast<std::int32_t>(mode), number, currentGeneration};
    std::vector<std::uint8_t> vert;
    std::vector<std::uint8_t> frag;
    std::string error;
    if (!Orvek::readShaderFile(assets, vertPath, vert, &error))
        throw std::runtime_error("ShaderPool: cannot load vert: " + vertPath + error);
    if (!Orvek::readShaderFile(assets, fragPath, frag, &error))
        throw std::runtime_error("ShaderPool: cannot load frag: " + fragPath + error);
    VkPipeline pipeline =
        buildPipeline({device, renderPass, pipelineLayout, samples}, vert, frag, mode, vertPath, fragPath);
    if (number == 0) {
        keys.push_back(key);
        numbered = keyNumbers.emplace(key, static_cast<std::uint32_t>(keys.size())).first;
    }
    pipelines.emplace(std::move(key), pipeline);
    return {pipeline, static_cast<std::int32_t>(mode), numbered->second, currentGeneration};
}

VkPipeline ShaderPool::resolve(const ShaderHandle& handle) {
    if (handle.key == 0) return VK_NULL_HANDLE;
    if (handle.poolGeneration == currentGeneration) return handle.pipeline;
    if ((handle.poolGeneration >> 32) != poolId || handle.key > keys.size() || device == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    const Key& key = keys[handle.key - 1];
    auto found = pipelines.find(key);
    if (found != pipelines.end()) return found->second;
    try {
        return load(key.vertPath, key.fragPath, key.blendMode).pipeline;
    } catch (const std::exception&) {
        return VK_NULL_HANDLE;
    }
}

VkPipeline ShaderPool::createPipeline(const std::vector<std::uint8_t>& vertSpirv,
                                      const std::vector<std::uint8_t>& fragSpirv, vkr::BlendMode mode) {
    return buildPipeline({device, renderPass, pipelineLayout, samples}, vertSpirv, fragSpirv, mode, {}, {});
}

void ShaderPool::cleanup() {
    for (auto& [key, pipeline] : pipelines)
        if (pipeline != VK_NULL_HANDLE && device != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    pipelines.clear();
    ++currentGeneration;
}

void ShaderPool::updateRenderPass(VkRenderPass newRenderPass) {
    cleanup();
    renderPass = newRenderPass;
}

void ShaderPool::retarget(VkDevice newDevice, VkRenderPass newRenderPass, VkPipelineLayout layout,
                          VkSampleCountFlagBits count) {
    cleanup();
    device = newDevice;
    renderPass = newRenderPass;
    pipelineLayout = layout;
    samples = count;
}

bool ShaderPool::getPathsForPipeline(VkPipeline pipeline, std::string& vertPath, std::string& fragPath) const {
    vkr::BlendMode mode{};
    return getInfoForPipeline(pipeline, vertPath, fragPath, mode);
}

bool ShaderPool::getInfoForPipeline(VkPipeline pipeline, std::string& vertPath, std::string& fragPath,
                                    vkr::BlendMode& mode) const {
    if (pipeline == VK_NULL_HANDLE) return false;
    for (const auto& [key, value] : pipelines) {
        if (value != pipeline) continue;
        vertPath = key.vertPath;
        fragPath = key.fragPath;
        mode = key.blendMode;
        return true;
    }
    return false;
}

}  // namespace vk
