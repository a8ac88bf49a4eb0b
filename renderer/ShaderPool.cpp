/*
 * Turns pairs of SPIR-V files into pipelines and serves handles to them from one map. `load`
 * answers from that map, from the list of reads under way, or from the files: small pairs are
 * checked and built at once, others go to the read queue. Finished reads wait until `load` or
 * `resolve` calls `collectReads`, which builds their pipelines on the calling thread. Key numbers
 * outlive `cleanup` while pipelines do not, so `resolve` can go from an old handle to its key and
 * rebuild.
 */
#include "renderer/ShaderPool.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>

#include "assets/Assets.hpp"
#include "core/Logger.hpp"
#include "core/TextEscape.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/ShaderInterface.hpp"
#include "renderer/SpirvCheck.hpp"

namespace vk {
namespace {
// Generations carry the pool's number in their upper half, so a handle of one pool never
// matches another pool.
std::atomic<std::uint64_t> nextPoolId{1};

// The values a pipeline is built against, taken from the pool at the moment of building, so a pair
// still being read during `retarget` is built for the new target.
struct PipelineTarget {
    VkDevice device;
    VkRenderPass renderPass;
    VkPipelineLayout layout;
    VkSampleCountFlagBits samples;
};

std::string shown(const std::string& path) { return shortenedForMessage(path); }

// The pipelines here use the renderer's layout and vertex input. A module that is not valid
// SPIR-V of its stage, or a pair that uses more than that interface offers, is refused with
// an error naming its file (when a path is given) before the driver sees it.
void checkPair(const std::vector<std::uint8_t>& vertSpirv, const std::vector<std::uint8_t>& fragSpirv,
               const std::string& vertPath, const std::string& fragPath) {
    if (!Orvek::isSpirv(vertSpirv) || !Orvek::isSpirv(fragSpirv))
        throw std::runtime_error("ShaderPool: shader file is not SPIR-V");
    // Built once; the language guards the initialisation of a static local, which matters because
    // this runs on the process thread and in the read task.
    static const Orvek::PipelineInterface scene = Orvek::PipelineInterface::scene();
    const Orvek::ShaderFault fault = Orvek::checkShaderPair(vertSpirv, fragSpirv, scene);
    if (fault.reason.empty()) return;
    const bool vertex = fault.stage == Orvek::ShaderStage::Vertex;
    const std::string& path = vertex ? vertPath : fragPath;
    throw std::runtime_error(std::string("ShaderPool: invalid ") + (vertex ? "vertex" : "fragment") + " shader" +
                             (path.empty() ? std::string() : " " + shown(path)) + ": " + fault.reason);
}

std::string cannotLoad(bool vertex, const std::string& path, const std::string& reason) {
    return std::string(vertex ? "ShaderPool: cannot load vert: " : "ShaderPool: cannot load frag: ") + shown(path) +
           reason;
}

// Builds a pair that passed `checkPair`.
VkPipeline createChecked(const PipelineTarget& target, const std::vector<std::uint8_t>& vertSpirv,
                         const std::vector<std::uint8_t>& fragSpirv, vkr::BlendMode mode) {
    // Copies the bytes into 32-bit words, the alignment Vulkan requires of shader code. The byte
    // count must be a multiple of four: 10 bytes would give 2 words, room for only 8.
    const auto create = [&target](const std::vector<std::uint8_t>& spirv) {
        std::vector<std::uint32_t> words(spirv.size() / 4);
        std::memcpy(words.data(), spirv.data(), spirv.size());
        VkShaderModule module = Orvek::createShaderModule(target.device, words.data(), spirv.size());
        if (module == VK_NULL_HANDLE) throw std::runtime_error("ShaderPool: failed to create shader module");
        return module;
    };
    VkShaderModule vert = create(vertSpirv);
    VkShaderModule frag = VK_NULL_HANDLE;
    // The vertex module has no owner yet, so a failure of the second one must destroy it before
    // the error goes on.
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
    // Vulkan lets modules go once pipeline creation has returned, whether it succeeded or not;
    // destroying them before the null check keeps the throw from leaking them.
    vkDestroyShaderModule(target.device, vert, nullptr);
    vkDestroyShaderModule(target.device, frag, nullptr);
    if (pipeline == VK_NULL_HANDLE) throw std::runtime_error("ShaderPool: failed to create pipeline");
    return pipeline;
}

VkPipeline buildPipeline(const PipelineTarget& target, const std::vector<std::uint8_t>& vertSpirv,
                         const std::vector<std::uint8_t>& fragSpirv, vkr::BlendMode mode, const std::string& vertPath,
                         const std::string& fragPath) {
    checkPair(vertSpirv, fragSpirv, vertPath, fragPath);
    return createChecked(target, vertSpirv, fragSpirv, mode);
}

}  // namespace

// `poolId` is declared before `currentGeneration`, so it is set when the shift reads it. Pool 2
// starts at generation 0x200000000 and its first `cleanup` makes that 0x200000001; as numbers
// start at 1, generation 0 belongs to no pool.
ShaderPool::ShaderPool(Orvek::Assets& assets, VkDevice device, VkRenderPass renderPass, VkPipelineLayout layout,
                       VkSampleCountFlagBits samples)
    : assets(assets), device(device), renderPass(renderPass), pipelineLayout(layout), samples(samples),
      poolId(nextPoolId.fetch_add(1)), currentGeneration(poolId << 32) {}

// The shift keeps the two paths apart: without it a pair swapped round would hash alike, and a
// pair naming one file twice would cancel to zero. Collisions cost time only, as `KeyEq` decides.
std::size_t ShaderPool::KeyHash::operator()(const Key& key) const {
    const std::hash<std::string> hash;
    return hash(key.vertPath) ^ (hash(key.fragPath) << 1) ^
           (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key.blendMode)) << 2);
}

// The key is stored before it is numbered, so the first one gets 1 and 0 stays free to mean no
// key, which `resolve` tests. A key seen before keeps its number, even across `cleanup`.
ShaderHandle ShaderPool::handleFor(const Key& key, VkPipeline pipeline) {
    auto numbered = keyNumbers.find(key);
    if (numbered == keyNumbers.end()) {
        keys.push_back(key);
        numbered = keyNumbers.emplace(key, static_cast<std::uint32_t>(keys.size())).first;
    }
    return {pipeline, static_cast<std::int32_t>(key.blendMode), numbered->second, currentGeneration};
}

bool ShaderPool::awaited(const Key& key) const {
    const KeyEq same;
    return std::any_of(pending.begin(), pending.end(), [&](const PendingRead& p) { return same(p.key, key); });
}

namespace {
bool holds(const std::vector<ShaderPool::Key>& keys, const ShaderPool::Key& key) {
    const ShaderPool::KeyEq same;
    return std::any_of(keys.begin(), keys.end(), [&](const ShaderPool::Key& k) { return same(k, key); });
}
}  // namespace

ShaderHandle ShaderPool::load(const std::string& vertPath, const std::string& fragPath, vkr::BlendMode mode) {
    collectReads();
    Key key{vertPath, fragPath, mode};
    auto found = pipelines.find(key);
    if (found != pipelines.end()) return handleFor(key, found->second);
    // A second request during the read gets another handle of the same key instead of queueing the
    // files twice.
    if (awaited(key)) return handleFor(key, VK_NULL_HANDLE);
    std::vector<std::uint8_t> vert;
    std::vector<std::uint8_t> frag;
    bool vertWhole = false;
    bool fragWhole = false;
    std::string error;
    if (!Orvek::readShaderHead(assets, vertPath, vert, vertWhole, &error)) throw std::runtime_error(cannotLoad(true, vertPath, error));
    if (!Orvek::readShaderHead(assets, fragPath, frag, fragWhole, &error)) throw std::runtime_error(cannotLoad(false, fragPath, error));
    if (!vertWhole || !fragWhole) return startRead(std::move(key), std::move(vert), vertWhole, std::move(frag), fragWhole);
    VkPipeline pipeline =
        buildPipeline({device, renderPass, pipelineLayout, samples}, vert, frag, mode, vertPath, fragPath);
    pipelines.emplace(key, pipeline);
    return handleFor(key, pipeline);
}

ShaderHandle ShaderPool::startRead(Key key, std::vector<std::uint8_t> vert, bool vertWhole,
                                   std::vector<std::uint8_t> frag, bool fragWhole) {
    if (!reader) reader = std::make_unique<Orvek::ImageDecodeQueue>();
    // The task captures the assets by reference and nothing of the pool, so pool members stay with
    // the process thread; the assets must outlive a running read.
    const Orvek::Assets& source = assets;
    auto task = [&source, vertPath = key.vertPath, fragPath = key.fragPath, vert = std::move(vert), vertWhole,
                 frag = std::move(frag), fragWhole](Orvek::ImageDecodeQueue::Result& result,
                                                    const std::function<bool()>& stopped) mutable {
        std::string reason;
        if (!vertWhole && !Orvek::readShaderFile(source, vertPath, vert, &reason)) {
            result.readError = cannotLoad(true, vertPath, reason);
            return;
        }
        // Leaves both the error and the files empty, which `collectReads` takes for a stopped
        // read.
        if (stopped()) return;
        if (!fragWhole && !Orvek::readShaderFile(source, fragPath, frag, &reason)) {
            result.readError = cannotLoad(false, fragPath, reason);
            return;
        }
        try {
            checkPair(vert, frag, vertPath, fragPath);
        } catch (const std::runtime_error& e) {
            result.readError = e.what();
            return;
        }
        result.files.push_back(std::move(vert));
        result.files.push_back(std::move(frag));
    };
    const std::uint64_t job = reader->submit(std::move(task));
    ShaderHandle handle = handleFor(key, VK_NULL_HANDLE);
    pending.push_back({std::move(key), job});
    return handle;
}

void ShaderPool::collectReads() {
    if (pending.empty() || !reader) return;
    for (Orvek::ImageDecodeQueue::Result& result : reader->takeFinished()) {
        auto found =
            std::find_if(pending.begin(), pending.end(), [&](const PendingRead& p) { return p.job == result.job; });
        if (found == pending.end()) continue;
        const Key key = std::move(found->key);
        pending.erase(found);
        std::string failure = result.readError;
        if (failure.empty() && result.files.size() != 2) failure = "ShaderPool: the read was stopped";
        // `retarget` may have taken the device away during the read. The pair then counts as
        // failed until the next `cleanup` clears the list.
        if (failure.empty() && device == VK_NULL_HANDLE) failure = "ShaderPool: no device";
        if (failure.empty()) {
            try {
                pipelines.emplace(key, createChecked({device, renderPass, pipelineLayout, samples}, result.files[0],
                                                     result.files[1], key.blendMode));
                continue;
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        Logger::warn("[shader] Failed to load " + shown(key.vertPath) + " with " + shown(key.fragPath) + ": " + failure);
        if (!holds(failedReads, key)) failedReads.push_back(key);
    }
}

VkPipeline ShaderPool::resolve(const ShaderHandle& handle) {
    if (handle.key == 0) return VK_NULL_HANDLE;
    if (handle.poolGeneration == currentGeneration && handle.pipeline != VK_NULL_HANDLE) return handle.pipeline;
    // From here on the handle is older or has no pipeline yet. With pool 3, a handle of generation
    // 0x300000000 still passes after a `cleanup` has moved the pool to 0x300000001, since the
    // upper halves agree.
    if ((handle.poolGeneration >> 32) != poolId || handle.key > keys.size() || device == VK_NULL_HANDLE)
        return VK_NULL_HANDLE;
    collectReads();
    // The reference stays valid through `load`: this key has a number already, so `keys` does not
    // grow.
    const Key& key = keys[handle.key - 1];
    auto found = pipelines.find(key);
    if (found != pipelines.end()) return found->second;
    // Without the failed list each draw with a bad pair would read and check its files again.
    if (awaited(key) || holds(failedReads, key)) return VK_NULL_HANDLE;
    try {
        return load(key.vertPath, key.fragPath, key.blendMode).pipeline;
    } catch (const std::exception&) {
        failedReads.push_back(key);
        return VK_NULL_HANDLE;
    }
}

// The result belongs to the caller: it never enters the map, so `cleanup` does not destroy it and
// `getInfoForPipeline` does not find it. With no paths given, an error names no file.
VkPipeline ShaderPool::createPipeline(const std::vector<std::uint8_t>& vertSpirv,
                                      const std::vector<std::uint8_t>& fragSpirv, vkr::BlendMode mode) {
    return buildPipeline({device, renderPass, pipelineLayout, samples}, vertSpirv, fragSpirv, mode, {}, {});
}

// Destroys at once, so the device must have finished all work that uses these pipelines. Pending
// reads and key numbers stay, as neither depends on the render pass. The new generation stops
// `resolve` from handing back a pipeline destroyed here.
void ShaderPool::cleanup() {
    for (auto& [key, pipeline] : pipelines)
        if (pipeline != VK_NULL_HANDLE && device != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
    pipelines.clear();
    failedReads.clear();
    ++currentGeneration;
}

void ShaderPool::updateRenderPass(VkRenderPass newRenderPass) {
    cleanup();
    renderPass = newRenderPass;
}

void ShaderPool::retarget(VkDevice newDevice, VkRenderPass newRenderPass, VkPipelineLayout layout,
                          VkSampleCountFlagBits count) {
    // Must come before the assignments: the old pipelines can only be destroyed with the device
    // that made them.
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

// Walks the map, so it knows only pipelines of the current generation made from files; when it
// returns false the outputs are left as they were.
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
