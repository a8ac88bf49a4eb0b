// The GPU record of each post-processing pass: its pipeline from the pass's shader files,
// its parameter blocks and descriptor sets per frame in flight, and the bloom pyramid of
// bloom passes; and how parameters are packed into a block.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>

#include "assets/Assets.hpp"
#include "core/TextEscape.hpp"
#include "renderer/GpuPostFxBackend.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/SpirvCheck.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace renderer_detail {
namespace {

// One row per bloom parameter. The row's index is the slot number `assignPostFxSlots` hands out,
// and `value` is what `updateUniforms` writes there when the pass does not set that name.
struct BloomDefault {
    const char* name;
    float value;
};
// Slot order of a bloom pass.
constexpr BloomDefault BloomSlots[4] = {{"diffusion", 7.0f}, {"intensity", 0.6f}, {"softKnee", 0.5f}, {"threshold", 1.0f}};
// Upper bound on the level count `bloomLayout` can ask for.
constexpr std::uint32_t MaxBloomLevels = 16;

}  // namespace

// Writes 16 bytes whatever the type, so `slot` must have that much room. Components the value
// lacks are written as zero: a two-component vector (3, 4) becomes 3, 4, 0, 0, and nothing of an
// earlier value stays behind.
void packPostFxParam(const PostFxParamValue& value, void* slot) {
    float out[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, float>) {
                out[0] = v;
            } else if constexpr (std::is_same_v<T, std::int32_t>) {
                // The bits are copied, not converted: an int 1 is stored as 0x00000001, which a
                // shader must read through an int member, since read as a float it would be a tiny
                // number and not 1.0.
                std::memcpy(&out[0], &v, sizeof v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out[0] = v ? 1.0f : 0.0f;
            } else {
                // The remaining alternatives are vectors, which must have no more than four
                // components to fit `out`.
                for (int i = 0; i < T::length(); ++i) out[i] = v[i];
            }
        },
        value);
    std::memcpy(slot, out, sizeof out);
}

// The result decides where `updateUniforms` writes each named value. Without the bloom flag,
// numbers depend on the whole set of names: parameters b and d get 0 and 1, and adding a c moves d
// to 2.
std::map<std::string, std::uint32_t> assignPostFxSlots(const PostFxPass& pass, bool& overflow) {
    std::map<std::string, std::uint32_t> slots;
    overflow = false;
    if (pass.bloomPyramid) {
        // All four names get their slot even if the pass sets none of them, because the defaults
        // are written there. Any other name on a bloom pass stays without a slot.
        for (std::uint32_t i = 0; i < 4; ++i) slots[BloomSlots[i].name] = i;
        return slots;
    }
    // The parameter map is ordered by name: slots follow that order.
    std::uint32_t next = 0;
    for (const auto& [name, value] : pass.params) {
        // Sixteen slots of 16 bytes fill the 256-byte block exactly. The test comes before the
        // insertion, so sixteen names fit without overflow and only a seventeenth sets the flag.
        if (next == PostFxSlotCount) {
            overflow = true;
            break;
        }
        slots[name] = next++;
    }
    return slots;
}

// Example: 1920 x 1080, normal mode, diffusion 7. The longest halved side is 960, its log2 about
// 9.91, so m is about 6.91. That gives 6 levels (960x540, 480x270, 240x135, 120x67, 60x33, 30x16)
// and a sample scale of about 1.41. The result holds at least one level, which
// `createBloomResources` relies on.
BloomLayout bloomLayout(const PostFxPass& pass, std::uint32_t width, std::uint32_t height) {
    BloomLayout layout;
    const std::uint32_t divisor = pass.bloomFastMode ? 4 : 2;
    // Only a finite float diffusion counts; anything else (an int, a NaN) is the default.
    float diffusion = 7.0f;
    if (const auto found = pass.params.find("diffusion"); found != pass.params.end()) {
        if (const float* value = std::get_if<float>(&found->second); value != nullptr && std::isfinite(*value))
            diffusion = std::clamp(*value, 1.0f, 10.0f);
    }
    const float longest = static_cast<float>(std::max(width, height)) / static_cast<float>(divisor);
    // The inner maximum keeps the logarithm at zero or above, so a target of size zero or one
    // cannot produce minus infinity.
    const float m = diffusion + std::log2(std::max(longest, 1.0f)) - 10.0f;
    // m lies within [-9, 32] here: its floor converts exactly.
    const int wanted = std::clamp(static_cast<int>(std::floor(m)), 1, static_cast<int>(MaxBloomLevels));
    // This uses the unclamped floor, so the scale stays between 0.5 and 1.5 even when the level
    // count was clamped. It varies smoothly with diffusion between two level counts.
    layout.sampleScale = m + 0.5f - std::floor(m);
    std::uint32_t w = std::max(width / divisor, 1u);
    std::uint32_t h = std::max(height / divisor, 1u);
    while (true) {
        layout.levels.emplace_back(w, h);
        if ((w == 1 && h == 1) || layout.levels.size() >= static_cast<std::size_t>(wanted)) break;
        // Each side stops at 1 on its own, so a long, narrow target keeps halving its long side
        // while the short one stays at a single pixel.
        w = std::max(w / 2, 1u);
        h = std::max(h / 2, 1u);
    }
    return layout;
}

}  // namespace renderer_detail

// Nothing is written to a GPU block here. The flags make `updateUniforms` rewrite each frame's
// block from the configuration, which avoids touching a block still being read.
void GpuPostFxBackend::setParam(const std::string& passId, const std::string& name, const PostFxParamValue& value) {
    VulkanPostFxBackend::setParam(passId, name, value);
    for (std::size_t i = 0; i < config.passes.size(); ++i) {
        if (config.passes[i].id != passId) continue;
        // Every frame's block gets the new value when that frame is next recorded.
        if (i < passGpu.size())
            for (FrameSets& frame : passGpu[i].frames) frame.uniformDirty = true;
        return;
    }
}

void GpuPostFxBackend::setConfig(const PostFxConfig& newConfig) {
    // A chain set again reads its files again: they may have changed since.
    checkedPairs.clear();
    // The byte count must be reset together with the map, since `keepCheckedPair` works out the
    // remaining room from it.
    checkedPairBytes = 0;
    VulkanPostFxBackend::setConfig(newConfig);
}

void GpuPostFxBackend::clearConfig() {
    checkedPairs.clear();
    checkedPairBytes = 0;
    VulkanPostFxBackend::clearConfig();
}

// Takes the files by value so callers can move them in; they must therefore finish building from
// them first. A pair that is already held or does not fit is simply dropped, and costs another
// read at the next rebuild.
void GpuPostFxBackend::keepCheckedPair(const ShaderPairPaths& paths, std::vector<std::uint8_t> vert,
                                       std::vector<std::uint8_t> frag) {
    const std::size_t bytes = vert.size() + frag.size();
    // The held total never exceeds the limit, so the subtraction cannot wrap. With 30 MiB held, a
    // 3 MiB pair is turned away while a later 2 MiB pair still fits.
    if (checkedPairs.count(paths) != 0 || bytes > MaxCheckedPairBytes - checkedPairBytes) return;
    checkedPairBytes += bytes;
    checkedPairs.emplace(paths, std::array<std::vector<std::uint8_t>, 2>{std::move(vert), std::move(frag)});
}

// Builds the records of the whole chain anew. `passGpu[i]` belongs to `config.passes[i]`, and that
// pairing by index is what the other methods rely on.
void GpuPostFxBackend::rebuildPasses(VulkanRenderer& renderer) {
    // Pending reads refer to passes by index, so they are dropped before the records they would
    // fill are replaced.
    dropPassReads();
    if (!passGpu.empty()) {
        // If the wait fails, the old records stay alive because the GPU may still use them, and
        // `pipelinesDirty` is not cleared here.
        if (!waitForGpu(renderer)) return;
        for (PassGpu& record : passGpu) cleanupPassGpu(record);
        passGpu.clear();
    }
    // The list length was capped where the chain was read; this bound only guards the loop.
    const std::size_t count = std::min(config.passes.size(), MaxPasses);
    passGpu.resize(count);
    // A pass that fails, or whose files are still being read, keeps its place as an empty record.
    // Removing it would shift the indices of the passes after it.
    for (std::size_t i = 0; i < count; ++i)
        if (!createPassGpu(renderer, i)) cleanupPassGpu(passGpu[i]);
    // Cleared even when some passes failed, so a broken shader is not read and reported again
    // until something sets the flag.
    pipelinesDirty = false;
}

// Sets are handed back one by one in `cleanupPassGpu`, so the pool must be created with individual
// freeing allowed.
VkDescriptorSet GpuPostFxBackend::allocateEffectSet() {
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = effectDescriptorPool;
    allocate.descriptorSetCount = 1;
    allocate.pSetLayouts = &effectSetLayout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    if (vkAllocateDescriptorSets(device, &allocate, &set) != VK_SUCCESS) return VK_NULL_HANDLE;
    return set;
}

// Bindings 0 and 2 are sampled images and binding 1 is the parameter block; `effectSetLayout` must
// agree. The set must not be in use by the GPU while it is written.
void GpuPostFxBackend::writeEffectSet(VkDescriptorSet set, VkImageView first, VkBuffer block, VkImageView second) {
    // The layout named here is a promise: both images must be in it whenever a draw uses the set.
    const VkDescriptorImageInfo images[2] = {{targetSampler, first, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                             {targetSampler, second, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
    const VkDescriptorBufferInfo buffer{block, 0, renderer_detail::PostFxBlockBytes};
    VkWriteDescriptorSet writes[3] = {};
    for (std::uint32_t b = 0; b < 3; ++b) {
        writes[b] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
        writes[b].dstSet = set;
        writes[b].dstBinding = b;
        writes[b].descriptorCount = 1;
    }
    writes[0].descriptorType = writes[2].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    writes[0].pImageInfo = &images[0];
    writes[2].pImageInfo = &images[1];
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[1].pBufferInfo = &buffer;
    vkUpdateDescriptorSets(device, 3, writes, 0, nullptr);
}

namespace {

// `reason` is appended with no separator, so it has to bring its own punctuation.
std::string cannotLoadPassShader(const PostFxPass& pass, bool vertex, const std::string& reason) {
    return std::string(vertex ? "[postfx] Cannot load vert shader: " : "[postfx] Cannot load frag shader: ") +
           shortenedForMessage(vertex ? pass.vert : pass.frag) + " for pass " + pass.id + reason;
}

// The log rows of a pass whose shader pair is not fit for the effect layout; empty when it is.
// A file that is not valid SPIR-V, or a pair that uses more than the effect layout offers,
// never reaches the driver.
std::string passShaderFault(const PostFxPass& pass, const std::vector<std::uint8_t>& vert,
                            const std::vector<std::uint8_t>& frag) {
    const ShaderFault fault = checkShaderPair(vert, frag, PipelineInterface::effect());
    if (fault.reason.empty()) return {};
    return "[postfx] Invalid shader " +
           shortenedForMessage(fault.stage == ShaderStage::Vertex ? pass.vert : pass.frag) + " for pass " + pass.id +
           ": " + fault.reason + "\n[postfx] Failed to create shader modules for pass " + pass.id;
}

}  // namespace

// False means the pass has no pipeline for now, either through a failure or because its files went
// to the reader thread. Callers clean the record in both cases.
bool GpuPostFxBackend::createPassGpu(VulkanRenderer& renderer, std::size_t index) {
    const PostFxPass& pass = config.passes[index];
    cleanupPassGpu(passGpu[index]);
    if (renderer.assets == nullptr) {
        std::cerr << "[postfx] Assets not set, cannot load shaders for pass " << pass.id << std::endl;
        return false;
    }
    const ShaderPairPaths paths{pass.vert, pass.frag};
    // Pairs enter the cache only after passing the shader check, so they are built without
    // repeating it.
    if (const auto checked = checkedPairs.find(paths); checked != checkedPairs.end())
        return buildPassGpu(renderer, index, checked->second[0], checked->second[1]);
    std::vector<std::uint8_t> vert;
    std::vector<std::uint8_t> frag;
    bool vertWhole = false;
    bool fragWhole = false;
    std::string reason;
    if (!readShaderHead(*renderer.assets, pass.vert, vert, vertWhole, &reason)) {
        std::cerr << cannotLoadPassShader(pass, true, reason) << std::endl;
        return false;
    }
    if (!readShaderHead(*renderer.assets, pass.frag, frag, fragWhole, &reason)) {
        std::cerr << cannotLoadPassShader(pass, false, reason) << std::endl;
        return false;
    }
    // One incomplete file is enough to send the pair to the reader thread. A file already read
    // whole travels along and is not read twice.
    if (!vertWhole || !fragWhole) {
        startPassRead(renderer, index, std::move(vert), vertWhole, std::move(frag), fragWhole);
        return false;
    }
    if (const std::string fault = passShaderFault(pass, vert, frag); !fault.empty()) {
        std::cerr << fault << std::endl;
        return false;
    }
    // Build first, keep second: keeping moves the bytes away. The pair is kept even if the build
    // failed, because the files themselves passed the check.
    const bool built = buildPassGpu(renderer, index, vert, frag);
    keepCheckedPair(paths, std::move(vert), std::move(frag));
    return built;
}

void GpuPostFxBackend::startPassRead(VulkanRenderer& renderer, std::size_t index, std::vector<std::uint8_t> vert,
                                     bool vertWhole, std::vector<std::uint8_t> frag, bool fragWhole) {
    if (!passReader) passReader = std::make_unique<ImageDecodeQueue>();
    // The pass is copied because the configuration may change while the job runs. The assets are
    // held by reference and must outlive it. The lambda is mutable so the file buffers can be
    // filled and then moved into the result.
    auto task = [&assets = *renderer.assets, pass = config.passes[index], vert = std::move(vert), vertWhole,
                 frag = std::move(frag), fragWhole](ImageDecodeQueue::Result& result,
                                                    const std::function<bool()>& stopped) mutable {
        std::string reason;
        if (!vertWhole && !readShaderFile(assets, pass.vert, vert, &reason)) {
            result.readError = cannotLoadPassShader(pass, true, reason);
            return;
        }
        // Saves the second read when the job was cancelled during the first. The result then has
        // neither an error nor files, and `collectPassReads` builds nothing from such a result.
        if (stopped()) return;
        if (!fragWhole && !readShaderFile(assets, pass.frag, frag, &reason)) {
            result.readError = cannotLoadPassShader(pass, false, reason);
            return;
        }
        // An empty string means the pair passed, so `readError` doubles as the success test.
        result.readError = passShaderFault(pass, vert, frag);
        if (!result.readError.empty()) return;
        result.files.push_back(std::move(vert));
        result.files.push_back(std::move(frag));
    };
    passReads.push_back({index, passReader->submit(std::move(task)), {config.passes[index].vert, config.passes[index].frag}});
}

// Entries exist only after `startPassRead` has made the reader, so the pointer is valid inside the
// loop. A dropped job that still finishes finds no entry in `collectPassReads` and is ignored.
void GpuPostFxBackend::dropPassReads() {
    for (const PassRead& read : passReads) passReader->cancel(read.job);
    passReads.clear();
}

void GpuPostFxBackend::collectPassReads(VulkanRenderer& renderer) {
    // Also covers the time before the first large pair, when `passReader` is still null.
    if (passReads.empty()) return;
    for (ImageDecodeQueue::Result& result : passReader->takeFinished()) {
        const auto read = std::find_if(passReads.begin(), passReads.end(),
                                       [&](const PassRead& r) { return r.job == result.job; });
        if (read == passReads.end()) continue;
        const std::size_t index = read->index;
        // Index and paths are taken out first because erasing the entry invalidates `read`.
        const ShaderPairPaths paths = std::move(read->paths);
        passReads.erase(read);
        if (!result.readError.empty()) {
            std::cerr << result.readError << std::endl;
        } else if (result.files.size() == 2 && index < passGpu.size()) {
            // A failed build leaves a partly filled record, which is released at once so that the
            // pass counts as having no pipeline.
            if (!buildPassGpu(renderer, index, result.files[0], result.files[1])) cleanupPassGpu(passGpu[index]);
            keepCheckedPair(paths, std::move(result.files[0]), std::move(result.files[1]));
        }
    }
}

// Expects a checked pair and an empty record. On failure it returns with whatever was created so
// far still in the record, and the caller must pass that to `cleanupPassGpu`.
bool GpuPostFxBackend::buildPassGpu(VulkanRenderer& renderer, std::size_t index, const std::vector<std::uint8_t>& vert,
                                    const std::vector<std::uint8_t>& frag) {
    const PostFxPass& pass = config.passes[index];
    PassGpu& record = passGpu[index];
    VkShaderModule modules[2] = {};
    const std::vector<std::uint8_t>* files[2] = {&vert, &frag};
    for (int i = 0; i < 2; ++i) {
        // Vulkan wants shader code aligned as 32-bit words, which a byte vector does not promise,
        // hence the copy. It relies on the file size being a multiple of four: the copy below uses
        // the full byte size.
        std::vector<std::uint32_t> words(files[i]->size() / 4);
        std::memcpy(words.data(), files[i]->data(), files[i]->size());
        modules[i] = createShaderModule(device, words.data(), files[i]->size());
        if (modules[i] == VK_NULL_HANDLE) break;
    }
    const auto destroyModules = [&] {
        for (VkShaderModule module : modules)
            if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device, module, nullptr);
    };
    if (modules[0] == VK_NULL_HANDLE || modules[1] == VK_NULL_HANDLE) {
        destroyModules();
        std::cerr << "[postfx] Failed to create shader modules for pass " << pass.id << std::endl;
        return false;
    }
    PipelineDescription description;
    description.vertex = modules[0];
    description.fragment = modules[1];
    description.layout = effectPipelineLayout;
    description.renderPass = effectRenderPass;
    description.extent = targetExtent;
    description.blend = blendAttachmentFor(vkr::BlendMode::Opaque);
    description.fullScreenEffect = true;
    record.pipeline = createGraphicsPipeline(device, description);
    // A pipeline does not need its modules once created, so they are released here whether or not
    // creation succeeded.
    destroyModules();
    if (record.pipeline == VK_NULL_HANDLE) {
        std::cerr << "[postfx] Failed to create pipeline for pass " << pass.id << std::endl;
        return false;
    }

    record.frames.resize(frameSlots);
    for (FrameSets& frame : record.frames) {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = renderer_detail::PostFxBlockBytes;
        info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (vkCreateBuffer(device, &info, nullptr, &frame.uniformBuffer) != VK_SUCCESS) {
            // Handles are set back to null after a failed call, because `cleanupPassGpu` decides
            // what to destroy by testing for null.
            frame.uniformBuffer = VK_NULL_HANDLE;
            return false;
        }
        VkMemoryRequirements requirements{};
        vkGetBufferMemoryRequirements(device, frame.uniformBuffer, &requirements);
        VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
        // The driver may require more than the 256 bytes of the block, so its own figure is used.
        allocate.allocationSize = requirements.size;
        try {
            // Coherent memory lets `updateUniforms` write through the mapped pointer without
            // flushing. An exception from this call is turned into an ordinary failure of the
            // pass.
            allocate.memoryTypeIndex = renderer.find_memory_type(
                requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
        } catch (const std::exception&) {
            return false;
        }
        if (vkAllocateMemory(device, &allocate, nullptr, &frame.uniformMemory) != VK_SUCCESS) {
            frame.uniformMemory = VK_NULL_HANDLE;
            return false;
        }
        if (vkBindBufferMemory(device, frame.uniformBuffer, frame.uniformMemory, 0) != VK_SUCCESS ||
            vkMapMemory(device, frame.uniformMemory, 0, renderer_detail::PostFxBlockBytes, 0, &frame.uniformMapped) !=
                VK_SUCCESS) {
            frame.uniformMapped = nullptr;
            return false;
        }
        // Slots that no parameter claims are never written later, so they read as zero from here
        // on.
        std::memset(frame.uniformMapped, 0, renderer_detail::PostFxBlockBytes);
        frame.uniformDirty = true;
    }

    bool overflow = false;
    record.paramSlots = renderer_detail::assignPostFxSlots(pass, overflow);
    if (overflow)
        std::cerr << "[postfx] Pass " << pass.id << " exceeds max param slots (" << renderer_detail::PostFxSlotCount
                  << ")" << std::endl;

    // One set per ping-pong target lets recording read from either one by choosing a set, with no
    // descriptor updates while frames are in flight.
    for (FrameSets& frame : record.frames) {
        for (std::size_t t = 0; t < 2; ++t) {
            frame.input[t] = allocateEffectSet();
            if (frame.input[t] == VK_NULL_HANDLE) {
                std::cerr << "[postfx] Failed to allocate desc sets for pass " << pass.id << std::endl;
                return false;
            }
            // Binding 2 of an ordinary pass reads its input again, so every binding holds
            // a live image whatever the pass's shader samples.
            writeEffectSet(frame.input[t], targets[t].colour.view, frame.uniformBuffer, targets[t].colour.view);
        }
    }
    // Must follow the loop above: the bloom setup rewrites the `input` sets allocated there.
    if (pass.bloomPyramid && !createBloomResources(renderer, index)) {
        std::cerr << "[postfx] Failed to allocate bloom pyramid for " << pass.id << std::endl;
        return false;
    }
    return true;
}

bool GpuPostFxBackend::createBloomResources(VulkanRenderer& renderer, std::size_t index) {
    const PostFxPass& pass = config.passes[index];
    PassGpu& record = passGpu[index];
    record.fastMode = pass.bloomFastMode;
    const renderer_detail::BloomLayout layout =
        renderer_detail::bloomLayout(pass, targetExtent.width, targetExtent.height);
    record.sampleScale = layout.sampleScale;
    const VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    for (const auto& [w, h] : layout.levels) {
        // The level joins the record before its images exist, so a failure halfway still leaves
        // them where `cleanupPassGpu` finds them.
        BloomLevel& level = record.levels.emplace_back();
        level.width = w;
        level.height = h;
        for (Image* image : {&level.down, &level.up}) {
            if (!createImage(renderer, w, h, usage, targetFormat, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                             *image))
                return false;
            image->framebuffer = createFramebuffer(effectRenderPass, {image->view}, {w, h});
            if (image->framebuffer == VK_NULL_HANDLE) return false;
        }
    }
    // Cannot wrap below zero, since the layout has at least one level.
    const std::size_t last = record.levels.size() - 1;
    // What level k hands upwards: its up image, or its down image at the top of the pyramid.
    const auto result = [&](std::size_t k) {
        return k == last ? record.levels[k].down.view : record.levels[k].up.view;
    };
    for (FrameSets& frame : record.frames) {
        // `down[0]` and the last entry of `up` stay null: the first level is filled through
        // `prefilter`, and the smallest level has nothing below it to read.
        frame.down.assign(record.levels.size(), VK_NULL_HANDLE);
        frame.up.assign(record.levels.size(), VK_NULL_HANDLE);
        // With three levels, `down[1]` reads down image 0 and `down[2]` reads down image 1. On the
        // way back `up[1]` reads down images 2 and 1, then `up[0]` reads up image 1 and down image
        // 0. With a single level the loop does not run.
        for (std::size_t k = 0; k < last; ++k) {
            frame.up[k] = allocateEffectSet();
            frame.down[k + 1] = allocateEffectSet();
            if (frame.up[k] == VK_NULL_HANDLE || frame.down[k + 1] == VK_NULL_HANDLE) return false;
            writeEffectSet(frame.up[k], result(k + 1), frame.uniformBuffer, record.levels[k].down.view);
            writeEffectSet(frame.down[k + 1], record.levels[k].down.view, frame.uniformBuffer,
                           record.levels[k].down.view);
        }
        for (std::size_t t = 0; t < 2; ++t) {
            frame.prefilter[t] = allocateEffectSet();
            if (frame.prefilter[t] == VK_NULL_HANDLE) return false;
            writeEffectSet(frame.prefilter[t], targets[t].colour.view, frame.uniformBuffer, targets[t].colour.view);
            // Replaces the second image written by `buildPassGpu`: the final draw sees the target
            // at binding 0 and the finished pyramid at binding 2. With one level that is down
            // image 0.
            writeEffectSet(frame.input[t], targets[t].colour.view, frame.uniformBuffer, result(0));
        }
    }
    return true;
}

// Copes with records at any stage of building and may be called twice, as it ends by resetting the
// record. The GPU must have finished with everything in it.
void GpuPostFxBackend::cleanupPassGpu(PassGpu& record) {
    if (device == VK_NULL_HANDLE) {
        record = PassGpu{};
        return;
    }
    std::vector<VkDescriptorSet> sets;
    for (FrameSets& frame : record.frames) {
        for (VkDescriptorSet set : frame.input) sets.push_back(set);
        for (VkDescriptorSet set : frame.prefilter) sets.push_back(set);
        sets.insert(sets.end(), frame.down.begin(), frame.down.end());
        sets.insert(sets.end(), frame.up.begin(), frame.up.end());
        if (frame.uniformMapped != nullptr) vkUnmapMemory(device, frame.uniformMemory);
        if (frame.uniformBuffer != VK_NULL_HANDLE) vkDestroyBuffer(device, frame.uniformBuffer, nullptr);
        if (frame.uniformMemory != VK_NULL_HANDLE) vkFreeMemory(device, frame.uniformMemory, nullptr);
    }
    // Partly built records and the unused ends of the bloom lists leave null entries, which are
    // taken out before the sets are freed.
    sets.erase(std::remove(sets.begin(), sets.end(), VK_NULL_HANDLE), sets.end());
    if (!sets.empty() && effectDescriptorPool != VK_NULL_HANDLE)
        vkFreeDescriptorSets(device, effectDescriptorPool, static_cast<std::uint32_t>(sets.size()), sets.data());
    for (BloomLevel& level : record.levels) {
        destroyImage(level.down);
        destroyImage(level.up);
    }
    if (record.pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, record.pipeline, nullptr);
    record = PassGpu{};
}

// Call it only for the frame being recorded, once the GPU has finished that frame's previous use
// of the block.
void GpuPostFxBackend::updateUniforms(std::size_t index, std::size_t frameIndex) {
    // Both lists are checked because the configuration can change before the records are rebuilt,
    // leaving them with different lengths.
    if (index >= passGpu.size() || index >= config.passes.size()) return;
    PassGpu& record = passGpu[index];
    if (frameIndex >= record.frames.size()) return;
    FrameSets& frame = record.frames[frameIndex];
    if (!frame.uniformDirty || frame.uniformMapped == nullptr) return;
    const PostFxPass& pass = config.passes[index];
    auto* slots = static_cast<std::uint8_t*>(frame.uniformMapped);
    // Defaults go in first and the pass's own values overwrite them below. A default fills all
    // four components, while a float parameter fills the first and zeroes the rest. Threshold,
    // slot 3, starts at byte 48.
    if (pass.bloomPyramid) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            const float value = renderer_detail::BloomSlots[i].value;
            const float four[4] = {value, value, value, value};
            std::memcpy(slots + 16 * i, four, sizeof four);
        }
    }
    for (const auto& [name, value] : pass.params) {
        const auto slot = record.paramSlots.find(name);
        // Reached by names beyond the sixteenth and by names a bloom pass does not know. The value
        // is skipped and the others are still written.
        if (slot == record.paramSlots.end()) {
            std::cerr << "[postfx] Unknown param '" << name << "' on pass " << pass.id << std::endl;
            continue;
        }
        // The highest slot is 15, so the last write covers bytes 240 to 255 and stays inside the
        // block.
        renderer_detail::packPostFxParam(value, slots + 16 * slot->second);
    }
    // Only this frame's flag is cleared. With two frames in flight, one parameter change leads to
    // two writes, each made when its own frame is recorded.
    frame.uniformDirty = false;
}

}  // namespace Orvek
