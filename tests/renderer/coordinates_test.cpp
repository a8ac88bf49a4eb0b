// Pure renderer rules: result names, the logical-to-NDC transform, the scissor stack, the
// swapchain choosers, the sample-count settle and whether a draw shrinks its texture. None
// needs a device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <glm/gtc/matrix_transform.hpp>

#include "renderer/CoordinateTransform.hpp"
#include "renderer/TexelFootprint.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"

namespace {

using namespace Orvek;

TEST(RendererResults, NamesAndUnknownValues) {
    EXPECT_STREQ(renderer_result_kind_name(RendererResultKind::RetryableFailure), "retryable failure");
    // 4 and -1 lie on either side of the named kinds. Checking only the upper bound of a signed
    // value would let -1 through.
    EXPECT_STREQ(renderer_result_kind_name(static_cast<RendererResultKind>(4)), "unknown");
    EXPECT_STREQ(renderer_result_kind_name(static_cast<RendererResultKind>(-1)), "unknown");
    EXPECT_STREQ(renderer_stage_name(RendererStage::Shutdown), "shutdown");
    EXPECT_STREQ(renderer_stage_name(static_cast<RendererStage>(10)), "unknown");
    EXPECT_STREQ(renderer_stage_name(static_cast<RendererStage>(-1)), "unknown");
}

TEST(CoordinateTransform, LogicalCornersMapToNdcCorners) {
    // There is no y flip: the logical origin is the top left corner, and Vulkan's y also grows
    // downwards, so (0, 0) lands on (-1, -1).
    const glm::mat4 m = CoordinateTransform::createLogicalToNDCTransform(800, 600);
    const auto apply = [&](float x, float y) { return m * glm::vec4(x, y, 0, 1); };
    EXPECT_EQ(apply(0, 0), glm::vec4(-1, -1, 0, 1));
    EXPECT_EQ(apply(800, 600), glm::vec4(1, 1, 0, 1));
    EXPECT_EQ(apply(400, 300), glm::vec4(0, 0, 0, 1));
    // The way back undoes the same mapping: (1 + 1) / 2 * 800 = 800.
    const Point back = CoordinateTransform::ndcToLogical(Point(1, 1), 800, 600);
    EXPECT_FLOAT_EQ(back.x, 800);
    EXPECT_FLOAT_EQ(back.y, 600);
}

// One push on a prepared renderer. bufferScale is the number of pixels per logical unit, and the
// last entry of stackBefore is the clip that the new box is cut to.
struct ScissorCase {
    const char* what;
    int bufferScale;
    AABB box;
    glm::mat4 matrix;
    std::vector<VkRect2D> stackBefore;
    VkRect2D expected;
};

TEST(Scissor, BoxesBecomeClippedPixelRectangles) {
    const glm::mat4 identity(1.0f);
    const glm::mat4 rotated = glm::rotate(identity, glm::radians(45.0f), glm::vec3(0, 0, 1));
    glm::mat4 nanShift(1.0f);
    // Column 3, row 0 is the x translation.
    nanShift[3][0] = std::nanf("");
    // At scale 2 the first box spans 20.4 to 40.2 across, widened to 20 and 41, so its width is
    // 21. The turned box has corners at x -7.07 and 7.07 and y 0 and 14.14; cut at 0 and rounded
    // up, that is 8 by 15. A negative minimum shortens the box, so -5 to 10 is 10 wide, not 15.
    // Boxes with nothing left become a zero rectangle at the origin.
    const std::vector<ScissorCase> cases{
        {"rounded outwards at scale 2", 2, AABB(10.2f, 5.5f, 20.1f, 15.0f), identity, {}, {{20, 11}, {21, 19}}},
        {"a rotated box takes its rotated corners", 1, AABB(0, 0, 10, 10), rotated, {}, {{0, 0}, {8, 15}}},
        {"zero width", 1, AABB(5, 5, 5, 20), identity, {}, {{0, 0}, {0, 0}}},
        {"intersected with the top", 1, AABB(50, 50, 200, 200), identity, {{{0, 0}, {100, 100}}}, {{50, 50}, {50, 50}}},
        {"outside the top", 1, AABB(150, 150, 200, 200), identity, {{{0, 0}, {100, 100}}}, {{0, 0}, {0, 0}}},
        {"negative minimum starts at 0", 1, AABB(-5, -5, 10, 10), identity, {}, {{0, 0}, {10, 10}}},
        {"scale 0 counts as 1", 0, AABB(1, 1, 3, 3), identity, {}, {{1, 1}, {2, 2}}},
        {"huge values clamp", 1, AABB(0, 0, 1e30f, 1e30f), identity, {}, {{0, 0}, {2147483647u, 2147483647u}}},
        {"a NaN transform gives an empty clip", 1, AABB(0, 0, 10, 10), nanShift, {}, {{0, 0}, {0, 0}}},
    };
    for (const ScissorCase& c : cases) {
        // Each case has its own renderer, so no clip from an earlier case takes part.
        VulkanRenderer renderer;
        internals(renderer).bufferScale = c.bufferScale;
        internals(renderer).scissorStack = c.stackBefore;
        renderer.push_scissor(c.box, c.matrix);
        // Even an empty clip is pushed. Skipping it would make the matching pop remove somebody
        // else's clip, and draws would escape the empty area.
        ASSERT_EQ(internals(renderer).scissorStack.size(), c.stackBefore.size() + 1) << c.what;
        const VkRect2D got = internals(renderer).scissorStack.back();
        EXPECT_EQ(got.offset.x, c.expected.offset.x) << c.what;
        EXPECT_EQ(got.offset.y, c.expected.offset.y) << c.what;
        EXPECT_EQ(got.extent.width, c.expected.extent.width) << c.what;
        EXPECT_EQ(got.extent.height, c.expected.extent.height) << c.what;
    }
}

TEST(Scissor, DrawsCaptureTheClipCurrentWhenQueued) {
    VulkanRenderer renderer;
    vkr::Model model;
    vk::Texture texture(1, 1);
    // Queued with an empty stack, so it carries no clip although one is pushed before the queue is
    // read.
    renderer.draw(glm::mat4(1.0f), model, texture);
    renderer.push_scissor(AABB(0, 0, 10, 10), glm::mat4(1.0f));
    renderer.draw(glm::mat4(1.0f), model, texture);
    // The second draw holds its own copy of the rectangle, so this pop does not change it.
    renderer.pop_scissor();
    renderer.draw(glm::mat4(1.0f), std::shared_ptr<vkr::Model>(), texture);
    ASSERT_EQ(renderer.queued_draws().size(), 2u) << "a null shared model queues nothing";
    EXPECT_FALSE(renderer.queued_draws()[0].clipEnabled);
    EXPECT_TRUE(renderer.queued_draws()[1].clipEnabled);
    EXPECT_EQ(renderer.queued_draws()[1].clipRect.extent.width, 10u);
}

TEST(SwapchainChoices, SurfaceFormatPresentModeAndExtent) {
    VulkanRenderer renderer;
    const VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR rgba{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR abgrExtended{VK_FORMAT_A8B8G8R8_UNORM_PACK32, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
    // The order of the offers does not matter while a preferred pair is present: BGRA sRGB comes
    // first, then BGRA UNORM.
    EXPECT_EQ(renderer.choose_swap_surface_format({rgba, unorm, srgb}).format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(renderer.choose_swap_surface_format({rgba, unorm}).format, VK_FORMAT_B8G8R8A8_UNORM);
    // With neither preferred pair on offer the first entry is taken whole, format and colour space
    // together.
    const VkSurfaceFormatKHR picked = renderer.choose_swap_surface_format({abgrExtended, rgba});
    EXPECT_EQ(picked.format, VK_FORMAT_A8B8G8R8_UNORM_PACK32);
    EXPECT_EQ(picked.colorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
    EXPECT_EQ(renderer.choose_swap_surface_format({{VK_FORMAT_R16G16B16A16_SFLOAT, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}}).format,
              VK_FORMAT_R16G16B16A16_SFLOAT);
    // Format and colour space must match as a pair. The sRGB format with a Display P3 space does
    // not count, so the UNORM pair wins.
    EXPECT_EQ(renderer.choose_swap_surface_format({{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT}, unorm}).format,
              VK_FORMAT_B8G8R8A8_UNORM);

    // Mailbox is taken when offered, otherwise FIFO. Immediate loses even when listed first.
    EXPECT_EQ(renderer.choose_swap_present_mode({VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(renderer.choose_swap_present_mode({VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}),
              VK_PRESENT_MODE_MAILBOX_KHR);
    // FIFO is the one mode Vulkan requires of every surface that can present, so it is the
    // fallback for an empty list too.
    EXPECT_EQ(renderer.choose_swap_present_mode({}), VK_PRESENT_MODE_FIFO_KHR);

    // currentExtent stays 0 by 0 here, and the result still comes from the surface size: 800 * 2 =
    // 1600 is cut to 1200, and 600 * 2 = 1200 just fits.
    VkSurfaceCapabilitiesKHR caps{};
    caps.minImageExtent = {1, 1};
    caps.maxImageExtent = {1200, 1200};
    internals(renderer).surfaceWidth = 800;
    internals(renderer).surfaceHeight = 600;
    internals(renderer).bufferScale = 2;
    VkExtent2D extent = renderer.choose_swap_extent(caps);
    EXPECT_EQ(extent.width, 1200u);
    EXPECT_EQ(extent.height, 1200u);
    // A scale of 0 counts as 1, and a surface of 0 by 0 is raised to the minimum, since a
    // swapchain cannot have an empty extent.
    internals(renderer).bufferScale = 0;
    internals(renderer).surfaceWidth = 0;
    internals(renderer).surfaceHeight = 0;
    extent = renderer.choose_swap_extent(caps);
    EXPECT_EQ(extent.width, 1u);
    EXPECT_EQ(extent.height, 1u);
}

TEST(RendererLifecycle, StateBeforeAnyDevice) {
    VulkanRenderer renderer;
    // Each side is raised to at least 1, so later divisions by the logical size cannot meet a
    // zero.
    renderer.set_render_size(0, -5);
    EXPECT_EQ(renderer.get_logical_width(), 1);
    EXPECT_EQ(renderer.get_logical_height(), 1);
    renderer.set_render_size(320, 200);
    // The null instance is refused before any device work, yet the surface size is already stored.
    // The logical size set above is not overwritten by 640 by 480.
    const RendererResult nullInstance = renderer.initialize(VK_NULL_HANDLE, VK_NULL_HANDLE, {}, 640, 480, 4);
    EXPECT_EQ(nullInstance.kind, RendererResultKind::FatalFailure);
    EXPECT_EQ(nullInstance.stage, RendererStage::Device);
    EXPECT_EQ(nullInstance.result, VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(nullInstance.message, "initialize called with a null borrowed VkInstance");
    EXPECT_EQ(renderer.get_logical_width(), 320) << "a logical size set earlier stays";
    EXPECT_EQ(internals(renderer).surfaceWidth, 640);
    // Rendering too early is deferred rather than failed, so a caller can simply try again later.
    const RendererResult deferred = renderer.render();
    EXPECT_EQ(deferred.kind, RendererResultKind::Deferred);
    EXPECT_EQ(deferred.message, "renderer is waiting for a usable surface");
    renderer.cleanup();
    // A second cleanup finds nothing left and must do no harm.
    renderer.cleanup();
    EXPECT_EQ(internals(renderer).presentationState, 0);
}

// A 32 x 32 quad of a 32 x 32 texture in a 200 x 150 viewport, placed as each case says: a
// draw counts as unshrunk exactly when every direction of the texture keeps a pixel per texel.
TEST(TextureFootprint, ADrawIsUnshrunkOnlyWhereEveryDirectionKeepsAPixelPerTexel) {
    const TextureMap map = textureMapOf(*VulkanTest::quad(0, 0, 32, 32));
    ASSERT_TRUE(map.uniform);
    const glm::mat4 toNdc = CoordinateTransform::createLogicalToNDCTransform(200.0f, 150.0f);
    // Applied from right to left: scale, turn, move, then to NDC. The turn comes after the scale,
    // so an uneven scale follows the texture's own axes.
    const auto placed = [&](float sx, float sy, float degrees) {
        return toNdc * glm::translate(glm::mat4(1.0f), glm::vec3(40, 30, 0)) *
               glm::rotate(glm::mat4(1.0f), glm::radians(degrees), glm::vec3(0, 0, 1)) *
               glm::scale(glm::mat4(1.0f), glm::vec3(sx, sy, 1));
    };
    // texels is the side of the square texture. viewportScale enlarges the pixel viewport while
    // the matrix stays, as a larger buffer scale would.
    struct Case {
        const char* what;
        float sx, sy, degrees, texels, viewportScale;
        bool unshrunk;
    };
    // Half size puts 32 texels on 16 pixels, half a pixel each; a viewport twice as large brings
    // that back to one. A turned quad is measured along its own directions: the x part alone of a
    // 45 degree turn is 0.71 and would look shrunk. The two rows just under 1:1 fix the tolerance
    // between a hundred-thousandth and a thousandth.
    const Case cases[] = {
        {"1:1", 1, 1, 0, 32, 1, true},
        {"grown", 2, 3, 0, 32, 1, true},
        {"turned 45 degrees", 1, 1, 45, 32, 1, true},
        {"turned and grown unevenly", 1.5f, 1.25f, 30, 32, 1, true},
        {"mirrored", -1, 1, 0, 32, 1, true},
        {"shrunk by half", 0.5f, 0.5f, 0, 32, 1, false},
        {"shrunk in y only", 2, 0.9f, 0, 32, 1, false},
        {"shrunk in y only, turned", 2, 0.9f, 60, 32, 1, false},
        {"a hundred-thousandth under 1:1 (float rounding)", 0.99999f, 0.99999f, 0, 32, 1, true},
        {"a thousandth under 1:1", 0.999f, 1, 0, 32, 1, false},
        {"two texels per pixel", 1, 1, 0, 64, 1, false},
        {"half size in a viewport twice as large", 0.5f, 0.5f, 0, 32, 2, true},
        {"flattened to a line", 1, 0, 0, 32, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(unminified(map, placed(c.sx, c.sy, c.degrees), glm::vec2(200, 150) * c.viewportScale,
                             glm::vec2(c.texels)),
                  c.unshrunk)
            << c.what;
    // NaN must fall on the cautious side: a wrong yes would drop mip levels the draw may need.
    const float nan = std::nanf("");
    EXPECT_FALSE(unminified(map, placed(nan, 1, 0), glm::vec2(200, 150), glm::vec2(32))) << "a matrix that is not a number";
}

// Models whose triangles map the texture alike have a map; any other has none, so its draws
// keep the whole chain.
TEST(TextureFootprint, OnlyModelsWhoseTrianglesShareOneMapHaveOne) {
    const auto model = [](std::vector<vkr::Vertex> vertices, std::vector<std::uint16_t> indices) {
        vkr::Model m;
        m.vertices = std::move(vertices);
        m.indices = std::move(indices);
        return m;
    };
    const vkr::Model quad = *VulkanTest::quad(0, 0, 32, 32);
    // The same texture stretched over 64 units instead of 32, so its map differs from the first
    // quad's in u alone.
    const auto wide = VulkanTest::quad(40, 0, 64, 32);
    const auto beside = VulkanTest::quad(40, 0, 32, 32);
    vkr::Model twoScales = quad;
    twoScales.vertices.insert(twoScales.vertices.end(), wide->vertices.begin(), wide->vertices.end());
    // The appended quad's vertices start at 4, so its indices are the usual quad pattern shifted
    // by 4.
    twoScales.indices.insert(twoScales.indices.end(), {4, 5, 6, 6, 7, 4});
    vkr::Model tiles = twoScales;  // the second quad as large as the first
    // Overwrites vertices 4 to 7 only; the indices copied from twoScales still fit.
    std::copy(beside->vertices.begin(), beside->vertices.end(), tiles.vertices.begin() + 4);
    vkr::Model withFlat = quad;  // plus a triangle with no area
    // A triangle without area says nothing about the map, so it is passed over instead of ruling
    // the model out.
    withFlat.indices.insert(withFlat.indices.end(), {0, 1, 1});
    // The three positions span an area, but their texture coordinates lie on the diagonal. The
    // determinant 0.5 * 1 - 0.5 * 1 is 0, so no position per u or v can be solved.
    const vkr::Vertex a{{0, 0, 0}, glm::vec4(1), {0, 0}};
    const vkr::Vertex b{{10, 0, 0}, glm::vec4(1), {0.5f, 0.5f}};
    const vkr::Vertex c{{0, 10, 0}, glm::vec4(1), {1, 1}};
    struct Case {
        const char* what;
        vkr::Model model;
        bool uniform;
    };
    // The index 4 is one past a quad's four vertices and must be caught before it is used to read.
    // A model with no triangle has nothing to take a map from.
    const Case cases[] = {
        {"one quad", quad, true},
        {"two quads of one scale", tiles, true},
        {"a triangle without area beside a quad", withFlat, true},
        {"two quads of two scales", twoScales, false},
        {"texture coordinates on a line", model({a, b, c}, {0, 1, 2}), false},
        {"an index past the vertices", model(quad.vertices, {0, 1, 4}), false},
        {"no triangle", model(quad.vertices, {}), false},
    };
    for (const Case& k : cases) EXPECT_EQ(textureMapOf(k.model).uniform, k.uniform) << k.what;
    const TextureMap map = textureMapOf(quad);
    // perU and perV are the steps in model units for one whole texture width and height, so 32 for
    // this quad.
    EXPECT_EQ(map.perU, glm::vec3(32, 0, 0));
    EXPECT_EQ(map.perV, glm::vec3(0, 32, 0));
}

}  // namespace
