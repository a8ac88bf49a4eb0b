// Textures and the texture pool: pixel preparation, image decoding limits, keys and
// semantics, listeners, render targets, deferred destruction, and uploads that fail.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "renderables/Sprite.hpp"
#include "renderer/ImageDecode.hpp"
#include "renderer/TextureFormats.hpp"
#include "renderer/support/PixelProbes.hpp"
#include "renderer/support/RendererFixture.hpp"
#include "renderer/support/ResultsHeld.hpp"

namespace {

using Px = std::vector<std::uint8_t>;

TEST(TexturePixels, PreparationPerSemantic) {
    struct Case {
        vkr::TextureSemantic semantic;
        Px in;
        Px expected;
    };
    const std::vector<Case> cases{
        {vkr::TextureSemantic::Color, {200, 100, 50, 128}, {147, 72, 34, 128}},
        {vkr::TextureSemantic::Data, {200, 100, 50, 128}, {200, 100, 50, 128}},
        {vkr::TextureSemantic::Color, {200, 100, 50, 0}, {0, 0, 0, 0}},
        {vkr::TextureSemantic::LinearPremultiplied, {200, 100, 50, 0}, {0, 0, 0, 0}},
        {vkr::TextureSemantic::LinearPremultiplied, {200, 100, 50, 255}, {200, 100, 50, 255}},
        {vkr::TextureSemantic::LinearPremultiplied, {255, 255, 255, 128}, {188, 188, 188, 128}},
        {vkr::TextureSemantic::Color, {255, 255, 255, 128}, {188, 188, 188, 128}},
        {vkr::TextureSemantic::Color, {10, 20, 30, 255}, {10, 20, 30, 255}},
    };
    for (const Case& c : cases) {
        const Px out = Orvek::prepareUploadPixels(c.in.data(), 1, 1, c.semantic);
        ASSERT_EQ(out.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.expected[i], 1) << "semantic " << static_cast<int>(c.semantic);
    }
    EXPECT_EQ(Orvek::mipLevelCount(256, 64), 9u);
    EXPECT_EQ(Orvek::mipLevelCount(300, 7), 9u);
    EXPECT_EQ(Orvek::mipLevelCount(1, 1), 1u);
}

// A PNG signature and an IHDR chunk claiming the given size, with no image data after it.
Px pngHeader(std::uint32_t width, std::uint32_t height) {
    Px bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    for (std::uint8_t b : {8, 6, 0, 0, 0, 0, 0, 0, 0}) bytes.push_back(b);  // RGBA8, then a CRC
    return bytes;
}

TEST(ImageDecoding, SizeIsCheckedBeforeDecodingAndCorruptFilesAreErrors) {
    Orvek::DecodedImage image;
    EXPECT_EQ(Orvek::decodeImageRgba(pngHeader(100000, 100000), image), Orvek::DecodeStatus::TooLarge);
    EXPECT_EQ(Orvek::decodeImageRgba(pngHeader(16384, 16385), image), Orvek::DecodeStatus::TooLarge);
    EXPECT_EQ(Orvek::decodeImageRgba(pngHeader(64, 64), image), Orvek::DecodeStatus::Corrupt) << "no pixel data";
    EXPECT_EQ(Orvek::decodeImageRgba(Px{1, 2, 3, 4, 5, 6, 7, 8}, image), Orvek::DecodeStatus::Corrupt);
    EXPECT_EQ(Orvek::decodeImageRgba(Px{}, image), Orvek::DecodeStatus::Corrupt);
    EXPECT_TRUE(image.pixels.empty());
}

class TexturePoolTest : public VulkanTest::RendererFixture {
protected:
    vk::TexturePool& pool() { return *renderer->getTexturePool(); }
    void writeImage(const std::string& name, int width, int height, std::uint8_t value = 200) {
        VulkanTest::writePng(scratch / name, width, height, Px(static_cast<std::size_t>(width * height * 4), value));
    }
    // The capture reads its first frame, which its callback does not precede: the sprite is
    // queued for that frame too.
    VulkanTest::Pixels captureSprite(Orvek::Sprite& sprite) {
        sprite.render(*renderer, glm::mat4(1.0f));
        return capture([&] { sprite.render(*renderer, glm::mat4(1.0f)); });
    }
    std::string errorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }
};

TEST_F(TexturePoolTest, KeysFollowThePathAndTheColourTreatment) {
    writeImage("p.png", 4, 4);
    open();
    vk::Texture* linear = pool().load("/rom/p.png", vkr::TextureSemantic::LinearPremultiplied);
    vk::Texture* colour = pool().load("/rom/p.png", vkr::TextureSemantic::Color);
    EXPECT_NE(linear, colour);
    EXPECT_EQ(pool().try_get("/rom/p.png#linear-premul"), linear);
    EXPECT_EQ(pool().load("/rom/p.png", vkr::TextureSemantic::Data), colour) << "Data shares the plain key";
    EXPECT_EQ(colour->mipLevels, 3u) << "loaded images always get mipmaps";
    EXPECT_EQ(pool().get("/rom/p.png"), colour);
    EXPECT_TRUE(pool().unload("/rom/p.png"));
    EXPECT_FALSE(pool().unload("/rom/p.png"));
}

TEST_F(TexturePoolTest, LoadFailuresAreClearErrorsAndCacheNothing) {
    VulkanTest::writeBytes(scratch / "broken.png", "not an image", 12);
    const Px huge = pngHeader(60000, 60000);
    VulkanTest::writeBytes(scratch / "huge.png", huge.data(), huge.size());
    open();
    EXPECT_EQ(errorOf([&] { pool().load("/rom/missing.png", vkr::TextureSemantic::Color); }),
              "TexturePool: asset not found: /rom/missing.png");
    EXPECT_EQ(errorOf([&] { pool().load("/rom/broken.png", vkr::TextureSemantic::Color); }),
              "TexturePool: stb_image failed to decode: /rom/broken.png");
    EXPECT_EQ(errorOf([&] { pool().load("/rom/huge.png", vkr::TextureSemantic::Color); }),
              "TexturePool: image too large: /rom/huge.png");
    EXPECT_EQ(pool().try_get("/rom/huge.png"), nullptr);
    EXPECT_EQ(pool().liveDescriptorSetCount(), 0);
}

// Runs the pool's per-frame work until no load is decoding (the decode thread may be slow
// under the sanitizers on a loaded machine).
bool finishDecoding(vk::TexturePool& pool) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (pool.pendingCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        pool.tick_cleanup();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pool.pendingCount() == 0;
}

TEST_F(TexturePoolTest, LargeImagesDecodeOffTheCallersThreadAndDrawDefaultUntilUploaded) {
    writeImage("small.png", 512, 512, 40);
    VulkanTest::writePng(scratch / "big.png", 600, 500, Px(600 * 500 * 4, 255));
    Px red;
    for (int i = 0; i < 600 * 500; ++i) red.insert(red.end(), {255, 0, 0, 255});
    VulkanTest::writePng(scratch / "red.png", 600, 500, red);
    open();
    renderer->set_clear_color(0.5f, 0.5f, 0.5f, 1.0f);
    int calls = 0;
    const auto listener = [](void* userData, const std::string&, vk::Texture&) { ++*static_cast<int*>(userData); };
    pool().add_listener("/rom/red.png", listener, &calls);
    // Every frame collects finished decodes: held, the load stays pending through the capture
    // (and is released however the test ends).
    auto held = std::make_unique<VulkanTest::ResultsHeld>();

    EXPECT_TRUE(pool().is_active_texture(pool().load("/rom/small.png", vkr::TextureSemantic::Color)))
        << "512 x 512 is decoded at once";
    vk::Texture* texture = pool().load("/rom/red.png", vkr::TextureSemantic::Color);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getSize(), Point(600.0f, 500.0f)) << "the header's size, known before decoding";
    EXPECT_FALSE(pool().is_active_texture(texture)) << "still decoding";
    EXPECT_EQ(pool().load("/rom/red.png", vkr::TextureSemantic::Color), texture) << "one decode per key";
    EXPECT_EQ(calls, 0);
    Orvek::Sprite sprite;
    sprite.setTexture(texture);
    sprite.prepare();
    const VulkanTest::Rgba White{255, 255, 255, 255};
    VulkanTest::expectProbes(captureSprite(sprite), {{100, 75, White, "the default texture while decoding"}});
    EXPECT_FALSE(pool().is_active_texture(texture));

    vk::Texture* dropped = pool().load("/rom/big.png", vkr::TextureSemantic::Color);
    EXPECT_FALSE(pool().is_active_texture(dropped));
    EXPECT_TRUE(pool().unload("/rom/big.png")) << "a load still decoding can be unloaded";
    EXPECT_EQ(pool().try_get("/rom/big.png"), nullptr);

    held.reset();
    ASSERT_TRUE(finishDecoding(pool()));
    EXPECT_EQ(pool().try_get("/rom/big.png"), nullptr) << "an unloaded decode does not come back";
    EXPECT_EQ(pool().try_get("/rom/red.png"), texture) << "the same texture, now loaded";
    EXPECT_TRUE(pool().is_active_texture(texture));
    EXPECT_EQ(calls, 1) << "listeners hear of the pixels once";
    EXPECT_EQ(texture->mipLevels, 10u);
    EXPECT_EQ(pool().liveDescriptorSetCount(), 2);
    VulkanTest::expectProbes(captureSprite(sprite), {{100, 75, VulkanTest::Red, "the image once uploaded"}});
}

TEST_F(TexturePoolTest, ALargeImageThatFailsToDecodeIsLoggedAndDropped) {
    // A sound header and a pixel stream that deflate cannot read.
    Px file;
    {
        const std::string path = (scratch / "tmp.png").string();
        Px noisy(700 * 700 * 4);
        for (std::size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
        VulkanTest::writePng(path, 700, 700, noisy);
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), {});
        std::filesystem::remove(path);
    }
    for (std::size_t i = 60; i < file.size() - 20; i += 7) file[i] ^= 0x5a;
    VulkanTest::writeBytes(scratch / "broken-big.png", file.data(), file.size());
    open();
    vk::Texture* texture = pool().load("/rom/broken-big.png", vkr::TextureSemantic::Color);
    ASSERT_NE(texture, nullptr);
    testing::internal::CaptureStderr();
    const bool finished = finishDecoding(pool());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(finished);
    EXPECT_NE(err.find("[texture] Failed to load /rom/broken-big.png: TexturePool: libpng failed to decode: "
                       "/rom/broken-big.png"),
              std::string::npos)
        << err;
    EXPECT_EQ(pool().try_get("/rom/broken-big.png"), nullptr);
    EXPECT_EQ(pool().liveDescriptorSetCount(), 0);
}

TEST_F(TexturePoolTest, NewPixelsForAKeyKeepItsTextureAndTellItsListeners) {
    open();
    int calls = 0;
    const auto listener = [](void* userData, const std::string&, vk::Texture&) { ++*static_cast<int*>(userData); };
    pool().add_listener("dyn", listener, &calls);
    vk::Texture* texture = pool().create_from_rgba("dyn", Px(4 * 4 * 4, 255).data(), 4, 4, false, vkr::TextureSemantic::Color);
    EXPECT_EQ(calls, 1);
    const std::uint64_t version = texture->contentVersion;
    EXPECT_EQ(pool().create_from_rgba("dyn", Px(8 * 2 * 4, 9).data(), 8, 2, false, vkr::TextureSemantic::Color), texture);
    EXPECT_EQ(calls, 3) << "an existing key's listeners hear about the update twice";
    EXPECT_EQ(texture->width, 8);
    EXPECT_EQ(texture->contentVersion, version + 1);
    pool().create_from_rgba("dyn", Px(8 * 2 * 4, 1).data(), 8, 2, false, vkr::TextureSemantic::Data);
    EXPECT_EQ(texture->format, VK_FORMAT_R8G8B8A8_UNORM) << "another format rebuilds the image";
    pool().remove_listener("dyn", &calls);
    pool().create_from_rgba("dyn", Px(8 * 2 * 4, 2).data(), 8, 2, false, vkr::TextureSemantic::Data);
    EXPECT_EQ(calls, 5);
}

TEST_F(TexturePoolTest, ReplacedRenderTargetsLiveUntilTheGpuIsDone) {
    open();
    vk::Texture* target = pool().create_render_target("rt", 64, 32, false, VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_EQ(pool().create_render_target("rt", 64, 32, false, VK_FORMAT_R8G8B8A8_UNORM), target);
    ASSERT_TRUE(renderer->render().ok()) << "a frame makes the timeline non-zero";
    vk::Texture* larger = pool().create_render_target("rt", 128, 32, false, VK_FORMAT_R8G8B8A8_SRGB);
    EXPECT_NE(larger, target);
    EXPECT_TRUE(pool().is_known_texture(target));
    EXPECT_FALSE(pool().is_active_texture(target));
    ASSERT_EQ(internals(*renderer).frameBackend->wait(internals(*renderer).windowBackend->device, internals(*renderer).frameBackend->lastSubmittedValue,
                                           UploadTimeoutNs),
              VK_SUCCESS);
    pool().tick_cleanup();
    EXPECT_EQ(pool().retiredCount(), 0u);
    EXPECT_FALSE(pool().is_known_texture(target));
}

// A wait that times out: the texture reports the failure and nothing in use is freed early.
Orvek::VulkanFrameDispatch timingOut;
bool waitsTimeOut = false;
int waitsBeforeTimeOut = -1;  // when not negative: this many waits succeed, then they time out
VKAPI_ATTR VkResult VKAPI_CALL slowWait(VkDevice device, const VkSemaphoreWaitInfo* info, std::uint64_t timeout) {
    if (waitsBeforeTimeOut == 0) return VK_TIMEOUT;
    if (waitsBeforeTimeOut > 0) --waitsBeforeTimeOut;
    return waitsTimeOut ? VK_TIMEOUT : vkWaitSemaphores(device, info, timeout);
}

// A texture pool on a frame back end of its own, whose waits the test can make time out.
class SlowUploadTest : public TexturePoolTest {
protected:
    void SetUp() override {
        TexturePoolTest::SetUp();
        open();
        timingOut = Orvek::VulkanFrameDispatch::loader();
        timingOut.waitSemaphores = slowWait;
        waitsTimeOut = false;
        waitsBeforeTimeOut = -1;
        frames = std::make_unique<Orvek::VulkanFrameBackend>(timingOut);
        Orvek::VulkanWindowBackend& wb = *internals(*renderer).windowBackend;
        ASSERT_EQ(frames->initialize(wb.device, wb.queueFamilyIndex, 1), VK_SUCCESS);
        slowPool = std::make_unique<vk::TexturePool>(assets, wb.device, wb.physicalDevice, wb.queue, *frames,
                                                     internals(*renderer).descriptorPool, internals(*renderer).defaultDescriptorSetLayout);
        slowPool->uploadTimeoutNs = UploadTimeoutNs;
    }
    void TearDown() override {
        slowPool.reset();
        if (frames) frames->shutdown();
        frames.reset();
        TexturePoolTest::TearDown();
    }
    // Lets every wait through again and runs what was left waiting for the GPU.
    void finishWaits() {
        waitsTimeOut = false;
        waitsBeforeTimeOut = -1;
        const VkDevice device = internals(*renderer).windowBackend->device;
        ASSERT_EQ(frames->wait(device, frames->lastSubmittedValue, UploadTimeoutNs), VK_SUCCESS);
        frames->drainCompleted(device, false);
        EXPECT_TRUE(frames->retirements.empty());
    }

    std::unique_ptr<Orvek::VulkanFrameBackend> frames;
    std::unique_ptr<vk::TexturePool> slowPool;
};

TEST_F(SlowUploadTest, AnUploadThatTimesOutFailsWithoutRaisingTheVersion) {
    vk::Texture* texture = slowPool->create_from_rgba("t", Px(16, 7).data(), 2, 2, false, vkr::TextureSemantic::Color);
    waitsTimeOut = true;
    EXPECT_EQ(errorOf([&] { slowPool->create_from_rgba("t", Px(16, 9).data(), 2, 2, false, vkr::TextureSemantic::Color); }),
              "TexturePool: texture upload failed: t");
    EXPECT_EQ(texture->contentVersion, 0u);
    EXPECT_FALSE(frames->retirements.empty()) << "the command buffer and staging buffer wait for their submission";
    finishWaits();
}

// The validation layer (checked at tear-down) sees an image destroyed while a submission
// still uses it, or a barrier naming a layout the image is not in.
TEST_F(SlowUploadTest, AFirstUploadThatTimesOutKeepsItsImageUntilTheGpuIsDone) {
    waitsTimeOut = true;
    EXPECT_EQ(errorOf([&] { slowPool->create_from_rgba("t", Px(16, 7).data(), 2, 2, false, vkr::TextureSemantic::Color); }),
              "Texture upload did not complete");
    EXPECT_EQ(slowPool->try_get("t"), nullptr);
    EXPECT_FALSE(frames->retirements.empty()) << "the image waits for its submission";
    finishWaits();
}

TEST_F(SlowUploadTest, ARetryAfterATimedOutUpdateStartsFromTheLayoutTheImageIsIn) {
    for (int stepsDone : {0, 1, 2}) {  // the transition, the copy or the final transition times out
        SCOPED_TRACE(stepsDone);
        const std::string key = "t" + std::to_string(stepsDone);
        vk::Texture* texture = slowPool->create_from_rgba(key, Px(16, 7).data(), 2, 2, false, vkr::TextureSemantic::Color);
        waitsBeforeTimeOut = stepsDone;
        EXPECT_EQ(errorOf([&] { slowPool->create_from_rgba(key, Px(16, 9).data(), 2, 2, false, vkr::TextureSemantic::Color); }),
                  "TexturePool: texture upload failed: " + key);
        finishWaits();
        EXPECT_EQ(slowPool->create_from_rgba(key, Px(16, 9).data(), 2, 2, false, vkr::TextureSemantic::Color), texture);
        EXPECT_EQ(texture->contentVersion, 1u) << "the retry completes";
    }
}

TEST_F(SlowUploadTest, AFailedRebuildOfATextureKeepsItsOldImageAndDescriptor) {
    vk::Texture* texture = slowPool->create_from_rgba("t", Px(16, 7).data(), 2, 2, false, vkr::TextureSemantic::Color);
    const VkImage image = texture->image;
    const VkImageView view = texture->view;
    // The wait for earlier frames works; the first upload step of the new image times out.
    waitsBeforeTimeOut = 1;
    EXPECT_EQ(errorOf([&] { slowPool->create_from_rgba("t", Px(64, 9).data(), 4, 4, false, vkr::TextureSemantic::Color); }),
              "TexturePool: texture upload failed: t");
    EXPECT_EQ(texture->width, 2) << "the texture keeps its size";
    EXPECT_EQ(texture->image, image) << "and its image";
    EXPECT_EQ(texture->view, view) << "and the view its descriptor set names";
    EXPECT_EQ(texture->contentVersion, 0u);
    finishWaits();
    EXPECT_EQ(slowPool->create_from_rgba("t", Px(64, 9).data(), 4, 4, false, vkr::TextureSemantic::Color), texture);
    EXPECT_EQ(texture->width, 4) << "a later rebuild succeeds";
}

// The renderer's own pool with waits the test can make time out: an in-place update whose
// copy times out and is never tried again leaves no descriptor naming an image in the
// transfer layout (the validation layer, checked at tear-down, sees every draw of it).
class RendererUploadTimeoutTest : public TexturePoolTest {
protected:
    void SetUp() override {
        TexturePoolTest::SetUp();
        waitsTimeOut = false;
        waitsBeforeTimeOut = -1;
        Orvek::VulkanRendererDispatch dispatch = Orvek::VulkanRendererDispatch::loader();
        dispatch.frame.waitSemaphores = slowWait;
        open(dispatch);
    }
};

TEST_F(RendererUploadTimeoutTest, ATimedOutUpdateThatIsNeverRetriedStillDrawsCleanly) {
    const Px red{255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    const Px green{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
    vk::Texture* texture = pool().create_from_rgba("t", red.data(), 2, 2, false, vkr::TextureSemantic::Color);
    waitsBeforeTimeOut = 1;  // the transition completes, the copy's wait times out
    EXPECT_EQ(errorOf([&] { pool().create_from_rgba("t", green.data(), 2, 2, false, vkr::TextureSemantic::Color); }),
              "TexturePool: texture upload failed: t");
    waitsBeforeTimeOut = -1;
    EXPECT_TRUE(texture->readyToSample());
    const auto model = VulkanTest::quad(0, 0, 50, 50);
    const auto queue = [&] { renderer->draw(renderer->getLogicalToNDCTransform(), model, *texture); };
    queue();
    const VulkanTest::Pixels pixels = capture(queue);
    EXPECT_EQ(pixels.at(25, 25), (std::array<int, 4>{0, 255, 0, 255})) << "the copy that timed out still landed";
}

}  // namespace

namespace {

// The PNG file's CRC of a chunk's type and data.
std::uint32_t pngCrc(const std::uint8_t* bytes, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The file with an ancillary chunk of `size` bytes, which decoders skip, in front of IEND.
Px paddedPng(const std::filesystem::path& file, std::size_t size) {
    std::ifstream in(file, std::ios::binary);
    Px png((std::istreambuf_iterator<char>(in)), {});
    Px chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(size >> shift));
    chunk.insert(chunk.end(), {'p', 'a', 'D', 'x'});
    chunk.resize(chunk.size() + size, 0x5a);
    const std::uint32_t crc = pngCrc(chunk.data() + 4, chunk.size() - 4);
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(crc >> shift));
    png.insert(png.end() - 12, chunk.begin(), chunk.end());
    return png;
}

}  // namespace

// A file past the limit is refused from its size, unread; a file past the first mebibyte is
// read, like a large image, on the decode thread, however few pixels it holds.
TEST_F(TexturePoolTest, FilesPastTheLimitAreRefusedUnreadAndLargeFilesAreReadOffTheCallersThread) {
    {
        std::ofstream(scratch / "huge.png", std::ios::binary) << "\x89PNG";
    }
    std::filesystem::resize_file(scratch / "huge.png", Orvek::MaxImageFileBytes + 1);
    Px red;
    for (int i = 0; i < 64 * 64; ++i) red.insert(red.end(), {255, 0, 0, 255});
    VulkanTest::writePng(scratch / "small.png", 64, 64, red);
    const Px padded = paddedPng(scratch / "small.png", 3 * 1024 * 1024);
    VulkanTest::writeBytes(scratch / "padded.png", padded.data(), padded.size());
    open();
    EXPECT_EQ(errorOf([&] { pool().load("/rom/huge.png", vkr::TextureSemantic::Color); }),
              "TexturePool: asset is larger than the limit of " + std::to_string(Orvek::MaxImageFileBytes) +
                  " bytes: /rom/huge.png");
    EXPECT_EQ(pool().try_get("/rom/huge.png"), nullptr);

    vk::Texture* texture = pool().load("/rom/padded.png", vkr::TextureSemantic::Color);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->getSize(), Point(64.0f, 64.0f)) << "the header's size, from the file's head";
    EXPECT_FALSE(pool().is_active_texture(texture)) << "read and decoded on the decode thread";
    EXPECT_EQ(pool().pendingCount(), 1u);
    ASSERT_TRUE(finishDecoding(pool()));
    EXPECT_TRUE(pool().is_active_texture(texture));
    Orvek::Sprite sprite;
    sprite.setTexture(texture);
    sprite.prepare();
    VulkanTest::expectProbes(captureSprite(sprite), {{32, 32, VulkanTest::Red, "the image once uploaded"}});
}


namespace {

// The process's resident memory now (VmRSS) or at its peak (VmHWM), in bytes.
std::uint64_t residentBytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::string(field).size())) * 1024;
    }
    return 0;
}

}  // namespace

// An image of the largest size decoded: on its way to the GPU its pixels exist once as decoded
// (and prepared in place) and once in the upload's staging buffer, beside the image itself.
TEST_F(TexturePoolTest, TheLargestImageReachesTheGpuWithoutASpareCopy) {
    constexpr int Side = 8192;
    constexpr std::uint64_t Pixels = std::uint64_t{Side} * Side * 4;
    {
        Px grey;
        grey.assign(Pixels, 0);
        for (std::size_t i = 0; i < grey.size(); i += 4) grey[i] = grey[i + 1] = grey[i + 2] = 90, grey[i + 3] = 200;
        VulkanTest::writePng(scratch / "largest.png", Side, Side, grey);
    }
    open();
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    const std::uint64_t before = residentBytes("VmRSS:");
    vk::Texture* texture = pool().load("/rom/largest.png", vkr::TextureSemantic::Color);
    ASSERT_TRUE(finishDecoding(pool()));
    ASSERT_TRUE(pool().is_active_texture(texture));
    const std::uint64_t peak = residentBytes("VmHWM:");
    ASSERT_GT(before, 0u);
    // Decoded pixels, staging buffer and the image with its mip chain (which the software
    // driver keeps in host memory) come to some 3.9 times the pixels here; a spare copy of them
    // on the way, as before, to some 5.
    EXPECT_LT(peak - before, Pixels * 9 / 2) << "peak growth " << (peak - before) / (1024 * 1024) << " MiB";
}
