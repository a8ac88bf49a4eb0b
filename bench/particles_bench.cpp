// GPU particles on the software driver (private Xvfb, our present-wait layer, no validation):
//  - Particles/Frames/100000Live: 100,000 living particles simulated (all five compute
//    phases) and drawn in every frame of an 800 x 600 window; real time per whole frame.
//  - Particles/Submission/100Emitters: our CPU share of a frame's particles: 100 running
//    emitters submitted (frames, profiles, cursors) and the simulation step recorded into a
//    command buffer (spawn commands, push constants, barriers, dispatches). Target: under
//    0.5 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>
#include <glm/gtc/matrix_transform.hpp>

#include "assets/Assets.hpp"
#include "renderables/ParticleEmitter.hpp"
#include "renderer/VulkanParticleBackend.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "bench/BenchBudget.hpp"

namespace {

// Both benchmarks open the same window and renderer but drive them at different depths. One
// renders whole frames holding a fixed population of particles. The other bypasses the frame path,
// handing prepared emitter snapshots straight to the particle backend and recording its simulation
// into a command buffer that the benchmark never submits to a queue. Both advance time by a fixed
// 1/60 per step, so the simulated steps do not depend on how fast the machine is.
constexpr int Width = 800;
constexpr int Height = 600;
constexpr std::uint32_t LiveParticles = 100'000;
constexpr int EmitterCount = 100;

// Member order matters here: members are destroyed in reverse, so the renderer goes before the
// window and before the assets it was given a pointer to.
struct Scene {
    Orvek::Assets assets;
    std::unique_ptr<VulkanTest::Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
    double time = 0.0;

    // Returns an empty string on success and the reason otherwise. The other methods dereference
    // `renderer`, so they may be called only after this has succeeded.
    std::string open() {
        window = std::make_unique<VulkanTest::Window>(Width, Height, true, false);
        if (!window->ok()) return window->failure();
        renderer = std::make_unique<Orvek::VulkanRenderer>();
        renderer->set_assets(&assets);
        renderer->set_particle_system_config({131'072});
        const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                                  window->surfaceFactory(), Width, Height, 1);
        if (!result.ok()) return "renderer: " + result.message;
        return {};
    }
    Orvek::VulkanParticleBackend& particles() {
        // A cast to a reference cannot yield null: if the renderer held another kind of backend,
        // this would throw `std::bad_cast`.
        return dynamic_cast<Orvek::VulkanParticleBackend&>(*internals(*renderer).particleBackend);
    }
    bool frame(const std::vector<std::unique_ptr<Orvek::ParticleEmitter>>& emitters) {
        time += 1.0 / 60.0;
        renderer->set_shader_time(static_cast<float>(time));
        renderer->setParticleWorldToNdc(renderer->getLogicalToNDCTransform(), Point(0.0f, 0.0f));
        // Every emitter is submitted anew for each frame, with an identity transform, before the
        // frame is rendered.
        for (const auto& emitter : emitters) renderer->submitParticleEmitter(emitter->snapshot(glm::mat4(1.0f)));
        return renderer->render().ok();
    }
};

Orvek::ParticleEmitterConfig wholeWindow(float rate) {
    Orvek::ParticleEmitterConfig config;
    config.rate = rate;
    config.shape.type = 2;
    // The offset is the middle of the window, (400, 300), and the size is the full 800 x 600.
    config.shape.offset = glm::vec2(Width / 2.0f, Height / 2.0f);
    config.shape.size = glm::vec2(Width, Height);
    // Both ends of the range are 1e6. At 1/60 per frame that is about 60 million frames, so no
    // particle expires during a run and the living count does not fall.
    config.lifetime = glm::vec2(1e6f);
    config.speed = glm::vec2(1.0f, 5.0f);
    config.coneAngle = Orvek::ParticleTwoPi;
    config.startSize = config.endSize = glm::vec2(2.0f);
    // Minimum equals maximum and start equals end, so colour neither varies between particles nor
    // changes with age.
    config.startColourMin = config.endColourMin = glm::vec4(1.0f, 0.5f, 0.2f, 1.0f);
    config.startColourMax = config.endColourMax = glm::vec4(1.0f, 0.5f, 0.2f, 1.0f);
    return config;
}

void Frames(benchmark::State& state) {
    Scene scene;
    if (const std::string error = scene.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<std::unique_ptr<Orvek::ParticleEmitter>> emitters;
    emitters.push_back(std::make_unique<Orvek::ParticleEmitter>(Orvek::ParticleChannel::World));
    // With a rate of zero the burst is the only source of particles, which holds the population at
    // 100,000 instead of letting it grow with the number of iterations.
    emitters[0]->setConfig(wholeWindow(0.0f));
    emitters[0]->burst(LiveParticles);
    // Three frames are drawn before timing, so the first submission of the burst and other
    // first-frame work stay out of the figure.
    for (int i = 0; i < 3; ++i)
        if (!scene.frame(emitters)) {
            state.SkipWithError("first frames failed");
            return;
        }
    for (auto _ : state) {
        if (!scene.frame(emitters)) {
            state.SkipWithError("frame failed");
            return;
        }
    }
    state.counters["particles"] = LiveParticles;
    // `kIsRate` divides the count by the elapsed time: 300 frames in 6 seconds are reported as 50.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Frames)
    ->Name("Particles/Frames/100000Live")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(BenchBudget::minTime(5.0));

void Submission(benchmark::State& state) {
    Scene scene;
    if (const std::string error = scene.open(); !error.empty()) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::vector<Orvek::ParticleEmitterSubmission> submissions;
    for (int i = 0; i < EmitterCount; ++i) {
        Orvek::ParticleEmitter emitter(Orvek::ParticleChannel::World);
        emitter.setConfig(wholeWindow(120.0f));
        emitter.start();
        // Snapshots are taken once, outside the timed loop, so their cost is not measured. Each
        // emitter gets its own transform, from (0, 0) to (99, 99).
        submissions.push_back(emitter.snapshot(glm::translate(glm::mat4(1.0f), glm::vec3(i, i, 0.0f))));
    }
    Orvek::VulkanParticleBackend& particles = scene.particles();
    Orvek::VulkanFrameBackend& frames = *internals(*scene.renderer).frameBackend;
    // One command buffer serves all iterations, so allocation is not part of the measured cost.
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (frames.allocateTransientCommandBuffer(cmd) != VK_SUCCESS) {
        state.SkipWithError("no command buffer");
        return;
    }
    std::uint64_t frameIndex = 0;
    double time = 0.0;
    for (auto _ : state) {
        for (const auto& submission : submissions) particles.submit(submission);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cmd, &begin);
        // The index is passed before it is incremented and the time after it is advanced: the
        // first call gets 0 and 1/60, the second 1 and 2/60.
        particles.recordSimulation(cmd, frameIndex++, static_cast<float>(time += 1.0 / 60.0));
        vkEndCommandBuffer(cmd);
        state.PauseTiming();
        // The reset returns the buffer to its initial state for the next `vkBeginCommandBuffer`.
        // Timing is paused because this is upkeep of the benchmark, not particle work.
        vkResetCommandBuffer(cmd, 0);
        state.ResumeTiming();
    }
    // The buffer is given back while `scene` still holds the frame backend it came from.
    frames.freeTransientCommandBuffer(cmd);
    state.counters["emitters"] = EmitterCount;
}
BENCHMARK(Submission)
    ->Name("Particles/Submission/100Emitters")
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(BenchBudget::minTime(3.0));

}  // namespace
