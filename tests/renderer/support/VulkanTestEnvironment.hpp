#pragma once
// What windowed renderer tests need: a private Xvfb display, the software driver pinned,
// the validation layer (and, unless a test asks otherwise, our present-wait layer) enabled
// through the environment, an SDL window with a Vulkan surface, and a debug messenger that
// collects every validation message so a test can fail on any of them.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <sys/types.h>
#include <vulkan/vulkan_core.h>

#include "renderer/Model.hpp"
#include "renderer/VulkanRenderer.hpp"

struct SDL_Window;

namespace VulkanTest {

// Starts one Xvfb for the process (bounded wait for its display number) and points DISPLAY,
// XDG_RUNTIME_DIR and SDL at it. Returns false with a reason when it cannot.
bool ensureDisplay(std::string& error);
// The pid of that Xvfb, or -1 before it runs.
pid_t displayServerPid();

// Whether the tests run under the validation layer. Not under ThreadSanitizer: the layer is
// not built with it, so TSan would report the layer's own threads, and keeping those reports
// out meant suppressing every report with a frame in the layer, which every Vulkan call
// passes through (a race of ours on a Vulkan path would be hidden too). The other flavours
// validate.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool ValidationLayer = false;
#else
inline constexpr bool ValidationLayer = true;
#endif

// Keeps the driver libraries mapped for the whole process (see DriverLeaks.cpp).
void pinDriverLibraries();

// Sets the loader's variables: the software ICD, the validation layer (benchmarks leave it
// out, and so does ThreadSanitizer: `ValidationLayer`), and our layer when asked.
void configureLoader(bool withPresentWaitLayer, bool withValidation = true);

class Window {
public:
    Window(int width, int height, bool withPresentWaitLayer = true, bool withValidation = true);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool ok() const { return error.empty(); }
    const std::string& failure() const { return error; }
    VkInstance instanceHandle() const { return instance; }
    VkSurfaceKHR takeSurface();
    Orvek::VulkanRenderer::SurfaceFactory surfaceFactory();
    void resizeWindow(int width, int height);
    // Validation messages seen so far (errors and warnings).
    const std::vector<std::string>& messages() const;
    // The same list, still readable after the window (and its instance) is gone.
    std::shared_ptr<const std::vector<std::string>> messageLog() const;

private:
    std::string error;
    SDL_Window* window = nullptr;
    VkInstance instance = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    std::shared_ptr<std::vector<std::string>> collected;
};

// An axis-aligned quad in logical coordinates, clockwise from the top left, with the given
// vertex colour and texture coordinates spanning 0..1.
std::shared_ptr<vkr::Model> quad(float x, float y, float width, float height, const glm::vec4& colour = glm::vec4(1.0f));

struct Pixels {
    std::vector<std::uint8_t> rgba;
    int width = 0;
    int height = 0;
    // R, G, B, A of one pixel.
    std::array<int, 4> at(int x, int y) const;
};

// Renders frames until a requested swapchain capture arrives (at most a few dozen frames).
bool renderAndCapture(Orvek::VulkanRenderer& renderer, Pixels& out, std::string& error);
// Re-queues the same draws before every frame while capturing.
bool renderAndCapture(Orvek::VulkanRenderer& renderer, Pixels& out, std::string& error,
                      const std::function<void()>& queueDraws);

}  // namespace VulkanTest
