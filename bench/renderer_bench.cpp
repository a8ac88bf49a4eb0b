// 10,000 small textured quads in one window on the software driver (under a private Xvfb,
// with our present-wait layer and without the validation layer):
//  - Renderer/Frames: whole frames (queue, record, submit, present), real time per frame;
//  - Renderer/Recording: the renderer's own share of a frame (queueing the draws and
//    recording them) with the per-draw Vulkan commands replaced by no-ops, so the driver's
//    share is left out. The quads are resident by then, as they are in a steady scene.
//  - Renderer/Recording/10000MixedMaskedLit: the same share for 10,000 renderables of four
//    kinds (boxes, rounded boxes, circles, sprites) drawn through their own `render`, one
//    in four lit (`renderLit`: ambient and up to 4 of 16 point lights), each row of 100 in an
//    alpha-mask scope.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "assets/Assets.hpp"
#include "renderables/RenderableMask.hpp"
#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"
#include "renderables/Sprite.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "bench/BenchBudget.hpp"

namespace {

// Scene and MixedScene both offer open(), queue() and a renderer, which is all that the
// recordWithoutCommands template relies on. Frames drives Scene through complete render() calls.
// Recording and MixedRecording go through recordWithoutCommands, which draws a few real frames,
// swaps the renderer's command tables for the no-op functions, times queue() plus
// record_command_buffer(), and puts the real tables back before the scene is destroyed. An error
// string from open() skips the benchmark.
constexpr int QuadCount = 10'000;
constexpr int Columns = 100;
constexpr int Width = 800;
constexpr int Height = 600;
constexpr int TextureSide = 8;

// There is no destructor, so the declaration order sets the teardown: models go first, then the
// renderer, the window and finally the assets that the renderer points to. Keep that order when
// adding members.
struct Scene {
    Orvek::Assets assets;
    std::unique_ptr<VulkanTest::Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
    std::vector<std::shared_ptr<vkr::Model>> models;
    // Not owned here: the texture is created through the renderer's texture pool, so it must not
    // be used once the renderer is gone.
    vk::Texture* texture = nullptr;
    glm::mat4 toNdc{1.0f};

    // Returns an empty string on success and otherwise the reason for the failure, which callers
    // hand to SkipWithError.
    std::string open() {
        window = std::make_unique<VulkanTest::Window>(Width, Height, true, false);
        if (!window->ok()) return window->failure();
        renderer = std::make_unique<Orvek::VulkanRenderer>();
        renderer->set_assets(&assets);
        const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                                  window->surfaceFactory(), Width, Height, 1);
        if (!result.ok()) return "renderer: " + result.message;
        std::vector<std::uint8_t> checker(TextureSide * TextureSide * 4);
        for (int i = 0; i < TextureSide * TextureSide; ++i) {
            // Red and green alternate between 255 and 64 while blue and alpha stay at 255. Texel 0
            // gives 255; texel 1 (next column) and texel 8 (next row) both give 64.
            const std::uint8_t v = ((i % TextureSide) + (i / TextureSide)) % 2 == 0 ? 255 : 64;
            checker[static_cast<std::size_t>(i) * 4 + 0] = v;
            checker[static_cast<std::size_t>(i) * 4 + 1] = v;
            checker[static_cast<std::size_t>(i) * 4 + 2] = 255;
            checker[static_cast<std::size_t>(i) * 4 + 3] = 255;
        }
        texture = renderer->getTexturePool()->create_from_rgba("bench/checker", checker.data(), TextureSide,
                                                                TextureSide, false, vkr::TextureSemantic::Color);
        // Cells are 800 / 100 = 8 wide and 600 / 100 = 6 high. Quads are 2 smaller each way, so
        // they measure 6 by 4 and do not overlap; quad 101 sits at (8, 6).
        const float cellWidth = static_cast<float>(Width) / Columns;
        const float cellHeight = static_cast<float>(Height) / (QuadCount / Columns);
        for (int i = 0; i < QuadCount; ++i)
            models.push_back(VulkanTest::quad(static_cast<float>(i % Columns) * cellWidth,
                                              static_cast<float>(i / Columns) * cellHeight, cellWidth - 2,
                                              cellHeight - 2));
        toNdc = renderer->getLogicalToNDCTransform();
        return {};
    }

    // Each quad has its own model and gets its own draw() call, so one frame queues QuadCount
    // draws that share a texture and a transform.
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
// This one and the three below it are used by the particle table, which also borrows noPipeline,
// noSets and noPush.
VKAPI_ATTR void VKAPI_CALL noBarrier(VkCommandBuffer, const VkDependencyInfo*) {}
VKAPI_ATTR void VKAPI_CALL noFill(VkCommandBuffer, VkBuffer, VkDeviceSize, VkDeviceSize, std::uint32_t) {}
VKAPI_ATTR void VKAPI_CALL noDispatch(VkCommandBuffer, std::uint32_t, std::uint32_t, std::uint32_t) {}
VKAPI_ATTR void VKAPI_CALL noIndirect(VkCommandBuffer, VkBuffer, VkDeviceSize, std::uint32_t, std::uint32_t) {}

// drawIndexed and drawBatched have the same signature and share noDraw, so both ways of drawing
// are dropped.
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
    c.drawBatched = noDraw;
    return c;
}

Orvek::ParticleCommandDispatch noParticleCommands() {
    // The entries are positional: their order has to follow that of ParticleCommandDispatch, and
    // two swapped entries with matching signatures would still compile.
    return {noBarrier, noPipeline, noSets, noPush, noFill, noDispatch, noIndirect};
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
            // The temporary string lives until the end of this statement, so the pointer is valid
            // for the whole call. The break is needed because SkipWithError does not end the loop.
            state.SkipWithError(("frame failed: " + result.message).c_str());
            break;
        }
    }
    // kIsRate divides by the elapsed time, which is wall time because of UseRealTime below: 120
    // frames in 4 seconds would show as 30.
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                             benchmark::Counter::kIsRate);
}
BENCHMARK(Frames)
    ->Name("Renderer/Frames/10000TexturedQuads")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(BenchBudget::minTime(5.0));

// Opens the scene, then times queueing and recording its frame with no-op commands. A few
// real frames first make every mesh resident. False when the scene could not run.
template <typename SceneType>
bool recordWithoutCommands(benchmark::State& state, SceneType& scene, std::size_t& drawsPerFrame) {
    if (const std::string error = scene.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return false;
    }
    for (int frame = 0; frame < 3; ++frame) {
        scene.queue();
        // Read between queue() and render(), while the frame's draws are waiting in the queue. The
        // last of the three frames supplies the value the caller sees.
        drawsPerFrame = scene.renderer->queued_draws().size();
        if (!scene.renderer->render().ok()) {
            state.SkipWithError("first frames failed");
            return false;
        }
    }
    // Only the frame's command buffer is skipped; nothing is submitted while it is fake.
    scene.renderer->setCommandDispatch(noCommands(), noParticleCommands());
    // A non-null handle with nothing behind it. It must reach only the no-op functions, since a
    // real Vulkan command would dereference it.
    auto* fake = reinterpret_cast<VkCommandBuffer>(static_cast<std::uintptr_t>(1));
    // A failure is remembered instead of returned at once, so that the real commands are restored
    // below on that path too.
    bool recorded = true;
    for (auto _ : state) {
        scene.queue();
        if (!scene.renderer->record_command_buffer(fake, 0)) {
            state.SkipWithError("recording failed");
            recorded = false;
            break;
        }
    }
    // The scene outlives this call, so the renderer must have its real commands back before it is
    // used again or destroyed.
    scene.renderer->setCommandDispatch(Orvek::VulkanCommandDispatch::loader(),
                                       Orvek::ParticleCommandDispatch::loader());
    return recorded;
}

void Recording(benchmark::State& state) {
    Scene scene;
    std::size_t draws = 0;
    if (!recordWithoutCommands(state, scene, draws)) return;
    // Each quad is one queued draw, so iterations times QuadCount is the number of draws: 100
    // iterations in half a second would give 2,000,000 per second. UseRealTime is not set, so the
    // rate is taken against CPU time.
    state.counters["draws_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()) * QuadCount,
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(Recording)
    ->Name("Renderer/Recording/10000TexturedQuads")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(BenchBudget::minTime(3.0));

// 10,000 renderables in a 100 x 100 grid; rows are masked, every fourth (the sprites) is lit.
struct MixedScene {
    // 10,000 / 100 gives 100 rows, and each row gets one mask in rowMasks.
    static constexpr int Rows = QuadCount / Columns;
    static constexpr int Lights = 16;

    Orvek::Assets assets;
    std::filesystem::path shaders;
    std::unique_ptr<VulkanTest::Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
    // Held through the base class so that the kinds can be mixed in one grid; the index is row *
    // Columns + column.
    std::vector<std::unique_ptr<Orvek::Renderable>> items;
    std::vector<std::unique_ptr<Orvek::Box>> rowMasks;
    std::vector<vkr::PointLightSubmission> lights;
    vkr::SceneLighting lighting;
    glm::mat4 projection{1.0f};

    // Renderables and masks go while the renderer still exists, because the sprites were given a
    // texture from its pool. The renderer then goes before the window whose surface it was
    // initialised with.
    ~MixedScene() {
        items.clear();
        rowMasks.clear();
        renderer.reset();
        window.reset();
        std::error_code ignored;
        // The path is still empty when mkdtemp failed, and there is then no folder to remove.
        if (!shaders.empty()) std::filesystem::remove_all(shaders, ignored);
    }

    std::string open() {
        // The lighting shaders as an application ships them, under /rom/shaders.
        char folder[] = "/tmp/velmoradin-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) return "no scratch folder";
        shaders = folder;
        std::error_code error;
        std::filesystem::create_directories(shaders / "shaders", error);
        for (const char* name : {"lighting.vert.spv", "lighting_ambient.frag.spv", "lighting_directional.frag.spv",
                                 "lighting_point.frag.spv"})
            std::filesystem::copy_file(std::filesystem::path(VELMORADIN_LIGHTING_SHADER_DIR) / name,
                                       shaders / "shaders" / name, error);
        if (error) return "lighting shaders: " + error.message();
        std::string mountError;
        // Mounted before the renderer is initialised, so the shader files can already be found
        // under /rom/shaders when it starts.
        if (!assets.mountPath(shaders.string(), "/rom", &mountError)) return "mount: " + mountError;

        window = std::make_unique<VulkanTest::Window>(Width, Height, true, false);
        if (!window->ok()) return window->failure();
        renderer = std::make_unique<Orvek::VulkanRenderer>();
        renderer->set_assets(&assets);
        // Requested before initialize(), since the point-light pipeline is expected to exist right
        // after it.
        renderer->set_scene_lighting_enabled(true);
        const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                                  window->surfaceFactory(), Width, Height, 1);
        if (!result.ok()) return "renderer: " + result.message;
        // Checked separately from the result of initialize(), so that a missing pipeline skips the
        // benchmark instead of timing a scene without its point lights.
        if (internals(*renderer).pointLightShader.pipeline == VK_NULL_HANDLE) return "lighting pipelines missing";
        // A single white texel, so the texture adds no pattern of its own to the sprites.
        const std::uint8_t white[4] = {255, 255, 255, 255};
        vk::Texture* texture = renderer->getTexturePool()->create_from_rgba("bench/white", white, 1, 1, false,
                                                                            vkr::TextureSemantic::Color);
        const float w = static_cast<float>(Width) / Columns;
        const float h = static_cast<float>(Height) / Rows;
        for (int i = 0; i < QuadCount; ++i) {
            const float x = static_cast<float>(i % Columns) * w;
            const float y = static_cast<float>(i / Columns) * h;
            // Red steps through seven values from 0.2 to about 0.71. Since 7 and 4 share no
            // factor, each of the four kinds meets all seven.
            const glm::vec4 colour(0.2f + 0.6f * static_cast<float>(i % 7) / 7.0f, 0.5f, 0.8f, 1.0f);
            // Columns is a multiple of 4, so a kind fills whole columns: each row holds 25 of
            // each, and sprites stand in columns 3, 7, 11 and so on. Neighbours in a row differ in
            // kind, so the renderer meets a change at each step.
            switch (i % 4) {
                case 0: items.push_back(std::make_unique<Orvek::Box>(AABB(x, y, x + w - 1, y + h - 1), 0.0f, 1, colour)); break;
                case 1: items.push_back(std::make_unique<Orvek::Box>(AABB(x, y, x + w - 1, y + h - 1), 2.0f, 4, colour)); break;
                case 2: items.push_back(std::make_unique<Orvek::Circle>(AABB(x, y, x + w - 1, y + h - 1), colour, 16)); break;
                default: {
                    auto sprite = std::make_unique<Orvek::Sprite>();
                    sprite->frames.push_back({Point(w - 1, h - 1), Point(), AABB(0.0f, 0.0f, 0.0f, 0.0f), colour});
                    sprite->setTexture(texture);
                    // The other shapes carry their place in their rectangle, while the sprite's
                    // frame holds just its size, so the position is set separately.
                    sprite->setPosition(x, y);
                    sprite->receivesLight = true;
                    items.push_back(std::move(sprite));
                }
            }
        }
        // Each mask is a strip across the full width and one row high; the mask of row 1 covers y
        // from 6 to 12.
        for (int row = 0; row < Rows; ++row)
            rowMasks.push_back(std::make_unique<Orvek::Box>(
                AABB(0.0f, static_cast<float>(row) * h, static_cast<float>(Width), static_cast<float>(row + 1) * h),
                0.0f, 1, glm::vec4(1.0f)));
        for (int i = 0; i < Lights; ++i) {
            vkr::PointLightSubmission light;
            // The multipliers scatter the lights without a random generator, so each run has the
            // same layout. Light 5 lands at (985 % 800, 655 % 600) = (185, 55).
            light.position = {static_cast<float>((i * 197) % Width), static_cast<float>((i * 131) % Height)};
            light.radius = 90.0f;
            light.intensity = 1.0f;
            lights.push_back(light);
        }
        lighting.ambientIntensity = 0.3f;
        lighting.maxPointLights = 4;
        projection = renderer->getLogicalToNDCTransform();
        return {};
    }

    // Goes row by row because a mask scope has to enclose all the items of its row. The identity
    // matrix is enough as a transform, since the items were placed in window coordinates by
    // open().
    void queue() {
        const glm::mat4 identity(1.0f);
        for (int row = 0; row < Rows; ++row) {
            Orvek::Box& mask = *rowMasks[static_cast<std::size_t>(row)];
            const bool masked = beginAlphaMask(*renderer, identity, mask, 0.5f);
            for (int column = 0; column < Columns; ++column) {
                // Row 2, column 3 is item 203, and 203 % 4 = 3 makes it a lit sprite.
                Orvek::Renderable& item = *items[static_cast<std::size_t>(row * Columns + column)];
                if (item.receivesLight)
                    item.renderLit(*renderer, identity, projection, lighting, lights);
                else
                    item.render(*renderer, identity, projection);
            }
            // Closed only if the scope was opened, with the same mask, transform and threshold.
            // When beginAlphaMask returns false, the row's items are still drawn.
            if (masked) endAlphaMask(*renderer, identity, mask, 0.5f);
        }
    }
};

void MixedRecording(benchmark::State& state) {
    MixedScene scene;
    std::size_t draws = 0;
    if (!recordWithoutCommands(state, scene, draws)) return;
    // Taken from the renderer's queue and not from QuadCount, because masks and lighting mean that
    // the number of draws need not equal the number of renderables.
    state.counters["draws_per_frame"] = static_cast<double>(draws);
}
BENCHMARK(MixedRecording)
    ->Name("Renderer/Recording/10000MixedMaskedLit")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(BenchBudget::minTime(3.0));

}  // namespace
