// The post-processing chain on the software driver at 1280 x 720 (private Xvfb, our
// present-wait layer, no validation layer), a bright box as the scene:
//  - PostFx/Frames/NoPasses, OnePass and Bloom: whole frames, real time per frame; Bloom less
//    NoPasses is what the scene target, the bloom chain (prefilter, pyramid down and up,
//    composite) and the final composite cost, which on this driver run on the CPU's threads;
//  - PostFx/Recording/ThreePasses: recording one frame (scene pass, three effect passes,
//    composite) into a command buffer that is never submitted: our recording plus the
//    driver's own command building, an upper bound of our share.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "assets/Assets.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "bench/BenchBudget.hpp"

namespace {

// Scene is the fixture behind both kinds of measurement: open() copies the compiled shaders into a
// scratch folder, mounts it as /rom, creates the window and renderer, applies the pass
// configuration and draws three frames before timing starts. frames() then times queue() plus
// render(), while ThreePasses times queue() plus record_command_buffer() on a command buffer it
// allocates itself. A non-empty string from open() is the reason it failed, and the benchmark is
// then skipped. The draw is queued again in each iteration, so queue() comes before each render or
// recording.
constexpr int Width = 1280;
constexpr int Height = 720;

// Paths are built for the /rom mount that Scene::open makes, so frag is a bare name: "postfx_tint"
// becomes /rom/fx/postfx_tint.frag.spv. A shader named here must also be in the list that open()
// copies.
Orvek::PostFxPass pass(const std::string& id, const std::string& frag, bool bloom) {
    Orvek::PostFxPass p;
    p.id = id;
    p.vert = "/rom/fx/postfx_fullscreen.vert.spv";
    p.frag = "/rom/fx/" + frag + ".frag.spv";
    p.bloomPyramid = bloom;
    if (bloom) p.params["threshold"] = 0.5f;
    if (frag == "postfx_tint") p.params["tint"] = glm::vec3(0.9f);
    return p;
}

struct Scene {
    std::filesystem::path scratch;
    Orvek::Assets assets;
    std::unique_ptr<VulkanTest::Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
    std::shared_ptr<vkr::Model> box = VulkanTest::quad(600, 320, 80, 80);

    // The renderer was initialised with the window's surface and surface factory, so it is
    // released before the window. The error_code overload keeps a failed removal from throwing out
    // of the destructor.
    ~Scene() {
        renderer.reset();
        window.reset();
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }

    std::string open(const Orvek::PostFxConfig& config) {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a string literal.
        char dirTemplate[] = "/tmp/velmoradin-postfx-bench-XXXXXX";
        if (mkdtemp(dirTemplate) == nullptr) return "no scratch folder";
        scratch = dirTemplate;
        std::filesystem::create_directories(scratch / "fx");
        for (const char* name : {"postfx_fullscreen.vert.spv", "postfx_bloom.frag.spv", "postfx_invert.frag.spv",
                                 "postfx_tint.frag.spv"})
            std::filesystem::copy_file(std::filesystem::path(VELMORADIN_BENCH_SHADER_DIR) / name, scratch / "fx" / name);
        std::string error;
        // The passes name their shaders under /rom, so the mount has to exist before the renderer
        // receives the configuration.
        if (!assets.mountPath(scratch.string(), "/rom", &error)) return error;
        window = std::make_unique<VulkanTest::Window>(Width, Height, true, false);
        if (!window->ok()) return window->failure();
        renderer = std::make_unique<Orvek::VulkanRenderer>();
        renderer->set_assets(&assets);
        const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                                  window->surfaceFactory(), Width, Height, 1);
        if (!result.ok()) return "renderer: " + result.message;
        renderer->set_post_fx_config(config);
        // These frames run ahead of the caller's timing loop, so work done once at the start stays
        // out of the measured iterations.
        for (int frame = 0; frame < 3; ++frame) {
            queue();
            if (!renderer->render().ok()) return "first frames failed";
        }
        return {};
    }

    void queue() { renderer->draw(renderer->getLogicalToNDCTransform(), box, *renderer->getDefaultTexture()); }
};

void frames(benchmark::State& state, const Orvek::PostFxConfig& config) {
    Scene scene;
    if (const std::string error = scene.open(config); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state) {
        scene.queue();
        if (!scene.renderer->render().ok()) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("frame failed");
            break;
        }
    }
}

// The baseline: the flag is off and the pass list is empty, with the same box drawn as in the
// other frame benchmarks.
void NoPasses(benchmark::State& state) { frames(state, {false, {}}); }
BENCHMARK(NoPasses)
    ->Name("PostFx/Frames/NoPasses1280x720")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(BenchBudget::minTime(3.0));

void OnePass(benchmark::State& state) { frames(state, {true, {pass("inv", "postfx_invert", false)}}); }
BENCHMARK(OnePass)
    ->Name("PostFx/Frames/OnePass1280x720")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(BenchBudget::minTime(3.0));

void Bloom(benchmark::State& state) { frames(state, {true, {pass("bloom", "postfx_bloom", true)}}); }
BENCHMARK(Bloom)
    ->Name("PostFx/Frames/Bloom1280x720")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(BenchBudget::minTime(3.0));

void ThreePasses(benchmark::State& state) {
    Scene scene;
    const Orvek::PostFxConfig config{
        true, {pass("tint", "postfx_tint", false), pass("inv", "postfx_invert", false), pass("inv2", "postfx_invert", false)}};
    if (const std::string error = scene.open(config); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    const VkDevice device = internals(*scene.renderer).windowBackend->device;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag a single command buffer could not be reset, and the loop resets cmd in
    // each iteration.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = internals(*scene.renderer).windowBackend->queueFamilyIndex;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VkCommandBufferAllocateInfo allocate{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocate.commandBufferCount = 1;
    allocate.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    // The comma expression stores the new pool in allocate before the allocation reads it. Because
    // || short-circuits, this happens only once the pool has been created.
    if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS ||
        (allocate.commandPool = pool, vkAllocateCommandBuffers(device, &allocate, &cmd)) != VK_SUCCESS) {
        state.SkipWithError("no command buffer");
        return;
    }
    // The frames drawn by open() may still be executing, so they are finished before recording
    // starts outside render().
    vkDeviceWaitIdle(device);
    for (auto _ : state) {
        vkResetCommandBuffer(cmd, 0);
        scene.queue();
        if (!scene.renderer->record_command_buffer(cmd, 0)) {
            state.SkipWithError("recording failed");
            break;
        }
    }
    // Destroying the pool also frees cmd. It has to happen here, while scene still keeps the
    // device alive.
    vkDestroyCommandPool(device, pool, nullptr);
}
BENCHMARK(ThreePasses)
    ->Name("PostFx/Recording/ThreePasses1280x720")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(BenchBudget::minTime(2.0));

}  // namespace
