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
    // A negative count means disarmed, so a default-constructed Injection lets calls through to
    // the real function.
    int skip = -1;
    VkResult result = VK_SUCCESS;
    bool fire() {
        if (skip < 0) return false;
        // The decrement also happens on the firing call, which leaves skip at -1 and makes the
        // failure one-shot. With skip = 1 the first call sees 1, stores 0 and passes; the second
        // sees 0, stores -1 and fires; the third finds it disarmed.
        if (skip-- > 0) return false;
        return true;
    }
};
// Globals, because Vulkan entry points are plain function pointers with no room for user data.
// They are plain ints without a lock, so arm one only while no other thread can be inside its
// hook.
Injection submitFailure, acquireFailure, presentFailure, endFailure, fenceFailure, resetFailure, swapchainFailure,
    presentWaitFailure;
// Null until a test saves the backend's own pointer here. That must happen before flakyPresentWait
// is installed, since a disarmed hook calls straight through it.
PFN_vkWaitForPresentKHR realPresentWait = nullptr;

// A fired failure replaces the driver call instead of following it, here and in the hooks below.
// The command buffer therefore never executes and the fence is never signalled by this submission.
VKAPI_ATTR VkResult VKAPI_CALL flakySubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* info, VkFence fence) {
    return submitFailure.fire() ? submitFailure.result : vkQueueSubmit(queue, count, info, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyAcquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                                            VkSemaphore semaphore, VkFence fence, std::uint32_t* index) {
    // When the failure fires, no image is acquired, index is left unwritten, and neither the
    // semaphore nor the fence gets a signal.
    return acquireFailure.fire() ? acquireFailure.result
                                 : vkAcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyPresent(VkQueue queue, const VkPresentInfoKHR* info) {
    return presentFailure.fire() ? presentFailure.result : vkQueuePresentKHR(queue, info);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyEnd(VkCommandBuffer commandBuffer) {
    // An injected failure leaves the command buffer in the recording state, because the real end
    // call is skipped.
    return endFailure.fire() ? endFailure.result : vkEndCommandBuffer(commandBuffer);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyFenceWait(VkDevice device, std::uint32_t count, const VkFence* fences, VkBool32 all,
                                              std::uint64_t timeout) {
    // An injected VK_TIMEOUT returns at once, so the timeout path runs without spending the
    // timeout.
    return fenceFailure.fire() ? fenceFailure.result : vkWaitForFences(device, count, fences, all, timeout);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyResetFences(VkDevice device, std::uint32_t count, const VkFence* fences) {
    return resetFailure.fire() ? resetFailure.result : vkResetFences(device, count, fences);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                                    const VkAllocationCallbacks* allocator, VkSwapchainKHR* out) {
    return swapchainFailure.fire() ? swapchainFailure.result : vkCreateSwapchainKHR(device, info, allocator, out);
}
VKAPI_ATTR VkResult VKAPI_CALL flakyPresentWait(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t id,
                                                std::uint64_t timeout) {
    return presentWaitFailure.fire() ? presentWaitFailure.result : realPresentWait(device, swapchain, id, timeout);
}

class RendererRecoveryTest : public VulkanTest::RendererFixture {
protected:
    // The hooks have to be in the table before open() hands it to the renderer. The present wait
    // is not among them; the test that needs it patches the window backend instead.
    void SetUp() override {
        RendererFixture::SetUp();
        // The injections outlive a test. One that was armed but never fired would otherwise hit
        // the first matching call of the next test.
        for (Injection* injection : {&submitFailure, &acquireFailure, &presentFailure, &endFailure, &fenceFailure,
                                     &resetFailure, &swapchainFailure, &presentWaitFailure})
            *injection = {};
        // Starting from the loader's table keeps the real functions in all entries that are not
        // overwritten below.
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        dispatch.frame.queueSubmit = flakySubmit;
        dispatch.frame.waitForFences = flakyFenceWait;
        dispatch.frame.resetFences = flakyResetFences;
        dispatch.acquireNextImage = flakyAcquire;
        dispatch.queuePresent = flakyPresent;
        dispatch.commands.endCommandBuffer = flakyEnd;
        dispatch.createSwapchain = flakyCreateSwapchain;
        writeGreenShader();
        open(dispatch);
        // Covers pixels 20 to 60 on both axes, which is why (40, 40) is sampled as inside and
        // (100, 100) as background.
        model = quad(20, 20, 40, 40);
    }

    // Renders until a frame is presented again (a failed frame may need a few to recover).
    void renderUntilPresented() {
        // Kind and stage are both checked because a frame that only recovers the device or
        // rebuilds the swapchain also reports Success, without having presented. The draw is
        // queued again on each pass.
        for (int frame = 0; frame < 10; ++frame) {
            queue();
            const Orvek::RendererResult result = renderer->render();
            if (result.kind == RendererResultKind::Success && result.stage == RendererStage::Presentation) return;
        }
        FAIL() << "no frame was presented after the failure";
    }

    // Queues the quad (not while the renderer has no device, and so no default texture).
    void queue() {
        if (vk::Texture* white = renderer->getDefaultTexture())
            renderer->draw(renderer->getLogicalToNDCTransform(), model, *white);
    }

    // The quad is on screen again, and every frame on the way there worked.
    void expectDrawsAgain() {
        queue();
        const VulkanTest::Pixels pixels = capture([this] { queue(); });
        // Stops this helper before a capture of the wrong width is sampled. A fatal assertion in a
        // helper returns from the helper alone, so the calling test carries on.
        ASSERT_EQ(pixels.width, 200);
        EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the quad is drawn after the failure";
        EXPECT_EQ(pixels.at(100, 100)[0], 0);
    }

    std::shared_ptr<vkr::Model> model;
};

TEST_F(RendererRecoveryTest, AFailedSubmissionLeavesTheFrameSlotUsableAndUploadsRunAgain) {
    queue();
    // Zero skips means the very next submission fails, after the quad's upload has been recorded.
    submitFailure = {0, VK_ERROR_OUT_OF_DEVICE_MEMORY};
    const Orvek::RendererResult failed = renderer->render();
    EXPECT_EQ(failed.kind, RendererResultKind::RetryableFailure);
    EXPECT_EQ(failed.stage, RendererStage::Submission);
    EXPECT_EQ(failed.message, "failed to submit the frame command buffer");
    // Recording an upload is not enough to call the model cached. Both flags must be set again, or
    // later frames would draw from buffer contents that were never copied.
    EXPECT_TRUE(model->cacheInvalid && model->indexCacheInvalid) << "the copies never ran: the model uploads again";
    // Several frames follow so that the failed frame's slot can come round again. A fence that was
    // reset but never submitted would surface there as a retryable time-out.
    for (int frame = 0; frame < 4; ++frame) {
        queue();
        const Orvek::RendererResult next = renderer->render();
        EXPECT_NE(next.kind, RendererResultKind::RetryableFailure) << next.message;
    }
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, AFailedRecordingAfterUploadsUndoesABufferMigration) {
    queue();
    // Puts the small quad into the shared buffer first, so the later migration has existing data
    // to preserve.
    ASSERT_TRUE(renderer->render().ok());
    const std::uint64_t capacity = internals(*renderer).meshBufferAllocator->vertexCapacity();
    // More vertex bytes than the shared buffer holds: the upload grows and migrates it.
    auto large = std::make_shared<vkr::Model>(*quad(120, 20, 40, 40));
    // The division turns bytes into vertices, and the extra 1000 push this model past the capacity
    // on its own. With a capacity of 64000 bytes and 32-byte vertices it would be 2000 + 1000
    // vertices, or 96000 bytes. The padding repeats the last vertex and leaves the indices alone.
    large->vertices.resize(capacity / sizeof(vkr::Vertex) + 1000, large->vertices.back());
    const auto queueBoth = [&] {
        queue();
        renderer->draw(renderer->getLogicalToNDCTransform(), large, *renderer->getDefaultTexture());
    };
    queueBoth();
    // Ending the command buffer comes after the uploads are recorded, so the failure strikes when
    // the larger buffers exist but their copies have not run.
    endFailure = {0, VK_ERROR_OUT_OF_HOST_MEMORY};
    const Orvek::RendererResult failed = renderer->render();
    EXPECT_EQ(failed.message, "failed to record the frame command buffer");
    EXPECT_EQ(internals(*renderer).meshBufferAllocator->vertexCapacity(), capacity)
        << "the migrated buffers were never filled, so the old ones stay";
    EXPECT_TRUE(large->cacheDestroy) << "the large model uploads again";
    const VulkanTest::Pixels pixels = capture(queueBoth);
    // The injection is spent, so the repeated upload grows the buffer for real this time.
    EXPECT_GT(internals(*renderer).meshBufferAllocator->vertexCapacity(), capacity);
    EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the model that lived in the old buffer survived the migration";
    EXPECT_EQ(pixels.at(140, 40)[0], 255);
}

TEST_F(RendererRecoveryTest, DeviceLossRecoversOnTheSameGpu) {
    ASSERT_TRUE(renderer->render().ok());
    // The UUID identifies the physical GPU and stays comparable after the logical device has been
    // rebuilt, unlike a device handle.
    const auto uuid = internals(*renderer).selectedDeviceUuid;
    acquireFailure = {0, VK_ERROR_DEVICE_LOST};
    const Orvek::RendererResult recovered = renderer->render();
    EXPECT_EQ(recovered.kind, RendererResultKind::Success) << recovered.message;
    // The Recovery stage shows that this call rebuilt the device instead of presenting; drawing is
    // checked separately afterwards.
    EXPECT_EQ(recovered.stage, RendererStage::Recovery);
    EXPECT_EQ(internals(*renderer).selectedDeviceUuid, uuid);
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, SurfaceLossSuspendsAndResumesThroughTheFactory) {
    acquireFailure = {0, VK_ERROR_SURFACE_LOST_KHR};
    // Suspension and resumption both happen inside this one call, so the suspended state is
    // already over when it returns.
    const Orvek::RendererResult resumed = renderer->render();
    EXPECT_EQ(resumed.kind, RendererResultKind::Success) << resumed.message;
    EXPECT_FALSE(internals(*renderer).presentationSuspended);
    EXPECT_NE(internals(*renderer).windowBackend->surface, VK_NULL_HANDLE);
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, AnUnlistedPresentErrorRecreatesTheSwapchain) {
    queue();
    renderer->wait_for_present();  // the present thread reads the injection
    // Must follow the wait above: with no present pending, the next one handed to the present
    // thread is the one that fails.
    presentFailure = {0, VK_ERROR_UNKNOWN};
    // The present runs on its own thread; the frame after it meets its result.
    ASSERT_EQ(renderer->render().stage, RendererStage::Presentation);
    queue();
    // This frame is spent on rebuilding the swapchain, hence Success with the Swapchain stage and
    // not Presentation.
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
    // The wait fails before the queued draws are consumed, so the one draw must still be there.
    EXPECT_EQ(renderer->queued_draws().size(), 1u);
    // Nothing is queued again here, neither before the capture nor through a callback, so a red
    // pixel can only come from the draw that was kept.
    const VulkanTest::Pixels pixels = capture();
    EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the kept draw is presented by the next frame";
}

TEST_F(RendererRecoveryTest, AbandonedFramesReleaseTheirImageAndSemaphore) {
    // The armed value is copied into the global before each attempt, since firing or skipping
    // changes the global's count.
    struct Case {
        const char* name;
        Injection* injection;
        Injection armed;
        const char* message;
    };
    // A frame waits on its slot's fence first, then on the acquired image's fence when the
    // image was drawn before; a frame whose image was not only makes one wait.
    const Case cases[] = {
        {"image fence time-out", &fenceFailure, {1, VK_TIMEOUT}, "swapchain image completion wait timed out"},
        {"frame reset failure", &resetFailure, {0, VK_ERROR_OUT_OF_DEVICE_MEMORY}, "failed to reset the current frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Orvek::RendererResult failed;
        // A frame that makes a single fence wait turns the armed skip from 1 to 0 without firing.
        // The injection is then cleared, as a leftover 0 would fail the next frame's slot wait and
        // give a different message. Repeating lets the images come round until one has been drawn
        // before and the second wait happens.
        for (int attempt = 0; attempt < 20 && failed.message != c.message; ++attempt) {
            queue();
            *c.injection = c.armed;
            failed = renderer->render();
            *c.injection = {};
        }
        EXPECT_EQ(failed.kind, RendererResultKind::RetryableFailure);
        EXPECT_EQ(failed.stage, RendererStage::Frames);
        ASSERT_EQ(failed.message, c.message);
        // The next acquire must not meet a semaphore still signalled by the abandoned one.
        renderUntilPresented();
        expectDrawsAgain();
        // The list is not cleared between the cases, so a message from the first case would also
        // fail the second.
        EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
    }
}

TEST_F(RendererRecoveryTest, RecreationAndSuspensionWaitForTheLastPresentAndReportAFailedWait) {
    queue();
    ASSERT_TRUE(renderer->render().ok());
    // Present ids start above zero, so a nonzero value proves there is a present for the targeted
    // wait to wait on.
    ASSERT_NE(internals(*renderer).windowBackend->current.lastPresentId, 0u);
    // Saved before the pointer is replaced; in the other order the hook would end up calling
    // itself.
    realPresentWait = internals(*renderer).windowBackend->waitForPresent;
    internals(*renderer).windowBackend->waitForPresent = flakyPresentWait;
    const VkSwapchainKHR swapchain = internals(*renderer).windowBackend->current.swapchain;

    presentWaitFailure = {0, VK_TIMEOUT};
    renderer->request_swapchain_rebuild();
    const Orvek::RendererResult recreated = renderer->recreate_swapchain();
    EXPECT_EQ(recreated.kind, RendererResultKind::RetryableFailure);
    EXPECT_EQ(recreated.stage, RendererStage::Presentation);
    EXPECT_EQ(recreated.message, "targeted wait for the current presentation did not complete");
    // An unchanged handle shows that the failed wait stopped the recreation before the old
    // swapchain was replaced.
    EXPECT_EQ(internals(*renderer).windowBackend->current.swapchain, swapchain) << "nothing the present uses was destroyed";

    // The recreation used up the first injection, so the suspension needs its own.
    presentWaitFailure = {0, VK_TIMEOUT};
    const Orvek::RendererResult suspended = renderer->suspend_presentation();
    EXPECT_EQ(suspended.kind, RendererResultKind::RetryableFailure);
    EXPECT_EQ(suspended.message, "presentation suspension wait failed");
    // A suspension that fails must leave the renderer presenting, with its state and swapchain as
    // they were.
    EXPECT_FALSE(internals(*renderer).presentationSuspended);
    EXPECT_EQ(internals(*renderer).windowBackend->current.swapchain, swapchain);

    renderUntilPresented();
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, ARecoveryWhoseRebuildFailsRetryablyIsRetried) {
    // The first frame runs before arming, so that the swapchain failure is left for the rebuild
    // during recovery.
    ASSERT_TRUE(renderer->render().ok());
    acquireFailure = {0, VK_ERROR_DEVICE_LOST};
    // Both failures are armed together because one render call meets them in turn: the acquire
    // reports the loss, then the recovery it starts fails to create its swapchain.
    swapchainFailure = {0, VK_ERROR_OUT_OF_HOST_MEMORY};
    const Orvek::RendererResult failed = renderer->render();
    EXPECT_EQ(failed.kind, RendererResultKind::RetryableFailure) << failed.message;
    EXPECT_EQ(failed.stage, RendererStage::Recovery);
    renderUntilPresented();
    expectDrawsAgain();
}

TEST_F(RendererRecoveryTest, AShaderHandleTakenBeforeADeviceLossDrawsAfterIt) {
    // Taken once and never loaded again, so the draws after the loss depend on the old handle
    // still resolving to a usable pipeline.
    const vk::ShaderHandle shader = loadGreenShader();
    const auto queueGreen = [&] {
        renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture(), shader);
    };
    queueGreen();
    ASSERT_TRUE(renderer->render().ok());
    acquireFailure = {0, VK_ERROR_DEVICE_LOST};
    ASSERT_EQ(renderer->render().kind, RendererResultKind::Success);
    queueGreen();
    const VulkanTest::Pixels pixels = capture(queueGreen);
    EXPECT_EQ(pixels.at(40, 40)[1], 255) << "drawn green with the pipeline rebuilt on the new device";
    // The same quad drawn without this shader has red at 255, so zero red rules out a fallback to
    // the default pipeline.
    EXPECT_EQ(pixels.at(40, 40)[0], 0);
}

}  // namespace
