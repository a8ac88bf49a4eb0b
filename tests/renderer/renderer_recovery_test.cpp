// Failures the software driver cannot produce, injected through the renderer's dispatch
// table: failed submissions and recordings, device loss, surface loss, present errors and
// fence time-outs. After each, the next frames must draw again without waiting out a
// time-out, and nothing the failed frame staged may be left half-done.
#include <gtest/gtest.h>

#include "renderer/support/RendererFixture.hpp"

namespace {

using Orvek::RendererResultKind;
using Orvek::RendererStage;
using VulkanTest::quad;

// One armed failure per entry point: the call after `skip` more calls returns `result`.
struct Injection {
    int skip = -1;
    VkResult result = VK_SUCCESS;
    bool fire() {
        if (skip < 0) return false;
        if (skip-- > 0) return false;
        return true;
    }
};
Injection submitFailure, acquireFailure, presentFailure, endFailure, fenceFailure;

VKAPI_ATTR VkResult VKAPI_CALL flakySubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* info, VkFence fence) {
    return submitFailure.fire() ? submitFailure.result : vkQueueSubmit(queue, count, info, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyAcquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                                            VkSemaphore semaphore, VkFence fence, std::uint32_t* index) {
    return acquireFailure.fire() ? acquireFailure.result
                                 : vkAcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyPresent(VkQueue queue, const VkPresentInfoKHR* info) {
    return presentFailure.fire() ? presentFailure.result : vkQueuePresentKHR(queue, info);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyEnd(VkCommandBuffer commandBuffer) {
    return endFailure.fire() ? endFailure.result : vkEndCommandBuffer(commandBuffer);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyFenceWait(VkDevice device, std::uint32_t count, const VkFence* fences, VkBool32 all,
                                              std::uint64_t timeout) {
    return fenceFailure.fire() ? fenceFailure.result : vkWaitForFences(device, count, fences, all, timeout);
}

class RendererRecoveryTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        for (Injection* injection : {&submitFailure, &acquireFailure, &presentFailure, &endFailure, &fenceFailure})
            *injection = {};
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        dispatch.frame.queueSubmit = flakySubmit;
        dispatch.frame.waitForFences = flakyFenceWait;
        dispatch.acquireNextImage = flakyAcquire;
        dispatch.queuePresent = flakyPresent;
        dispatch.commands.endCommandBuffer = flakyEnd;
        open(dispatch);
        model = quad(20, 20, 40, 40);
    }

    void queue() { renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture()); }

    // The quad is on screen again, and every frame on the way there worked.
    void expectDrawsAgain() {
        queue();
        const VulkanTest::Pixels pixels = capture([this] { queue(); });
        ASSERT_EQ(pixels.width, 200);
        EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the quad is drawn after the failure";
        EXPECT_EQ(pixels.at(100, 100)[0], 0);
    }

    std::shared_ptr<vkr::Model> model;
};

TEST_F(RendererRecoveryTest, AFailedSubmissionLeavesTheFrameSlotUsableAndUploadsRunAgain) {
    queue();
    submitFailure = {0, VK_ERROR_OUT_OF_DEVICE_MEMORY};
    const Orvek::RendererResult failed = renderer->render();
    EXPECT_EQ(failed.kind, RendererResultKind::RetryableFailure);
    EXPECT_EQ(failed.stage, RendererStage::Submission);
    EXPECT_EQ(failed.message, "failed to submit the frame command buffer");
    EXPECT_TRUE(model->cacheInvalid && model->indexCacheInvalid) << "the copies never ran: the model uploads again";
    for (int frame = 0; frame < 4; ++frame) {
        queue();
        const Orvek::RendererResult next = renderer->render();
        EXPECT_NE(next.kind, RendererResultKind::RetryableFailure) << next.message;
    }
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, AFailedRecordingAfterUploadsUndoesABufferMigration) {
    queue();
    ASSERT_TRUE(renderer->render().ok());
    const std::uint64_t capacity = renderer->meshBufferAllocator->vertexCapacity();
    // More vertex bytes than the shared buffer holds: the upload grows and migrates it.
    auto large = std::make_shared<vkr::Model>(*quad(120, 20, 40, 40));
    large->vertices.resize(capacity / sizeof(vkr::Vertex) + 1000, large->vertices.back());
    const auto queueBoth = [&] {
        queue();
        renderer->draw(renderer->getLogicalToNDCTransform(), large, *renderer->getDefaultTexture());
    };
    queueBoth();
    endFailure = {0, VK_ERROR_OUT_OF_HOST_MEMORY};
    const Orvek::RendererResult failed = renderer->render();
    EXPECT_EQ(failed.message, "failed to record the frame command buffer");
    EXPECT_EQ(renderer->meshBufferAllocator->vertexCapacity(), capacity)
        << "the migrated buffers were never filled, so the old ones stay";
    EXPECT_TRUE(large->cacheDestroy) << "the large model uploads again";
    const VulkanTest::Pixels pixels = capture(queueBoth);
    EXPECT_GT(renderer->meshBufferAllocator->vertexCapacity(), capacity);
    EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the model that lived in the old buffer survived the migration";
    EXPECT_EQ(pixels.at(140, 40)[0], 255);
}

TEST_F(RendererRecoveryTest, DeviceLossRecoversOnTheSameGpu) {
    ASSERT_TRUE(renderer->render().ok());
    const auto uuid = renderer->selectedDeviceUuid;
    acquireFailure = {0, VK_ERROR_DEVICE_LOST};
    const Orvek::RendererResult recovered = renderer->render();
    EXPECT_EQ(recovered.kind, RendererResultKind::Success) << recovered.message;
    EXPECT_EQ(recovered.stage, RendererStage::Recovery);
    EXPECT_EQ(renderer->selectedDeviceUuid, uuid);
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, SurfaceLossSuspendsAndResumesThroughTheFactory) {
    acquireFailure = {0, VK_ERROR_SURFACE_LOST_KHR};
    const Orvek::RendererResult resumed = renderer->render();
    EXPECT_EQ(resumed.kind, RendererResultKind::Success) << resumed.message;
    EXPECT_FALSE(renderer->presentationSuspended);
    EXPECT_NE(renderer->windowBackend->surface, VK_NULL_HANDLE);
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, AnUnlistedPresentErrorRecreatesTheSwapchain) {
    queue();
    presentFailure = {0, VK_ERROR_UNKNOWN};
    const Orvek::RendererResult result = renderer->render();
    EXPECT_EQ(result.kind, RendererResultKind::Success);
    EXPECT_EQ(result.stage, RendererStage::Swapchain);
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, AFenceTimeOutKeepsTheQueuedDraws) {
    queue();
    fenceFailure = {0, VK_TIMEOUT};
    const Orvek::RendererResult result = renderer->render();
    EXPECT_EQ(result.kind, RendererResultKind::RetryableFailure);
    EXPECT_EQ(result.result, VK_TIMEOUT);
    EXPECT_EQ(result.message, "frame completion wait timed out");
    EXPECT_EQ(renderer->pendingDraws.size(), 1u);
    const VulkanTest::Pixels pixels = capture();
    EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the kept draw is presented by the next frame";
}

}  // namespace
