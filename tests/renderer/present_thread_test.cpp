// Presents run on the renderer's present thread, and nothing the process thread does may
// overlap one: no submission (the queue is used by both), no acquire, and no swapchain or
// semaphore destroyed or made by a resize, a suspension or the shutdown. Each present here
// lingers after the driver's present returns, still counted as presenting, so a use of the
// queue or the swapchain that does not wait for it is met inside that window.
#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "renderer/support/RendererFixture.hpp"

namespace {

using Orvek::RendererResultKind;
using VulkanTest::quad;

struct Watch {
    std::mutex mutex;
    std::condition_variable overlapped;
    bool presenting = false;
    int presents = 0;
    std::vector<std::string> presentThreads;
    std::vector<std::string> overlaps;  // what was called while a present was under way
};
Watch* watch = nullptr;

void checkNotPresenting(const char* what) {
    std::lock_guard<std::mutex> lock(watch->mutex);
    if (!watch->presenting) return;
    watch->overlaps.emplace_back(what);
    watch->overlapped.notify_all();
}

VKAPI_ATTR VkResult VKAPI_CALL lingeringPresent(VkQueue queue, const VkPresentInfoKHR* info) {
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->presenting = true;
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        watch->presentThreads.emplace_back(name);
        ++watch->presents;
    }
    const VkResult result = vkQueuePresentKHR(queue, info);
    std::unique_lock<std::mutex> lock(watch->mutex);
    // Long enough for the process thread to go on with what it does after a frame; an
    // overlap ends the wait at once.
    watch->overlapped.wait_for(lock, std::chrono::milliseconds(40), [] { return !watch->overlaps.empty(); });
    watch->presenting = false;
    return result;
}
VKAPI_ATTR VkResult VKAPI_CALL watchedSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* info,
                                             VkFence fence) {
    checkNotPresenting("a submission");
    return vkQueueSubmit(queue, count, info, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL watchedAcquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                                              VkSemaphore semaphore, VkFence fence, std::uint32_t* index) {
    checkNotPresenting("an acquire");
    return vkAcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
}
VKAPI_ATTR VkResult VKAPI_CALL watchedCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                                      const VkAllocationCallbacks* allocator, VkSwapchainKHR* out) {
    checkNotPresenting("a swapchain creation");
    return vkCreateSwapchainKHR(device, info, allocator, out);
}
VKAPI_ATTR void VKAPI_CALL watchedDestroySwapchain(VkDevice device, VkSwapchainKHR swapchain,
                                                   const VkAllocationCallbacks* allocator) {
    checkNotPresenting("a swapchain destruction");
    vkDestroySwapchainKHR(device, swapchain, allocator);
}
VKAPI_ATTR void VKAPI_CALL watchedDestroySemaphore(VkDevice device, VkSemaphore semaphore,
                                                   const VkAllocationCallbacks* allocator) {
    checkNotPresenting("a render-finished semaphore destroyed");
    vkDestroySemaphore(device, semaphore, allocator);
}

class PresentThreadTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        watch = &watched;
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        dispatch.queuePresent = lingeringPresent;
        dispatch.frame.queueSubmit = watchedSubmit;
        dispatch.acquireNextImage = watchedAcquire;
        dispatch.createSwapchain = watchedCreateSwapchain;
        dispatch.generation.destroySwapchain = watchedDestroySwapchain;
        dispatch.generation.destroySemaphore = watchedDestroySemaphore;
        open(dispatch);
        model = quad(20, 20, 40, 40);
    }
    void TearDown() override {
        RendererFixture::TearDown();
        watch = nullptr;
    }

    // Renders a frame with the quad; its present is under way when this returns.
    void frame() {
        renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture());
        const Orvek::RendererResult result = renderer->render();
        ASSERT_TRUE(result.ok()) << result.message;
    }

    Watch watched;
    std::shared_ptr<vkr::Model> model;
};

TEST_F(PresentThreadTest, NothingOverlapsAPresentAndTheFramesStillShow) {
    for (int i = 0; i < 3; ++i) frame();

    // A submission of the process thread's own right after a frame.
    frame();
    Orvek::VulkanRendererInternals parts = internals(*renderer);
    const VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    EXPECT_EQ(parts.frameBackend->submitAndWait(parts.windowBackend->device, parts.windowBackend->queue, empty,
                                                UploadTimeoutNs),
              VK_SUCCESS);

    frame();
    window->resizeWindow(240, 180);
    renderer->resize(240, 180);
    frame();
    ASSERT_EQ(renderer->suspend_presentation().kind, RendererResultKind::Success);
    ASSERT_EQ(renderer->resume_presentation(240, 180).kind, RendererResultKind::Success);

    renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture());
    const VulkanTest::Pixels pixels = capture([this] {
        renderer->draw(renderer->getLogicalToNDCTransform(), model, *renderer->getDefaultTexture());
    });
    ASSERT_EQ(pixels.width, 240);
    EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the frame the capture took is the one drawn";
    EXPECT_EQ(pixels.at(200, 150)[0], 0);

    frame();
    renderer.reset();  // shutdown with a present under way

    std::lock_guard<std::mutex> lock(watched.mutex);
    std::string overlaps;
    for (const std::string& what : watched.overlaps) overlaps += what + "; ";
    EXPECT_TRUE(watched.overlaps.empty()) << "made while a present was under way: " << overlaps;
    EXPECT_GE(watched.presents, 7);
    for (const std::string& name : watched.presentThreads) EXPECT_EQ(name, "present") << "presents run on their thread";
}

}  // namespace
