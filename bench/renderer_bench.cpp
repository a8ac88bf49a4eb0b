// 10,000 small textured quads in one window on the software driver (under a private Xvfb,
// with our present-wait layer and without the validation layer):
//  - Renderer/Frames: whole frames (queue, record, submit, present), real time per frame;
//  - Renderer/Recording: the renderer's own share of a frame (queueing the draws and
//    recording them) with the per-draw Vulkan commands replaced by no-ops, so the driver's
//    share is left out. The quads are resident by then, as they are in a steady scene.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "assets/Assets.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"

namespace {

constexpr int QuadCount = 10'000;
constexpr int Columns = 100;
constexpr int Width = 800;
constexpr int Height = 600;
constexpr int TextureSide = 8;

struct Scene {
    Orvek::Assets assets;
    std::unique_ptr<VulkanTest::Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
    std::vector<std::shared_ptr<vkr::Model>> models;
    vk::Texture* texture = nullptr;
    glm::mat4 toNdc{1.0f};

    std::string open() {
        window = std::make_unique<VulkanTest::Window>(Width, Height, true, false);
        if (!window->ok()) return window->failure();
        renderer = std::make_unique<Orvek::VulkanRenderer>();
        renderer->assets = &assets;
        const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                                  window->surfaceFactory(), Width, Height, 1);
        if (!result.ok()) return "renderer: " + result.message;
        std::vector<std::uint8_t> checker(TextureSide * TextureSide * 4);
        for (int i = 0; i < TextureSide * TextureSide; ++i) {
            const std::uint8_t v = ((i % TextureSide) + (i / TextureSide)) % 2 == 0 ? 255 : 64;
            checker[static_cast<std::size_t>(i) * 4 + 0] = v;
            checker[static_cast<std::size_t>(i) * 4 + 1] = v;
            checker[static_cast<std::size_t>(i) * 4 + 2] = 255;
            checker[static_cast<std::size_t>(i) * 4 + 3] = 255;
        }
        texture = renderer->getTexturePool()->create_from_rgba("bench/checker", checker.data(), TextureSide,
                                                                TextureSide, false, vkr::TextureSemantic::Color);
        const float cellWidth = static_cast<float>(Width) / Columns;
        const float cellHeight = static_cast<float>(Height) / (QuadCount / Columns);
        for (int i = 0; i < QuadCount; ++i)
            models.push_back(VulkanTest::quad(static_cast<float>(i % Columns) * cellWidth,
                                              static_cast<float>(i / Columns) * cellHeight, cellWidth - 2,
                                              cellHeight - 2));
        toNdc = renderer->getLogicalToNDCTransform();
        return {};
    }

    void queue() {
        for (const auto& model : models) renderer->draw(toNdc, model, *texture);
    }
};

VKAPI_ATTR VkResult VKAPI_CALL noBegin(VkCommandBuffer, const VkCommandBufferBeginInfo*) { return VK_SUCCESS; }
VKAPI_ATTR VkResult VKAPI_CALL noEnd(VkCommandBuffer) { return VK_SUCCESS; }
VKAPI_ATTR void VKAPI_CALL noBeginPass(VkCommandBuffer, const VkRenderPassBeginInfo*, VkSubpassContents) {}
VKAPI_ATTR void VKAPI_CALL noEndPass(VkCommandBuffer) {}
VKAPI_ATTR void VKAPI_CALL noViewport(VkCommandBuffer, std::uint32_t, std::uint32_t, const VkViewport*) {}
VKAPI_ATTR void VKAPI_CALL noScissor(VkCommandBuffer, std::uint32_t, std::uint32_t, const VkRect2D*) {}
VKAPI_ATTR void VKAPI_CALL noStencil(VkCommandBuffer, VkStencilFaceFlags, std::uint32_t) {}
VKAPI_ATTR void VKAPI_CALL noPipeline(VkCommandBuffer, VkPipelineBindPoint, VkPipeline) {}
VKAPI_ATTR void VKAPI_CALL noSets(VkCommandBuffer, VkPipelineBindPoint, VkPipelineLayout, std::uint32_t, std::uint32_t,
                                  const VkDescriptorSet*, std::uint32_t, const std::uint32_t*) {}
VKAPI_ATTR void VKAPI_CALL noPush(VkCommandBuffer, VkPipelineLayout, VkShaderStageFlags, std::uint32_t, std::uint32_t,
                                  const void*) {}
VKAPI_ATTR void VKAPI_CALL noVertices(VkCommandBuffer, std::uint32_t, std::uint32_t, const VkBuffer*,
                                      const VkDeviceSize*) {}
VKAPI_ATTR void VKAPI_CALL noIndices(VkCommandBuffer, VkBuffer, VkDeviceSize, VkIndexType) {}
VKAPI_ATTR void VKAPI_CALL noDraw(VkCommandBuffer, std::uint32_t, std::uint32_t, std::uint32_t, std::int32_t,
                                  std::uint32_t) {}

Orvek::VulkanCommandDispatch noCommands() {
    Orvek::VulkanCommandDispatch c;
    c.beginCommandBuffer = noBegin;
    c.endCommandBuffer = noEnd;
    c.beginRenderPass = noBeginPass;
    c.endRenderPass = noEndPass;
    c.setViewport = noViewport;
    c.setScissor = noScissor;
    c.setStencilReference = noStencil;
    c.bindPipeline = noPipeline;
    c.bindDescriptorSets = noSets;
    c.pushConstants = noPush;
    c.bindVertexBuffers = noVertices;
    c.bindIndexBuffer = noIndices;
    c.drawIndexed = noDraw;
    return c;
}

void Frames(benchmark::State& state) {
    Scene scene;
    if (const std::string error = scene.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        scene.queue();
        const Orvek::RendererResult result = scene.renderer->render();
        if (!result.ok()) {
            state.SkipWithError(("frame failed: " + result.message).c_str());
            break;
        }
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(Frames)->Name("Renderer/Frames/10000TexturedQuads")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

void Recording(benchmark::State& state) {
    Scene scene;
    if (const std::string error = scene.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    scene.queue();
    if (!scene.renderer->render().ok()) {
        state.SkipWithError("first frame failed");
        return;
    }
    // Only the frame's command buffer is skipped; nothing is submitted while it is fake.
    scene.renderer->setCommandDispatch(noCommands());
    auto* fake = reinterpret_cast<VkCommandBuffer>(static_cast<std::uintptr_t>(1));
    for (auto _ : state) {
        scene.queue();
        if (!scene.renderer->record_command_buffer(fake, 0)) {
            state.SkipWithError("recording failed");
            break;
        }
    }
    scene.renderer->setCommandDispatch(Orvek::VulkanCommandDispatch::loader());
    state.counters["draws_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * QuadCount,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(Recording)->Name("Renderer/Recording/10000TexturedQuads")->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
