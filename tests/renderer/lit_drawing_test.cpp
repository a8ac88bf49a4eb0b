// Lit drawing on the real renderer (software driver under Xvfb, validation layer on): the
// lighting pipelines built from the shipped lighting shaders, the pixels an ambient,
// directional and point light give, mirrored renderables under the lighting and custom
// pipelines, and what `renderLit` and `drawLit` queue.
//
// Expected pixels are computed from the shaders' light model (linear light, written to an
// sRGB target) and compared per channel within 3 of the 8-bit value.
#include <gtest/gtest.h>
#include "support/BuildPaths.hpp"

#include <cmath>
#include <filesystem>
#include <limits>

#include "renderables/RenderableMask.hpp"
#include "renderables/Box.hpp"
#include "renderables/Sprite.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

using Orvek::Box;
using Orvek::Renderable;
using Orvek::Sprite;
using Orvek::VulkanRenderer;
using LightingPass = VulkanRenderer::LightingPass;
using VulkanTest::Pixels;
using VulkanTest::Rgba;
using VulkanTest::expectProbes;

// The tests that only inspect the queue pass this as the projection as well, because they discard
// their draws before a frame is recorded.
const glm::mat4 Identity(1.0f);

// A linear grey as an sRGB target stores it.
int srgbByte(float linear) {
    // Light adds up past 1 and saturates in the 8-bit target, so the expected value must saturate
    // too: 0.2 ambient plus 0.96 from a point light is 1.16 and is expected as 255.
    const float c = std::clamp(linear, 0.0f, 1.0f);
    // The sRGB transfer curve: a straight line near black, a power above it. A linear 0.2 encodes
    // to 0.4845, and 0.5 to 0.7354.
    const float encoded = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
    // Rounds to the nearest byte instead of truncating: 0.4845 * 255 is 123.6 and gives 124,
    // 0.7354 * 255 is 187.5 and gives 188.
    return static_cast<int>(std::lround(encoded * 255.0f));
}

// What an opaque white surface shows under white light, where the three channels receive the same
// amount.
Rgba grey(float linear) {
    const int v = srgbByte(linear);
    return {v, v, v, 255};
}

// A height of 0 puts the light in the plane of the drawn surface. A test that depends on the angle
// between light and normal has to pass a height.
vkr::PointLightSubmission pointLight(float x, float y, float radius, float intensity, float height = 0.0f) {
    vkr::PointLightSubmission light;
    light.position = {x, y};
    light.radius = radius;
    light.intensity = intensity;
    light.height = height;
    return light;
}

// Nothing is opened until a test calls openLit, so a test can first write extra shader files or
// choose to leave the lighting shaders out. Sprites and textures come after it, because they need
// the renderer's texture pool.
class LitDrawingTest : public VulkanTest::RendererFixture {
protected:
    // Stored as byte 124: clearly apart from the black clear, with room left for a light to add to
    // it before the channel saturates.
    static constexpr float Ambient = 0.2f;

    // The shipped lighting shaders under /rom/shaders, scene lighting on, a black clear.
    void openLit(bool withShaders = true) {
        // The files must be in place before open(), which builds the lighting pipelines together
        // with the device. copy_file throws when the destination exists, so this runs once per
        // scratch directory.
        if (withShaders) {
            const std::filesystem::path built(TestSupport::lightingShaderDir());
            std::filesystem::create_directories(scratch / "shaders");
            for (const char* name : {"lighting.vert.spv", "lighting_ambient.frag.spv", "lighting_directional.frag.spv",
                                     "lighting_point.frag.spv"})
                std::filesystem::copy_file(built / name, scratch / "shaders" / name);
        }
        // Set ahead of open() so that the renderer starts with scene lighting on.
        sceneLighting = true;
        open();
        // With a black clear, a pixel that no draw touched reads 0 and cannot be mistaken for one
        // in ambient light, which reads 124.
        renderer->set_clear_color(0.0f, 0.0f, 0.0f, 1.0f);
        lighting.ambientColour = glm::vec4(1.0f);
        lighting.ambientIntensity = Ambient;
    }

    // An albedo of one in each channel makes the drawn colour equal to the light itself, so a
    // probe can be predicted from the light alone.
    vk::Texture* whiteTexture(const std::string& key = "test/white") {
        const std::uint8_t white[4] = {255, 255, 255, 255};
        return renderer->getTexturePool()->create_from_rgba(key, white, 1, 1, false, vkr::TextureSemantic::Color);
    }

    // A white lit sprite of the given size at (x, y).
    std::unique_ptr<Sprite> litSprite(float x, float y, float width, float height) {
        auto sprite = std::make_unique<Sprite>();
        // The single frame has the size of the sprite and no offset, so an unscaled sprite starts
        // at its position and extends by width and height from there.
        sprite->frames.push_back({Point(width, height), Point(0.0f, 0.0f), AABB(0.0f, 0.0f, 0.0f, 0.0f), glm::vec4(1.0f)});
        sprite->setTexture(whiteTexture());
        sprite->setPosition(x, y);
        // Makes renderLit apply the scene's ambient, directional and point lights. A renderable
        // that has a material but not this flag gets one pass in full light instead.
        sprite->receivesLight = true;
        return sprite;
    }


    // Queues the draws for the first frame too (the capture re-queues them for later ones).
    Pixels captureRendering(const std::function<void()>& queue) {
        queue();
        return capture(queue);
    }

    // The light a point light of intensity 1 adds at a pixel's centre.
    static float pointReach(int px, int py, float lx, float ly, float radius) {
        // The fragment of pixel (px, py) is shaded at its centre, hence the half. For pixel (70,
        // 50) and a light at (50, 50) the distance is hypot(20.5, 0.5) = 20.51, not 20.
        const float d = std::hypot(static_cast<float>(px) + 0.5f - lx, static_cast<float>(py) + 0.5f - ly);
        // Falls from 1 at the light to 0 at its radius, and the clamp keeps it at 0 beyond, where
        // squaring a negative value would add light again. At 20.51 of radius 40 the reach is
        // 0.487, which squares to 0.238.
        const float reach = std::clamp(1.0f - d / radius, 0.0f, 1.0f);
        return reach * reach;
    }

    // Filled by openLit with white ambient light and no other change. Tests that need a
    // directional light or a limit on point lights change a copy.
    vkr::SceneLighting lighting;
};

// Both sprites are given both lights, so each probe also shows that the light meant for the other
// one adds nothing there.
TEST_F(LitDrawingTest, PointLightBrightensALitSpriteOnlyWithinItsRadius) {
    writeGreenShader();
    openLit();
    const auto sprite = litSprite(0.0f, 0.0f, 200.0f, 100.0f);
    // Mirrored about its position: covers x 100..200, y 100..150.
    const auto mirrored = litSprite(200.0f, 100.0f, 100.0f, 50.0f);
    // A negative x scale reverses the winding of the quad. The sprite would vanish if its
    // pipelines culled the reversed side, and its lit area would be misplaced if the light were
    // not carried into the mirrored space.
    mirrored->setScale(-1.0f, 1.0f);
    // A mirrored box drawn with a custom pipeline: covers x 0..40, y 110..150.
    Box box(AABB(0.0f, 0.0f, 40.0f, 40.0f), 0.0f, 1, glm::vec4(1.0f));
    box.setPosition(40.0f, 110.0f);
    box.setScale(-1.0f, 1.0f);
    // Solid green stands apart from the greys of the lit sprites, so the probe tells that the
    // custom pipeline drew the box.
    box.setShader(loadGreenShader());
    const std::vector<vkr::PointLightSubmission> lights{pointLight(50.0f, 50.0f, 40.0f, 1.0f),
                                                        pointLight(150.0f, 125.0f, 30.0f, 1.0f)};
    // Fetched once and captured by reference; the lambda runs again for each frame that the
    // capture needs.
    const glm::mat4 projection = renderer->getLogicalToNDCTransform();
    const Pixels pixels = captureRendering([&] {
        sprite->renderLit(*renderer, Identity, projection, lighting, lights);
        mirrored->renderLit(*renderer, Identity, projection, lighting, lights);
        box.render(*renderer, Identity);
    });
    // Half-way, 0.2 ambient plus 0.238 from the light is 0.438, or byte 177. At the light itself
    // the sum is 0.2 + 0.965, which saturates.
    expectProbes(pixels, {{50, 50, grey(1.0f), "at the first light: saturated"},
                          {70, 50, grey(Ambient + pointReach(70, 50, 50, 50, 40)), "half-way to its radius"},
                          {150, 50, grey(Ambient), "outside both radii: ambient only"},
                          {10, 10, grey(Ambient), "just outside the first light's radius"},
                          {150, 125, grey(1.0f), "the mirrored sprite at the second light"},
                          {105, 145, grey(Ambient), "the mirrored sprite outside the light"},
                          {20, 130, {0, 255, 0, 255}, "the mirrored box with its custom pipeline"},
                          {70, 130, {0, 0, 0, 255}, "nothing drawn there"}});
    // Pixel 60 is 10.5 from the light and pixel 95 is 45.5 away, past the radius of 40, so this
    // compares a lit pixel with an ambient one.
    EXPECT_GT(pixels.at(60, 50)[0], pixels.at(95, 50)[0]) << "the light fades with distance";
}

// Two sprites side by side get lights that differ only in the sign of z, so one capture shows both
// cases.
TEST_F(LitDrawingTest, DirectionalLightAddsWhereItFacesTheSurface) {
    openLit();
    const auto facing = litSprite(0.0f, 0.0f, 100.0f, 150.0f);
    const auto behind = litSprite(100.0f, 0.0f, 100.0f, 150.0f);
    vkr::SceneLighting front = lighting;
    front.directionalEnabled = true;
    // Along +z, the way the flat normal points, so the light counts in full: 0.2 + 0.3 = 0.5, or
    // byte 188.
    front.direction = glm::vec3(0.0f, 0.0f, 1.0f);
    front.directionalIntensity = 0.3f;
    vkr::SceneLighting back = front;
    // Opposite to the normal. The contribution has to stop at zero, since a negative one would
    // darken the sprite below its ambient level.
    back.direction = glm::vec3(0.0f, 0.0f, -1.0f);
    const glm::mat4 projection = renderer->getLogicalToNDCTransform();
    const Pixels pixels = captureRendering([&] {
        facing->renderLit(*renderer, Identity, projection, front, {});
        behind->renderLit(*renderer, Identity, projection, back, {});
    });
    expectProbes(pixels, {{50, 75, grey(Ambient + 0.3f), "light from the front adds its intensity"},
                          {150, 75, grey(Ambient), "light from behind adds nothing"}});
}

TEST_F(LitDrawingTest, AnUnloadedNormalMapFallsBackToTheFlatNormal) {
    openLit();
    const auto sprite = litSprite(0.0f, 0.0f, 200.0f, 150.0f);
    sprite->normalTexture = whiteTexture("test/normal");
    // The sprite still names the texture after it has left the pool, which is the state the
    // fallback is for. The assertion makes sure there really was an entry to unload.
    ASSERT_TRUE(renderer->getTexturePool()->unload("test/normal"));
    // Above the surface, so the normal matters: the flat normal faces the light at its foot.
    const std::vector<vkr::PointLightSubmission> lights{pointLight(100.0f, 75.0f, 60.0f, 1.0f, 10.0f)};
    const glm::mat4 projection = renderer->getLogicalToNDCTransform();
    const Pixels pixels = captureRendering([&] { sprite->renderLit(*renderer, Identity, projection, lighting, lights); });
    expectProbes(pixels, {{100, 75, grey(1.0f), "under the light"}, {10, 10, grey(Ambient), "out of reach"}});
}

TEST_F(LitDrawingTest, ALightPassWhosePipelineCannotBeResolvedIsSkipped) {
    // The green shader supplies a real handle, which is then altered in one field.
    writeGreenShader();
    openLit();
    const auto sprite = litSprite(0.0f, 0.0f, 200.0f, 150.0f);
    // A handle of no pool of this renderer: queued with its pipeline, unresolvable when recorded.
    vk::ShaderHandle foreign = loadGreenShader();
    // The generation ties a handle to the pool that issued it. Changing it alone leaves the
    // pipeline set, so the draw passes the check at queueing and fails only when the frame
    // resolves it.
    foreign.poolGeneration = 0;
    sprite->pointShader = foreign;
    const std::vector<vkr::PointLightSubmission> lights{pointLight(100.0f, 75.0f, 60.0f, 1.0f)};
    const glm::mat4 projection = renderer->getLogicalToNDCTransform();
    const Pixels pixels = captureRendering([&] { sprite->renderLit(*renderer, Identity, projection, lighting, lights); });
    // The ambient pass is still drawn, giving byte 124. Had the light pass fallen back to an
    // ordinary textured draw, the white sprite would read 255 here.
    expectProbes(pixels, {{100, 75, grey(Ambient), "the light pass is left out, not drawn as plain albedo"}});
}

TEST_F(LitDrawingTest, LightingResourcesAreLoadedWithTheDevice) {
    openLit();
    EXPECT_NE(internals(*renderer).ambientLightShader.pipeline, VK_NULL_HANDLE);
    EXPECT_NE(internals(*renderer).directionalLightShader.pipeline, VK_NULL_HANDLE);
    EXPECT_NE(internals(*renderer).pointLightShader.pipeline, VK_NULL_HANDLE);
    vk::Texture* flat = renderer->getFlatNormalTexture();
    ASSERT_NE(flat, nullptr);
    // The pool and the renderer must hand out the same object under this key, not two copies.
    EXPECT_EQ(renderer->getTexturePool()->try_get("__orvek_flat_normal"), flat);
    EXPECT_EQ(flat->width, 1);
    // In an sRGB format the sampler would decode the stored bytes and bend the normal, so a linear
    // format is required.
    EXPECT_EQ(flat->format, VK_FORMAT_R8G8B8A8_UNORM) << "normals are stored unchanged";
    // Rebuilding keeps the texture and hands out pipelines again.
    renderer->initialize_lighting_resources();
    // Draws already queued may point at this texture, so a rebuild must not replace it.
    EXPECT_EQ(renderer->getFlatNormalTexture(), flat);
    EXPECT_NE(internals(*renderer).pointLightShader.pipeline, VK_NULL_HANDLE);
}

// Missing shaders are reported when something lit is first drawn, not when the renderer opens, so
// stderr is captured in two separate stretches.
TEST_F(LitDrawingTest, WithoutLightingShadersOnlyCustomPipelinesDraw) {
    writeGreenShader();
    ::testing::internal::CaptureStderr();
    openLit(false);
    // Ends the first capture. It has to be closed before the second one starts, as gtest allows a
    // single stderr capture at a time.
    const std::string opening = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opening.find("[lighting]"), std::string::npos) << "nothing lit is drawn yet: " << opening;
    EXPECT_EQ(internals(*renderer).ambientLightShader.pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(internals(*renderer).directionalLightShader.pipeline, VK_NULL_HANDLE);
    EXPECT_EQ(internals(*renderer).pointLightShader.pipeline, VK_NULL_HANDLE);
    ASSERT_NE(renderer->getFlatNormalTexture(), nullptr) << "the flat normal texture is made anyway";

    Box box(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    vk::Texture& tex = *renderer->getDefaultTexture();
    const auto model = box.acquireModel();
    ::testing::internal::CaptureStderr();
    // The repeat stands for a second frame without rendering one: six calls in all, of which only
    // the first may print.
    for (int frame = 0; frame < 2; ++frame)
        for (LightingPass pass : {LightingPass::Ambient, LightingPass::Directional, LightingPass::Point})
            renderer->drawLit(Identity, model, tex, tex, tex, tex, tex, {}, {}, {}, {}, pass, nullptr);
    const std::string drawing = ::testing::internal::GetCapturedStderr();
    // Position 0 means that the message opens the captured text, with nothing printed ahead of it.
    EXPECT_EQ(drawing.find("[lighting] Failed to load lighting shaders: ShaderPool: cannot load vert: "), 0u) << drawing;
    // Searching from index 1 steps over the message found above, so another hit would be a repeat.
    EXPECT_EQ(drawing.find("[lighting]", 1), std::string::npos) << "told once: " << drawing;
    EXPECT_TRUE(renderer->queued_draws().empty()) << "built-in passes queue nothing";
    const vk::ShaderHandle green = loadGreenShader();
    renderer->drawLit(Identity, model, tex, tex, tex, tex, tex, {}, {}, {}, {}, LightingPass::Point, &green);
    EXPECT_EQ(renderer->queued_draws().size(), 1u) << "a custom pipeline still draws";
    renderer->discard_queued_draws();
}

TEST_F(LitDrawingTest, DrawLitQueuesOnePassWithItsTexturesVectorsAndScope) {
    writeGreenShader();
    openLit();
    Box box(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    Box mask(AABB(0.0f, 0.0f, 10.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    // A reference to the live queue, not a copy: it follows each drawLit and is empty again after
    // each discard.
    const std::vector<VulkanRenderer::PendingDraw>& queued = renderer->queued_draws();
    // Only the addresses matter here. Five distinct objects show which argument lands in which
    // slot, and the draws are discarded before anything samples them.
    vk::Texture t1(1, 1), t2(1, 1), t3(1, 1), t4(1, 1), t5(1, 1);
    const auto model = box.acquireModel();
    // Sixteen different numbers, so that two swapped vectors or components cannot compare equal.
    const glm::vec4 v1(1, 2, 3, 4), v2(5, 6, 7, 8), v3(9, 10, 11, 12), v4(13, 14, 15, 16);
    const vk::ShaderHandle green = loadGreenShader();
    const auto lit = [&](LightingPass pass, const vk::ShaderHandle* custom, const std::shared_ptr<vkr::Model>& m) {
        renderer->drawLit(Identity, m, t1, t2, t3, t4, t5, v1, v2, v3, v4, pass, custom);
    };

    lit(static_cast<LightingPass>(3), nullptr, model);
    EXPECT_TRUE(queued.empty()) << "pass 3 has no built-in pipeline";
    lit(LightingPass::Ambient, &green, nullptr);
    EXPECT_TRUE(queued.empty()) << "a null model queues nothing, even with a custom pipeline";
    // A handle of the pool without a pipeline is one whose files are still being read: it is
    // queued and resolved when the frame is recorded. One that names no pipeline at all is not.
    vk::ShaderHandle reading = green;
    // Only the pipeline is cleared; the key stays and still identifies the shader in the pool.
    reading.pipeline = VK_NULL_HANDLE;
    lit(LightingPass::Directional, &reading, model);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].shader.key, green.key) << "a custom handle still being read";
    renderer->discard_queued_draws();
    vk::ShaderHandle unset;
    // With neither key nor pipeline the handle counts as no custom shader, and the built-in one
    // for the pass is used. This draw is not discarded, so it stays at index 0 for the checks
    // further down.
    lit(LightingPass::Directional, &unset, model);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].pipeline, internals(*renderer).directionalLightShader.pipeline) << "a custom handle without pipeline";

    ASSERT_TRUE(beginAlphaMask(*renderer, Identity, mask, 0.5f));
    renderer->push_scissor(AABB(2.0f, 3.0f, 12.0f, 13.0f), Identity);
    // Pass 3, refused above without a custom pipeline, is accepted with one.
    lit(static_cast<LightingPass>(3), &green, model);
    renderer->pop_scissor();
    endAlphaMask(*renderer, Identity, mask, 0.5f);
    // Four entries because the earlier draw is still at index 0: then come the mask increment at
    // 1, the lit draw at 2 and the mask decrement at 3.
    ASSERT_EQ(queued.size(), 4u) << "mask increment, the lit draw, mask decrement";
    const VulkanRenderer::PendingDraw& draw = queued[2];
    EXPECT_EQ(draw.pipeline, green.pipeline);
    EXPECT_EQ(draw.shader.key, green.key);
    EXPECT_EQ(draw.kind, VulkanRenderer::Normal);
    EXPECT_EQ(draw.maskDepth, 1u) << "the draw carries the scope's depth";
    EXPECT_TRUE(draw.clipEnabled);
    EXPECT_EQ(draw.clipRect.offset.x, 2);
    // The rectangle is given by its corners, so its height is 13 - 3 = 10.
    EXPECT_EQ(draw.clipRect.extent.height, 10u);
    EXPECT_EQ(draw.texture, &t1);
    // The first texture argument goes to the ordinary slot and the other four follow here in
    // order.
    EXPECT_EQ(draw.litTextures, (std::array<vk::Texture*, 4>{&t2, &t3, &t4, &t5}));
    EXPECT_TRUE(draw.hasShaderParams);
    EXPECT_EQ(draw.litParams0, v1);
    EXPECT_EQ(draw.user0, v2);
    EXPECT_EQ(draw.user1, v3);
    EXPECT_EQ(draw.litParams1, v4);
    // The queue shares ownership of the model, which keeps it alive until the draw is recorded or
    // discarded.
    EXPECT_EQ(draw.modelKeepAlive, model);
    renderer->discard_queued_draws();
    // The mask draws went with the discarded queue, so the stack returns to its single entry of
    // depth 0.
    internals(*renderer).maskStack.assign(1, 0);
}

// What renderLit queues: passes, light vectors, the choice of point lights.
TEST_F(LitDrawingTest, RenderLitQueuesAmbientDirectionalAndTheStrongestPointLights) {
    openLit();
    const std::vector<VulkanRenderer::PendingDraw>& queued = renderer->queued_draws();
    // A 20 x 10 box scaled by 2 at (100, 100): world box 100..140 x 100..120, centre (120, 110),
    // bounding radius 2 * sqrt(10^2 + 5^2).
    Box box(AABB(0.0f, 0.0f, 20.0f, 10.0f), 0.0f, 1, glm::vec4(1.0f));
    box.setPosition(100.0f, 100.0f);
    box.setScale(2.0f, 2.0f);
    const float boundingRadius = 2.0f * std::sqrt(125.0f);

    // Disabled but with a material, so it is the disabled state that keeps it out of the queue.
    box.enabled = false;
    box.hasMaterial = true;
    box.renderLit(*renderer, Identity, Identity, lighting, {});
    Renderable light(Renderable::Type::PointLight);
    light.receivesLight = true;
    light.renderLit(*renderer, Identity, Identity, lighting, {});
    EXPECT_TRUE(queued.empty()) << "disabled renderables and point lights queue nothing";

    box.enabled = true;
    box.roughness = 0.4f;
    box.metallic = 0.7f;
    box.emissiveStrength = 3.0f;
    // The light sits at the centre of the box and would be queued for a lit renderable; without
    // receivesLight it is ignored.
    box.renderLit(*renderer, Identity, Identity, lighting, {pointLight(120.0f, 110.0f, 50.0f, 1.0f)});
    ASSERT_EQ(queued.size(), 1u) << "a material without receivesLight: one ambient pass in full light";
    EXPECT_EQ(queued[0].user0, glm::vec4(1, 1, 1, 1));
    // The 1 in x marks the full-light pass; the ambient pass of a lit renderable further down
    // carries 0.
    EXPECT_EQ(queued[0].user1, glm::vec4(1, 0, 0, 0));
    EXPECT_EQ(queued[0].litParams1, glm::vec4(0.4f, 0.7f, 3.0f, 0.0f)) << "the surface vector carries the roughness";
    EXPECT_EQ(queued[0].texture, renderer->getDefaultTexture());
    EXPECT_EQ(queued[0].litTextures[0], renderer->getFlatNormalTexture());
    EXPECT_EQ(queued[0].litTextures[1], renderer->getDefaultTexture());
    renderer->discard_queued_draws();

    vk::Texture surface(1, 1);
    box.surfaceTexture = &surface;
    box.renderLit(*renderer, Identity, Identity, lighting, {});
    ASSERT_EQ(queued.size(), 1u);
    // Roughness itself is not negative, so negative values of x are free to act as markers: -2 for
    // a surface texture, -1 for no material.
    EXPECT_EQ(queued[0].litParams1.x, -2.0f) << "roughness from the surface texture";
    EXPECT_EQ(queued[0].litTextures[1], &surface);
    renderer->discard_queued_draws();
    box.hasMaterial = false;
    box.surfaceTexture = nullptr;

    box.receivesLight = true;
    vkr::SceneLighting scene = lighting;
    // The alpha of 0.9 must not reach the shader: the fourth component of the queued vector is the
    // intensity, 0.5.
    scene.ambientColour = glm::vec4(0.1f, 0.2f, 0.3f, 0.9f);
    scene.ambientIntensity = 0.5f;
    scene.directionalEnabled = true;
    scene.direction = glm::vec3(0.0f, 3.0f, 4.0f);
    scene.directionalColour = glm::vec4(0.6f, 0.7f, 0.8f, 1.0f);
    scene.directionalIntensity = 2.0f;
    // Three of the lights below are usable, so a limit of two forces a choice by score and not by
    // position in the list.
    scene.maxPointLights = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<vkr::PointLightSubmission> lights{
        pointLight(120.0f, 110.0f, 50.0f, 0.5f),                      // at the centre: score 0.5
        pointLight(120.0f, 110.0f, 0.0f, 5.0f),                       // no radius: skipped
        pointLight(120.0f, 110.0f, 50.0f, 0.0f),                      // no intensity: skipped
        pointLight(nan, 110.0f, 50.0f, 5.0f),                         // no position: skipped
        pointLight(120.0f + boundingRadius + 20.0f, 110.0f, 40.0f, 4.0f),  // gap 20 of 40: score 1
        pointLight(100.0f, 100.0f, 30.0f, 0.25f, 6.0f),               // inside: score 0.25, third
    };
    box.renderLit(*renderer, Identity, Identity, scene, lights);
    // The score is the intensity times the squared reach at the gap to the bounding circle: 4 * (1
    // - 20/40)^2 = 1 comes first, then 0.5, and 0.25 is dropped.
    ASSERT_EQ(queued.size(), 4u) << "ambient, directional, two point lights";
    EXPECT_EQ(queued[0].user0, glm::vec4(0.1f, 0.2f, 0.3f, 0.5f));
    EXPECT_EQ(queued[0].user1, glm::vec4(0.0f));
    EXPECT_EQ(queued[0].litParams1.x, -1.0f) << "no material";
    EXPECT_EQ(queued[0].pipeline, internals(*renderer).ambientLightShader.pipeline);
    // The direction in the box's own space, the scale undone, normalised: (0, 1.5, 4) / |...|.
    const float length = std::sqrt(1.5f * 1.5f + 16.0f);
    EXPECT_NEAR(queued[1].user0.x, 0.0f, 1e-5f);
    EXPECT_NEAR(queued[1].user0.y, 1.5f / length, 1e-5f);
    EXPECT_NEAR(queued[1].user0.z, 4.0f / length, 1e-5f);
    EXPECT_EQ(queued[1].user0.w, 0.0f);
    EXPECT_EQ(queued[1].user1, glm::vec4(0.6f, 0.7f, 0.8f, 2.0f));
    EXPECT_EQ(queued[1].pipeline, internals(*renderer).directionalLightShader.pipeline);
    // Strongest first; positions in local units, height and radius divided by the scale.
    EXPECT_NEAR(queued[2].user0.x, (boundingRadius + 40.0f) / 2.0f, 1e-3f);
    EXPECT_NEAR(queued[2].user0.y, 5.0f, 1e-3f);
    EXPECT_EQ(queued[2].user0.w, 20.0f);
    EXPECT_EQ(queued[2].user1.w, 4.0f);
    // The centre (120, 110) less the position (100, 100), halved, is (10, 5), and the radius 50
    // becomes 25. The values are exact, so no tolerance is needed.
    EXPECT_EQ(queued[3].user0, glm::vec4(10.0f, 5.0f, 0.0f, 25.0f));
    EXPECT_EQ(queued[3].user1.w, 0.5f);
    EXPECT_EQ(queued[3].pipeline, internals(*renderer).pointLightShader.pipeline);
    renderer->discard_queued_draws();

    // directionalEnabled is still true, so this shows that zero intensity alone is enough to drop
    // the pass.
    scene.directionalIntensity = 0.0f;
    scene.maxPointLights = 0;
    box.renderLit(*renderer, Identity, Identity, scene, lights);
    EXPECT_EQ(queued.size(), 1u) << "no directional intensity and no point lights allowed: ambient only";
    renderer->discard_queued_draws();

    // A 6 x 8 box has a bounding circle of radius 5 around (3, 4): a light of radius 10 at
    // distance 15 just reaches it and is left out, one a little nearer is drawn.
    Box small(AABB(0.0f, 0.0f, 6.0f, 8.0f), 0.0f, 1, glm::vec4(1.0f));
    small.receivesLight = true;
    // Lifts the limit of 0 set above, which would otherwise hide whether distance is what excludes
    // the light.
    scene.maxPointLights = 16;
    small.renderLit(*renderer, Identity, Identity, scene, {pointLight(3.0f, 19.0f, 10.0f, 1.0f)});
    EXPECT_EQ(queued.size(), 1u) << "gap equal to the radius";
    renderer->discard_queued_draws();
    // The gap is now 14.9 - 5 = 9.9, just under the radius of 10, so the light's pass joins the
    // ambient one.
    small.renderLit(*renderer, Identity, Identity, scene, {pointLight(3.0f, 18.9f, 10.0f, 1.0f)});
    EXPECT_EQ(queued.size(), 2u) << "gap just under the radius";
    renderer->discard_queued_draws();
}

}  // namespace
