// The frame back end against a fake device behind its dispatch table: timeline numbering,
// the extended submission, retirements, waits, and clean initialisation and shutdown.
#include <gtest/gtest.h>

#include "renderer/VulkanFrameBackend.hpp"

namespace {

// State shared by the fake entry points. They are plain function pointers without a context
// argument, so what they record and how they should fail has to live in a global.
struct FakeDevice {
    // Handles must be distinct and not null. Starting at 0x100 also keeps them apart from the
    // small hand-written handles used below.
    std::uintptr_t nextHandle = 0x100;
    // Counts semaphores, command pools and fences, so that equal totals mean each one made was
    // destroyed. Command buffers are left out.
    int created = 0;
    int destroyed = 0;
    // The count of attempts starts at 1 for the first fence, so -1 matches none.
    int failFenceNumber = -1;  // the n-th fence creation fails
    int fencesMade = 0;
    bool failSubmit = false;
    std::uint64_t counter = 0;
    int semaphoreWaits = 0;
    VkSubmitInfo lastSubmit{};
    std::vector<VkSemaphore> lastSignals;
    std::vector<std::uint64_t> lastSignalValues;
    const void* lastChainAfterTimeline = nullptr;
} fake;

template <typename Handle>
Handle make() {
    ++fake.created;
    return reinterpret_cast<Handle>(fake.nextHandle++);
}

VKAPI_ATTR VkResult VKAPI_CALL createSemaphore(VkDevice, const VkSemaphoreCreateInfo*, const VkAllocationCallbacks*,
                                               VkSemaphore* out) {
    *out = make<VkSemaphore>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyAny(VkDevice, VkSemaphore, const VkAllocationCallbacks*) { ++fake.destroyed; }
VKAPI_ATTR VkResult VKAPI_CALL queueSubmit(VkQueue, std::uint32_t, const VkSubmitInfo* info, VkFence) {
    // A refused submission returns before anything is recorded, so the last* fields keep
    // describing the last accepted one.
    if (fake.failSubmit) return VK_ERROR_DEVICE_LOST;
    // This copies the structure but not the arrays it points to, which may be gone once the call
    // returns. The semaphores and values are therefore copied separately.
    fake.lastSubmit = *info;
    fake.lastSignals.assign(info->pSignalSemaphores, info->pSignalSemaphores + info->signalSemaphoreCount);
    // Relies on the timeline structure being the first link of the chain; what follows it is kept
    // as the caller's part.
    const auto* timeline = static_cast<const VkTimelineSemaphoreSubmitInfo*>(info->pNext);
    fake.lastSignalValues.assign(timeline->pSignalSemaphoreValues,
                                 timeline->pSignalSemaphoreValues + timeline->signalSemaphoreValueCount);
    fake.lastChainAfterTimeline = timeline->pNext;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL waitSemaphores(VkDevice, const VkSemaphoreWaitInfo* info, std::uint64_t) {
    ++fake.semaphoreWaits;
    // Answers at once from the counter instead of blocking: a value not yet reached is reported as
    // a timeout.
    return fake.counter >= info->pValues[0] ? VK_SUCCESS : VK_TIMEOUT;
}
VKAPI_ATTR VkResult VKAPI_CALL counterValue(VkDevice, VkSemaphore, std::uint64_t* value) {
    *value = fake.counter;
    return VK_SUCCESS;
}
VKAPI_ATTR VkResult VKAPI_CALL createPool(VkDevice, const VkCommandPoolCreateInfo*, const VkAllocationCallbacks*,
                                          VkCommandPool* out) {
    *out = make<VkCommandPool>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyPool(VkDevice, VkCommandPool, const VkAllocationCallbacks*) { ++fake.destroyed; }
VKAPI_ATTR VkResult VKAPI_CALL allocateBuffers(VkDevice, const VkCommandBufferAllocateInfo* info, VkCommandBuffer* out) {
    // Takes handles without raising the creation count, because freeBuffers counts nothing either
    // and the totals would no longer match.
    for (std::uint32_t i = 0; i < info->commandBufferCount; ++i) out[i] = reinterpret_cast<VkCommandBuffer>(fake.nextHandle++);
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL freeBuffers(VkDevice, VkCommandPool, std::uint32_t, const VkCommandBuffer*) {}
VKAPI_ATTR VkResult VKAPI_CALL createFence(VkDevice, const VkFenceCreateInfo*, const VkAllocationCallbacks*, VkFence* out) {
    // The attempt is numbered even when it fails, but only a successful one reaches make() and
    // counts as created.
    if (++fake.fencesMade == fake.failFenceNumber) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    *out = make<VkFence>();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyFence(VkDevice, VkFence, const VkAllocationCallbacks*) { ++fake.destroyed; }
VKAPI_ATTR VkResult VKAPI_CALL waitFences(VkDevice, std::uint32_t, const VkFence*, VkBool32, std::uint64_t) { return VK_SUCCESS; }
VKAPI_ATTR VkResult VKAPI_CALL resetFences(VkDevice, std::uint32_t, const VkFence*) { return VK_SUCCESS; }
VKAPI_ATTR VkResult VKAPI_CALL resetBuffer(VkCommandBuffer, VkCommandBufferResetFlags) { return VK_SUCCESS; }

// Initialised by position, so the entries must follow the order of the dispatch structure's
// members.
const Orvek::VulkanFrameDispatch Dispatch{createSemaphore, destroyAny,   queueSubmit,     waitSemaphores, counterValue,
                                          createPool,      destroyPool,  allocateBuffers, freeBuffers,    createFence,
                                          destroyFence,    waitFences,   resetFences,     resetBuffer};
// Arbitrary non-null values; the fake entry points ignore them and never dereference them.
const VkDevice Device = reinterpret_cast<VkDevice>(std::uintptr_t{0x10});
const VkQueue Queue = reinterpret_cast<VkQueue>(std::uintptr_t{0x20});

class FrameBackendTest : public ::testing::Test {
protected:
    // Restores the default member values too, including the first handle and the -1 that disables
    // fence failures.
    void SetUp() override { fake = {}; }
};

// The values run 1, 2, 3; the refused submission uses up 4, and the next accepted one gets 5.
TEST_F(FrameBackendTest, SubmissionsAreNumberedAndAFailedOneStillConsumesItsValue) {
    Orvek::VulkanFrameBackend frames(Dispatch);
    ASSERT_EQ(frames.initialize(Device, 0, 2), VK_SUCCESS);
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    VkResult result = VK_SUCCESS;
    for (std::uint64_t expected = 1; expected <= 3; ++expected) EXPECT_EQ(frames.submit(Queue, info, VK_NULL_HANDLE, result), expected);
    fake.failSubmit = true;
    // Zero is the failure return, which is why numbering starts at 1; the Vulkan error comes back
    // through the last argument.
    EXPECT_EQ(frames.submit(Queue, info, VK_NULL_HANDLE, result), 0u);
    EXPECT_EQ(result, VK_ERROR_DEVICE_LOST);
    // Stays at 3 because 4 will never be signalled, and a wait for it could not finish.
    EXPECT_EQ(frames.lastSubmittedValue, 3u);
    fake.failSubmit = false;
    EXPECT_EQ(frames.submit(Queue, info, VK_NULL_HANDLE, result), 5u);
}

TEST_F(FrameBackendTest, TheTimelineIsSignalledLastAndTheCallersChainIsKept) {
    Orvek::VulkanFrameBackend frames(Dispatch);
    ASSERT_EQ(frames.initialize(Device, 0, 2), VK_SUCCESS);
    VkSemaphore mine[2] = {reinterpret_cast<VkSemaphore>(std::uintptr_t{0xA}), reinterpret_cast<VkSemaphore>(std::uintptr_t{0xB})};
    // Serves only as a recognisable link in the chain; the fake device compares its address and
    // never reads it.
    VkProtectedSubmitInfo chained{VK_STRUCTURE_TYPE_PROTECTED_SUBMIT_INFO};
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.pNext = &chained;
    info.signalSemaphoreCount = 2;
    info.pSignalSemaphores = mine;
    VkResult result = VK_SUCCESS;
    const std::uint64_t value = frames.submit(Queue, info, VK_NULL_HANDLE, result);
    EXPECT_EQ(fake.lastSignals, (std::vector<VkSemaphore>{mine[0], mine[1], frames.timelineSemaphore}));
    // Vulkan wants one value per signalled semaphore and ignores those of binary ones, so the
    // caller's two semaphores get 0 as filler.
    EXPECT_EQ(fake.lastSignalValues, (std::vector<std::uint64_t>{0, 0, value}));
    EXPECT_EQ(fake.lastChainAfterTimeline, &chained);
    EXPECT_EQ(info.signalSemaphoreCount, 2u) << "the caller's record is not modified";
}

TEST_F(FrameBackendTest, WaitsForCompletedValuesNeverReachTheDevice) {
    Orvek::VulkanFrameBackend frames(Dispatch);
    ASSERT_EQ(frames.initialize(Device, 0, 2), VK_SUCCESS);
    // With the counter at 4, waits for 0 and 3 are already satisfied and skip the device's wait
    // call. The wait for 6 does reach it and times out.
    fake.counter = 4;
    EXPECT_EQ(frames.completed(Device), 4u);
    EXPECT_EQ(frames.wait(Device, 0, 1), VK_SUCCESS);
    EXPECT_EQ(frames.wait(Device, 3, 1), VK_SUCCESS);
    EXPECT_EQ(fake.semaphoreWaits, 0);
    EXPECT_EQ(frames.wait(Device, 6, 1), VK_TIMEOUT);
    EXPECT_EQ(frames.completedValue, 4u) << "a failed wait leaves the completed value alone";
}

TEST_F(FrameBackendTest, RetirementsRunInOrderOnceTheirValueCompletes) {
    Orvek::VulkanFrameBackend frames(Dispatch);
    ASSERT_EQ(frames.initialize(Device, 0, 2), VK_SUCCESS);
    std::vector<int> ran;
    // Retired out of numeric order on purpose. At counter 5 both 5 and 3 are complete and run in
    // the order they were added, not by value, while 9 stays queued.
    for (int value : {5, 3, 9}) frames.retire(value, [&ran, value] { ran.push_back(value); });
    fake.counter = 5;
    frames.drainCompleted(Device, false);
    EXPECT_EQ(ran, (std::vector<int>{5, 3}));
    // The flag forces the rest to run: the counter is still 5, yet the work for 9 is executed.
    frames.drainCompleted(Device, true);
    EXPECT_EQ(ran, (std::vector<int>{5, 3, 9}));
    frames.retire(100, [&ran] { ran.push_back(100); });
    frames.shutdown();
    EXPECT_EQ(ran.back(), 100) << "shutdown runs what is still pending";

    Orvek::VulkanFrameBackend never(Dispatch);
    bool ranUninitialised = false;
    never.retire(1, [&] { ranUninitialised = true; });
    never.shutdown();
    EXPECT_FALSE(ranUninitialised) << "never initialised: pending work is dropped unrun";
}

TEST_F(FrameBackendTest, InitialisationFailuresLeaveNothingBehind) {
    Orvek::VulkanFrameBackend frames(Dispatch);
    // Zero frames are rejected before any object is made.
    EXPECT_EQ(frames.initialize(Device, 0, 0), VK_ERROR_INITIALIZATION_FAILED);
    EXPECT_EQ(fake.created, 0);
    // Lets the first of three fences succeed and the second fail, so the cleanup has to undo a
    // partly filled set.
    fake.failFenceNumber = 2;
    EXPECT_EQ(frames.initialize(Device, 0, 3), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(fake.created, fake.destroyed) << "every object made before the failure is destroyed";
    EXPECT_EQ(frames.commandPool, VK_NULL_HANDLE);
    EXPECT_TRUE(frames.inFlightFences.empty());
    VkResult result = VK_SUCCESS;
    // The fake would accept this submission, so the error comes from the back end itself, which
    // refuses to submit while uninitialised.
    EXPECT_EQ(frames.submit(Queue, VkSubmitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO}, VK_NULL_HANDLE, result), 0u);
    EXPECT_EQ(result, VK_ERROR_INITIALIZATION_FAILED);

    fake.failFenceNumber = -1;
    // The same object can be initialised again after a failure. Its first value is 1, so the
    // refused submission above used up no number.
    ASSERT_EQ(frames.initialize(Device, 0, 2), VK_SUCCESS);
    EXPECT_EQ(frames.submit(Queue, VkSubmitInfo{VK_STRUCTURE_TYPE_SUBMIT_INFO}, VK_NULL_HANDLE, result), 1u);
    frames.shutdown();
    // Shutdown also resets the numbering, so nothing of the old timeline carries over to a later
    // initialisation.
    EXPECT_EQ(frames.nextTimelineValue, 1u);
    EXPECT_EQ(frames.lastSubmittedValue, 0u);
    EXPECT_EQ(frames.completedValue, 0u);
}

}  // namespace
