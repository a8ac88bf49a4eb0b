// Process entry: banner and command line, then the process-wide objects, the mounts,
// the console and the orchestrator's script thread, then the main loop.
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/BundledShaders.hpp"
#include "app/CommandLine.hpp"
#include "app/DefaultMounts.hpp"
#include "app/HostInput.hpp"
#include "app/LogOutput.hpp"
#include "app/Orchestrator.hpp"
#include "app/Version.hpp"
#include "assets/Assets.hpp"
#include "audio/AudioSystem.hpp"
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "compositor/StartupError.hpp"
#include "core/Console.hpp"
#include "core/Debug.hpp"
#include "core/HeapSettings.hpp"
#include "core/ThreadName.hpp"
#include "core/Logger.hpp"
#include "core/StandardOutput.hpp"
#include "native/ThreadScopes.hpp"

namespace {

// How long the orderly stop after an interrupt may take before the process ends at once.
constexpr unsigned HardStopSeconds = 10;

// Use the silent driver only when SDL offers nothing else, and never override a choice. Runs
// before any other thread exists: setting the environment is unsafe beside threads that read
// it. SDL keeps a copy of the environment of its own, and SDL_setenv_unsafe sets both.
void chooseAudioDriver() {
    if (std::getenv("SDL_AUDIO_DRIVER")) return;
    const int count = SDL_GetNumAudioDrivers();
    if (count < 1) return;
    bool other = false, dummy = false;
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDriver(i);
        if (!name || !*name) continue;
        const std::string driver(name);
        if (driver == "dummy") {
            dummy = true;
        } else {
            other = true;
        }
    }
    if (!other && dummy) SDL_setenv_unsafe("SDL_AUDIO_DRIVER", "dummy", 1);
}

// The registry whose process thread prints log rows; set while the main loop may sleep.
std::atomic<Velmoradin::BoardHost*> logReader{nullptr};

}  // namespace

int main(int argc, char** argv) {
    // A process started only to show a start-up error box does that and nothing else.
    if (const std::optional<int> boxStatus = Velmoradin::runStartupErrorBox(argc, argv)) return *boxStatus;
    Orvek::keepHeapPagesBetweenFrames();
    Orvek::nameThisThread("main");
    const std::string banner = Velmoradin::versionBanner() + "\n";
    Orvek::StandardOutput::writeLines(banner);
    if (argc == 2 && std::string(argv[1]) == "--version") return 0;

    Velmoradin::CommandLine options;
    if (const int status = Velmoradin::parseCommandLine(argc, argv, options); status >= 0) return status;

    std::string error;
    if (!Orvek::Debug::configure_verbose(options.verbose, error)) {
        std::cerr << "Invalid --verbose value: " << error << std::endl;
        return 1;
    }
    // A mistyped source would otherwise leave /rom without the game and fail later with a
    // message about index.js rather than about the path that was given.
    for (const std::string& source : options.mountSources) {
        std::error_code ignored;
        if (!std::filesystem::exists(source, ignored)) {
            std::cerr << "Mount source does not exist: " << source << std::endl;
            return 1;
        }
    }
    Orvek::Scripting::listExportsAtBootstrap = options.listExports;

    chooseAudioDriver();
    // A row written on any thread wakes the main loop, which prints it.
    Logger::instance = std::make_shared<Logger>([] {
        if (Velmoradin::BoardHost* host = logReader.load()) host->wakeProcessThread();
    });
    auto assets = std::make_unique<Orvek::Assets>();
    auto compositor = std::make_unique<Velmoradin::Compositor>(*assets);
    auto audio = std::make_unique<Velmoradin::AudioSystem>(*assets);
    auto host = std::make_unique<Velmoradin::BoardHost>();

    Velmoradin::BoardRuntime& orchestrator = *host->createBoard();
    host->setHostBoardId(orchestrator.getId());
    logReader = host.get();
    orchestrator.getScripting().setName("orchestrator");
    orchestrator.getEngine().setLabel("orchestrator");
    Orvek::Scripting& scripting = orchestrator.getScripting();

    Orvek::UiProvider hostUiProvider;
    hostUiProvider.windowProvider = compositor.get();
    hostUiProvider.registry = &compositor->getUiRegistry();
    hostUiProvider.ownerThread = std::this_thread::get_id();
    Orvek::setScriptUiProvider(scripting, hostUiProvider);
    Orvek::setRenderableThreadScope(&scripting);
    Orvek::setUiProviderThreadScope(&scripting);
    compositor->windowDestroyedCallback = [&host](std::uint32_t windowId) { host->detachWindow(windowId); };

    if (!options.headless && !compositor->initialize()) {
        std::cerr << "Failed to initialize SDL compositor: no display was found. Run with --headless to run "
                     "without video."
                  << std::endl;
        logReader = nullptr;
        host.reset();
        audio.reset();
        compositor.reset();
        assets.reset();
        return 1;
    }

    Velmoradin::BootstrapContext bootstrap{options.remaining,   scripting,          *assets,
                                           *compositor,         options.nativeModuleDir, *audio,
                                           *host,               orchestrator,       orchestrator.getSimulation(),
                                           options.headless,    orchestrator.getEngine(), options.bootstrapFile};

    // An executable without an archive is the usual case; one whose archive cannot be read says why.
    std::string selfError;
    if (!assets->mountSelf("/rom", &selfError) && selfError != Orvek::Assets::NoAppendedArchive) {
        Logger::error("Did not mount the archive appended to " + assets->getExecutablePath() + ": " + selfError + ".");
    }
    std::vector<std::string> mounts;
    if (options.defaultMounts) mounts = Velmoradin::defaultMountDirectories();
    mounts.insert(mounts.end(), options.mountSources.begin(), options.mountSources.end());
    assets->mount(mounts, "/rom");
    Velmoradin::registerBundledShaders(*assets);

    // From here on SIGINT no longer ends the process: the hooks own the console. The orderly
    // stop an interrupt starts (1.5 s for the scripts to hear "closed", then the boards and
    // threads stop) must end within the deadline; a thread stuck in a long native call would
    // otherwise keep the process alive however often it is asked to end.
    auto hooks = std::make_unique<Velmoradin::Orchestrator>(bootstrap, hostUiProvider);
    Console::armHardStop(HardStopSeconds);
    if (!hooks->startScripts()) {
        // The script thread has ended; plug-ins its bootstrap loaded still get their
        // shutdown calls, which _Exit would skip.
        scripting.clearState();
        orvek_renderable_clear_thread_scope();
        Orvek::clearUiProviderThreadScope();
        flushLogsToConsole();
        std::_Exit(128);
    }

    hooks->installHooks();
    orchestrator.getEngine().initialize();
    Velmoradin::applyHeadlessRunState(orchestrator.getEngine(), options.headless);
    scripting.enqueueScriptThreadTask([](Orvek::Scripting& s) { s.trigger("ready"); }, "engine.readyTrigger", false);
    orchestrator.getEngine().run();

    flushLogsToConsole();
    hooks->stopConsole();
    orvek_renderable_clear_thread_scope();
    Orvek::clearUiProviderThreadScope();
    hooks.reset();
    logReader = nullptr;
    Velmoradin::clearInputEvents(*host, *compositor);
    host.reset();
    audio.reset();
    compositor.reset();
    assets.reset();
    return 0;
}
