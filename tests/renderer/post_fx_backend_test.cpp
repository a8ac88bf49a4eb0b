// The drawing post-processing back end: how parameters are packed and given slots, how a
// bloom pyramid is sized, and on the real renderer (software driver under Xvfb, validation
// layer on) per-frame parameter blocks, passes rebuilt on new targets, a custom-shader
// draw in the scene pass, scaled presentation, and a particle back end that cannot draw
// into the scene pass.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"
#include "support/SpirvPadding.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "renderer/GpuPostFxBackend.hpp"
#include "renderer/SpirvCheck.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "renderer/support/ResultsHeld.hpp"

namespace {

using Orvek::GpuPostFxBackend;
using Orvek::PostFxParamValue;
using Orvek::PostFxPass;
namespace detail = Orvek::renderer_detail;
using VulkanTest::quad;

std::array<std::uint32_t, 4> packed(const PostFxParamValue& value) {
    std::array<std::uint32_t, 4> slot;
    slot.fill(0xDEADBEEFu);
    detail::packPostFxParam(value, slot.data());
    return slot;
}

std::uint32_t bits(float value) {
    std::uint32_t out = 0;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

TEST(PostFxParameters, PackIntoZeroedSlotsAndKeepIntegerBits) {
    struct Case {
        const char* what;
        PostFxParamValue value;
        std::array<std::uint32_t, 4> slot;
    };
    const std::vector<Case> cases{
        {"float", 0.25f, {bits(0.25f), 0, 0, 0}},
        {"int keeps its bit pattern", std::int32_t{2}, {2u, 0, 0, 0}},
        {"negative int", std::int32_t{-1}, {0xFFFFFFFFu, 0, 0, 0}},
        {"true", true, {bits(1.0f), 0, 0, 0}},
        {"false", false, {0, 0, 0, 0}},
        {"vec2", glm::vec2(1, 2), {bits(1), bits(2), 0, 0}},
        {"vec3", glm::vec3(1, 2, 3), {bits(1), bits(2), bits(3), 0}},
        {"vec4", glm::vec4(1, 2, 3, 4), {bits(1), bits(2), bits(3), bits(4)}},
    };
    for (const Case& c : cases) EXPECT_EQ(packed(c.value), c.slot) << c.what;
}

TEST(PostFxParameters, SlotsFollowSortedNamesUpToSixteenAndBloomUsesItsOwnFour) {
    PostFxPass pass;
    for (char name = 'q'; name >= 'a'; --name) pass.params[std::string(1, name)] = 1.0f;
    bool overflow = false;
    const auto slots = detail::assignPostFxSlots(pass, overflow);
    EXPECT_TRUE(overflow);
    ASSERT_EQ(slots.size(), 16u);
    EXPECT_EQ(slots.at("a"), 0u);
    EXPECT_EQ(slots.at("p"), 15u);
    EXPECT_EQ(slots.count("q"), 0u) << "the seventeenth name gets no slot";

    pass.bloomPyramid = true;
    const auto bloom = detail::assignPostFxSlots(pass, overflow);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(bloom, (std::map<std::string, std::uint32_t>{{"diffusion", 0}, {"intensity", 1}, {"softKnee", 2},
                                                           {"threshold", 3}}));
}

TEST(PostFxParameters, BloomPyramidFollowsTheTargetDiffusionAndFastMode) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::optional<PostFxParamValue> diffusion;
        bool fast;
        std::size_t levels;
        std::pair<std::uint32_t, std::uint32_t> first, last;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases{
        {"default diffusion 7", 1920, 1080, std::nullopt, false, 6, {960, 540}, {30, 16}},
        {"diffusion 12 is 10", 4096, 2160, 12.0f, false, 11, {2048, 1080}, {2, 1}},
        {"diffusion 0.5 is 1", 1920, 1080, 0.5f, false, 1, {960, 540}, {960, 540}},
        {"an int diffusion is ignored", 1920, 1080, std::int32_t{5}, false, 6, {960, 540}, {30, 16}},
        {"a NaN diffusion is ignored", 1920, 1080, nan, false, 6, {960, 540}, {30, 16}},
        {"an infinite diffusion is ignored", 1920, 1080, std::numeric_limits<float>::infinity(), false, 6, {960, 540}, {30, 16}},
        {"fast mode starts at a quarter", 1920, 1080, std::nullopt, true, 5, {480, 270}, {30, 16}},
        {"a 1 x 1 target", 1, 1, 10.0f, false, 1, {1, 1}, {1, 1}},
    };
    for (const Case& c : cases) {
        PostFxPass pass;
        pass.bloomPyramid = true;
        pass.bloomFastMode = c.fast;
        if (c.diffusion) pass.params["diffusion"] = *c.diffusion;
        const detail::BloomLayout layout = detail::bloomLayout(pass, c.width, c.height);
        ASSERT_EQ(layout.levels.size(), c.levels) << c.what;
        EXPECT_EQ(layout.levels.front(), c.first) << c.what;
        EXPECT_EQ(layout.levels.back(), c.last) << c.what;
        EXPECT_TRUE(std::isfinite(layout.sampleScale)) << c.what;
    }
    PostFxPass pass;
    EXPECT_NEAR(detail::bloomLayout(pass, 1920, 1080).sampleScale, 1.407f, 0.001f);
}

class PostFxBackendTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        const std::filesystem::path built(TestSupport::testShaderDir());
        std::filesystem::create_directories(scratch / "fx");
        for (const char* name : {"postfx_fullscreen.vert.spv", "postfx_invert.frag.spv", "postfx_tint.frag.spv"})
            std::filesystem::copy_file(built / name, scratch / "fx" / name);
        writeGreenShader();
        open();
        renderer->set_clear_color(1.0f, 0.0f, 0.0f, 1.0f);
    }
    static PostFxPass pass(const std::string& id, const std::string& frag) {
        PostFxPass p;
        p.id = id;
        p.vert = "/rom/fx/postfx_fullscreen.vert.spv";
        p.frag = "/rom/fx/" + frag + ".frag.spv";
        return p;
    }
    GpuPostFxBackend& backend() { return dynamic_cast<GpuPostFxBackend&>(*internals(*renderer).postFxBackend); }
    // The first x component of the tint pass's block of each frame in flight.
    std::vector<float> tintBlocks() {
        std::vector<float> out;
        for (const auto& frame : backend().passGpu.at(0).frames) {
            float x = 0;
            std::memcpy(&x, frame.uniformMapped, sizeof x);
            out.push_back(x);
        }
        return out;
    }
};

// A parameter set between frames is written only into the block of the frame recorded
// next; the block of the frame before keeps its value until that frame slot comes again.
TEST_F(PostFxBackendTest, ParameterBlocksArePerFrameInFlight) {
    Orvek::PostFxPass tint = pass("tint", "postfx_tint");
    tint.params["tint"] = glm::vec3(1.0f);
    renderer->set_post_fx_config({true, {tint}});
    ASSERT_TRUE(renderer->render().ok());
    ASSERT_EQ(backend().passGpu.size(), 1u);
    ASSERT_EQ(backend().passGpu[0].frames.size(), 2u) << "one block per frame in flight";
    std::vector<float> blocks = tintBlocks();
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 1.0f), 1) << "only the recorded frame's block is written";
    ASSERT_TRUE(renderer->render().ok());
    EXPECT_EQ(tintBlocks(), (std::vector<float>{1.0f, 1.0f}));
    renderer->set_post_fx_param("tint", "tint", glm::vec3(0.5f));
    ASSERT_TRUE(renderer->render().ok());
    blocks = tintBlocks();
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 0.5f), 1) << "the other frame's block is left for its GPU work";
    EXPECT_EQ(std::count(blocks.begin(), blocks.end(), 1.0f), 1);
    ASSERT_TRUE(renderer->render().ok());
    EXPECT_EQ(tintBlocks(), (std::vector<float>{0.5f, 0.5f}));
}

// New render sizes and released targets rebuild the pass sets on the new targets before a
// frame reads them (the validation layer checks no set names a destroyed view), and the
// chain keeps working; a custom-shader draw is drawn through the scene pass too.
TEST_F(PostFxBackendTest, PassesFollowReplacedTargetsAndCustomShadersDrawInTheScenePass) {
    renderer->set_post_fx_config({true, {pass("inv", "postfx_invert")}});
    const vk::ShaderHandle green = loadGreenShader();
    const auto model = quad(0, 0, 50, 50);
    const auto greenCorner = [&] {
        renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture(), green);
    };
    greenCorner();
    VulkanTest::Pixels pixels = capture(greenCorner);
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {0, 255, 255, 255})) << "red cleared, inverted";
    EXPECT_TRUE(VulkanTest::near(pixels.at(20, 20), {255, 0, 255, 255})) << "the green draw, inverted";

    renderer->set_render_size(100, 75);
    greenCorner();
    pixels = capture(greenCorner);
    EXPECT_EQ(backend().targetExtent.width, 100u);
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {0, 255, 255, 255})) << "scaled up and inverted";
    EXPECT_TRUE(VulkanTest::near(pixels.at(60, 60), {255, 0, 255, 255})) << "the 50-unit quad covers twice the pixels";

    // The renderer releases the targets only once its frames are done (a recreation or a
    // suspension waits first): so does the test, as the last frame may still be drawn.
    Orvek::VulkanRendererInternals parts = internals(*renderer);
    ASSERT_EQ(parts.frameBackend->wait(parts.windowBackend->device, parts.frameBackend->lastSubmittedValue,
                                       UploadTimeoutNs),
              VK_SUCCESS);
    parts.postFxBackend->releaseRenderTargets();
    EXPECT_TRUE(backend().passGpu.empty()) << "no pass set outlives the targets it reads";
    pixels = capture();
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {0, 255, 255, 255}));

    renderer->set_post_fx_enabled(false);
    pixels = capture();
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {255, 0, 0, 255})) << "scaled presentation without passes";
}

// A pass whose shader file is past the size read at once is read and checked on the back end's
// reading thread: frames go on without the pass meanwhile (held here for as long as the test
// needs), and it takes effect once the file has come; a large file that fails the check is
// reported with its name and the pass stays off. A resize does not read the files again.
TEST_F(PostFxBackendTest, LargePassShadersAreReadOffTheFrameAndTakeEffectOnceRead) {
    const auto invert = [] {
        std::ifstream in(TestSupport::testShaderDir() + "/postfx_invert.frag.spv", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }();
    std::vector<std::uint8_t> big = TestSupport::paddedSpirv(invert, 2 * Orvek::InlineShaderFileBytes);
    VulkanTest::writeBytes(scratch / "fx" / "big_invert.frag.spv", big.data(), big.size());
    const std::uint32_t bound = 0xFFFFFFFFu;
    std::memcpy(big.data() + 12, &bound, 4);
    VulkanTest::writeBytes(scratch / "fx" / "big_bound.frag.spv", big.data(), big.size());
    ASSERT_TRUE(assets.mountPath(scratch.string(), "/rom")) << "the tree is indexed when mounted";
    auto held = std::make_unique<VulkanTest::ResultsHeld>();
    renderer->set_post_fx_config({true, {pass("inv", "big_invert")}});
    VulkanTest::Pixels pixels = capture();
    ASSERT_EQ(backend().passGpu.size(), 1u);
    EXPECT_EQ(backend().passGpu[0].pipeline, VK_NULL_HANDLE) << "still reading";
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {255, 0, 0, 255})) << "frames go on without the pass";
    held.reset();
    for (int frame = 0; frame < 2000 && backend().passGpu[0].pipeline == VK_NULL_HANDLE; ++frame) {
        ASSERT_TRUE(renderer->render().ok());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(backend().passGpu[0].pipeline, VK_NULL_HANDLE);
    pixels = capture();
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {0, 255, 255, 255})) << "red cleared, inverted";

    // A resize rebuilds the pass on the new targets from the files already read: nothing is
    // read again, so the pass holds through the resize even while reads are held back.
    held = std::make_unique<VulkanTest::ResultsHeld>();
    window->resizeWindow(240, 180);
    renderer->resize(240, 180);
    ASSERT_EQ(renderer->get_physical_width(), 240);
    pixels = capture();
    ASSERT_EQ(backend().passGpu.size(), 1u);
    EXPECT_NE(backend().passGpu[0].pipeline, VK_NULL_HANDLE) << "built again at once";
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {0, 255, 255, 255})) << "inverted after the resize";
    held.reset();

    testing::internal::CaptureStderr();
    renderer->set_post_fx_config({true, {pass("bad", "big_bound")}});
    std::string err;
    for (int frame = 0; frame < 2000 && err.find("big_bound") == std::string::npos; ++frame) {
        ASSERT_TRUE(renderer->render().ok());
        err += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    err += testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[postfx] Invalid shader /rom/fx/big_bound.frag.spv for pass bad: id bound 4294967295 is too "
                       "large"),
              std::string::npos)
        << err;
    EXPECT_EQ(backend().passGpu.at(0).pipeline, VK_NULL_HANDLE);
    pixels = capture();
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {255, 0, 0, 255})) << "the refused pass stays off";
}

// A particle back end that refuses pipelines for the scene pass is asked once per scene
// render pass and reported once; the frames go on through the chain without particles.
class PostFxRefusedParticlesTest : public PostFxBackendTest {
protected:
    void SetUp() override {
        particleBackendFactory = [] {
            auto made = std::make_unique<Orvek::RecordingParticleBackend>();
            made->scenePipelinesResult = false;
            return made;
        };
        PostFxBackendTest::SetUp();
    }
    int asked() {
        auto& particles = dynamic_cast<Orvek::RecordingParticleBackend&>(*internals(*renderer).particleBackend);
        return static_cast<int>(std::count_if(particles.calls.begin(), particles.calls.end(), [](const auto& call) {
            return call.kind == Orvek::RecordingParticleBackend::Kind::ScenePipelines;
        }));
    }
    static int reports(const std::string& text) {
        const std::string line = "[particles] Failed to create post-FX particle pipelines";
        int count = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    }
};

TEST_F(PostFxRefusedParticlesTest, IsReportedOnceAndAskedAgainOnlyForANewScenePass) {
    renderer->set_post_fx_config({true, {pass("inv", "postfx_invert")}});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(renderer->render().ok());
    const VulkanTest::Pixels pixels = capture();
    EXPECT_EQ(reports(::testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(asked(), 1) << "not asked again on every frame";
    EXPECT_TRUE(VulkanTest::near(pixels.at(150, 100), {0, 255, 255, 255})) << "the chain still draws, red inverted";

    // Switching the chain off and on again rebuilds the scene render pass.
    renderer->set_post_fx_enabled(false);
    ASSERT_TRUE(renderer->render().ok());
    renderer->set_post_fx_enabled(true);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(renderer->render().ok());
    EXPECT_EQ(reports(::testing::internal::GetCapturedStderr()), 1);
    EXPECT_EQ(asked(), 2);
}

}  // namespace
