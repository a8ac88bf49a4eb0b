#include "compositor/StartupError.hpp"

#include <SDL3/SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "core/Logger.hpp"
#include "core/ThreadName.hpp"

namespace Velmoradin {
namespace {

constexpr const char* UnsupportedDevicePrefix = "UnsupportedDevice:";

// The hidden first argument of a process started to show a box; then the starting
// process's id, the title and the message.
constexpr const char* BoxArgument = "--velmoradin-startup-error-box";

// One box at a time: a second failure while a box is up is only logged.
std::atomic<bool> boxOpen{false};
// Set by the program's entry: only its executable knows the box argument.
std::atomic<bool> boxProgram{false};

// Starts the box's process and waits for it. Runs on a thread that lives as long as the
// box does, so that the box can end with that thread (see `runStartupErrorBox`).
void runBoxProcess(const std::string& title, const std::string& message) {
    const std::string parent = std::to_string(getpid());
    char* const argv[] = {const_cast<char*>("/proc/self/exe"), const_cast<char*>(BoxArgument),
                          const_cast<char*>(parent.c_str()), const_cast<char*>(title.c_str()),
                          const_cast<char*>(message.c_str()), nullptr};
    // The box keeps standard error for SDL's complaint and nothing else: no console input,
    // no log output, none of the program's sockets or files.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        std::cerr << "Could not start the error box: " << std::strerror(failed) << std::endl;
    } else {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    boxOpen = false;
}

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
    if (!boxProgram) return false;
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
    std::thread([title = error.title, message = error.message] {
        Orvek::nameThisThread("error box");
        runBoxProcess(title, message);
    }).detach();
}

std::optional<int> runStartupErrorBox(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], BoxArgument) != 0) {
        boxProgram = true;
        return std::nullopt;
    }
    if (argc != 5) return 2;
    // Ends with the thread that started it, which ends with its process; a parent gone
    // before this line leaves this process to another parent, which the check sees.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(getppid()) != argv[2]) return 0;
    if (!SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, argv[3], argv[4], nullptr)) {
        std::cerr << "SDL_ShowSimpleMessageBox failed: " << SDL_GetError() << std::endl;
        return 1;
    }
    return 0;
}

}  // namespace Velmoradin
