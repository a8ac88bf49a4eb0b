// The offscreen pass cache on the software driver: what an equal key reuses, what a new target
// or a new key rebuilds (counted through the offscreen dispatch table), a pass cleared into a
// texture through the cache and then drawn on screen, the tracked submissions, and a cache
// that does not outlive its device.
#include <gtest/gtest.h>

#include "renderer/VulkanFrameBackend.hpp"
#include "renderer/VulkanOffscreenBackend.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

using VulkanTest::quad;

// Running totals of what passes through the counting functions below. Tests copy the struct or one
// field before a step and compare afterwards, so they check differences and not absolute totals
// where earlier steps have counted too.
struct Created {
    int renderPasses = 0;
    int framebuffers = 0;
    int images = 0;
    int views = 0;
    int freedCommandBuffers = 0;
    int timelineWaits = 0;
};
// Global because the dispatch table holds plain function pointers, which have no room for a
// pointer to the fixture. SetUp clears it for each test.
Created created;

// Like the functions after it, this counts the call and then hands it to the real Vulkan function,
// so the objects exist and the validation layer sees normal use. The count goes up even if the
// call fails.
VKAPI_ATTR VkResult VKAPI_CALL countRenderPass(VkDevice d, const VkRenderPassCreateInfo* i,
                                               const VkAllocationCallbacks* a, VkRenderPass* out) {
    ++created.renderPasses;
    return vkCreateRenderPass(d, i, a, out);
}
VKAPI_ATTR VkResult VKAPI_CALL countFramebuffer(VkDevice d, const VkFramebufferCreateInfo* i,
                                                const VkAllocationCallbacks* a, VkFramebuffer* out) {
    ++created.framebuffers;
    return vkCreateFramebuffer(d, i, a, out);
}
VKAPI_ATTR VkResult VKAPI_CALL countImage(VkDevice d, const VkImageCreateInfo* i, const VkAllocationCallbacks* a,
                                          VkImage* out) {
    ++created.images;
    return vkCreateImage(d, i, a, out);
}
VKAPI_ATTR VkResult VKAPI_CALL countView(VkDevice d, const VkImageViewCreateInfo* i, const VkAllocationCallbacks* a,
                                         VkImageView* out) {
    ++created.views;
    return vkCreateImageView(d, i, a, out);
}
VKAPI_ATTR void VKAPI_CALL countFree(VkDevice d, VkCommandPool pool, std::uint32_t n, const VkCommandBuffer* buffers) {
    // Counts buffers, not calls, so the total is the same whether they are freed one by one or in
    // a batch.
    created.freedCommandBuffers += static_cast<int>(n);
    vkFreeCommandBuffers(d, pool, n, buffers);
}
VKAPI_ATTR VkResult VKAPI_CALL countWait(VkDevice d, const VkSemaphoreWaitInfo* info, std::uint64_t timeout) {
    // Counted before the wait, so one that times out is included.
    ++created.timelineWaits;
    return vkWaitSemaphores(d, info, timeout);
}

class OffscreenPassCacheTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        created = {};
        // Starts from the real entry points and replaces six of them; the rest of the renderer
        // works as usual.
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        dispatch.offscreen.createRenderPass = countRenderPass;
        dispatch.offscreen.createFramebuffer = countFramebuffer;
        dispatch.offscreen.createImage = countImage;
        dispatch.offscreen.createImageView = countView;
        dispatch.frame.freeCommandBuffers = countFree;
        dispatch.frame.waitSemaphores = countWait;
        // The table must be complete before this call, because the renderer is opened with it.
        open(dispatch);
        // A borrowed pointer: the renderer owns the backend. It stays usable across a device loss,
        // which empties the object but does not replace it.
        cache = internals(*renderer).offscreenBackend.get();
        colour = renderer->get_color_format();
        // The window's own depth/stencil format, so the offscreen pass uses one that this device
        // is already using.
        depthStencil = internals(*renderer).windowBackend->current.depthStencilFormat;
    }

    vk::Texture& target(const char* key, int width = 64, int height = 48) {
        // Made in the same colour format that ensure passes to the cache, since a framebuffer's
        // views must match the formats of its render pass.
        vk::Texture* texture = renderer->getTexturePool()->create_render_target(key, width, height, false, colour);
        EXPECT_NE(texture, nullptr);
        return *texture;
    }

    bool ensure(vk::Texture& texture, int width = 64, int height = 48,
                VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT) {
        // Size, formats and sample count form the key that decides on a full rebuild. The texture
        // is compared separately and by itself costs only a new view and framebuffer.
        return cache->ensurePassCache(*renderer, texture, width, height, colour, depthStencil, samples);
    }

    // Clears the cached target to red in one tracked submission and leaves it ready to sample.
    void clearTargetRed(vk::Texture& texture) {
        // Call ensure for the same texture first: the barriers use the texture's image, while the
        // render pass and framebuffer are whatever the cache holds.
        Orvek::VulkanFrameBackend& frames = *internals(*renderer).frameBackend;
        VkCommandBuffer commands = VK_NULL_HANDLE;
        ASSERT_EQ(frames.allocateTransientCommandBuffer(commands), VK_SUCCESS);
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        ASSERT_EQ(vkBeginCommandBuffer(commands, &begin), VK_SUCCESS);
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture.image;
        barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        // An undefined old layout lets the driver drop the previous contents, which is fine
        // because the pass overwrites the whole image.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             0, 0, nullptr, 0, nullptr, 1, &barrier);
        // One clear value per attachment: colour and depth/stencil with a single sample, and the
        // multisampled colour image as a third otherwise.
        std::vector<VkClearValue> clears(cache->samples == VK_SAMPLE_COUNT_1_BIT ? 2 : 3);
        for (VkClearValue& clear : clears) clear.color = {{1.0f, 0.0f, 0.0f, 1.0f}};
        // VkClearValue is a union, so this replaces the red written by the loop. The depth/stencil
        // attachment is the last one in both layouts.
        clears.back().depthStencil = {1.0f, 0};
        VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        pass.renderPass = cache->renderPass;
        pass.framebuffer = cache->framebuffer;
        pass.renderArea.extent = {static_cast<std::uint32_t>(cache->passWidth),
                                  static_cast<std::uint32_t>(cache->passHeight)};
        pass.clearValueCount = static_cast<std::uint32_t>(clears.size());
        pass.pClearValues = clears.data();
        // The pass holds no draws. Beginning it performs the clears, and with four samples ending
        // it resolves the colour into the texture.
        vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
        vkCmdEndRenderPass(commands);
        // The render pass has to leave the target in the colour attachment layout for this to
        // match; a different final layout would bring a validation message.
        barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        // Makes the colour writes finish and become visible before a later fragment shader samples
        // the texture.
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        ASSERT_EQ(vkEndCommandBuffer(commands), VK_SUCCESS);
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commands;
        VkResult result = VK_SUCCESS;
        // Returns the timeline value that the queue signals once these commands are done.
        const std::uint64_t value = frames.submit(internals(*renderer).windowBackend->queue, submit, VK_NULL_HANDLE, result);
        ASSERT_EQ(result, VK_SUCCESS);
        // The command buffer now belongs to the cache, which frees it when the timeline reaches
        // the value. Freeing it here could hit a buffer still in use.
        cache->trackSubmission(commands, value);
    }

    Orvek::VulkanOffscreenBackend* cache = nullptr;
    VkFormat colour = VK_FORMAT_UNDEFINED;
    VkFormat depthStencil = VK_FORMAT_UNDEFINED;
};

TEST_F(OffscreenPassCacheTest, AnEqualKeyReusesTheSetAndANewTargetReplacesOnlyTheFramebuffer) {
    vk::Texture& first = target("first");
    ASSERT_TRUE(ensure(first));
    EXPECT_EQ(created.renderPasses, 1);
    EXPECT_EQ(created.images, 1) << "single-sampled: the depth/stencil image only";
    // One view for the target and one for the depth/stencil image.
    EXPECT_EQ(created.views, 2);
    EXPECT_EQ(created.framebuffers, 1);
    // A copy of the totals after the first build, the baseline for both later calls.
    const Created once = created;
    ASSERT_TRUE(ensure(first));
    EXPECT_EQ(created.renderPasses, once.renderPasses);
    EXPECT_EQ(created.framebuffers, once.framebuffers);
    EXPECT_EQ(created.views, once.views);

    const VkRenderPass pass = cache->renderPass;
    const VkImage depth = cache->depthStencilImage;
    // Same size and format as the first target, so the key is equal and only the image differs.
    vk::Texture& second = target("second");
    ASSERT_TRUE(ensure(second));
    EXPECT_EQ(cache->renderPass, pass);
    EXPECT_EQ(cache->depthStencilImage, depth);
    EXPECT_EQ(cache->targetImage, second.image);
    EXPECT_EQ(created.framebuffers, once.framebuffers + 1);
    // Only the new target needs a view; the one for the depth/stencil image is kept.
    EXPECT_EQ(created.views, once.views + 1);
    EXPECT_EQ(created.renderPasses, once.renderPasses);
    EXPECT_EQ(created.images, once.images);
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

TEST_F(OffscreenPassCacheTest, AnotherSizeOrSampleCountRebuildsEverything) {
    struct Step {
        const char* name;
        int width;
        int height;
        VkSampleCountFlagBits samples;
        int images;  // made by the rebuild: the depth/stencil image, and the multisampled colour
    };
    // Each step differs from the one before in a single part of the key. Going back to one sample
    // must also rebuild, as the cache keeps one set and not one per key.
    const Step steps[] = {{"first build", 64, 48, VK_SAMPLE_COUNT_1_BIT, 1},
                          {"four samples", 64, 48, VK_SAMPLE_COUNT_4_BIT, 2},
                          {"back to one sample", 64, 48, VK_SAMPLE_COUNT_1_BIT, 1},
                          {"another size", 32, 16, VK_SAMPLE_COUNT_1_BIT, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        vk::Texture& texture = target(step.name, step.width, step.height);
        const Created before = created;
        ASSERT_TRUE(ensure(texture, step.width, step.height, step.samples));
        EXPECT_EQ(created.renderPasses, before.renderPasses + 1);
        EXPECT_EQ(created.images, before.images + step.images);
        // The multisampled colour image must exist with four samples and be gone again after the
        // step back to one.
        EXPECT_EQ(cache->msaaColorImage != VK_NULL_HANDLE, step.samples != VK_SAMPLE_COUNT_1_BIT);
        EXPECT_EQ(cache->passWidth, step.width);
        EXPECT_EQ(cache->samples, step.samples);
        // Every pass drawn through the cache works, whatever it was rebuilt for.
        clearTargetRed(texture);
    }
    // The timeout is in nanoseconds, so this allows five seconds. No step waited for its own
    // clear, so this is where the four tracked submissions are finished and removed.
    ASSERT_TRUE(cache->waitForSubmissions(*internals(*renderer).frameBackend, internals(*renderer).windowBackend->device, 5'000'000'000ull));
    EXPECT_TRUE(cache->submissions.empty());
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

TEST_F(OffscreenPassCacheTest, ATextureClearedThroughTheCacheIsDrawnOnScreen) {
    for (VkSampleCountFlagBits samples : {VK_SAMPLE_COUNT_1_BIT, VK_SAMPLE_COUNT_4_BIT}) {
        SCOPED_TRACE(static_cast<int>(samples));
        vk::Texture& texture = target(samples == VK_SAMPLE_COUNT_1_BIT ? "single" : "multi");
        ASSERT_TRUE(ensure(texture, 64, 48, samples));
        clearTargetRed(texture);
        const auto model = quad(20, 20, 40, 40);
        const auto queue = [&] { renderer->draw(renderer->getLogicalToNDCTransform(), model, texture); };
        queue();
        const VulkanTest::Pixels pixels = capture(queue);
        // Full red encodes to 255 in linear and sRGB formats alike, and the resolve of four equal
        // samples leaves it unchanged.
        EXPECT_EQ(pixels.at(40, 40)[0], 255);
        EXPECT_EQ(pixels.at(40, 40)[1], 0);
        EXPECT_EQ(pixels.at(100, 100)[0], 0);
    }
    // Once the GPU is past them, the next frame frees their command buffers.
    Orvek::VulkanFrameBackend& frames = *internals(*renderer).frameBackend;
    // Without this wait the next frame might find the submissions unfinished and keep them, and
    // the check below would depend on timing.
    ASSERT_EQ(frames.wait(internals(*renderer).windowBackend->device, frames.lastSubmittedValue, 5'000'000'000ull), VK_SUCCESS);
    ASSERT_TRUE(renderer->render().ok());
    EXPECT_TRUE(cache->submissions.empty()) << "the frame collected the finished submissions";
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

TEST_F(OffscreenPassCacheTest, FinishedSubmissionsAreFreedInOrderAndAZeroValueIsFreedAtTheNextCollection) {
    Orvek::VulkanFrameBackend& frames = *internals(*renderer).frameBackend;
    const VkDevice device = internals(*renderer).windowBackend->device;
    // Opening the renderer may already have waited, so the check compares with the count at this
    // point.
    const int waits = created.timelineWaits;
    EXPECT_TRUE(cache->waitForSubmissions(frames, device, 1));
    EXPECT_EQ(created.timelineWaits, waits) << "nothing tracked: no wait";

    // A finished frame moves the timeline past zero, which the values below need.
    ASSERT_TRUE(renderer->render().ok());
    ASSERT_EQ(frames.wait(device, frames.lastSubmittedValue, 5'000'000'000ull), VK_SUCCESS);
    const std::uint64_t done = frames.completed(device);
    // Keeps done - 1 from wrapping around to a huge unsigned value that would never be reached.
    ASSERT_GE(done, 1u);
    VkCommandBuffer buffers[4];
    for (VkCommandBuffer& buffer : buffers) ASSERT_EQ(frames.allocateTransientCommandBuffer(buffer), VK_SUCCESS);
    // These buffers are never submitted; the values are simply claimed. The unfinished one sits
    // between finished ones, so collection must look past it and not stop there.
    cache->trackSubmission(buffers[0], done - 1);
    cache->trackSubmission(buffers[1], done + 2);
    cache->trackSubmission(buffers[2], done);
    // Handed over with no submission value: still this object's to free.
    cache->trackSubmission(buffers[3], 0);
    ASSERT_EQ(cache->submissions.size(), 4u);

    const int freed = created.freedCommandBuffers;
    cache->collectSubmissions(frames, device);
    EXPECT_EQ(created.freedCommandBuffers, freed + 3) << "the two finished ones and the one of value 0";
    ASSERT_EQ(cache->submissions.size(), 1u);
    EXPECT_EQ(cache->submissions[0].commandBuffer, buffers[1]);
    // A value the timeline has not reached: the wait fails and the list stays.
    EXPECT_FALSE(cache->waitForSubmissions(frames, device, 1));
    EXPECT_EQ(cache->submissions.size(), 1u);
    // Frees what is left without looking at the timeline, which brings the total to all four
    // buffers.
    cache->discardSubmissions(frames);
    EXPECT_EQ(created.freedCommandBuffers, freed + 4);
    EXPECT_TRUE(cache->submissions.empty());
}

TEST_F(OffscreenPassCacheTest, ACacheDoesNotOutliveItsDeviceAndIsRebuiltOnTheNewOne) {
    vk::Texture& before = target("before");
    ASSERT_TRUE(ensure(before));
    // Leaves a tracked submission behind, so the device loss has something to clear from the list
    // as well as the cached objects.
    clearTargetRed(before);
    ASSERT_EQ(renderer->handle_device_lost().kind, Orvek::RendererResultKind::Success);
    // The handles belong to the old device and mean nothing on the new one. If they stayed, the
    // next ensure could take them for a match.
    EXPECT_EQ(cache->renderPass, VK_NULL_HANDLE);
    EXPECT_EQ(cache->framebuffer, VK_NULL_HANDLE);
    EXPECT_EQ(cache->targetImage, VK_NULL_HANDLE);
    EXPECT_TRUE(cache->submissions.empty());

    const int passes = created.renderPasses;
    vk::Texture& after = target("after");
    ASSERT_TRUE(ensure(after));
    // The counter still moves, so the new device is used through the same dispatch table.
    EXPECT_EQ(created.renderPasses, passes + 1);
    clearTargetRed(after);
    const auto model = quad(20, 20, 40, 40);
    const auto queue = [&] { renderer->draw(renderer->getLogicalToNDCTransform(), model, after); };
    queue();
    EXPECT_EQ(capture(queue).at(40, 40)[0], 255);
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

}  // namespace
