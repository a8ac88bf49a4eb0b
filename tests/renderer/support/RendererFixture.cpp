/*
 * Gives each test a scratch folder, and on request a window with a renderer on it, then takes them
 * down and fails the test if validation messages were collected. A test writes its images and
 * shaders into the scratch folder, calls `open`, which mounts that folder as `/rom`, and then
 * draws and captures. Loading a shader or capturing needs `open` to have succeeded.
 */
#include "renderer/support/RendererFixture.hpp"
#include "support/BuildPaths.hpp"

#include <fstream>

#include "renderer/EmbeddedShaders.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace VulkanTest {

void writePng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    std::filesystem::create_directories(path.parent_path());
    // A fatal assertion returns from this helper only; the calling test carries on.
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, 4, rgba.data(), width * 4), 0) << "PNG not written";
}

void writeBytes(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string joinMessages(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& m : messages) text += m + "\n";
    return text;
}

::testing::AssertionResult near(const std::array<int, 4>& actual, const std::array<int, 4>& expected, int tolerance) {
    // A difference equal to the tolerance still passes: with 3, a channel of 125 matches 128 and
    // 124 does not. The first channel outside it ends the check, and the message shows all four.
    for (int i = 0; i < 4; ++i)
        if (std::abs(actual[i] - expected[i]) > tolerance)
            return ::testing::AssertionFailure() << "pixel (" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                                 << ", " << actual[3] << ") expected near (" << expected[0] << ", "
                                                 << expected[1] << ", " << expected[2] << ", " << expected[3] << ")";
    return ::testing::AssertionSuccess();
}

void RendererFixture::SetUp() {
    // `mkdtemp` writes the chosen name over the Xs, so this must be a writable array.
    char dirTemplate[] = "/tmp/velmoradin-renderer-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    scratch = dirTemplate;
}

void RendererFixture::TearDown() {
    // The renderer works on the window's Vulkan instance, so it must go before the window destroys
    // that instance.
    renderer.reset();
    if (window) {
        // Checked once the instance is destroyed: its destruction is validated too.
        const auto messages = window->messageLog();
        // The log is shared, so it can still be read after the window that filled it is gone.
        window.reset();
        EXPECT_TRUE(messages->empty()) << "validation messages:\n" << joinMessages(*messages);
    }
    // With an error code, a failed clean-up neither throws nor fails the test.
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

void RendererFixture::open(const Orvek::VulkanRendererDispatch& dispatch, int samples, int width, int height) {
    std::string mountError;
    ASSERT_TRUE(assets.mountPath(scratch.string(), "/rom", &mountError)) << mountError;
    window = std::make_unique<Window>(width, height, true, validation);
    ASSERT_TRUE(window->ok()) << window->failure();
    renderer = std::make_unique<Orvek::VulkanRenderer>(dispatch);
    // The assets, lighting choice and particle factory are handed over before `initialize`, which
    // builds the device.
    renderer->set_assets(&assets);
    renderer->set_scene_lighting_enabled(sceneLighting);
    renderer->set_particle_backend_factory(particleBackendFactory);
    // `takeSurface` empties the window's own handle, so the window will not destroy this surface
    // later.
    const Orvek::RendererResult result = renderer->initialize(window->instanceHandle(), window->takeSurface(),
                                                              window->surfaceFactory(), width, height, samples);
    ASSERT_EQ(result.kind, Orvek::RendererResultKind::Success) << result.message;
    // The software driver on a loaded machine can take longer than the default; tests about
    // time-outs make their waits fail on purpose instead.
    renderer->getTexturePool()->uploadTimeoutNs = UploadTimeoutNs;
}

Pixels RendererFixture::capture(const std::function<void()>& queueDraws) {
    Pixels pixels;
    std::string error;
    // A failed capture marks the test as failed but still returns `pixels`, which may then be
    // empty.
    EXPECT_TRUE(renderAndCapture(*renderer, pixels, error, queueDraws)) << error;
    return pixels;
}

void RendererFixture::writeGreenShader() {
    const Orvek::EmbeddedShaders::Module vertex = Orvek::EmbeddedShaders::vertex();
    // Goes first because `writeBytes` creates the `custom` folder, which `copy_file` would not do.
    // A second call in one test throws, as the target of the copy already exists.
    writeBytes(scratch / "custom" / "plain.vert.spv", vertex.words, vertex.bytes);
    std::filesystem::copy_file(std::filesystem::path(TestSupport::testShaderDir()) / "solid_green.frag.spv",
                               scratch / "custom" / "green.frag.spv");
}

vk::ShaderHandle RendererFixture::loadGreenShader() {
    return renderer->getShaderPool()->load("/rom/custom/plain.vert.spv", "/rom/custom/green.frag.spv",
                                           vkr::BlendMode::Opaque);
}

}  // namespace VulkanTest
