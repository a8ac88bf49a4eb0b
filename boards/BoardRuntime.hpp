#pragma once
// One board: its simulation, network endpoint, script context and engine loop, the
// thread that runs the loop, and the presentation it publishes for the main thread.
//
// Threads:
//  - the board thread runs the engine loop and its hooks (not for the orchestrator,
//    whose loop runs on the main thread with hooks of its own);
//  - the process thread starts and stops the board and reads the presentation;
//  - the board's script thread reaches it through the script context's queues.
// Locks: `presentationMutex` guards only the `presentation` pointer; `lifecycleMutex`
// serialises start, the final join of stop, and finishStop; `simulationLock` is held
// exclusively around update, solve and clean-up, and by entity-changing module tasks.
// `door->mutex` is held shared by senders queueing a message for this board, and
// exclusively once by the destructor, which closes the door before anything is torn down.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "boards/Mailbox.hpp"
#include "core/Engine.hpp"
#include "network/BoardNetwork.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/Simulation.hpp"
#include "ui/UiRegistry.hpp"

namespace Velmoradin {

class BoardRuntime {
public:
    // What the main thread draws of one entity; filled in by the renderables.
    struct EntityPresentation {};

    using Presentation = std::unordered_map<std::uint32_t, EntityPresentation>;
    using Bootstrap = std::function<bool(BoardRuntime&)>;

    // How senders reach the board without the registry's lock: `board` is null once the
    // board is being destroyed.
    struct Door {
        std::shared_mutex mutex;
        BoardRuntime* board = nullptr;
    };

    explicit BoardRuntime(std::uint32_t id);
    ~BoardRuntime();
    BoardRuntime(const BoardRuntime&) = delete;
    BoardRuntime& operator=(const BoardRuntime&) = delete;

    bool start(Bootstrap bootstrap);
    void requestStop();
    void stop(const std::function<void()>& pump = {});
    bool finishStop();
    void renderPlugins();

    void publishPresentation();
    std::shared_ptr<const Presentation> getPresentation();

    std::uint32_t getId() const { return id; }
    const std::string& getName() const { return name; }
    bool isThreadActive() const { return threadActive.load(); }
    bool isStopRequested() const { return stopRequested.load(); }
    bool isEngineRunning() const { return engineRunning.load(); }

    std::shared_ptr<Presentation> presentation;
    std::mutex presentationMutex;
    const std::uint32_t id;
    const std::string name;
    Simulation simulation;
    BoardNetwork network;
    Orvek::Scripting scripting;
    Mailbox mailbox;  // board messages waiting for `scripting`
    const std::shared_ptr<Door> door = std::make_shared<Door>();
    Orvek::Engine engine;
    std::shared_mutex simulationLock;
    Orvek::UiRegistry uiRegistry{Point(1920, 1080), Orvek::UiRegistry::UiScaleMode::Expand};

private:
    void threadMain(Bootstrap bootstrap);
    void installHooks();
    void cleanUpThread();

    std::atomic<bool> engineRunning{false};
    std::atomic<bool> threadActive{false};
    std::atomic<bool> stopRequested{false};
    std::thread thread;
    std::mutex lifecycleMutex;
    std::chrono::nanoseconds mainTaskBudget{0};
    bool cleanedUp = false;  // board thread only: the clean-up runs once per thread
};

}  // namespace Velmoradin
