// Windowed renderer tests under Xvfb on the software driver, read back through the
// swapchain capture: clear colour, quads, textures, custom shaders, scissors, the
// logical-to-device transform across a resize, frames in flight, and multisampling.
#include <gtest/gtest.h>

#include <algorithm>
#include <glm/gtc/matrix_transform.hpp>
#include <optional>

#include "renderer/support/RendererFixture.hpp"

namespace {

using VulkanTest::Pixels;
using VulkanTest::quad;

const std::array<int, 4> White{255, 255, 255, 255};
// The default clear colour is transparent black.
const std::array<int, 4> Black{0, 0, 0, 0};

using VulkanTest::near;

class RendererFrameTest : public VulkanTest::RendererFixture {
protected:
    void drawQuad(const std::shared_ptr<vkr::Model>& model, vk::Texture* texture = nullptr) {
        renderer->draw(renderer->getLogicalToNDCTransform(), model,
                       texture != nullptr ? *texture : *renderer->getDefaultTexture());
    }
};

TEST_F(RendererFrameTest, ClearsToTheClearColourGivenInSrgb) {
    open();
    renderer->set_clear_color(0.2f, 0.4f, 0.6f, 1.0f);
    const Pixels pixels = capture();
    ASSERT_EQ(pixels.width, 200);
    ASSERT_EQ(pixels.height, 150);
    EXPECT_TRUE(near(pixels.at(0, 0), {51, 102, 153, 255}));
    EXPECT_TRUE(near(pixels.at(199, 149), {51, 102, 153, 255}));
}

TEST_F(RendererFrameTest, WhiteQuadCoversExactlyItsPixels) {
    open();
    auto model = quad(50, 40, 60, 30);
    const auto queue = [&] { drawQuad(model); };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(80, 55), White)) << "inside";
    EXPECT_TRUE(near(pixels.at(50, 40), White)) << "top-left pixel";
    EXPECT_TRUE(near(pixels.at(109, 69), White)) << "bottom-right pixel";
    EXPECT_TRUE(near(pixels.at(49, 40), Black)) << "left of it";
    EXPECT_TRUE(near(pixels.at(110, 55), Black)) << "right of it";
    EXPECT_TRUE(near(pixels.at(80, 70), Black)) << "below it";
}

TEST_F(RendererFrameTest, TexturedQuadSamplesAPngFromTheAssets) {
    // 2 x 2: red, green / blue, half-transparent white (premultiplied on upload).
    VulkanTest::writePng(scratch / "images" / "tiles.png", 2, 2,
                         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128});
    open();
    vk::Texture* texture = renderer->getTexturePool()->load("/rom/images/tiles.png", vkr::TextureSemantic::Color);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 2);
    auto model = quad(0, 0, 100, 100);
    const auto queue = [&] { drawQuad(model, texture); };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(5, 5), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixels.at(95, 5), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixels.at(5, 95), {0, 0, 255, 255}));
    // White at alpha 128 over transparent black: half of white's light, which sRGB encodes as 188.
    EXPECT_TRUE(near(pixels.at(95, 95), {188, 188, 188, 128}));
    EXPECT_TRUE(near(pixels.at(150, 50), Black)) << "outside the quad";
}

TEST_F(RendererFrameTest, CustomShaderPairFromThePoolDrawsItsOwnColour) {
    writeGreenShader();
    open();
    const vk::ShaderHandle shader = loadGreenShader();
    ASSERT_NE(shader.pipeline, VK_NULL_HANDLE);
    auto custom = quad(10, 10, 40, 40);
    auto plain = quad(100, 10, 40, 40);
    const auto queue = [&] {
        renderer->draw(renderer->getLogicalToNDCTransform(), custom, *renderer->getDefaultTexture(), shader);
        drawQuad(plain);
    };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(30, 30), {0, 255, 0, 255}));
    EXPECT_TRUE(near(pixels.at(120, 30), White)) << "a draw after the custom one is back on the default pipeline";
}

TEST_F(RendererFrameTest, ScissorClipsDrawsQueuedWhileItWasPushed) {
    open();
    auto full = quad(0, 0, 200, 150);
    auto corner = quad(150, 100, 20, 20);
    const auto queue = [&] {
        renderer->push_scissor(AABB(10.0f, 10.0f, 50.0f, 40.0f), glm::mat4(1.0f));
        drawQuad(full);
        renderer->pop_scissor();
        drawQuad(corner);
    };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(30, 25), White)) << "inside the clip";
    EXPECT_TRUE(near(pixels.at(5, 5), Black)) << "outside the clip";
    EXPECT_TRUE(near(pixels.at(100, 80), Black)) << "outside the clip";
    EXPECT_TRUE(near(pixels.at(160, 110), White)) << "queued after the pop: unclipped";
}

TEST_F(RendererFrameTest, LogicalCoordinatesFollowTheWindowAcrossAResize) {
    open();
    auto model = quad(100, 75, 100, 75);  // the bottom-right quarter of a 200 x 150 logical area
    const auto queue = [&] { drawQuad(model); };
    queue();
    Pixels small = capture(queue);
    EXPECT_TRUE(near(small.at(150, 110), White));
    EXPECT_TRUE(near(small.at(90, 70), Black));

    window->resizeWindow(400, 300);
    renderer->resize_surface(400, 300);
    ASSERT_EQ(renderer->get_physical_width(), 400) << "the swapchain was rebuilt at the new size";
    queue();
    Pixels large = capture(queue);
    ASSERT_EQ(large.width, 400);
    EXPECT_TRUE(near(large.at(300, 225), White));
    EXPECT_TRUE(near(large.at(205, 155), White));
    EXPECT_TRUE(near(large.at(195, 145), Black));
}

TEST_F(RendererFrameTest, FramesInFlightAdvanceTheTimelineAndRunRetirements) {
    open();
    auto model = quad(0, 0, 20, 20);
    Orvek::VulkanFrameBackend& frames = *internals(*renderer).frameBackend;
    int released = 0;
    std::uint64_t previous = frames.lastSubmittedValue;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(frames.currentFrame, static_cast<std::uint64_t>(i % 2)) << "frame " << i;
        drawQuad(model);
        const Orvek::RendererResult result = renderer->render();
        ASSERT_EQ(result.kind, Orvek::RendererResultKind::Success) << result.message;
        EXPECT_GT(frames.lastSubmittedValue, previous) << "every frame signals a new timeline value";
        previous = frames.lastSubmittedValue;
        EXPECT_LE(frames.completed(internals(*renderer).windowBackend->device), frames.lastSubmittedValue);
        frames.retire(frames.lastSubmittedValue, [&released] { ++released; });
    }
    EXPECT_GE(released, 38) << "retirements run once their frame has completed";
    // The rest run once the last frame is done (and before `released` goes out of scope).
    ASSERT_EQ(frames.wait(internals(*renderer).windowBackend->device, frames.lastSubmittedValue, 5'000'000'000ull), VK_SUCCESS);
    frames.drainCompleted(internals(*renderer).windowBackend->device, false);
    EXPECT_EQ(released, 40);
    EXPECT_EQ(internals(*renderer).windowBackend->current.lastPresentId + 1, internals(*renderer).windowBackend->nextPresentId);
}

TEST_F(RendererFrameTest, UnsupportedSampleCountsFallBackToSupportedOnes) {
    open(Orvek::VulkanRendererDispatch::loader(), 2);
    EXPECT_EQ(internals(*renderer).windowBackend->current.sampleCount, VK_SAMPLE_COUNT_1_BIT)
        << "the software driver offers 1 and 4 samples; 2 is not usable";
}

TEST_F(RendererFrameTest, MultisampledFramesDrawAndResolve) {
    open(Orvek::VulkanRendererDispatch::loader(), 8);
    EXPECT_EQ(internals(*renderer).windowBackend->current.sampleCount, VK_SAMPLE_COUNT_4_BIT);
    auto model = quad(20, 20, 40, 40);
    const auto queue = [&] { drawQuad(model); };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(40, 40), White));
    EXPECT_TRUE(near(pixels.at(100, 100), Black));
}

TEST_F(RendererFrameTest, ADrawOfAnUnloadedTextureUsesTheDefaultTexture) {
    VulkanTest::writePng(scratch / "red.png", 1, 1, {255, 0, 0, 255});
    open();
    vk::Texture* red = renderer->getTexturePool()->load("/rom/red.png", vkr::TextureSemantic::Color);
    auto model = quad(0, 0, 50, 50);
    drawQuad(model, red);
    ASSERT_TRUE(renderer->getTexturePool()->unload("/rom/red.png"));
    const Pixels pixels = capture();
    EXPECT_TRUE(near(pixels.at(25, 25), White)) << "drawn with the white default texture, not the retired one";
}

TEST_F(RendererFrameTest, OneModelQueuedSeveralTimesIsUploadedOnceAndDrawnEachTime) {
    VulkanTest::writePng(scratch / "red.png", 1, 1, {255, 0, 0, 255});
    open();
    vk::Texture* red = renderer->getTexturePool()->load("/rom/red.png", vkr::TextureSemantic::Color);
    auto model = quad(0, 0, 30, 30);
    const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
    const auto at = [&](float x) { return toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f)); };
    const auto queue = [&] {
        renderer->draw(at(0), model, *red);
        renderer->draw(at(50), model, *renderer->getDefaultTexture());
        renderer->draw(at(100), model, *red);
    };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(15, 15), {255, 0, 0, 255}));
    EXPECT_TRUE(near(pixels.at(65, 15), White)) << "the texture changes between draws of one model";
    EXPECT_TRUE(near(pixels.at(115, 15), {255, 0, 0, 255}));
    EXPECT_EQ(internals(*renderer).meshUploadManager->trackedModelCount(), 1u);
}

TEST_F(RendererFrameTest, AShaderHandleKeptAcrossARenderPassChangeDrawsWithTheRebuiltPipeline) {
    writeGreenShader();
    open();
    const vk::ShaderHandle shader = loadGreenShader();
    auto custom = quad(10, 10, 40, 40);
    const auto queue = [&] {
        renderer->draw(renderer->getLogicalToNDCTransform(), custom, *renderer->getDefaultTexture(), shader);
    };
    queue();
    EXPECT_TRUE(near(capture(queue).at(30, 30), {0, 255, 0, 255}));
    // A new sample count needs a new render pass: the pool's pipelines are all rebuilt.
    renderer->set_msaa_sample_count(VK_SAMPLE_COUNT_4_BIT);
    ASSERT_TRUE(renderer->recreate_swapchain().ok());
    ASSERT_EQ(internals(*renderer).windowBackend->current.sampleCount, VK_SAMPLE_COUNT_4_BIT);
    queue();
    EXPECT_TRUE(near(capture(queue).at(30, 30), {0, 255, 0, 255})) << "the old handle still draws green";
}

TEST_F(RendererFrameTest, HalfTransparentWhiteOverWhiteStaysWhite) {
    VulkanTest::writePng(scratch / "half.png", 1, 1, {255, 255, 255, 128});
    open();
    vk::Texture* half = renderer->getTexturePool()->load("/rom/half.png", vkr::TextureSemantic::Color);
    auto below = quad(0, 0, 100, 100);
    auto above = quad(0, 0, 50, 100);
    const auto queue = [&] {
        drawQuad(below);
        drawQuad(above, half);
    };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(25, 50), White)) << "no dark fringe where a soft edge meets white";
    EXPECT_TRUE(near(pixels.at(75, 50), White));
}

TEST_F(RendererFrameTest, MirroredAndReverseWoundGeometryIsDrawn) {
    open();
    auto square = quad(0, 0, 40, 40);
    // A triangle wound the other way round, as the folded segment of a polyline is.
    auto folded = std::make_shared<vkr::Model>();
    folded->vertices = {{{120, 10, 0}, glm::vec4(1.0f), {0, 0}},
                        {{120, 60, 0}, glm::vec4(1.0f), {0, 1}},
                        {{170, 10, 0}, glm::vec4(1.0f), {1, 0}}};
    folded->indices = {0, 1, 2};
    const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
    // Scaled by -1 in x around x = 50: the square lands at 60..100.
    const glm::mat4 mirrored = toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(100, 0, 0)) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(-1, 1, 1));
    const auto queue = [&] {
        renderer->draw(mirrored, square, *renderer->getDefaultTexture());
        drawQuad(folded);
    };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(80, 20), White)) << "the mirrored quad";
    EXPECT_TRUE(near(pixels.at(125, 15), White)) << "the reverse-wound triangle";
    EXPECT_TRUE(near(pixels.at(20, 20), Black));
}

TEST_F(RendererFrameTest, ABufferGrowthAndAnInPlaceUpdateInOneFrameAreOrdered) {
    open();
    auto small = quad(20, 20, 40, 40, glm::vec4(1, 0, 0, 1));
    const auto queueSmall = [&] { drawQuad(small); };
    queueSmall();
    ASSERT_TRUE(renderer->render().ok());
    const std::uint64_t capacity = internals(*renderer).meshBufferAllocator->vertexCapacity();
    auto large = std::make_shared<vkr::Model>(*quad(120, 20, 40, 40));
    large->vertices.resize(capacity / sizeof(vkr::Vertex) + 1000, large->vertices.back());
    // The growth comes first and copies the small model's range into the new buffer; the
    // small model's new colour is then written over that same range.
    for (vkr::Vertex& vertex : small->vertices) vertex.colour = glm::vec4(0, 0, 1, 1);
    small->cacheInvalid = true;
    const auto queueBoth = [&] {
        drawQuad(large);
        queueSmall();
    };
    queueBoth();
    const Pixels pixels = capture(queueBoth);
    EXPECT_GT(internals(*renderer).meshBufferAllocator->vertexCapacity(), capacity);
    EXPECT_TRUE(near(pixels.at(40, 40), {0, 0, 255, 255})) << "the in-place update wins over the migrated copy";
    EXPECT_TRUE(near(pixels.at(140, 40), White));
}

// The draw commands of the last frame: "d" one indexed draw, "[n]" a batch of n quads.
std::string drawLog;
VKAPI_ATTR void VKAPI_CALL countedDraw(VkCommandBuffer cmd, std::uint32_t indices, std::uint32_t instances,
                                       std::uint32_t firstIndex, std::int32_t vertexOffset, std::uint32_t firstInstance) {
    drawLog += 'd';
    vkCmdDrawIndexed(cmd, indices, instances, firstIndex, vertexOffset, firstInstance);
}
VKAPI_ATTR void VKAPI_CALL countedBatch(VkCommandBuffer cmd, std::uint32_t indices, std::uint32_t instances,
                                        std::uint32_t firstIndex, std::int32_t vertexOffset, std::uint32_t firstInstance) {
    drawLog += '[' + std::to_string(indices / 6) + ']';
    vkCmdDrawIndexed(cmd, indices, instances, firstIndex, vertexOffset, firstInstance);
}

TEST_F(RendererFrameTest, RunsOfDrawsSharingTheirStateAreDrawnAsOneAndLookTheSame) {
    VulkanTest::writePng(scratch / "red.png", 1, 1, {255, 0, 0, 255});
    writeGreenShader();
    Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
    dispatch.commands.drawIndexed = countedDraw;
    dispatch.commands.drawBatched = countedBatch;
    open(dispatch);
    vk::Texture* red = renderer->getTexturePool()->load("/rom/red.png", vkr::TextureSemantic::Color);
    const vk::ShaderHandle green = loadGreenShader();
    vk::Texture* white = renderer->getDefaultTexture();
    // One 10 x 10 quad model drawn at many places: each draw's own matrix moves it.
    auto square = quad(0, 0, 10, 10);
    auto lower = quad(0, 0, 10, 5);
    const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
    const auto at = [&](float x, float y) { return toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f)); };
    const auto queue = [&] {
        drawLog.clear();
        for (int i = 0; i < 12; ++i) renderer->draw(at(static_cast<float>(i) * 15, 0), square, *red);  // one batch
        renderer->draw(at(0, 20), square, *white);                                                       // alone
        renderer->draw(at(20, 20), square, *red);                                                        // texture back
        renderer->draw(at(40, 20), lower, *red);  // another model, same state: joins
        renderer->push_scissor(AABB(60.0f, 20.0f, 85.0f, 25.0f), glm::mat4(1.0f));
        renderer->draw(at(60, 20), square, *red);  // clipped to its top half: a new run
        renderer->draw(at(75, 20), square, *red);
        renderer->pop_scissor();
        renderer->draw(at(100, 20), square, *white, green);  // its own pipeline
        renderer->draw(at(120, 20), square, *red);
        // Scaled by 2 and turned a quarter: the matrix is applied in full.
        renderer->draw(toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(170, 20, 0)) *
                           glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1)) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(2, 2, 1)),
                       square, *red);
    };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_EQ(drawLog, "[12]d[2][2]d[2]") << "runs break at a texture, a clip or a pipeline, and never reorder";
    const std::array<int, 4> Red{255, 0, 0, 255};
    const std::array<int, 4> Green{0, 255, 0, 255};
    for (int i = 0; i < 12; ++i) {
        EXPECT_TRUE(near(pixels.at(i * 15, 0), Red)) << "quad " << i << " top-left pixel";
        EXPECT_TRUE(near(pixels.at(i * 15 + 9, 9), Red)) << "quad " << i << " bottom-right pixel";
        EXPECT_TRUE(near(pixels.at(i * 15 + 10, 5), Black)) << "right of quad " << i;
    }
    EXPECT_TRUE(near(pixels.at(5, 10), Black)) << "below the first row";
    EXPECT_TRUE(near(pixels.at(5, 25), White));
    EXPECT_TRUE(near(pixels.at(25, 25), Red));
    EXPECT_TRUE(near(pixels.at(45, 22), Red)) << "the other model's own vertices";
    EXPECT_TRUE(near(pixels.at(45, 27), Black)) << "the other model is half as tall";
    EXPECT_TRUE(near(pixels.at(65, 22), Red)) << "inside the clip";
    EXPECT_TRUE(near(pixels.at(65, 27), Black)) << "below the clip";
    EXPECT_TRUE(near(pixels.at(80, 22), Red));
    EXPECT_TRUE(near(pixels.at(80, 27), Black));
    EXPECT_TRUE(near(pixels.at(105, 25), Green));
    EXPECT_TRUE(near(pixels.at(125, 25), Red));
    // The turned square covers x 150..170, y 20..40.
    EXPECT_TRUE(near(pixels.at(151, 21), Red));
    EXPECT_TRUE(near(pixels.at(168, 38), Red));
    EXPECT_TRUE(near(pixels.at(171, 30), Black)) << "right of the turned square";
    EXPECT_TRUE(near(pixels.at(148, 30), Black)) << "left of it";
    EXPECT_TRUE(near(pixels.at(160, 41), Black)) << "below it";
}

// How many pixels of `frame` lie farther than `tolerance` from `reference`'s in some
// channel, the first five reported as failures.
int differingPixels(const Pixels& frame, const Pixels& reference, int tolerance, const char* against) {
    if (frame.width != reference.width || frame.height != reference.height) {
        ADD_FAILURE() << "the frames differ in size";
        return -1;
    }
    int differing = 0;
    for (int y = 0; y < reference.height; ++y)
        for (int x = 0; x < reference.width; ++x)
            if (!near(frame.at(x, y), reference.at(x, y), tolerance) && ++differing <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " differs from " << against;
    return differing;
}

// Draws of different small textures that interleave are drawn as one batch from layers of
// an array texture, and look exactly as the same draws one by one: every pixel of the frame
// is compared, with quads turned, scaled and overlapping (half-transparent texels) so that
// a wrong layer, texel, filter or order shows. A texture of another size breaks the run; a
// texture whose pixels change is drawn with its new pixels.
TEST_F(RendererFrameTest, DrawsOfInterleavedTexturesAreBatchedAcrossTexturesAndChangeNoPixel) {
    // Four 4 x 4 textures, each texel its own colour, and one 8 x 8.
    std::vector<std::string> names;
    for (int k = 0; k < 5; ++k) {
        const int side = k < 4 ? 4 : 8;
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                rgba.insert(rgba.end(), {static_cast<std::uint8_t>(60 * k + 15 * x), static_cast<std::uint8_t>(255 - 30 * y),
                                         static_cast<std::uint8_t>(40 * ((x + y + k) % 5)),
                                         static_cast<std::uint8_t>((x + y) % 3 == 0 ? 128 : 255)});
        names.push_back("/rom/layer" + std::to_string(k) + ".png");
        VulkanTest::writePng(scratch / ("layer" + std::to_string(k) + ".png"), side, side, rgba);
    }
    Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
    dispatch.commands.drawIndexed = countedDraw;
    dispatch.commands.drawBatched = countedBatch;
    open(dispatch);
    std::vector<vk::Texture*> textures;
    for (const std::string& name : names) {
        textures.push_back(renderer->getTexturePool()->load(name, vkr::TextureSemantic::Color));
        ASSERT_NE(textures.back(), nullptr) << name;
    }
    auto square = quad(0, 0, 16, 16);
    const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
    const auto placed = [&](int i) {
        // Overlapping neighbours, every third turned and grown.
        glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f + 11.0f * static_cast<float>(i % 8),
                                                                 10.0f + 30.0f * static_cast<float>(i / 8), 0.0f));
        if (i % 3 == 0)
            m = m * glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 0, 1)) *
                glm::scale(glm::mat4(1.0f), glm::vec3(1.5f, 1.25f, 1.0f));
        return toNdc * m;
    };
    // Draws with their own shader parameters (which the default shaders do not read) are
    // never batched: the reference.
    bool oneByOne = false;
    const auto queue = [&] {
        drawLog.clear();
        const auto draw = [&](int i, vk::Texture& texture) {
            if (oneByOne)
                renderer->draw(placed(i), square, texture, glm::vec4(0.0f), glm::vec4(0.0f));
            else
                renderer->draw(placed(i), square, texture);
        };
        for (int i = 0; i < 8; ++i) draw(i, *textures[static_cast<std::size_t>(i % 4)]);
        draw(8, *textures[4]);  // another size: its own array
        for (int i = 9; i < 13; ++i) draw(i, *textures[static_cast<std::size_t>(i % 2)]);
    };
    oneByOne = true;
    queue();
    const Pixels reference = capture(queue);
    EXPECT_EQ(drawLog, "ddddddddddddd");
    oneByOne = false;
    queue();
    const Pixels batched = capture(queue);
    EXPECT_EQ(drawLog, "[8]d[4]") << "interleaved textures share batches; another size breaks the run";
    EXPECT_EQ(differingPixels(batched, reference, 0, "the draws one by one"), 0);
    EXPECT_FALSE(near(reference.at(14, 14), Black)) << "the scene is drawn";

    // New pixels for the second texture: its layer is copied again. Quad 5 (texture 1, not
    // turned) covers x 65..81, y 10..26, and alone at 70, 18.
    const std::array<int, 4> Blue{0, 0, 255, 255};
    EXPECT_FALSE(near(batched.at(70, 18), Blue));
    std::vector<std::uint8_t> blue(4 * 4 * 4, 0);
    for (std::size_t p = 0; p < blue.size(); p += 4) blue[p + 2] = blue[p + 3] = 255;
    const auto& wb = *internals(*renderer).windowBackend;
    ASSERT_TRUE(textures[1]->update_rgba_inplace(wb.physicalDevice, wb.queue, blue.data()));
    queue();
    const Pixels changed = capture(queue);
    EXPECT_EQ(drawLog, "[8]d[4]");
    EXPECT_TRUE(near(changed.at(70, 18), Blue)) << "the changed texture's new pixels";
}

// The set 0 bound at each draw of the last frame: "s" when it samples the first level alone.
std::string levelLog;
std::vector<VkDescriptorSet> fullChainSets;
VkDescriptorSet boundTextureSet = VK_NULL_HANDLE;
VKAPI_ATTR void VKAPI_CALL loggedBind(VkCommandBuffer cmd, VkPipelineBindPoint point, VkPipelineLayout layout,
                                      std::uint32_t first, std::uint32_t count, const VkDescriptorSet* sets,
                                      std::uint32_t offsets, const std::uint32_t* offsetValues) {
    if (first == 0 && count > 0) boundTextureSet = sets[0];
    vkCmdBindDescriptorSets(cmd, point, layout, first, count, sets, offsets, offsetValues);
}
VKAPI_ATTR void VKAPI_CALL loggedLevelBatch(VkCommandBuffer cmd, std::uint32_t indices, std::uint32_t instances,
                                            std::uint32_t firstIndex, std::int32_t vertexOffset,
                                            std::uint32_t firstInstance) {
    const bool full = std::find(fullChainSets.begin(), fullChainSets.end(), boundTextureSet) != fullChainSets.end();
    levelLog += '[' + std::to_string(indices / 6) + ']' + (full ? "f" : "s");
    vkCmdDrawIndexed(cmd, indices, instances, firstIndex, vertexOffset, firstInstance);
}

// Draws that shrink their texture nowhere (1:1, grown, turned) sample its first level alone
// and look as through the whole chain; a draw shrunk in any direction still samples the
// chain. The textures are one-texel stripes, white and blue (or magenta): their next level is an
// even mix, so a shrunk draw that lost its chain shows pure stripes, and one that wrongly
// kept it shows the mix where stripes belong.
TEST_F(RendererFrameTest, DrawsThatShrinkNoTextureSampleItsFirstLevelAloneAndLookTheSame) {
    Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
    dispatch.commands.bindDescriptorSets = loggedBind;
    dispatch.commands.drawBatched = loggedLevelBatch;
    open(dispatch);
    constexpr int Side = 24;
    const auto stripes = [&](const std::string& key, std::uint8_t red) {
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x)
                for (const std::uint8_t channel : {x % 2 == 0 ? std::uint8_t{255} : red, x % 2 == 0 ? std::uint8_t{255} : std::uint8_t{0},
                                                   std::uint8_t{255}, std::uint8_t{255}})
                    rgba.push_back(channel);
        return renderer->getTexturePool()->create_from_rgba(key, rgba.data(), Side, Side, true,
                                                            vkr::TextureSemantic::Color);
    };
    vk::Texture* blue = stripes("test/blue-stripes", 0);
    vk::Texture* magenta = stripes("test/magenta-stripes", 255);
    ASSERT_NE(blue, nullptr);
    ASSERT_NE(magenta, nullptr);
    ASSERT_GT(blue->mipLevels, 2u);
    auto square = quad(0, 0, Side, Side);
    const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
    const auto at = [&](float x, float y, float sx, float sy, float degrees = 0.0f) {
        return toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0)) *
               glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)) *
               glm::scale(glm::mat4(1.0f), glm::vec3(sx, sy, 1));
    };
    const auto queue = [&] {
        levelLog.clear();
        renderer->draw(at(8, 8, 1, 1), square, *blue);             // 1:1, x and y 8..32
        renderer->draw(at(60, 8, 1.5f, 1.5f, 30), square, *blue);  // grown and turned
        // A clip of the whole window starts another run.
        renderer->push_scissor(AABB(0.0f, 0.0f, 200.0f, 150.0f), glm::mat4(1.0f));
        renderer->draw(at(110, 8, 1.0f / 3, 1.0f / 3), square, *blue);  // shrunk: x and y 110..118
        renderer->draw(at(130, 8, 1, 0.25f), square, *blue);            // shrunk in y only: 130..154, 8..14
        renderer->pop_scissor();
        // Interleaved textures: one batch of layers, 1:1, y 80..104.
        renderer->draw(at(8, 80, 1, 1), square, *blue);
        renderer->draw(at(40, 80, 1, 1), square, *magenta);
        renderer->draw(at(72, 80, 1, 1), square, *blue);
    };
    auto inside = internals(*renderer);
    const auto fullSets = [&] {
        fullChainSets = {blue->descriptorSet, magenta->descriptorSet};
        if (inside.textureLayers)
            if (const Orvek::TextureLayers::Place* place = inside.textureLayers->find(blue))
                fullChainSets.push_back(place->set);
    };
    // The reference: every draw through the whole chain.
    inside.singleLevelSampling = false;
    queue();
    capture(queue);  // places the layers
    fullSets();
    queue();
    const Pixels reference = capture(queue);
    EXPECT_EQ(levelLog, "[2]f[2]f[3]f");
    inside.singleLevelSampling = true;
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_EQ(levelLog, "[2]s[2]f[3]s") << "the shrunk runs alone sample the chain";

    // Within one step of 8-bit colour anywhere (the next level weighs at most 1e-4 where the
    // draw keeps a pixel per texel).
    EXPECT_EQ(differingPixels(pixels, reference, 1, "the whole chain's"), 0);

    const std::array<int, 4> White{255, 255, 255, 255};
    const std::array<int, 4> Blue{0, 0, 255, 255};
    const std::array<int, 4> Magenta{255, 0, 255, 255};
    // The 1:1 quad: texel k at x = 8 + k, its edges at 8 and 32.
    EXPECT_TRUE(near(pixels.at(8, 8), White)) << "top-left texel";
    EXPECT_TRUE(near(pixels.at(9, 20), Blue));
    EXPECT_TRUE(near(pixels.at(30, 31), White));
    EXPECT_TRUE(near(pixels.at(31, 31), Blue)) << "bottom-right texel";
    for (const auto& [x, y] : {std::pair{7, 20}, {32, 20}, {20, 7}, {20, 32}})
        EXPECT_TRUE(near(pixels.at(x, y), Black)) << "outside the 1:1 quad at " << x << "," << y;
    // The layered batch: each quad its own texture's texels, edges at 40, 64 and 72.
    EXPECT_TRUE(near(pixels.at(31, 89), Blue));
    EXPECT_TRUE(near(pixels.at(40, 89), White));
    EXPECT_TRUE(near(pixels.at(41, 89), Magenta)) << "the second texture's odd texel";
    EXPECT_TRUE(near(pixels.at(63, 103), Magenta));
    EXPECT_TRUE(near(pixels.at(73, 89), Blue)) << "the first texture again";
    for (const auto& [x, y] : {std::pair{39, 89}, {64, 89}, {71, 89}, {50, 79}, {50, 104}})
        EXPECT_TRUE(near(pixels.at(x, y), Black)) << "between or beside the layered quads at " << x << "," << y;
    // The shrunk quads sample their centres at texel centres: without the chain each pixel
    // would be a pure stripe colour, through it an even mix.
    const auto mixed = [](const std::array<int, 4>& p) { return p[0] > 60 && p[0] < 230 && p[2] > 200; };
    for (int x = 110; x < 118; ++x) EXPECT_TRUE(mixed(pixels.at(x, 12))) << "shrunk quad at x " << x;
    for (int x = 130; x < 154; ++x) EXPECT_TRUE(mixed(pixels.at(x, 11))) << "y-shrunk quad at x " << x;
    for (const auto& [x, y] : {std::pair{109, 12}, {118, 12}, {114, 7}, {114, 16}, {129, 11}, {154, 11}, {140, 14}})
        EXPECT_TRUE(near(pixels.at(x, y), Black)) << "outside a shrunk quad at " << x << "," << y;
}

// A run of two different models is streamed with their indices; the frames in flight keep
// the streamed bytes and reuse them while nothing changes. Each step changes one thing (a
// draw's matrix, a model's colour, its indices, the order of the run) and every quad is
// probed inside and just outside each of its edges, so a kept vertex or index that should
// have been written again shows.
TEST_F(RendererFrameTest, ABatchOfTwoModelsFollowsEachChangeFrameAfterFrame) {
    Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
    dispatch.commands.drawIndexed = countedDraw;
    dispatch.commands.drawBatched = countedBatch;
    open(dispatch);
    const std::array<int, 4> Red{255, 0, 0, 255};
    const std::array<int, 4> Green{0, 255, 0, 255};
    const std::array<int, 4> Blue{0, 0, 255, 255};
    auto square = quad(0, 0, 20, 20, glm::vec4(1, 0, 0, 1));
    // Two vertices no index names come first, so its indices point past them: drawn from the
    // wrong place in the batch, the quad lands elsewhere or takes the square's vertices.
    auto wide = std::make_shared<vkr::Model>();
    const glm::vec4 green(0, 1, 0, 1);
    wide->vertices = {{{-50, -50, 0}, green, {0, 0}}, {{-40, -50, 0}, green, {0, 0}},
                      {{0, 0, 0}, green, {0, 0}},     {{40, 0, 0}, green, {1, 0}},
                      {{40, 10, 0}, green, {1, 1}},   {{0, 10, 0}, green, {0, 1}}};
    wide->indices = {2, 3, 4, 4, 5, 2};
    const glm::mat4 toNdc = renderer->getLogicalToNDCTransform();
    const auto at = [&](float x, float y) { return toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(x, y, 0.0f)); };
    struct Placed {
        int x, y, width, height;
        std::array<int, 4> colour;
    };
    const auto expectOnly = [](const Pixels& pixels, const std::vector<Placed>& quads, const std::string& step) {
        for (const Placed& q : quads) {
            const int midX = q.x + q.width / 2, midY = q.y + q.height / 2;
            EXPECT_TRUE(near(pixels.at(q.x, q.y), q.colour)) << step << ": top-left pixel of " << q.x << "," << q.y;
            EXPECT_TRUE(near(pixels.at(q.x + q.width - 1, q.y + q.height - 1), q.colour))
                << step << ": bottom-right pixel of " << q.x << "," << q.y;
            const std::array<std::array<int, 2>, 4> outside{
                {{q.x - 1, midY}, {q.x + q.width, midY}, {midX, q.y - 1}, {midX, q.y + q.height}}};
            for (const auto& [x, y] : outside)
                EXPECT_TRUE(near(pixels.at(x, y), Black)) << step << ": outside " << q.x << "," << q.y << " at " << x
                                                          << "," << y;
        }
    };

    glm::mat4 squareAt = at(10, 10);
    bool squareFirst = true;
    const auto queue = [&] {
        drawLog.clear();
        if (squareFirst) renderer->draw(squareAt, square, *renderer->getDefaultTexture());
        renderer->draw(at(60, 30), wide, *renderer->getDefaultTexture());
        if (!squareFirst) renderer->draw(squareAt, square, *renderer->getDefaultTexture());
    };
    // The frame after a change records into a slot that still holds the bytes of before it.
    const auto frameAfter = [&] {
        queue();
        return capture(queue);
    };
    expectOnly(frameAfter(), {{10, 10, 20, 20, Red}, {60, 30, 40, 10, Green}}, "first");
    EXPECT_EQ(drawLog, "[2]") << "the two models are drawn as one batch";
    for (int frame = 0; frame < 3; ++frame) {
        queue();
        ASSERT_TRUE(renderer->render().ok());
    }
    expectOnly(frameAfter(), {{10, 10, 20, 20, Red}, {60, 30, 40, 10, Green}}, "unchanged frames keep their bytes");

    squareAt = at(10, 60);
    Pixels pixels = frameAfter();
    expectOnly(pixels, {{10, 60, 20, 20, Red}, {60, 30, 40, 10, Green}}, "the square moved");
    EXPECT_TRUE(near(pixels.at(15, 15), Black)) << "nothing left where the square was";

    for (vkr::Vertex& vertex : wide->vertices) vertex.colour = glm::vec4(0, 0, 1, 1);
    wide->cacheInvalid = true;
    expectOnly(frameAfter(), {{10, 60, 20, 20, Red}, {60, 30, 40, 10, Blue}}, "recoloured in place");

    // Only the upper triangle (2, 3, 4) and a square's worth of the lower one remain.
    wide->indices = {2, 3, 4, 2, 2, 2};
    wide->indexCacheInvalid = true;
    pixels = frameAfter();
    EXPECT_TRUE(near(pixels.at(95, 32), Blue)) << "the upper triangle";
    EXPECT_TRUE(near(pixels.at(65, 38), Black)) << "the lower triangle's indices are gone";
    expectOnly(pixels, {{10, 60, 20, 20, Red}}, "new indices");

    wide->indices = {2, 3, 4, 4, 5, 2};
    wide->indexCacheInvalid = true;
    squareFirst = false;
    pixels = frameAfter();
    EXPECT_EQ(drawLog, "[2]");
    expectOnly(pixels, {{10, 60, 20, 20, Red}, {60, 30, 40, 10, Blue}}, "the run's order turned round");
}

TEST_F(RendererFrameTest, AModelDrawnByReferenceIsForgottenAndItsAddressCanServeANewModel) {
    open();
    std::optional<vkr::Model> slot;
    slot.emplace(*quad(0, 0, 40, 40));
    renderer->draw(renderer->getLogicalToNDCTransform(), *slot, *renderer->getDefaultTexture());
    ASSERT_TRUE(renderer->render().ok());
    slot.reset();
    // A model that was uploaded (flags clear) and is copied into the freed model's place.
    auto elsewhere = quad(100, 0, 40, 40);
    drawQuad(elsewhere);
    ASSERT_TRUE(renderer->render().ok());
    slot.emplace(*elsewhere);
    ASSERT_FALSE(slot->cacheInvalid) << "the copy carries the cleared flags";
    const auto queue = [&] { renderer->draw(renderer->getLogicalToNDCTransform(), *slot, *renderer->getDefaultTexture()); };
    queue();
    const Pixels pixels = capture(queue);
    EXPECT_TRUE(near(pixels.at(120, 20), White)) << "the new model's own vertices are drawn";
    EXPECT_TRUE(near(pixels.at(20, 20), Black)) << "not the freed model's mesh";

    slot.reset();
    elsewhere.reset();
    for (std::uint64_t frame = 0; frame <= Orvek::MeshUploadManager::UnseenRecordingLimit; ++frame)
        ASSERT_TRUE(renderer->render().ok());
    EXPECT_EQ(internals(*renderer).meshUploadManager->trackedModelCount(), 0u)
        << "a model no frame draws any more does not keep its upload state";
}

}  // namespace
