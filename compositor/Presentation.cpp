// Presenting a window once a frame and following its renderer's state.
// The renderer's Vulkan records are written as {sType} with the other members zeroed on
// purpose, as in renderer/.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <SDL3/SDL.h>

#include "compositor/Compositor.hpp"
#include "core/Debug.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Velmoradin {

void Compositor::presentWindow(std::uint32_t id) {
    Orvek::Window* window = getWindow(id);
    if (!window || !window->renderer || !window->renderingEnabled) return;
    // A minimised window's presentation is suspended: nobody sees it. What was queued for
    // the frame is dropped so nothing piles up; captures wait for the restore.
    if (const WindowInfo* info = getWindowInfo(id); info && info->minimised) {
        window->renderer->discard_queued_draws();
        return;
    }
    processScreenshotCapture(id);
    // A capture callback may have closed the window.
    window = getWindow(id);
    if (!window || !window->renderer) return;
    const Orvek::RendererResult result = window->renderer->render();
    const bool changed =
        !window->hasRendererState || result.kind != window->rendererKind || result.stage != window->rendererStage;
    if (changed) {
        auto& out = Orvek::Debug::stream(Orvek::Debug::Renderer);
        out << "VulkanRenderer window " << id << " transitioned to " << Orvek::renderer_result_kind_name(result.kind)
            << " at " << Orvek::renderer_stage_name(result.stage);
        if (!result.message.empty()) out << ": " << result.message;
        // Flushed at once: with nothing else printed after it, a reader on a pipe would
        // otherwise never see where the renderer settled.
        out << " (VkResult=" << static_cast<std::int32_t>(result.result) << ")" << std::endl;
    }
    window->hasRendererState = true;
    window->rendererKind = result.kind;
    window->rendererStage = result.stage;
    if (result.kind == Orvek::RendererResultKind::FatalFailure) {
        window->renderingEnabled = false;
        failScreenshotCaptures(id, "Renderer is unavailable");
    }
}

}  // namespace Velmoradin
