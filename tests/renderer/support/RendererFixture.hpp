#pragma once
// A window, a renderer initialised on it with the software driver, a mounted scratch folder
// for images and shaders, and the check that no validation message was seen.
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>

#include "assets/Assets.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/RendererInternals.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"

namespace VulkanTest {

// Scratch files: a PNG of given RGBA pixels, raw bytes.
void writePng(const std::filesystem::path& path, int width, int height, const std::vector<std::uint8_t>& rgba);
void writeBytes(const std::filesystem::path& path, const void* data, std::size_t size);
std::string joinMessages(const std::vector<std::string>& messages);

// Whether a pixel is within `tolerance` of the expected R, G, B, A (the software driver rounds).
::testing::AssertionResult near(const std::array<int, 4>& actual, const std::array<int, 4>& expected,
                                int tolerance = 3);

class RendererFixture : public ::testing::Test {
protected:
    static constexpr std::uint64_t UploadTimeoutNs = 60'000'000'000ull;

    void SetUp() override;
    void TearDown() override;
    // Opens the window and initialises a renderer with these entry points and sample count.
    void open(const Orvek::VulkanRendererDispatch& dispatch = Orvek::VulkanRendererDispatch::loader(),
              int samples = 1, int width = 200, int height = 150);
    Pixels capture(const std::function<void()>& queueDraws = {});
    // Puts a shader pair that draws opaque green into the scratch folder (before `open`) and
    // loads it from the renderer's pool (after).
    void writeGreenShader();
    vk::ShaderHandle loadGreenShader();

    // Whether `open` runs the device under the validation layer (where the flavour has it).
    bool validation = true;
    // Whether `open` switches scene lighting on before the device is built.
    bool sceneLighting = false;
    // The particle back end `open` gives the renderer; unset: the real one.
    Orvek::VulkanRenderer::ParticleBackendFactory particleBackendFactory;
    std::filesystem::path scratch;
    Orvek::Assets assets;
    std::unique_ptr<Window> window;
    std::unique_ptr<Orvek::VulkanRenderer> renderer;
};

}  // namespace VulkanTest
