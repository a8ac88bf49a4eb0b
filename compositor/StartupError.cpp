#include "compositor/StartupError.hpp"

#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "core/Logger.hpp"

namespace Velmoradin {
namespace {

constexpr const char* UnsupportedDevicePrefix = "UnsupportedDevice:";

// One box at a time: a second failure while a box is up is only logged.
std::atomic<bool> boxOpen{false};

}  // namespace

RendererStartupError rendererStartupError(const std::string& name, const Orvek::RendererResult& result) {
    const std::string display = name.empty() ? "This application" : name;
    RendererStartupError error;
    error.title = name.empty() ? "Graphics initialization failed" : name + " cannot start";
    if (result.message.rfind(UnsupportedDevicePrefix, 0) == 0) {
        error.message = "No compatible graphics device was found.\n\n" + display +
                        " requires Vulkan 1.3 with synchronization2, timeline semaphores, present ID, and present wait "
                        "support.\n\nUpdate your graphics driver or use a supported GPU, then restart " +
                        display + ".";
        return error;
    }
    error.message = display + " could not initialize its graphics renderer.";
    if (!result.message.empty()) error.message += "\n\n" + result.message;
    error.message += "\n\nUpdate your graphics driver and restart " + display + ".";
    return error;
}

bool startupErrorBoxAllowed() {
    if (const char* off = std::getenv("VELMORADIN_NO_ERROR_BOX"); off && *off && std::string(off) != "0") return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string name(driver);
    return name != "dummy" && name != "offscreen";
}

void showRendererStartupError(const RendererStartupError& error, SDL_Window*) {
    Logger::error(error.title + ": " + error.message);
    if (!startupErrorBoxAllowed()) return;
    bool expected = false;
    if (!boxOpen.compare_exchange_strong(expected, true)) return;
    // SDL's box waits for a person; on its own thread it holds up neither the main loop
    // nor the boards' presentation. Detached: an exit with the box still up ends it.
    std::thread([title = error.title, message = error.message] {
        if (!SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title.c_str(), message.c_str(), nullptr)) {
            std::cerr << "SDL_ShowSimpleMessageBox failed: " << SDL_GetError() << std::endl;
        }
        boxOpen = false;
    }).detach();
}

}  // namespace Velmoradin
