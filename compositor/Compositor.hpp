#pragma once
// Windows, input and presentation on the process thread. Video starts with
// `initialize`; until windows can be opened the window list stays empty.
//
// Threads: process thread only.
#include <cstdint>
#include <functional>
#include <vector>

#include "ui/UiRegistry.hpp"

namespace Orvek {
class Assets;
}

namespace Velmoradin {

class Window;

class Compositor {
public:
    explicit Compositor(Orvek::Assets& assets) : assets(assets) {}
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Starts SDL video; false when no display can be reached.
    bool initialize();
    bool isInitialized() const { return initialized; }
    void processInputEvents();
    std::vector<std::uint32_t> listWindows() const { return {}; }
    void presentWindow(std::uint32_t) {}
    Window* getWindow(std::uint32_t) const { return nullptr; }
    void setClock(double seconds) { clockSeconds = seconds; }
    double getClock() const { return clockSeconds; }
    Orvek::UiRegistry& getUiRegistry() { return uiRegistry; }

    std::function<void(std::uint32_t windowId)> windowDestroyedCallback;

private:
    Orvek::Assets& assets;
    Orvek::UiRegistry uiRegistry{Point(1920, 1080), Orvek::UiRegistry::UiScaleMode::Expand};
    bool initialized = false;
    double clockSeconds = 0;
};

}  // namespace Velmoradin
