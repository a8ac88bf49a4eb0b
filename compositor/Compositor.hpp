#pragma once
// `Velmoradin::Compositor`: SDL video and every open window (SDL window, Vulkan instance,
// renderer, user interface), the maps that tie them together, and the window callbacks
// other parts subscribe to. Windows are made in two halves (prepare, then finish on a
// chosen GPU) so a script can pick the device in between.
//
// Threads: process (main) thread only, apart from `retirePendingWindow`, which any thread
// may call (`retiredMutex` guards `retiredPending`). Script threads reach it through
// process-thread tasks.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "compositor/Camera.hpp"
#include "compositor/ScreenshotQueue.hpp"
#include "compositor/Window.hpp"
#include "compositor/WindowIds.hpp"
#include "renderer/RendererTypes.hpp"
#include "ui/UiRegistry.hpp"

struct SDL_Window;
union SDL_Event;

namespace Orvek {
class Renderable;
struct VulkanDeviceCandidate;
}

namespace Velmoradin {

class Compositor final : public Orvek::WindowProvider {
public:
    // Largest window side, and the largest product of the sides, that a window may ask
    // for: far beyond any display, well inside what SDL and Vulkan handle.
    static constexpr int MaxWindowSide = 16384;

    struct WindowInfo {
        SDL_Window* window = nullptr;
        bool fullscreen = false;
        int pixelWidth = 0;
        int pixelHeight = 0;
        // Set while the window is minimised: its presentation is suspended then.
        bool minimised = false;
    };

    enum class DisplayState : std::int32_t { Windowed = 0, Borderless = 1, Fullscreen = 2 };
    enum class VisibilityState : std::int32_t { Restored = 0, Minimised = 1, Maximised = 2 };
    // One entry of a display's mode list, in pixels.
    struct DisplayMode {
        int width = 0;
        int height = 0;
        float refreshRate = 0;
        bool desktop = false;
        bool fullscreen = false;
    };
    struct WindowState {
        VisibilityState visibility = VisibilityState::Restored;
        bool fullscreen = false;
        bool resizable = false;
    };

    // A window between the two halves of its creation. Whatever it still holds when it
    // dies is undone: surface, window record (and renderer), instance, SDL window.
    struct PendingWindowCreation {
        PendingWindowCreation();
        ~PendingWindowCreation();
        PendingWindowCreation(const PendingWindowCreation&) = delete;
        PendingWindowCreation& operator=(const PendingWindowCreation&) = delete;

        SDL_Window* window = nullptr;
        std::unique_ptr<Orvek::Window> target;
        VkInstance instance = VK_NULL_HANDLE;
        VkSurfaceKHR surface = VK_NULL_HANDLE;
        std::vector<Orvek::VulkanDeviceCandidate> candidates;
        std::string title;
        bool fullscreen = false;
        bool resizable = false;
        int width = 0;
        int height = 0;
        int pixelWidth = 0;
        int pixelHeight = 0;
        // The thread that prepared it, the only one that may undo it.
        std::thread::id processThread;
    };

    explicit Compositor(Orvek::Assets& assets) : assets(assets) {}
    ~Compositor() override;
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Starts SDL video; false when no display can be reached.
    bool initialize() override;
    // Releases every window and SDL; safe to call more than once.
    void cleanup() override;
    bool isInitialized() const { return initialized; }
    Orvek::Window* getWindow(std::uint32_t id) override;
    const Orvek::Window* getWindow(std::uint32_t id) const;
    bool windowExists(std::uint32_t id) const override { return windows.count(id) != 0; }
    std::vector<std::uint32_t> listWindows() const override;
    void presentWindow(std::uint32_t id) override;
    void processInputEvents() override;
    void setWindowRenderingEnabled(std::uint32_t id, bool enabled) override;
    int getWindowRefreshHz(std::uint32_t id) const override;
    Orvek::Assets& getAssets() override { return assets; }

    // Creation: empty / 0 on failure, with the message in `error` when it is given.
    std::unique_ptr<PendingWindowCreation> prepareWindow(int width, int height, const std::string& title, bool fullscreen,
                                                         bool resizable, std::string* error);
    std::uint32_t finishWindow(std::unique_ptr<PendingWindowCreation> pending, VkPhysicalDevice device,
                               const char* policy, std::string* error);
    std::uint32_t createWindow(int width, int height, const std::string& title, bool fullscreen, bool resizable,
                               std::string* error);
    void destroyWindow(std::uint32_t id);
    // Hands a half-made window over from any thread; it is undone on the process thread at
    // the next input pass or clean-up, since SDL and its Vulkan objects live there.
    void retirePendingWindow(std::unique_ptr<PendingWindowCreation> pending);
    void destroyRetiredPendingWindows();
    void closeWindow(std::uint32_t id) { destroyWindow(id); }

    // Display modes, visibility and state (WindowDisplay.cpp). A failure leaves its text in
    // `error`; success leaves `error` as it was.
    bool getWindowState(std::uint32_t id, WindowState& out) const;
    std::vector<DisplayMode> getWindowDisplayModes(std::uint32_t id, std::string& error) const;
    bool setWindowDisplay(std::uint32_t id, int width, int height, DisplayState state, float refreshRate,
                          std::string& error);
    bool setWindowVisibility(std::uint32_t id, VisibilityState state, std::string& error);

    WindowInfo* getWindowInfo(std::uint32_t id);
    const WindowInfo* getWindowInfo(std::uint32_t id) const;
    // The window's camera, made with the window and dropped with it; null when absent.
    Game::Camera* getWindowCamera(std::uint32_t id);
    const Game::Camera* getWindowCamera(std::uint32_t id) const;

    // The board that opened a window (0 for none known). Kept so the window module can
    // let a board act only on its own windows.
    std::uint32_t getWindowOpener(std::uint32_t id) const;
    void setWindowOpener(std::uint32_t id, std::uint32_t board);

    // Screenshots (Screenshots.cpp): queue a capture of the window's next presented image;
    // the callback hears the outcome once. `processScreenshotCapture` runs before each
    // frame of the window; `failScreenshotCaptures` fails all of the window's requests.
    void captureWindow(std::uint32_t id, std::string name, bool mipmaps, ScreenshotQueue::Callback callback);
    void processScreenshotCapture(std::uint32_t id);
    void failScreenshotCaptures(std::uint32_t id, const std::string& error);

    // Scene background, lighting and post-processing (SceneSettings.cpp). Each answers false
    // when the window (or, where a renderer is needed, its renderer) is missing.
    struct SceneBackground {
        std::shared_ptr<Orvek::Renderable> renderable;
        std::string vertexShader;
        std::string fragmentShader;
        std::uint32_t seed = 0;
        // Set by a drawing failure: the background is kept but no longer drawn.
        bool disabled = false;
    };
    // Throws the texture pool's errors, or when the renderer has no texture pool.
    bool setWindowSceneBackground(std::uint32_t id, const std::string& vertex, const std::string& fragment,
                                  std::uint32_t seed, const std::string& texture, vkr::TextureSemantic semantic);
    bool clearWindowSceneBackground(std::uint32_t id);
    // Queues the background quad; called first for every window drawn.
    void renderWindowSceneBackground(std::uint32_t id, const Point& cameraPosition, const Point& cameraFrame);
    bool setWindowSceneLighting(std::uint32_t id, const vkr::SceneLighting& lighting);
    bool clearWindowSceneLighting(std::uint32_t id);
    bool setWindowPostFx(std::uint32_t id, const Orvek::PostFxConfig& config);
    bool setWindowPostFxEnabled(std::uint32_t id, bool enabled);
    bool setWindowPostFxPassEnabled(std::uint32_t id, const std::string& pass, bool enabled);
    bool setWindowPostFxParam(std::uint32_t id, const std::string& pass, const std::string& name,
                              const Orvek::PostFxParamValue& value);
    bool patchWindowPostFxParams(std::uint32_t id, const std::string& pass,
                                 const std::map<std::string, Orvek::PostFxParamValue>& params);

    void setClock(double seconds) { currentTime = seconds; }
    double getClock() const { return currentTime; }
    Orvek::UiRegistry& getUiRegistry() { return uiRegistry; }
    WindowIds& windowIds() { return ids; }

    // Input routing (InputPump.cpp): each callback may be empty, which drops its events.
    // They run inside `processInputEvents`, on this thread.
    std::function<void(std::uint32_t windowId, std::int32_t key, bool repeat, bool alt, bool control, bool shift)>
        keyDownCallback;
    std::function<void(std::uint32_t windowId, std::int32_t key, bool alt, bool control, bool shift)> keyUpCallback;
    std::function<void(std::uint32_t windowId, const std::string& text)> textInputCallback;
    // The window-level pointer targets of a window (the host's and its boards' handlers).
    std::function<std::vector<Orvek::InputTarget>(std::uint32_t windowId)> inputTargetProvider;
    std::function<void(std::uint32_t windowId, int width, int height)> windowResizedCallback;
    std::function<void(std::uint32_t windowId)> windowCloseRequestedCallback;
    std::function<void(std::uint32_t windowId)> windowDestroyedCallback;

private:
    void releaseWindow(std::uint32_t id, WindowInfo& info);
    void routeEvent(const SDL_Event& event);
    void routePointer(const SDL_Event& event, std::uint32_t sdlWindowId);
    void followMinimised(std::uint32_t id, bool minimised);
    void syncRecordsToWindow(std::uint32_t id);
    // The window and its renderer, or null.
    Orvek::Window* windowWithRenderer(std::uint32_t id);

    Orvek::Assets& assets;
    std::unordered_map<std::uint32_t, std::unique_ptr<Orvek::Window>> windows;
    std::unordered_map<std::uint32_t, WindowInfo> windowInfos;
    std::unordered_map<std::uint32_t, std::uint32_t> windowOpeners;
    std::unordered_map<std::uint32_t, Game::Camera> cameras;
    // Dropped before the window's renderer goes (destroyWindow, cleanup).
    std::unordered_map<std::uint32_t, SceneBackground> sceneBackgrounds;
    ScreenshotQueue screenshots;
    double currentTime = 0;
    Orvek::UiRegistry uiRegistry{Point(1920, 1080), Orvek::UiRegistry::UiScaleMode::Fixed};
    std::unordered_map<std::uint32_t, std::uint32_t> windowIdsBySdlId;
    WindowIds ids;
    bool initialized = false;
    // Set while `destroyWindow` runs for an id, so a nested call for it does nothing.
    std::optional<std::uint32_t> destroying;
    std::mutex retiredMutex;
    std::vector<std::unique_ptr<PendingWindowCreation>> retiredPending;
};

// The one place a new drawable size reaches a window: its records, render size and
// renderer follow it, and `windowResizedCallback` hears of a windowed window's change.
// Sizes not above 0 are ignored.
void applyWindowPixelSize(Compositor& compositor, std::uint32_t id, int width, int height);

// Checks a requested window size before it reaches SDL; empty when acceptable.
std::string windowSizeError(int width, int height);

}  // namespace Velmoradin
