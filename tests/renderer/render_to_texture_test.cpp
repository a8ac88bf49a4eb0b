// Rendering the queued draws into a texture on the software driver and reading the texture
// back: what lands where, what the call leaves of the queue, a texture unloaded before the
// render, a shader handle kept across a render pass change, and readback sizes that do not
// fit. Drawing apart from the frame is checked on the device and, for what it sets aside,
// without one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "renderer/CoordinateTransform.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

using VulkanTest::Pixels;
using VulkanTest::quad;
using Rgba = std::array<int, 4>;

// Width and height differ, so a mix-up of the two axes shows in the probes and in the size checks.
constexpr int TargetWidth = 64;
constexpr int TargetHeight = 48;

using VulkanTest::near;

// Rows follow one another without padding, four bytes a pixel. At width 64, pixel (15, 15) starts
// at byte (15 * 64 + 15) * 4 = 3900. There is no range check, so x must stay below width and y
// below the height of the image read back.
Rgba pixelOf(const std::vector<std::uint8_t>& rgba, int width, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
}

// The usual path is target, queue, renderInto, readBack: queue only appends draws to the renderer,
// renderInto records them into the texture, and readBack fetches the bytes. Each of them needs the
// renderer, so a test calls open first.
class RenderToTextureTest : public VulkanTest::RendererFixture {
protected:
    // The target takes the renderer's own colour format, so its stored byte order follows the
    // window's and readback may have to reorder it.
    vk::Texture& target(const char* key = "__rtt") {
        vk::Texture* texture = renderer->getTexturePool()->create_render_target(key, TargetWidth, TargetHeight, false,
                                                                                renderer->get_color_format());
        EXPECT_NE(texture, nullptr);
        return *texture;
    }
    // Maps the target's own pixels, 0..64 by 0..48, to device coordinates. Positions given to quad
    // are therefore target pixels, independent of the window's size.
    static glm::mat4 targetMatrix() {
        return Orvek::CoordinateTransform::createLogicalToNDCTransform(static_cast<float>(TargetWidth),
                                                                       static_cast<float>(TargetHeight));
    }
    // Without a texture the draw uses the default one, so the vertex colour alone decides the
    // result. A shader handle selects the overload that takes one; otherwise the renderer's
    // default shader applies.
    void queue(const std::shared_ptr<vkr::Model>& model, vk::Texture* texture = nullptr,
               const vk::ShaderHandle* shader = nullptr) {
        vk::Texture& used = texture != nullptr ? *texture : *renderer->getDefaultTexture();
        if (shader != nullptr)
            renderer->draw(targetMatrix(), model, used, *shader);
        else
            renderer->draw(targetMatrix(), model, used);
    }
    // The default clear colour is opaque blue, so a pixel that no draw reached reads back as 0, 0,
    // 255, 255.
    bool renderInto(vk::Texture& texture, const glm::vec4& clear = glm::vec4(0.0f, 0.0f, 1.0f, 1.0f)) {
        return renderer->render_element_to_texture(texture, TargetWidth, TargetHeight, clear, targetMatrix());
    }
    // Expects tightly packed rows: 64 * 48 * 4 = 12288 bytes.
    std::vector<std::uint8_t> readBack(const vk::Texture& texture) {
        std::vector<std::uint8_t> pixels;
        EXPECT_TRUE(renderer->read_texture_rgba(texture, TargetWidth, TargetHeight, pixels));
        EXPECT_EQ(pixels.size(), static_cast<std::size_t>(TargetWidth * TargetHeight * 4));
        return pixels;
    }
};

TEST_F(RenderToTextureTest, AnElementRenderedIntoATextureIsReadBackAndDrawnOnScreen) {
    open();
    vk::Texture& texture = target();
    ASSERT_EQ(texture.format, VK_FORMAT_B8G8R8A8_SRGB) << "the window's format, stored blue first";
    // Covers pixels 8 to 23 on both axes: (8, 8) is its first pixel, and (24, 15) already shows
    // the clear colour.
    const auto red = quad(8, 8, 16, 16, glm::vec4(1, 0, 0, 1));
    // Clipped to a rectangle that reaches past the target's right and top edges.
    const auto green = quad(0, 0, TargetWidth, TargetHeight, glm::vec4(0, 1, 0, 1));
    queue(red);
    // Clamped to the target, the rectangle leaves x 40..63 and y 0..23. The probes below sit on
    // the last pixels inside it and the first ones outside.
    renderer->push_scissor(AABB(40, -20, 200, 24), glm::mat4(1.0f));
    queue(green);
    renderer->pop_scissor();
    // Read before the render, because the check is on the step of exactly one and not on an
    // absolute value.
    const std::uint64_t version = texture.contentVersion;
    ASSERT_TRUE(renderInto(texture));
    EXPECT_EQ(texture.contentVersion, version + 1);
    EXPECT_EQ(renderer->queued_draws().size(), 2u) << "the queue is left as it was";
    EXPECT_TRUE(internals(*renderer).scissorStack.empty());
    EXPECT_EQ(internals(*renderer).maskStack, std::vector<std::uint32_t>{0});

    const std::vector<std::uint8_t> pixels = readBack(texture);
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 15, 15), {255, 0, 0, 255})) << "red, handed out in RGBA order";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 8, 8), {255, 0, 0, 255})) << "the quad's top-left pixel";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 24, 15), {0, 0, 255, 255})) << "right of it: the clear colour";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 50, 0), {0, 255, 0, 255})) << "inside the clip";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 63, 23), {0, 255, 0, 255})) << "the clip's last pixel";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 50, 24), {0, 0, 255, 255})) << "below the clip";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 39, 10), {0, 0, 255, 255})) << "left of the clip";

    // The texture is ready for a window frame: drawn at twice its size.
    renderer->discard_queued_draws();
    // The two draws made for the target were still queued after the render and had to be discarded
    // first, or they would show in the window frame too. At twice the size, window pixel (30, 30)
    // shows target pixel (15, 15), and (150, 120) lies outside the 128 x 96 quad.
    const auto onScreen = quad(0, 0, 2 * TargetWidth, 2 * TargetHeight);
    const auto queueOnScreen = [&] { renderer->draw(renderer->getLogicalToNDCTransform(), onScreen, texture); };
    queueOnScreen();
    const Pixels frame = capture(queueOnScreen);
    EXPECT_TRUE(near(frame.at(30, 30), {255, 0, 0, 255}));
    EXPECT_TRUE(near(frame.at(100, 10), {0, 255, 0, 255}));
    EXPECT_TRUE(near(frame.at(60, 80), {0, 0, 255, 255}));
    EXPECT_TRUE(near(frame.at(150, 120), {0, 0, 0, 0})) << "outside the drawn texture";
}

TEST_F(RenderToTextureTest, AnEmptyQueueClearsToTheColourGivenWithoutConvertingIt) {
    open();
    vk::Texture& texture = target();
    // Linear 0.5 in an sRGB image is stored as 188; a window frame would first take the
    // colour as sRGB and store 128.
    ASSERT_TRUE(renderInto(texture, glm::vec4(0.5f, 0.5f, 0.5f, 1.0f)));
    EXPECT_EQ(texture.contentVersion, 1u);
    const std::vector<std::uint8_t> pixels = readBack(texture);
    // Opposite corners are probed, so a clear that reached only part of the target would fail.
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 0, 0), {188, 188, 188, 255}));
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 63, 47), {188, 188, 188, 255}));
    // One column too many, far too many rows, and an empty width. Each is refused before anything
    // is drawn, which the unchanged content version below confirms.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{TargetWidth + 1, TargetHeight}, {TargetWidth, 1 << 20}, {0, 1}}) {
        EXPECT_FALSE(renderer->render_element_to_texture(texture, width, height, glm::vec4(1.0f), targetMatrix()))
            << width << " x " << height << " does not fit the target";
    }
    EXPECT_EQ(texture.contentVersion, 1u);
}

// A texture unloaded after its draw was queued may be destroyed by the time the render
// records; its freed descriptor set must never be bound (the sanitizer sees the freed texture
// read, the validation layer a freed set).
TEST_F(RenderToTextureTest, ADrawOfAnUnloadedTextureUsesTheDefaultTexture) {
    VulkanTest::writePng(scratch / "red.png", 1, 1, {255, 0, 0, 255});
    open();
    vk::TexturePool& pool = *renderer->getTexturePool();
    vk::Texture* red = pool.load("/rom/red.png", vkr::TextureSemantic::Color);
    ASSERT_NE(red, nullptr);
    vk::Texture& texture = target();
    // The queued draw refers to the texture from here on, and the unload follows while the draw is
    // still waiting.
    queue(quad(0, 0, 32, 32), red);
    ASSERT_TRUE(pool.unload("/rom/red.png"));
    Orvek::VulkanFrameBackend& frames = *internals(*renderer).frameBackend;
    // Destruction waits until the GPU is done with submitted frames. So the last submission is
    // waited for, its completion is taken in, and only then can the cleanup destroy the texture;
    // in another order it could still be retired.
    ASSERT_EQ(frames.wait(internals(*renderer).windowBackend->device, frames.lastSubmittedValue, UploadTimeoutNs), VK_SUCCESS);
    frames.completed(internals(*renderer).windowBackend->device);
    pool.tick_cleanup();
    // Without this the test could pass while the old texture was still alive, and would prove
    // nothing about a destroyed one.
    ASSERT_EQ(pool.retiredCount(), 0u) << "the unloaded texture is destroyed";
    ASSERT_TRUE(renderInto(texture));
    const std::vector<std::uint8_t> pixels = readBack(texture);
    // Red here would mean that the unloaded texture was still sampled.
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 16, 16), {255, 255, 255, 255})) << "the white default texture";
}

TEST_F(RenderToTextureTest, AShaderHandleKeptAcrossARenderPassChangeDrawsIntoATexture) {
    writeGreenShader();
    open();
    // Loaded before the sample count changes, so the handle dates from the old render pass. It is
    // used unchanged further down.
    const vk::ShaderHandle shader = loadGreenShader();
    renderer->set_msaa_sample_count(VK_SAMPLE_COUNT_4_BIT);
    // The sample count is set first and takes effect when the swapchain is recreated. A Vulkan
    // pipeline is tied to the sample count of its render pass, so the shader's pipeline has to be
    // built anew.
    ASSERT_TRUE(renderer->recreate_swapchain().ok());
    ASSERT_EQ(internals(*renderer).windowBackend->current.sampleCount, VK_SAMPLE_COUNT_4_BIT);
    vk::Texture& texture = target();
    queue(quad(0, 0, 32, 32), nullptr, &shader);
    ASSERT_TRUE(renderInto(texture));
    EXPECT_EQ(internals(*renderer).offscreenBackend->samples, VK_SAMPLE_COUNT_4_BIT) << "drawn with the window's sample count";
    const std::vector<std::uint8_t> pixels = readBack(texture);
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 16, 16), {0, 255, 0, 255})) << "green from the rebuilt pipeline";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 48, 40), {0, 0, 255, 255}));
}

TEST_F(RenderToTextureTest, ReadbackKeepsTheStoredByteOrderAndRefusesSizesThatDoNotFit) {
    // Red, green / blue, white: stored as RGBA.
    VulkanTest::writePng(scratch / "tiles.png", 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    open();
    vk::Texture* tiles = renderer->getTexturePool()->load("/rom/tiles.png", vkr::TextureSemantic::Color);
    ASSERT_NE(tiles, nullptr);
    std::vector<std::uint8_t> pixels;
    ASSERT_TRUE(renderer->read_texture_rgba(*tiles, 2, 2, pixels));
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255}));
    // One column and one row too many, an empty width, a negative width, and a size whose pixel
    // count overflows: 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and could then pass for
    // a small size.
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{3, 2}, {2, 3}, {0, 2}, {-1, 1}, {1 << 16, 1 << 16}}) {
        // A single byte of 7 marks the output, so a refused call that cleared or resized it would
        // be noticed.
        pixels.assign(1, 7);
        EXPECT_FALSE(renderer->read_texture_rgba(*tiles, width, height, pixels)) << width << " x " << height;
        EXPECT_EQ(pixels, std::vector<std::uint8_t>{7}) << "the output is left alone";
    }
}

TEST_F(RenderToTextureTest, WhatIsDrawnApartLandsInTheTargetAndTheFrameStaysQueued) {
    open();
    vk::Texture& texture = target();
    // The frame holds a red quad under a clip that leaves out where the green one goes.
    queue(quad(0, 0, TargetWidth, TargetHeight, glm::vec4(1, 0, 0, 1)));
    // The green quad spans x 8..23 and lies wholly left of this clip, so it can appear only if the
    // frame's clip is set aside.
    renderer->push_scissor(AABB(40, 0, 64, 48), glm::mat4(1.0f));
    std::size_t queuedApart = 0;
    ASSERT_TRUE(renderer->renderToTexture(texture, TargetWidth, TargetHeight, [&] {
        queue(quad(8, 8, 16, 16, glm::vec4(0, 1, 0, 1)));
        // Taken inside the callback, while the frame's draws are set aside; by the time the call
        // returns the queue has been restored.
        queuedApart = renderer->queued_draws().size();
    }));
    EXPECT_EQ(queuedApart, 1u) << "the frame's draw was set aside";
    const std::vector<std::uint8_t> pixels = readBack(texture);
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 15, 15), {0, 255, 0, 255})) << "inside the green quad, unclipped";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 8, 8), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 24, 15), {0, 0, 0, 0})) << "right of it: transparent, no red";
    EXPECT_TRUE(near(pixelOf(pixels, TargetWidth, 50, 30), {0, 0, 0, 0})) << "inside the frame's clip: no red";

    ASSERT_EQ(renderer->queued_draws().size(), 1u) << "the frame's red quad is back, the green one gone";
    EXPECT_EQ(renderer->queued_draws()[0].model->vertices[0].colour, glm::vec4(1, 0, 0, 1));
    EXPECT_EQ(internals(*renderer).scissorStack.size(), 1u) << "and its clip";
    // The clip belongs to the frame and came back with it, so the test that pushed it also pops
    // it.
    renderer->pop_scissor();
    renderer->discard_queued_draws();
}

TEST(RenderToTextureApart, TheFrameIsSetAsideWhileDrawingAndPutBackAfterwards) {
    Orvek::VulkanRenderer renderer;  // no device: nothing is drawn, the set-aside still holds
    renderer.set_render_size(100, 80);
    vk::Texture texture(1, 1);
    // Watches the model without owning it. Once the block below ends, the queued draw is the only
    // owner, so the pointer expires if setting the frame aside drops that draw.
    std::weak_ptr<vkr::Model> frameModel;
    {
        const auto model = quad(0, 0, 1, 1);
        renderer.draw(glm::mat4(1.0f), model, texture);
        frameModel = model;
    }
    // The two stacks are written directly, so the restore has something to bring back besides the
    // bare defaults.
    internals(renderer).scissorStack = {{{1, 2}, {3, 4}}};
    internals(renderer).maskStack = {0, 1};
    const glm::mat4 frameMatrix = renderer.getLogicalToNDCTransform();
    // Run after each way out of renderToTexture. The transform tells the draws apart: the frame's
    // uses the identity, the one made apart uses a matrix scaled by 2.
    const auto frameIsBack = [&](const char* after) {
        ASSERT_EQ(renderer.queued_draws().size(), 1u) << after;
        EXPECT_EQ(renderer.queued_draws()[0].transform, glm::mat4(1.0f)) << after;
        EXPECT_EQ(internals(renderer).scissorStack.size(), 1u) << after;
        EXPECT_EQ(internals(renderer).maskStack, (std::vector<std::uint32_t>{0, 1})) << after;
        EXPECT_FALSE(internals(renderer).logicalToNdcOverrideEnabled) << after;
        EXPECT_FALSE(frameModel.expired()) << after << ": the frame's draw keeps its model";
    };
    // Checks from inside the callback that drawing starts from a clean state: no draws, no clip,
    // and only the base mask depth. It then queues one draw, which must be gone again afterwards.
    const auto drawApart = [&] {
        EXPECT_TRUE(renderer.queued_draws().empty());
        EXPECT_TRUE(internals(renderer).scissorStack.empty());
        EXPECT_EQ(internals(renderer).maskStack, std::vector<std::uint32_t>{0});
        EXPECT_EQ(renderer.getLogicalToNDCTransform(), frameMatrix) << "held at the frame's matrix";
        EXPECT_TRUE(internals(renderer).logicalToNdcOverrideEnabled);
        renderer.draw(glm::mat4(2.0f), quad(0, 0, 1, 1), texture);
    };

    std::vector<bool> asked;
    // A target can also be given as a function, which is told whether nothing was queued. The
    // answers are collected to compare them at the end.
    const auto target = [&](bool nothingQueued) {
        asked.push_back(nothingQueued);
        return &texture;
    };
    EXPECT_FALSE(renderer.renderToTexture(target, 1, 1, drawApart)) << "no device to draw with";
    frameIsBack("a drawing");
    EXPECT_FALSE(renderer.renderToTexture(target, 1, 1, [] {}));
    frameIsBack("an empty drawing");
    // The first drawing queued one draw and the second none. That answer is known only after the
    // callback has run, so the target is asked for after the drawing.
    EXPECT_EQ(asked, (std::vector<bool>{false, true})) << "the target is told whether anything was queued";
    EXPECT_FALSE(renderer.renderToTexture([](bool) { return static_cast<vk::Texture*>(nullptr); }, 1, 1, drawApart));
    frameIsBack("no target");
    // The exception has to reach the caller, and the frame has to be restored on the way out all
    // the same.
    EXPECT_THROW(renderer.renderToTexture(texture, 1, 1,
                                          [&] {
                                              drawApart();
                                              throw std::runtime_error("drawing failed");
                                          }),
                 std::runtime_error);
    frameIsBack("a drawing that threw");
}

}  // namespace
