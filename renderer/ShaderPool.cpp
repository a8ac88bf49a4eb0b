#include "renderer/ShaderPool.hpp"

#include <atomic>
#include <functional>
#include <stdexcept>

#include "assets/Assets.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/SpirvCheck.hpp"

namespace vk {
namespace {
// Generations carry the pool's number in their upper half, so a handle of one pool never
// matches another pool.
std::atomic<std::uint64_t> nextPoolId{1};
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
    if (!assets.get(vert, vertPath)) throw std::runtime_error("ShaderPool: cannot load vert: " + vertPath);
    std::vector<std::uint8_t> frag;
    if (!assets.get(frag, fragPath)) throw std::runtime_error("ShaderPool: cannot load frag: " + fragPath);
    VkPipeline pipeline = createPipeline(vert, frag, mode);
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
    if (!Orvek::isSpirv(vertSpirv) || !Orvek::isSpirv(fragSpirv))
        throw std::runtime_error("ShaderPool: shader file is not SPIR-V");
    // The driver assumes valid SPIR-V: each module is checked whole before it is created.
    const auto create = [this](const std::vector<std::uint8_t>& spirv, Orvek::ShaderStage stage, const char* name) {
        std::string fault;
        VkShaderModule module = Orvek::createCheckedShaderModule(device, spirv, stage, fault);
        if (module == VK_NULL_HANDLE && !fault.empty())
            throw std::runtime_error(std::string("ShaderPool: invalid ") + name + " shader: " + fault);
        if (module == VK_NULL_HANDLE) throw std::runtime_error("ShaderPool: failed to create shader module");
        return module;
    };
    VkShaderModule vert = create(vertSpirv, Orvek::ShaderStage::Vertex, "vertex");
    VkShaderModule frag = VK_NULL_HANDLE;
    try {
        frag = create(fragSpirv, Orvek::ShaderStage::Fragment, "fragment");
    } catch (...) {
        vkDestroyShaderModule(device, vert, nullptr);
        throw;
    }
    Orvek::PipelineDescription description;
    description.vertex = vert;
    description.fragment = frag;
    description.layout = pipelineLayout;
    description.renderPass = renderPass;
    description.samples = samples;
    description.blend = Orvek::blendAttachmentFor(mode);
    description.stencil = Orvek::stencilInsideMask();
    VkPipeline pipeline = Orvek::createGraphicsPipeline(device, description);
    vkDestroyShaderModule(device, vert, nullptr);
    vkDestroyShaderModule(device, frag, nullptr);
    if (pipeline == VK_NULL_HANDLE) throw std::runtime_error("ShaderPool: failed to create pipeline");
    return pipeline;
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
