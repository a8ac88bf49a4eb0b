#pragma once
// `Orvek::Window`: one open window as the frame loop and the script modules see it (its
// render size, renderer, Vulkan instance and presentation state), and
// `Orvek::WindowProvider`, the engine-layer interface through which they reach windows.
//
// Threads: process thread only, like the compositor that owns every window.
#include <cstdint>
#include <memory>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderables/SceneLighting.hpp"
#include "renderer/PostFxConfig.hpp"
#include "renderer/RendererResult.hpp"

namespace Orvek {

class Assets;
class VulkanRenderer;

class Window {
public:
    explicit Window(std::uint32_t id);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    std::uint32_t id = 0;
    // Render size in pixels: what the renderer draws at.
    int width = 0;
    int height = 0;
    std::unique_ptr<VulkanRenderer> renderer;
    // Destroyed by the compositor right after the renderer, never here.
    VkInstance instance = VK_NULL_HANDLE;
    bool renderingEnabled = true;
    bool hasRendererState = false;
    RendererResultKind rendererKind = RendererResultKind::Success;
    RendererStage rendererStage = RendererStage::Device;
    // The post-processing chain last handed to the renderer, and the lighting of the
    // window's lit renderables.
    PostFxConfig postFx{false, {}};
    vkr::SceneLighting sceneLighting;
};

class WindowProvider {
public:
    virtual ~WindowProvider() = default;
    virtual bool initialize() = 0;
    virtual void cleanup() = 0;
    virtual Window* getWindow(std::uint32_t id) = 0;
    virtual bool windowExists(std::uint32_t id) const = 0;
    virtual std::vector<std::uint32_t> listWindows() const = 0;
    virtual void presentWindow(std::uint32_t id) = 0;
    virtual void processInputEvents() = 0;
    virtual void setWindowRenderingEnabled(std::uint32_t id, bool enabled) = 0;
    virtual bool isWindowConfigured(std::uint32_t) const { return true; }
    virtual void requestFrame(std::uint32_t) {}
    virtual int getWindowRefreshHz(std::uint32_t id) const = 0;
    virtual Assets& getAssets() = 0;
};

}  // namespace Orvek
