// A window's look settings: the scene background (a full-window quad drawn first with the
// script's shader pair), the lighting of its lit renderables, and its post-processing chain,
// which is kept here and handed to the renderer.
#include <iostream>

#include "compositor/Compositor.hpp"
#include "renderables/Renderable.hpp"
#include "renderer/GpuPostFxBackend.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {
namespace {

constexpr const char* NoTexturePool = "Scene background texture pool is unavailable";

// The pointer leads into the config's own list, so writes through it change the config, and it
// must not be kept once the passes are replaced. When several passes share an id, the first one
// wins; null means none has it.
Orvek::PostFxPass* firstPass(Orvek::PostFxConfig& config, const std::string& id) {
    for (Orvek::PostFxPass& pass : config.passes)
        if (pass.id == id) return &pass;
    return nullptr;
}

}  // namespace

// Null covers both an unknown window and one that has no renderer yet, so callers need a single
// test before they use the renderer.
Orvek::Window* Compositor::windowWithRenderer(std::uint32_t id) {
    Orvek::Window* window = getWindow(id);
    return window != nullptr && window->renderer ? window : nullptr;
}

// The new quad is built in full before the stored background is touched, so an exception from the
// texture pool leaves the old one in place. The shader pair is only remembered here; it is loaded
// when the background is drawn, and a bad pair therefore shows up there and not in this result.
bool Compositor::setWindowSceneBackground(std::uint32_t id, const std::string& vertex, const std::string& fragment,
                                          std::uint32_t seed, const std::string& texture,
                                          vkr::TextureSemantic semantic) {
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return false;
    auto renderable = std::make_shared<Orvek::Renderable>(Orvek::Renderable::Type::Mesh);
    vkr::Model quad;
    Orvek::renderer_detail::fillFullScreenQuad(quad);
    renderable->setModelGeometry(std::move(quad));
    renderable->prepare();
    if (!texture.empty()) {
        vk::TexturePool* pool = window->renderer->getTexturePool();
        if (pool == nullptr) throw std::runtime_error(NoTexturePool);
        renderable->setTexture(pool->load(texture, semantic));
    }
    if (const auto old = sceneBackgrounds.find(id); old != sceneBackgrounds.end()) old->second.renderable->clearShader();
    // The last member is the disabled flag: storing a background anew gives it a fresh try even if
    // the previous one had failed.
    sceneBackgrounds[id] = SceneBackground{std::move(renderable), vertex, fragment, seed, false};
    return true;
}

// Asks only that the window exists, not that it has a renderer, and succeeds too when no
// background was set.
bool Compositor::clearWindowSceneBackground(std::uint32_t id) {
    if (!windowExists(id)) return false;
    if (const auto found = sceneBackgrounds.find(id); found != sceneBackgrounds.end()) {
        found->second.renderable->clearShader();
        sceneBackgrounds.erase(found);
    }
    return true;
}

void Compositor::renderWindowSceneBackground(std::uint32_t id, const Point& cameraPosition, const Point& cameraFrame) {
    const auto found = sceneBackgrounds.find(id);
    // No background and a disabled one both end here, before the renderer is asked for anything.
    if (found == sceneBackgrounds.end() || found->second.disabled) return;
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return;
    SceneBackground& background = found->second;
    Orvek::VulkanRenderer& renderer = *window->renderer;
    try {
        vk::ShaderPool* pool = renderer.getShaderPool();
        if (pool == nullptr) throw std::runtime_error("the renderer has no shader pool");
        const vk::ShaderHandle handle =
            pool->load(background.vertexShader, background.fragmentShader, vkr::BlendMode::Opaque);
        Orvek::Renderable& quad = *background.renderable;
        const vk::ShaderHandle* current = quad.getShader();
        // The pool is asked on every draw, but the quad takes the handle only when it has none or
        // the pipeline differs from its current one.
        if (current == nullptr || current->pipeline != handle.pipeline) quad.setShader(handle);
        quad.shaderParams[0] = glm::vec4(cameraPosition.x, cameraPosition.y, cameraFrame.x, cameraFrame.y);
        // A float holds whole numbers exactly only up to 2^24, so the 32-bit seed travels as two
        // 16-bit halves. Seed 74565 goes as 9029 and 1, and the shader can get it back as 1 *
        // 65536 + 9029.
        quad.shaderParams[1] = glm::vec4(static_cast<float>(window->width), static_cast<float>(window->height),
                                         static_cast<float>(background.seed & 0xFFFFu),
                                         static_cast<float>(background.seed >> 16));
        quad.hasShaderParams = true;
        quad.bumpVersion();
        // The quad fills the window by itself, so it takes the identity matrix; the camera reaches
        // the shader only through the parameters above.
        quad.render(renderer, glm::mat4(1.0f));
    } catch (const std::exception& error) {
        // One failure stops the drawing until a background is set again, so a broken shader is
        // reported once and not on every frame, and the exception does not end the frame.
        background.disabled = true;
        std::cerr << "Scene background disabled for window=" << id << " error=" << error.what() << std::endl;
    }
}

// Lighting is stored on the window alone, so unlike post-processing it can be set before there is
// a renderer.
bool Compositor::setWindowSceneLighting(std::uint32_t id, const vkr::SceneLighting& lighting) {
    Orvek::Window* window = getWindow(id);
    if (window == nullptr) return false;
    window->sceneLighting = lighting;
    return true;
}

bool Compositor::clearWindowSceneLighting(std::uint32_t id) {
    return setWindowSceneLighting(id, vkr::SceneLighting{});
}

// Replaces the whole chain, in the window's copy and in the renderer. The setters below change
// both as well, to keep the two in step.
bool Compositor::setWindowPostFx(std::uint32_t id, const Orvek::PostFxConfig& config) {
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return false;
    window->postFx = config;
    window->renderer->set_post_fx_config(config);
    return true;
}

bool Compositor::setWindowPostFxEnabled(std::uint32_t id, bool enabled) {
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return false;
    window->postFx.enabled = enabled;
    window->renderer->set_post_fx_enabled(enabled);
    return true;
}

// The result says whether the window has a renderer, not whether the pass was found: an unknown id
// leaves the stored copy as it was and still gives true.
bool Compositor::setWindowPostFxPassEnabled(std::uint32_t id, const std::string& pass, bool enabled) {
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return false;
    window->renderer->set_post_fx_pass_enabled(pass, enabled);
    if (Orvek::PostFxPass* stored = firstPass(window->postFx, pass)) stored->enabled = enabled;
    return true;
}

bool Compositor::setWindowPostFxParam(std::uint32_t id, const std::string& pass, const std::string& name,
                                      const Orvek::PostFxParamValue& value) {
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return false;
    window->renderer->set_post_fx_param(pass, name, value);
    if (Orvek::PostFxPass* stored = firstPass(window->postFx, pass)) stored->params[name] = value;
    return true;
}

// Merges into the stored parameters: a = 1, b = 2 patched with b = 3, c = 4 leaves a = 1, b = 3, c
// = 4.
bool Compositor::patchWindowPostFxParams(std::uint32_t id, const std::string& pass,
                                         const std::map<std::string, Orvek::PostFxParamValue>& params) {
    Orvek::Window* window = windowWithRenderer(id);
    if (window == nullptr) return false;
    window->renderer->patch_post_fx_params(pass, params);
    if (Orvek::PostFxPass* stored = firstPass(window->postFx, pass))
        for (const auto& [name, value] : params) stored->params[name] = value;
    return true;
}

}  // namespace Velmoradin
