// Swapchain recreation and the suspension of presentation, on the software driver under the
// test's own Xvfb: resizes (and the same size twice), out-of-date and suboptimal results,
// surface loss with a factory that fails for a while, and a minimised window. Work is counted
// through the renderer's dispatch table: a minimised window must cost no acquire, submission
// or swapchain creation per frame, whatever the number of frames.
#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "modules/WindowScriptSupport.hpp"
#include "renderer/support/RendererFixture.hpp"

namespace {

using Orvek::RendererResultKind;
using Orvek::RendererStage;
using VulkanTest::quad;

struct Counts {
    int swapchains = 0;
    int acquires = 0;
    int submissions = 0;
    int presents = 0;
    int capabilityQueries = 0;
};
Counts counts;
// Armed results: the next acquire or present returns this instead of its own (SUBOPTIMAL is
// returned after a real acquire, so the image is held as the driver would).
VkResult nextAcquire = VK_SUCCESS;
VkResult nextPresent = VK_SUCCESS;
// While set, the surface reports a zero extent, as a minimised window does on some systems.
bool surfaceMinimised = false;

VKAPI_ATTR VkResult VKAPI_CALL countedCreateSwapchain(VkDevice device, const VkSwapchainCreateInfoKHR* info,
                                                      const VkAllocationCallbacks* allocator, VkSwapchainKHR* out) {
    ++counts.swapchains;
    return vkCreateSwapchainKHR(device, info, allocator, out);
}
VKAPI_ATTR VkResult VKAPI_CALL countedAcquire(VkDevice device, VkSwapchainKHR swapchain, std::uint64_t timeout,
                                              VkSemaphore semaphore, VkFence fence, std::uint32_t* index) {
    ++counts.acquires;
    const VkResult armed = std::exchange(nextAcquire, VK_SUCCESS);
    if (armed != VK_SUCCESS && armed != VK_SUBOPTIMAL_KHR) return armed;
    const VkResult result = vkAcquireNextImageKHR(device, swapchain, timeout, semaphore, fence, index);
    return result == VK_SUCCESS ? armed : result;
}
VKAPI_ATTR VkResult VKAPI_CALL countedSubmit(VkQueue queue, std::uint32_t count, const VkSubmitInfo* info,
                                             VkFence fence) {
    ++counts.submissions;
    return vkQueueSubmit(queue, count, info, fence);
}
VKAPI_ATTR VkResult VKAPI_CALL countedPresent(VkQueue queue, const VkPresentInfoKHR* info) {
    ++counts.presents;
    const VkResult result = vkQueuePresentKHR(queue, info);
    const VkResult armed = std::exchange(nextPresent, VK_SUCCESS);
    return armed != VK_SUCCESS ? armed : result;
}
VKAPI_ATTR VkResult VKAPI_CALL countedCapabilities(VkPhysicalDevice device, VkSurfaceKHR surface,
                                                   VkSurfaceCapabilitiesKHR* caps) {
    ++counts.capabilityQueries;
    const VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device, surface, caps);
    if (result == VK_SUCCESS && surfaceMinimised) {
        caps->currentExtent = {0, 0};
        caps->minImageExtent = {0, 0};
        caps->maxImageExtent = {0, 0};
    }
    return result;
}

class SwapchainTest : public VulkanTest::RendererFixture {
protected:
    void SetUp() override {
        RendererFixture::SetUp();
        counts = {};
        nextAcquire = nextPresent = VK_SUCCESS;
        surfaceMinimised = false;
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        dispatch.createSwapchain = countedCreateSwapchain;
        dispatch.acquireNextImage = countedAcquire;
        dispatch.frame.queueSubmit = countedSubmit;
        dispatch.queuePresent = countedPresent;
        dispatch.getSurfaceCapabilities = countedCapabilities;
        open(dispatch);
        model = quad(20, 20, 40, 40);
    }

    void queue() {
        if (vk::Texture* white = renderer->getDefaultTexture())
            renderer->draw(renderer->getLogicalToNDCTransform(), model, *white);
    }

    // The quad is drawn into a frame of the given size.
    void expectDrawsAt(int width, int height) {
        queue();
        const VulkanTest::Pixels pixels = capture([this] { queue(); });
        ASSERT_EQ(pixels.width, width);
        ASSERT_EQ(pixels.height, height);
        EXPECT_EQ(pixels.at(40, 40)[0], 255) << "the quad is drawn";
        EXPECT_EQ(pixels.at(width - 5, height - 5)[0], 0);
    }

    std::shared_ptr<vkr::Model> model;
};

TEST_F(SwapchainTest, AResizeDrawsAtTheNewSizeAndTheSameSizeAgainRebuildsNothing) {
    expectDrawsAt(200, 150);
    window->resizeWindow(300, 240);
    const int before = counts.swapchains;
    renderer->resize(300, 240);
    EXPECT_EQ(counts.swapchains, before + 1);
    EXPECT_EQ(renderer->get_physical_width(), 300);
    expectDrawsAt(300, 240);

    const VkSwapchainKHR swapchain = internals(*renderer).windowBackend->current.swapchain;
    renderer->resize(300, 240);
    const Orvek::RendererResult again = renderer->recreate_swapchain();
    EXPECT_EQ(again.kind, RendererResultKind::Success);
    EXPECT_EQ(counts.swapchains, before + 1) << "the same size twice builds no swapchain";
    EXPECT_EQ(internals(*renderer).windowBackend->current.swapchain, swapchain);

    // A requested rebuild (a sample-count change, a resume) rebuilds even at the same size.
    renderer->request_swapchain_rebuild();
    ASSERT_TRUE(renderer->recreate_swapchain().ok());
    EXPECT_EQ(counts.swapchains, before + 2);
    EXPECT_FALSE(internals(*renderer).swapchainRebuildRequested);
    expectDrawsAt(300, 240);
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

// An out-of-date swapchain cannot be presented to again, so it is rebuilt even at the same
// size; a suboptimal one still works and is rebuilt only when the size changed.
TEST_F(SwapchainTest, OutOfDateResultsRebuildTheSwapchainAndSuboptimalOnesOnlyForANewSize) {
    struct Case {
        const char* name;
        VkResult* armed;
        VkResult result;
        int rebuilt;
    };
    const Case cases[] = {
        {"out of date at acquire", &nextAcquire, VK_ERROR_OUT_OF_DATE_KHR, 1},
        {"suboptimal at acquire", &nextAcquire, VK_SUBOPTIMAL_KHR, 0},
        {"out of date at present", &nextPresent, VK_ERROR_OUT_OF_DATE_KHR, 1},
        {"suboptimal at present", &nextPresent, VK_SUBOPTIMAL_KHR, 0},
        {"unlisted present error", &nextPresent, VK_ERROR_UNKNOWN, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue();
        renderer->wait_for_present();  // the present thread reads what is armed
        const int before = counts.swapchains;
        *c.armed = c.result;
        Orvek::RendererResult result = renderer->render();
        if (c.armed == &nextPresent) {
            // A present runs on its own thread: the frame after it meets its result, before
            // that frame's acquire.
            EXPECT_EQ(result.stage, RendererStage::Presentation) << result.message;
            EXPECT_EQ(counts.swapchains, before) << "nothing is rebuilt before the present has returned";
            queue();
            result = renderer->render();
        }
        EXPECT_EQ(result.kind, RendererResultKind::Success) << result.message;
        EXPECT_EQ(result.stage, RendererStage::Swapchain);
        EXPECT_EQ(counts.swapchains, before + c.rebuilt);
        expectDrawsAt(200, 150);
    }
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

TEST_F(SwapchainTest, ASurfaceLostAtPresentWithAFailingFactoryStaysSuspendedUntilASurfaceComes) {
    ASSERT_TRUE(renderer->render().ok());
    const Orvek::VulkanRenderer::SurfaceFactory real = internals(*renderer).surfaceFactory;
    int refusals = 0;
    internals(*renderer).surfaceFactory = [&refusals](VkInstance) {
        ++refusals;
        return VkSurfaceKHR(VK_NULL_HANDLE);
    };
    queue();
    renderer->wait_for_present();
    nextPresent = VK_ERROR_SURFACE_LOST_KHR;
    ASSERT_EQ(renderer->render().stage, RendererStage::Presentation) << "the present's result comes with the next frame";
    const Orvek::RendererResult lost = renderer->render();
    EXPECT_EQ(lost.kind, RendererResultKind::RetryableFailure);
    EXPECT_EQ(lost.stage, RendererStage::Surface);
    EXPECT_EQ(lost.message, "output is unavailable");
    EXPECT_TRUE(internals(*renderer).presentationSuspended);
    EXPECT_EQ(internals(*renderer).windowBackend->current.swapchain, VK_NULL_HANDLE);
    EXPECT_NE(internals(*renderer).retiredGeneration, nullptr) << "the render pass and pipelines are kept";

    // Each frame asks the factory again and drops what was queued for it.
    const int presents = counts.presents;
    for (int frame = 0; frame < 3; ++frame) {
        queue();
        EXPECT_EQ(renderer->render().message, "output is unavailable");
        EXPECT_TRUE(renderer->queued_draws().empty());
    }
    EXPECT_EQ(refusals, 4);
    EXPECT_EQ(counts.presents, presents);

    internals(*renderer).surfaceFactory = real;
    const Orvek::RendererResult resumed = renderer->render();
    EXPECT_EQ(resumed.kind, RendererResultKind::Success) << resumed.message;
    EXPECT_FALSE(internals(*renderer).presentationSuspended);
    EXPECT_EQ(internals(*renderer).retiredGeneration, nullptr);
    expectDrawsAt(200, 150);
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

// A window minimised either reports a zero pixel size or its surface reports a zero extent.
// Frames then do no Vulkan work beyond one capability query, hold nothing queued, and the
// first frame after the restore draws again.
TEST_F(SwapchainTest, AMinimisedWindowHoldsPresentationWithoutWorkAndResumesWhenRestored) {
    struct Case {
        const char* name;
        std::function<void()> minimise;
        std::function<void()> restore;
        int queriesPerFrame;
    };
    const Case cases[] = {
        {"zero pixel size", [&] { renderer->resize_surface(0, 0); }, [&] { renderer->resize_surface(200, 150); }, 0},
        {"zero surface extent",
         [&] {
             surfaceMinimised = true;
             renderer->resize_surface(200, 150);
         },
         [&] { surfaceMinimised = false; }, 1},
    };
    constexpr int Frames = 50;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectDrawsAt(200, 150);
        c.minimise();
        EXPECT_TRUE(internals(*renderer).zeroExtentHeld);
        EXPECT_FALSE(renderer->can_render());
        const Counts before = counts;
        const std::uint64_t timeline = internals(*renderer).frameBackend->lastSubmittedValue;
        for (int frame = 0; frame < Frames; ++frame) {
            queue();
            const Orvek::RendererResult held = renderer->render();
            ASSERT_EQ(held.kind, RendererResultKind::Deferred) << held.message;
            EXPECT_EQ(held.message, "waiting for a non-zero surface extent");
            EXPECT_TRUE(renderer->queued_draws().empty()) << "nothing piles up while minimised";
        }
        EXPECT_EQ(counts.acquires, before.acquires);
        EXPECT_EQ(counts.submissions, before.submissions);
        EXPECT_EQ(counts.presents, before.presents);
        EXPECT_EQ(counts.swapchains, before.swapchains);
        EXPECT_EQ(counts.capabilityQueries, before.capabilityQueries + c.queriesPerFrame * Frames);
        EXPECT_EQ(internals(*renderer).frameBackend->lastSubmittedValue, timeline);

        c.restore();
        queue();
        const Orvek::RendererResult resumed = renderer->render();
        EXPECT_NE(resumed.kind, RendererResultKind::Deferred) << resumed.message;
        EXPECT_FALSE(internals(*renderer).zeroExtentHeld);
        expectDrawsAt(200, 150);
    }
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

// A surface lost while the window is minimised is resumed at zero size: presentation stays
// held, no 1 x 1 swapchain is built, and the restore brings the frames back.
TEST_F(SwapchainTest, ASurfaceLostWhileMinimisedResumesHeldAndDrawsAfterTheRestore) {
    ASSERT_TRUE(renderer->render().ok());
    renderer->resize_surface(0, 0);
    ASSERT_EQ(renderer->suspend_presentation().kind, RendererResultKind::Success);
    const int before = counts.swapchains;
    const Orvek::RendererResult resumed = renderer->render();
    EXPECT_EQ(resumed.kind, RendererResultKind::Deferred) << resumed.message;
    EXPECT_FALSE(internals(*renderer).presentationSuspended);
    EXPECT_TRUE(internals(*renderer).zeroExtentHeld);
    EXPECT_EQ(counts.swapchains, before);
    renderer->resize_surface(200, 150);
    EXPECT_EQ(counts.swapchains, before + 1);
    expectDrawsAt(200, 150);
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

// The window manager minimises and restores the window while the renderer gives up its
// surface; presentation comes back within a few frames, cycle after cycle, whether the
// resume comes after the restore or (as when the window's flags say restored a moment
// early) while the window is still minimised and frames keep coming meanwhile.
TEST_F(SwapchainTest, AWindowMinimisedAndRestoredByTheWindowManagerPresentsAgain) {
    WindowScript::WindowManager manager;
    const std::string find = "xdotool search --name '^renderer test$' ";
    ASSERT_TRUE(WindowScript::xdotoolOnWindow("renderer test", "version >/dev/null"));
    const auto restore = [&] { ASSERT_EQ(std::system((find + "windowactivate --sync").c_str()), 0); };
    const auto resume = [&] {
        ASSERT_TRUE(renderer->resume_presentation(200, 150).ok());
        for (int frame = 0; frame < 5; ++frame) {
            queue();
            (void)renderer->render();
        }
    };
    for (int cycle = 0; cycle < 6; ++cycle) {
        const bool early = cycle % 2 == 1;
        SCOPED_TRACE(std::string(early ? "resumed while minimised" : "resumed after the restore") + ", cycle " +
                     std::to_string(cycle));
        expectDrawsAt(200, 150);
        ASSERT_EQ(std::system((find + "windowminimize --sync").c_str()), 0);
        ASSERT_EQ(renderer->suspend_presentation().kind, RendererResultKind::Success);
        if (early) resume();
        restore();
        if (!early) resume();
        std::string seen;
        bool presented = false;
        for (int frame = 0; frame < 40 && !presented; ++frame) {
            queue();
            const Orvek::RendererResult result = renderer->render();
            seen += std::string(Orvek::renderer_result_kind_name(result.kind)) + " at " +
                    Orvek::renderer_stage_name(result.stage) + "; ";
            presented = result.kind == RendererResultKind::Success && result.stage == RendererStage::Presentation;
        }
        ASSERT_TRUE(presented) << seen;
    }
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

// A frame with nothing drawn, like the blank one the window shows already on every image of
// the swapchain, is neither submitted nor presented; whatever can change the window's pixels
// (a draw, another clear colour, an expose, a new size) brings presented frames back until
// the blank one is shown again. A capture still gets its frame.
TEST_F(SwapchainTest, ABlankFrameLikeTheOneShownIsNotPresentedAgain) {
    const auto blankFrames = [&](std::size_t frames) {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const Orvek::RendererResult result = renderer->render();
            ASSERT_TRUE(result.ok()) << result.message;
            ASSERT_EQ(result.stage, RendererStage::Presentation);
        }
        renderer->wait_for_present();  // before the presents are counted
    };
    const auto images = [&] { return internals(*renderer).windowBackend->current.images.size(); };
    blankFrames(images());
    struct Case {
        const char* name;
        std::function<void()> change;
        bool presents;  // the first blank frame after the change
    };
    const Case cases[] = {
        {"nothing", [] {}, false},
        {"a draw", [&] { queue(); }, true},
        {"another clear colour", [&] { renderer->set_clear_color(0.0f, 0.0f, 1.0f, 1.0f); }, true},
        {"a capture",
         [&] {
             VulkanTest::Pixels pixels;
             std::string error;
             ASSERT_TRUE(VulkanTest::renderAndCapture(*renderer, pixels, error)) << error;
             ASSERT_EQ(pixels.width, 200);
             EXPECT_EQ(pixels.at(100, 75)[2], 255) << "the blank frame shows the clear colour";
             EXPECT_EQ(pixels.at(100, 75)[0], 0);
         },
         true},
        {"an expose", [&] { renderer->forget_presented_frame(); }, true},
        {"a new size",
         [&] {
             window->resizeWindow(240, 180);
             renderer->resize(240, 180);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        renderer->wait_for_present();  // a capture's last frame may still be presenting
        Counts before = counts;
        blankFrames(1);
        EXPECT_EQ(counts.presents, before.presents + (c.presents ? 1 : 0));
        EXPECT_EQ(counts.submissions, before.submissions + (c.presents ? 1 : 0));
        blankFrames(images());
        before = counts;
        blankFrames(10);
        EXPECT_EQ(counts.presents, before.presents) << "a blank frame already shown is not presented";
        EXPECT_EQ(counts.acquires, before.acquires);
        EXPECT_EQ(counts.submissions, before.submissions);
    }
    EXPECT_TRUE(window->messages().empty()) << VulkanTest::joinMessages(window->messages());
}

}  // namespace
