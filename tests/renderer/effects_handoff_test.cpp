// The renderer's post-processing and particle hand-offs, against the recording back ends:
// where a frame draws the particle channels among its queued draws, what reaches the
// particle back end and when, what a recreation rebuilds, and the post-processing
// configuration rules. Also the presentation overlay drawn over a finished frame.
#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "renderer/support/RendererFixture.hpp"

namespace {

using RendererResultKind = Orvek::RendererResultKind;
using Particles = Orvek::RecordingParticleBackend;
using PostFx = Orvek::RecordingPostFxBackend;
using VulkanTest::quad;

// The frame's draws and particle channels in recording order: "d" a queued draw, "[dd]" two
// queued draws drawn as one batch, "W" and "O" the world and overlay particles.
std::string order;
// The arguments are forwarded unchanged, so the command buffer still receives the real draw and
// only the log entry is added.
VKAPI_ATTR void VKAPI_CALL loggedDraw(VkCommandBuffer cmd, std::uint32_t indices, std::uint32_t instances,
                                      std::uint32_t firstIndex, std::int32_t vertexOffset, std::uint32_t firstInstance) {
    order += 'd';
    vkCmdDrawIndexed(cmd, indices, instances, firstIndex, vertexOffset, firstInstance);
}
// The queued quads are 6 indices each.
VKAPI_ATTR void VKAPI_CALL loggedBatch(VkCommandBuffer cmd, std::uint32_t indices, std::uint32_t instances,
                                       std::uint32_t firstIndex, std::int32_t vertexOffset, std::uint32_t firstInstance) {
    // The number of quads comes back out of the index count: a batch of 12 indices gives 12 / 6 =
    // 2 and is logged as "[dd]". The division drops a remainder, so a queued model with another
    // index count would be logged wrongly.
    order += '[' + std::string(indices / 6, 'd') + ']';
    vkCmdDrawIndexed(cmd, indices, instances, firstIndex, vertexOffset, firstInstance);
}

// Opens a renderer whose draw entries and both effect back ends are observable, so that a test can
// compare a whole frame with a short string.
class EffectsHandoffTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        // The log is a namespace-scope variable that outlives each test, so it has to be emptied
        // here.
        order.clear();
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        // Only these two entries are replaced; the others stay as the loader filled them.
        dispatch.commands.drawIndexed = loggedDraw;
        dispatch.commands.drawBatched = loggedBatch;
        // Has to be set before open(): watch() below already expects the renderer's particle back
        // end to be a recording one.
        particleBackendFactory = [] { return std::make_unique<Particles>(); };
        open(dispatch);
        // The hand-off is read from the recording back end, which records no passes.
        internals(*renderer).postFxBackend = std::make_unique<PostFx>();
        watch();
    }
    // The particle back end of the current render pass, with its calls logged into `order`.
    Particles& particles() {
        // Looked up on each call instead of being kept, because a swapchain recreation can replace
        // the back end and leave an earlier reference dangling.
        auto* recording = dynamic_cast<Particles*>(internals(*renderer).particleBackend.get());
        EXPECT_NE(recording, nullptr);
        return *recording;
    }
    PostFx& postFx() { return dynamic_cast<PostFx&>(*internals(*renderer).postFxBackend); }
    // The observer belongs to one back-end object. After a recreation has built a new one, watch()
    // must be called again or its draws are missing from the log.
    void watch() {
        particles().observer = [](const Particles::Call& call) {
            if (call.kind == Particles::Kind::Draw) order += call.channel == Orvek::ParticleChannel::World ? 'W' : 'O';
        };
    }
    // Each draw uses the same model, texture and transform, which lets neighbours merge: two in a
    // row are logged as "[dd]", while one alone goes through the unbatched entry as "d".
    void queue(int count) {
        for (int i = 0; i < count; ++i) renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture());
    }
    // Renders what is queued and returns the log of that frame alone. The queue is used up by it,
    // so the next frame starts with no draws.
    std::string frame() {
        order.clear();
        EXPECT_TRUE(renderer->render().ok());
        return order;
    }

    std::shared_ptr<vkr::Model> model = quad(10, 10, 20, 20);
};

// The frames run one after another on the same renderer, so each also shows that nothing was
// carried over from the one before.
TEST_F(EffectsHandoffTest, WorldParticlesGoAtTheInterfaceBoundaryAndOverlayParticlesLast) {
    queue(2);
    // The mark takes effect at the current position in the queue, so its place among the queue()
    // calls matters: two draws come before it and one after, which gives "[dd]", "W", "d".
    renderer->mark_post_fx_ui_boundary();
    queue(1);
    EXPECT_EQ(frame(), "[dd]WdO") << "a batch ends at the boundary";
    EXPECT_EQ(internals(*renderer).postFxBackend->uiBoundary, Orvek::VulkanPostFxBackend::UnsetBoundary)
        << "the boundary holds for one frame";

    queue(3);
    EXPECT_EQ(frame(), "[ddd]WO") << "without a boundary, after the last draw";

    // A boundary at position zero must stay distinct from no boundary. Here W comes before the
    // draws, whereas the unmarked frame above had it after them.
    renderer->mark_post_fx_ui_boundary();
    queue(2);
    EXPECT_EQ(frame(), "W[dd]O") << "a boundary on an empty queue: every draw is interface";

    EXPECT_EQ(frame(), "WO") << "an empty frame still draws both channels";
    const glm::mat4 logical = renderer->getLogicalToNDCTransform();
    EXPECT_EQ(particles().calls.back().matrix, logical) << "drawn with the logical-to-NDC matrix";
    // Four is the number of frame() calls above; another frame in this test changes it.
    EXPECT_EQ(postFx().count(PostFx::Call::PrepareResources), 4) << "asked before every frame";
    EXPECT_EQ(postFx().count(PostFx::Call::RecordFrame), 0) << "it has no passes, so the frame is drawn directly";
}

TEST_F(EffectsHandoffTest, EmitterSubmissionsServeTheNextSimulationStepOnly) {
    Orvek::ParticleEmitterSubmission first;
    first.emitterId = 7;
    first.burstCount = 1;
    Orvek::ParticleEmitterSubmission replacement = first;
    replacement.burstCount = 2;
    Orvek::ParticleEmitterSubmission other;
    other.emitterId = 8;
    EXPECT_FALSE(renderer->particlesNeedFrame(0.0));
    renderer->submitParticleEmitter(first);
    renderer->submitParticleEmitter(other);
    // Sent last on purpose, with the other emitter in between. For id 7, adding the bursts would
    // give 3 and keeping the first would give 1, so the 2 checked below can only come from
    // replacement.
    renderer->submitParticleEmitter(replacement);
    EXPECT_TRUE(renderer->particlesNeedFrame(0.0));
    ASSERT_EQ(particles().pending.size(), 2u);
    EXPECT_EQ(particles().pending.at(7).burstCount, 2u) << "a later submission for an id replaces the earlier";

    renderer->setParticleWorldToNdc(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), Point(3.5f, -4.0f));
    EXPECT_EQ(particles().worldToNdc, glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
    // Both camera values are exact in binary floating point, so they survive a change of precision
    // and can be compared for equality.
    EXPECT_EQ(particles().cameraX, 3.5);
    EXPECT_EQ(particles().cameraY, -4.0);

    // Rendering moves the pending submissions into the step, which is why the renderer stops
    // asking for a frame afterwards.
    ASSERT_TRUE(renderer->render().ok());
    EXPECT_EQ(particles().lastStep.size(), 2u) << "the frame's simulation step took both";
    EXPECT_TRUE(particles().pending.empty());
    EXPECT_FALSE(renderer->particlesNeedFrame(0.0));
    ASSERT_TRUE(renderer->render().ok());
    EXPECT_TRUE(particles().lastStep.empty()) << "an emitter not submitted again spawns nothing";
}

TEST_F(EffectsHandoffTest, TheCapacityIsFixedBeforeTheDeviceExists) {
    EXPECT_EQ(particles().capacity, 65536u);
    renderer->set_particle_system_config({1024});
    EXPECT_EQ(internals(*renderer).particleCapacity, 65536u) << "ignored once the device exists";

    // This renderer is never opened, so it has no device yet and still accepts the setting.
    Orvek::VulkanRenderer fresh;
    fresh.set_particle_system_config({1024});
    EXPECT_EQ(internals(fresh).particleCapacity, 1024u);
}

// Goes through a resize, a suspension with its resume, and a change of sample count. The first two
// must keep the same particle back-end object; the third must replace it.
TEST_F(EffectsHandoffTest, ARecreationRebuildsTheParticleBackEndOnlyForANewRenderPass) {
    const Orvek::ParticleBackend* before = internals(*renderer).particleBackend.get();
    // A baseline, so that the later checks count only the releases caused by this test.
    const int released = postFx().count(PostFx::Call::ReleaseRenderTargets);
    window->resizeWindow(240, 180);
    renderer->resize(240, 180);
    ASSERT_EQ(renderer->get_physical_width(), 240);
    EXPECT_EQ(internals(*renderer).particleBackend.get(), before) << "a resize keeps the render pass and the particle pipelines";
    EXPECT_EQ(postFx().count(PostFx::Call::ReleaseRenderTargets), released + 1) << "only the targets are released";
    EXPECT_EQ(postFx().count(PostFx::Call::Shutdown), 0);

    // A suspension keeps the render pass for the resume, and the particle pipelines with it.
    ASSERT_TRUE(renderer->suspend_presentation().ok());
    // One release from the resize and one from the suspension.
    EXPECT_EQ(postFx().count(PostFx::Call::ReleaseRenderTargets), released + 2);
    ASSERT_TRUE(renderer->resume_presentation(240, 180).ok());
    EXPECT_EQ(internals(*renderer).particleBackend.get(), before);
    EXPECT_EQ(postFx().count(PostFx::Call::Shutdown), 0);

    // A new sample count needs a new render pass; the back end built for it fails.
    bool failNext = true;
    // The flag is captured by reference, so changing it later alters what this same factory
    // produces, without installing another.
    renderer->set_particle_backend_factory([&failNext] {
        auto made = std::make_unique<Particles>();
        // The factory still returns an object; it is the initialisation of that object that fails,
        // not its creation.
        made->initializeResult = !failNext;
        return made;
    });
    renderer->set_msaa_sample_count(VK_SAMPLE_COUNT_4_BIT);
    const Orvek::RendererResult failed = renderer->recreate_swapchain();
    EXPECT_EQ(failed.kind, RendererResultKind::FatalFailure);
    EXPECT_EQ(failed.message, "failed to rebuild generation-dependent particle pipelines");
    // A back end that failed to initialise is not kept, and the renderer refuses to draw until a
    // recreation succeeds.
    EXPECT_EQ(internals(*renderer).particleBackend, nullptr);
    EXPECT_FALSE(renderer->can_render());
    EXPECT_EQ(postFx().count(PostFx::Call::Shutdown), 1) << "the post-processing pipelines went with the render pass";

    failNext = false;
    ASSERT_TRUE(renderer->recreate_swapchain().ok()) << "a later recreation builds it";
    ASSERT_NE(internals(*renderer).particleBackend, nullptr);
    // The new back end must be built against the render pass and sample count now in use, since
    // Vulkan pipelines only work with a compatible render pass.
    EXPECT_EQ(particles().renderPass, internals(*renderer).windowBackend->current.renderPass);
    EXPECT_EQ(particles().sampleCount, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_TRUE(renderer->can_render());
    // The rebuilt back end has no observer yet; without this call the frame would be logged as "d"
    // only.
    watch();
    queue(1);
    EXPECT_EQ(frame(), "dWO");
}

TEST_F(EffectsHandoffTest, TheOverlayCoversTheFrameUntilItIsTakenAway) {
    // Blue behind a red overlay: a pixel the overlay misses cannot be mistaken for a covered one.
    renderer->set_clear_color(0.0f, 0.0f, 1.0f, 1.0f);
    const int width = renderer->get_physical_width();
    const int height = renderer->get_physical_height();
    // A unit quad scaled by the physical size: its corner (1, 1) lands on (width, height), so it
    // spans the whole frame.
    renderer->set_presentation_overlay(quad(0, 0, 1, 1, glm::vec4(1, 0, 0, 1)),
                                       glm::scale(glm::mat4(1.0f), glm::vec3(width, height, 1.0f)));
    VulkanTest::Pixels pixels = capture();
    // The four corners and the centre; the last valid pixel index is the size minus one.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {width - 1, 0}, {width / 2, height / 2}, {0, height - 1}, {width - 1, height - 1}})
        EXPECT_EQ(pixels.at(x, y), (std::array<int, 4>{255, 0, 0, 255})) << x << ", " << y;
    renderer->set_presentation_overlay(nullptr, glm::mat4(1.0f));
    pixels = capture();
    EXPECT_EQ(pixels.at(width / 2, height / 2), (std::array<int, 4>{0, 0, 255, 255})) << "no overlay: the clear colour";
}

// Needs no window or device: the back end is called directly, and the renderer is never opened and
// serves only as an argument.
TEST(PostFxConfiguration, ChangesForceARebuildOnlyWhereTheChainNeedsOne) {
    PostFx backend;
    Orvek::VulkanRenderer renderer;
    Orvek::PostFxConfig config;
    // The first pass starts enabled and the second disabled, so at first the chain is active
    // through "bloom" alone.
    config.passes = {{"bloom", true, "", "", true, {}, true, false}, {"tint", false}};
    // Consumes the pending dirty flags and tells whether both were cleared.
    const auto applied = [&] {
        backend.prepareResources(renderer, false);
        return !backend.renderTargetsDirty && !backend.pipelinesDirty;
    };
    backend.setConfig(config);
    EXPECT_TRUE(backend.renderTargetsDirty);
    EXPECT_TRUE(backend.hasActivePass());
    ASSERT_TRUE(applied());

    // One change with the state expected right after it: whether pipelines must be rebuilt, and
    // whether some pass is still active.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool rebuild;
        bool active;
    };
    // The order matters, since each step starts from the configuration the previous one left.
    // Switching "tint" off leaves one active pass and needs no rebuild; switching "bloom" off then
    // leaves none and does. Clearing rebuilds even though nothing was active before it.
    const std::vector<Step> steps{
        {"enabling a second pass", [&] { backend.setPassEnabled("tint", true); }, false, true},
        {"the same flag again", [&] { backend.setPassEnabled("tint", true); }, false, true},
        {"an unknown pass", [&] { backend.setPassEnabled("none", false); }, false, true},
        {"one of two off", [&] { backend.setPassEnabled("tint", false); }, false, true},
        {"the last pass off", [&] { backend.setPassEnabled("bloom", false); }, true, false},
        {"a pass on again", [&] { backend.setPassEnabled("bloom", true); }, true, true},
        {"a plain parameter", [&] { backend.setParam("bloom", "strength", 0.5f); }, false, true},
        {"the pyramid's diffusion", [&] { backend.setParam("bloom", "diffusion", 3); }, true, true},
        {"a parameter of an unknown pass", [&] { backend.setParam("none", "diffusion", 3); }, false, true},
        {"the chain off", [&] { backend.setEnabled(false); }, true, false},
        {"off again", [&] { backend.setEnabled(false); }, false, false},
        {"a pass while the chain is off", [&] { backend.setPassEnabled("bloom", false); }, false, false},
        {"cleared", [&] { backend.clearConfig(); }, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(backend.pipelinesDirty, step.rebuild);
        EXPECT_EQ(backend.hasActivePass(), step.active);
        // Clears the flags before the next step; otherwise one rebuild would also show up in the
        // steps after it.
        applied();
    }
    // The steps ended with an empty configuration, so the passes have to be put back before one
    // can be patched.
    backend.setConfig(config);
    backend.patchParams("bloom", {{"strength", 2.0f}, {"tint", glm::vec3(1, 0, 0)}});
    EXPECT_EQ(std::get<float>(backend.config.passes[0].params.at("strength")), 2.0f);
    // Two parameters were patched, yet the pass is listed once.
    EXPECT_EQ(backend.dirtyUniformPasses, std::vector<std::string>{"bloom"}) << "its uniform block is written again";
}

}  // namespace
