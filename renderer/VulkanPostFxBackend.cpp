// The configuration side of the post-processing back end, shared by every implementation,
// and the recording back end.
#include "renderer/VulkanPostFxBackend.hpp"

#include <algorithm>

#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {
constexpr const char* DiffusionParam = "diffusion";
}  // namespace

// The master switch wins: with config.enabled false the answer is false however many passes are
// on. An empty pass list also gives false.
bool VulkanPostFxBackend::hasActivePass() const {
    return config.enabled &&
           std::any_of(config.passes.begin(), config.passes.end(), [](const PostFxPass& pass) { return pass.enabled; });
}

// Only marks the work. Nothing is built or released here, so several changes between two frames
// cost one rebuild.
void VulkanPostFxBackend::forceRebuild() {
    renderTargetsDirty = true;
    sharedResourcesDirty = true;
    pipelinesDirty = true;
}

// The pointer leads into config.passes and dies when setConfig or clearConfig replaces that list.
// If two passes share an id, the first one is returned.
PostFxPass* VulkanPostFxBackend::findPass(const std::string& passId) {
    for (PostFxPass& pass : config.passes)
        if (pass.id == passId) return &pass;
    return nullptr;
}

void VulkanPostFxBackend::setConfig(const PostFxConfig& newConfig) {
    config = newConfig;
    forceRebuild();
}

void VulkanPostFxBackend::setEnabled(bool enabled) {
    if (config.enabled == enabled) return;
    config.enabled = enabled;
    forceRebuild();
}

void VulkanPostFxBackend::setPassEnabled(const std::string& passId, bool enabled) {
    PostFxPass* pass = findPass(passId);
    if (pass == nullptr || pass->enabled == enabled) return;
    // Must be read before the flag changes. With two passes on, turning one off gives true before
    // and after, so the targets stay; turning off the last one goes from true to false and forces
    // a rebuild.
    const bool anyBefore = hasActivePass();
    pass->enabled = enabled;
    // Only a chain that goes from no enabled pass to some (or back) needs other targets.
    if (config.enabled && anyBefore != hasActivePass()) forceRebuild();
}

void VulkanPostFxBackend::setParam(const std::string& passId, const std::string& name, const PostFxParamValue& value) {
    PostFxPass* pass = findPass(passId);
    if (pass == nullptr) return;
    pass->params[name] = value;
    if (std::find(dirtyUniformPasses.begin(), dirtyUniformPasses.end(), passId) == dirtyUniformPasses.end())
        dirtyUniformPasses.push_back(passId);
    // The pyramid's depth follows its diffusion.
    if (pass->bloomPyramid && name == DiffusionParam) forceRebuild();
}

void VulkanPostFxBackend::patchParams(const std::string& passId, const std::map<std::string, PostFxParamValue>& params) {
    // An unknown pass is refused once for the whole map. Known ones go through setParam, so a
    // diffusion value in the map still forces the rebuild.
    if (findPass(passId) == nullptr) return;
    for (const auto& [name, value] : params) setParam(passId, name, value);
}

void VulkanPostFxBackend::clearConfig() {
    config = PostFxConfig{false, {}};
    // These ids name passes that the line above has just removed.
    dirtyUniformPasses.clear();
    forceRebuild();
}

void RecordingPostFxBackend::prepareResources(VulkanRenderer&, bool) {
    calls.push_back(Call::PrepareResources);
    // Nothing to build: the configuration counts as applied.
    renderTargetsDirty = sharedResourcesDirty = pipelinesDirty = false;
    dirtyUniformPasses.clear();
}

bool RecordingPostFxBackend::prepareRecording(VulkanRenderer&, bool) {
    calls.push_back(Call::PrepareRecording);
    // False sends record_command_buffer down its direct branch, where the renderer opens its own
    // render pass.
    return false;
}

bool RecordingPostFxBackend::recordFrame(VulkanRenderer& renderer, VkCommandBuffer, std::uint32_t) {
    calls.push_back(Call::RecordFrame);
    renderer.clearQueuedFrame();  // this backend's boundary with it
    return false;
}

void RecordingPostFxBackend::shutdown(VulkanRenderer&) {
    calls.push_back(Call::Shutdown);
    forceRebuild();
}

void RecordingPostFxBackend::releaseRenderTargets() {
    calls.push_back(Call::ReleaseRenderTargets);
    renderTargetsDirty = true;
}

int RecordingPostFxBackend::count(Call call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace Orvek
