// The swapchain capture's bookkeeping against a fake device: one capture at a time, a
// cancelled submission, the colour order of what is handed out, and formats it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/VulkanOffscreenBackend.hpp"

namespace {

// The dispatch holds plain function pointers with no user data, so the fakes share this one
// global. It backs a single buffer at a time.
struct FakeMemory {
    std::vector<std::uint8_t> bytes;
    int buffersMade = 0;
    int buffersDestroyed = 0;
    // Set by the fake copy and read by the fake barrier, which lets the barrier tell whether it
    // came after the copy.
    bool copied = false;
    bool hostReadAfterCopy = false;  // a barrier made the copied bytes visible to the host
} memory;

// The handle is an arbitrary value that is never dereferenced; the barrier below compares against
// it. The storage starts zeroed at exactly the requested size.
VKAPI_ATTR VkResult VKAPI_CALL createBuffer(VkDevice, const VkBufferCreateInfo* info, const VkAllocationCallbacks*,
                                            VkBuffer* out) {
    ++memory.buffersMade;
    memory.bytes.assign(info->size, 0);
    *out = reinterpret_cast<VkBuffer>(std::uintptr_t{0x40});
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyBuffer(VkDevice, VkBuffer, const VkAllocationCallbacks*) { ++memory.buffersDestroyed; }
// Alignment 4 and type bits 1, so memory type 0 is the only choice, matching the single type
// reported below.
VKAPI_ATTR void VKAPI_CALL requirements(VkDevice, VkBuffer, VkMemoryRequirements* out) {
    *out = {memory.bytes.size(), 4, 1};
}
// The memory is coherent, so mapped bytes need no flush or invalidate, and the dispatch has no
// entry for either.
VKAPI_ATTR void VKAPI_CALL properties(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* out) {
    *out = {};
    out->memoryTypeCount = 1;
    out->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
}
VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice, const VkMemoryAllocateInfo*, const VkAllocationCallbacks*,
                                        VkDeviceMemory* out) {
    *out = reinterpret_cast<VkDeviceMemory>(std::uintptr_t{0x50});
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL freeMemory(VkDevice, VkDeviceMemory, const VkAllocationCallbacks*) {}
VKAPI_ATTR VkResult VKAPI_CALL bind(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize) { return VK_SUCCESS; }
// The pointer goes straight into the shared bytes and holds until the next createBuffer resizes
// them. The offset is ignored.
VKAPI_ATTR VkResult VKAPI_CALL map(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags, void** out) {
    *out = memory.bytes.data();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL unmap(VkDevice, VkDeviceMemory) {}
// Counts a barrier only if it follows the copy, ends at the host stage, and turns transfer writes
// into host reads on the capture buffer. A barrier recorded before the copy leaves the flag false.
VKAPI_ATTR void VKAPI_CALL barrier(VkCommandBuffer, VkPipelineStageFlags, VkPipelineStageFlags dstStages,
                                   VkDependencyFlags, std::uint32_t, const VkMemoryBarrier*, std::uint32_t bufferCount,
                                   const VkBufferMemoryBarrier* buffers, std::uint32_t, const VkImageMemoryBarrier*) {
    for (std::uint32_t i = 0; i < bufferCount; ++i)
        if (memory.copied && (dstStages & VK_PIPELINE_STAGE_HOST_BIT) != 0 &&
            (buffers[i].srcAccessMask & VK_ACCESS_TRANSFER_WRITE_BIT) != 0 &&
            (buffers[i].dstAccessMask & VK_ACCESS_HOST_READ_BIT) != 0 &&
            buffers[i].buffer == reinterpret_cast<VkBuffer>(std::uintptr_t{0x40}))
            memory.hostReadAfterCopy = true;
}
// No pixels move; the test writes the image into the buffer itself.
VKAPI_ATTR void VKAPI_CALL copy(VkCommandBuffer, VkImage, VkImageLayout, VkBuffer, std::uint32_t, const VkBufferImageCopy*) {
    memory.copied = true;
}

// The entries are positional, so their order must match the fields of the dispatch struct.
const Orvek::VulkanOffscreenDispatch Dispatch{createBuffer, destroyBuffer, requirements, properties, allocate, freeMemory,
                                              bind,         map,           unmap,        barrier,    copy};
const VkDevice Device = reinterpret_cast<VkDevice>(std::uintptr_t{0x10});
const VkCommandBuffer Commands = reinterpret_cast<VkCommandBuffer>(std::uintptr_t{0x30});
const VkImage Image = reinterpret_cast<VkImage>(std::uintptr_t{0x60});

class CaptureTest : public ::testing::Test {
protected:
    // The fixture is new for each test but the global is not, so it is reset here. Support is
    // switched on by hand because no swapchain is set up.
    void SetUp() override {
        memory = {};
        capture.captureSupported = true;
    }
    // At four bytes a pixel the default 2 by 1 image takes 8 bytes.
    bool record(VkFormat format, VkExtent2D extent = {2, 1}) {
        return capture.recordCapture(Device, VK_NULL_HANDLE, Commands, Image, extent, format);
    }
    Orvek::VulkanOffscreenBackend capture{Dispatch};
};

TEST_F(CaptureTest, OneCaptureAtATimeFromRequestToPixels) {
    // A refused request leaves nothing behind, so the next one succeeds.
    EXPECT_FALSE(capture.requestCapture(false));
    ASSERT_TRUE(capture.requestCapture(true));
    EXPECT_FALSE(capture.requestCapture(true)) << "already requested";
    ASSERT_TRUE(record(VK_FORMAT_B8G8R8A8_UNORM));
    EXPECT_TRUE(memory.hostReadAfterCopy) << "the copy's writes are made visible to the host that maps the buffer";
    EXPECT_FALSE(capture.requestCapture(true)) << "in flight";
    capture.onFrameSubmitted(7);
    // Only the first submission after recording is tied to the capture. If 8 replaced 7, the
    // collect at 7 would leave it in flight.
    capture.onFrameSubmitted(8);
    const std::uint8_t image[] = {10, 20, 30, 40, 50, 60, 70, 80};
    std::memcpy(memory.bytes.data(), image, sizeof(image));
    capture.collectCapture(Device, 6);
    EXPECT_TRUE(capture.captureInFlight) << "completed one below the submission";
    capture.collectCapture(Device, 7);
    std::vector<std::uint8_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(capture.takeCapture(pixels, width, height));
    // Bytes 0 and 2 of each pixel swap while green and alpha stay: 10, 20, 30, 40 becomes 30, 20,
    // 10, 40.
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{30, 20, 10, 40, 70, 60, 50, 80})) << "BGRA handed out as RGBA";
    EXPECT_EQ(width, 2);
    // Taking the pixels uses the capture up.
    EXPECT_FALSE(capture.takeCapture(pixels, width, height));
    EXPECT_EQ(memory.buffersMade, memory.buffersDestroyed);
}

TEST_F(CaptureTest, AnUnsubmittedCaptureIsCancelledAndTheNextRequestWorks) {
    ASSERT_TRUE(capture.requestCapture(true));
    ASSERT_TRUE(record(VK_FORMAT_R8G8B8A8_UNORM));
    // The commands never reached the device, so the buffer can go at once without waiting for a
    // completed value.
    capture.cancelUnsubmittedCapture(Device);
    EXPECT_EQ(capture.takeCaptureError(), "Screenshot capture was cancelled before submission");
    EXPECT_EQ(memory.buffersMade, memory.buffersDestroyed);
    EXPECT_TRUE(capture.requestCapture(true));
}

TEST_F(CaptureTest, FormatsWiderThanFourBytesAreRefusedBeforeAnyCopy) {
    // The first two take 8 and 16 bytes a pixel. The third takes four, but its 10-bit channels do
    // not fall on byte boundaries, so swapping bytes could not reorder them.
    for (VkFormat format : {VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_A2B10G10R10_UNORM_PACK32}) {
        // From the second round on, this also shows that a refusal clears the request before it.
        ASSERT_TRUE(capture.requestCapture(true));
        EXPECT_FALSE(record(format)) << format;
        EXPECT_EQ(capture.takeCaptureError(), Orvek::VulkanOffscreenBackend::UnsupportedFormat);
        EXPECT_FALSE(capture.captureRequested);
    }
    EXPECT_EQ(memory.buffersMade, 0) << "no buffer sized for four bytes a pixel was made";
}

}  // namespace
