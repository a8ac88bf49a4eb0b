#pragma once
// The orchestrator board's engine hooks: the process-wide work of every frame on the
// main thread (queues of all boards, console lines, log output, reloads, shutdown).
//
// Threads: everything here runs on the main thread, except `interruptRequested`, which
// the console thread sets. The console is a member built after that flag, so an
// interrupt can never reach a hook object that does not exist yet.
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "app/WindowComposition.hpp"
#include "core/Console.hpp"
#include "native/ThreadScopes.hpp"

namespace Orvek {
class Assets;
class Engine;
class Scripting;
}  // namespace Orvek

namespace Velmoradin {

class AudioSystem;
class BoardHost;
class BoardRuntime;
class Compositor;
class Simulation;

// What the orchestrator's bootstrap reads, at start-up and on every reload.
struct BootstrapContext {
    std::vector<std::string> arguments;
    Orvek::Scripting& scripting;
    Orvek::Assets& assets;
    Compositor& compositor;
    const std::string& nativeModuleDir;
    AudioSystem& audio;
    BoardHost& host;
    BoardRuntime& board;
    Simulation& simulation;
    const bool& headless;
    Orvek::Engine& engine;
    const std::string& bootstrapFile;
};

// Registers the orchestrator's modules and runs "/rom/" + the bootstrap file.
bool orchestratorBootstrap(const BootstrapContext& context);

// Headless, the loop's default state renders nothing; a state the scripts already chose
// (quit, pause) stands. Applied after a bootstrap and after a reload.
void applyHeadlessRunState(Orvek::Engine& engine, bool headless);

class Orchestrator {
public:
    // Starts the console, and with it the process's interrupt handling.
    Orchestrator(BootstrapContext& context, Orvek::UiProvider hostUiProvider);
    // Starts the orchestrator's script thread; false when its bootstrap failed.
    bool startScripts();
    // Puts the hooks into the orchestrator's engine.
    void installHooks();
    void stopConsole() { console.terminate(); }

    std::atomic<bool> interruptRequested{false};

private:
    void serveBootstrap();
    void tick(double time);
    double tickDue();
    void update(double dt);
    void render(double time, double integration);
    void postRender();
    bool shutdownReady();
    void cleanup();
    void stopPhase();
    bool finishPhase();
    void queueConsoleLine();
    void carryOutReload();

    Console console;
    BootstrapContext& context;
    WindowComposition composition;
    Orvek::UiProvider hostUiProvider;
    double closeDeadlineMs = 0;
    bool closeTriggered = false;
    std::chrono::nanoseconds taskBudget{0};
    bool reloadRequested = false;
    bool reloadStopStarted = false;
    bool shutdownStopStarted = false;
};

}  // namespace Velmoradin
