// Lit drawing: queueing one pass of a lit renderable, the three lighting pipelines and the
// flat normal texture that stands in for a missing normal map.
//
// Threads: process thread, like the rest of the renderer.
#include <exception>
#include <iostream>

#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

constexpr const char* FlatNormalKey = "__orvek_flat_normal";
// (0, 0, 1) encoded as unsigned bytes: a surface facing the viewer.
constexpr std::uint8_t FlatNormalPixel[4] = {128, 128, 255, 255};

// The three passes share this vertex shader and differ in fragment shader and blend mode.
constexpr const char* LightingVertexPath = "/rom/shaders/lighting.vert.spv";
constexpr const char* AmbientFragmentPath = "/rom/shaders/lighting_ambient.frag.spv";
constexpr const char* DirectionalFragmentPath = "/rom/shaders/lighting_directional.frag.spv";
constexpr const char* PointFragmentPath = "/rom/shaders/lighting_point.frag.spv";

}  // namespace

// Queues one draw and records nothing. The textures are stored by address, so they must outlive
// the queued draw, while the model is held by a shared pointer. Without a model or a usable shader
// the call queues nothing.
void VulkanRenderer::drawLit(const glm::mat4& transform, const std::shared_ptr<vkr::Model>& model, vk::Texture& first,
                             vk::Texture& second, vk::Texture& third, vk::Texture& fourth, vk::Texture& fifth,
                             const glm::vec4& firstVector, const glm::vec4& secondVector,
                             const glm::vec4& thirdVector, const glm::vec4& fourthVector, LightingPass pass,
                             const vk::ShaderHandle* custom) {
    if (!model) return;
    const vk::ShaderHandle* shader = nullptr;
    // A handle from the pool may still wait for its files (no pipeline yet, but a key).
    const auto usable = [](const vk::ShaderHandle* h) { return h->pipeline != VK_NULL_HANDLE || h->key != 0; };
    // A custom handle with neither pipeline nor key is passed over, and the built-in shader for
    // the pass is used instead.
    if (custom != nullptr && usable(custom)) {
        shader = custom;
    } else {
        switch (pass) {
            case LightingPass::Ambient: shader = &ambientLightShader; break;
            case LightingPass::Directional: shader = &directionalLightShader; break;
            case LightingPass::Point: shader = &pointLightShader; break;
        }
        if (shader != nullptr && !usable(shader)) shader = nullptr;
        // The load error is printed at the first lit draw that finds no shader and then cleared,
        // so it does not repeat for every draw of every frame.
        if (shader == nullptr && !lightingLoadError.empty()) {
            std::cerr << "[lighting] Failed to load lighting shaders: " << lightingLoadError << std::endl;
            lightingLoadError.clear();
        }
    }
    if (shader == nullptr) return;
    PendingDraw& draw = pendingDraws.emplace_back();
    draw.transform = transform;
    draw.model = model.get();
    draw.texture = &first;
    // May still be null when the handle has just a key, which is why the whole handle is stored as
    // well.
    draw.pipeline = shader->pipeline;
    draw.shader = *shader;
    draw.kind = Normal;
    draw.hasShaderParams = true;
    // The vectors are not stored in argument order: the second and third go to user0 and user1,
    // the first and fourth to litParams0 and litParams1.
    draw.user0 = secondVector;
    draw.user1 = thirdVector;
    draw.litParams0 = firstVector;
    draw.litParams1 = fourthVector;
    draw.litTextures = {&second, &third, &fourth, &fifth};
    // Mask depth and scissor are copied now because their scopes can close before the frame is
    // recorded. Inside one mask scope the depth is 1, outside any it is 0.
    draw.maskDepth = maskStack.empty() ? 0 : maskStack.back();
    if (!scissorStack.empty()) {
        draw.clipEnabled = true;
        draw.clipRect = scissorStack.back();
    }
    draw.modelKeepAlive = model;
}

// Everything is reset first, so a run without pools or with a failed load leaves no handle from an
// earlier run. Texture and shaders are loaded in separate try blocks: losing one does not stop the
// other.
void VulkanRenderer::initialize_lighting_resources() {
    ambientLightShader = {};
    directionalLightShader = {};
    pointLightShader = {};
    lightingLoadError.clear();
    flatNormalTexture = nullptr;
    if (!texturePool || !shaderPool) return;
    // The pixel never changes, so a recreation keeps the texture the pool already holds
    // instead of uploading it again.
    try {
        flatNormalTexture = texturePool->try_get(FlatNormalKey);
        if (flatNormalTexture == nullptr)
            flatNormalTexture = texturePool->create_from_rgba(FlatNormalKey, FlatNormalPixel, 1, 1, false,
                                                              vkr::TextureSemantic::Data);
    } catch (const std::exception& error) {
        flatNormalTexture = nullptr;
        std::cerr << "[lighting] Failed to create the flat normal texture: " << error.what() << std::endl;
    }
    try {
        // Ambient blends over what is already there, while the directional and point passes add
        // their light on top.
        ambientLightShader = shaderPool->load(LightingVertexPath, AmbientFragmentPath,
                                              vkr::BlendMode::PremultipliedAlpha);
        directionalLightShader = shaderPool->load(LightingVertexPath, DirectionalFragmentPath, vkr::BlendMode::Additive);
        pointLightShader = shaderPool->load(LightingVertexPath, PointFragmentPath, vkr::BlendMode::Additive);
    } catch (const std::exception& error) {
        // All three or none: if the point shader throws, the two already loaded are dropped too.
        // The message waits for drawLit to print it.
        ambientLightShader = {};
        directionalLightShader = {};
        pointLightShader = {};
        lightingLoadError = error.what();
    }
}

// Returns the texture only while the pool still counts it as active, so callers must be ready for
// null.
vk::Texture* VulkanRenderer::getFlatNormalTexture() const {
    if (flatNormalTexture == nullptr || !texturePool || !texturePool->is_active_texture(flatNormalTexture))
        return nullptr;
    return flatNormalTexture;
}

// Slot 0 gets the flat normal texture when it is there and has a descriptor set. Otherwise, and
// for other slots such as 2, the default set is returned.
VkDescriptorSet VulkanRenderer::litFallbackSet(std::uint32_t slot) const {
    if (slot == 0) {
        const vk::Texture* flat = getFlatNormalTexture();
        if (flat != nullptr && flat->descriptorSet != VK_NULL_HANDLE) return flat->descriptorSet;
    }
    return defaultDescriptorSet;
}

}  // namespace Orvek
