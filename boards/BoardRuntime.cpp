#include "boards/BoardRuntime.hpp"

#include <sched.h>

#include "boards/ScriptStop.hpp"

#include "core/Logger.hpp"
#include "core/Profiler.hpp"
#include "core/ThreadName.hpp"
#include "native/NativeModuleHost.hpp"
#include "native/ThreadScopes.hpp"
#include "network/BoardReplication.hpp"
#include "simulation/Entity.hpp"

namespace Velmoradin {
namespace {

constexpr std::chrono::nanoseconds TaskBudget{2'000'000};

// Runs one stage of the clean-up; a failure is logged and the next stage still runs.
template <typename Stage>
void cleanUpStage(std::uint32_t id, const char* name, Stage stage) {
    try {
        stage();
    } catch (const std::exception& error) {
        Logger::error("BoardRuntime " + std::to_string(id) + " clean-up failed in " + name + ": " + error.what());
    } catch (...) {
        Logger::error("BoardRuntime " + std::to_string(id) + " clean-up failed in " + name);
    }
}

}  // namespace

BoardRuntime::BoardRuntime(std::uint32_t boardId)
    : presentation(std::make_shared<Presentation>()), id(boardId), name("board:" + std::to_string(boardId)) {
    engine.setLabel(name);
    scripting.setName(name);
    simulation.engine = &engine;
    simulation.setServerCodeGate([this](const Game::Entity& entity) { return network.shouldRunServerCodeForEntity(entity); });
    simulation.setLocalUpdateGate([this](const Game::Entity&) { return network.isClientOnly(); });
    simulation.setRenderGate([](const Game::Entity& entity) { return entity.owned || entity.remoteBound; });
    // From here on the board's threads share the simulation, under its rule.
    simulation.share();
    scripting.setNativeTaskLock(&simulation.worldLock());
    door->board = this;
}

BoardRuntime::~BoardRuntime() {
    {
        std::unique_lock lock(door->mutex);  // waits for senders still queueing
        door->board = nullptr;
    }
    stop();
    // The engine goes before the endpoint: nothing may wake it any more.
    network.setArrivalWake({});
}

bool BoardRuntime::start(Bootstrap bootstrap) {
    std::lock_guard lock(lifecycleMutex);
    if (threadActive) return !stopRequested;
    if (thread.joinable()) return false;
    stopRequested = false;
    bootstrapFailed = false;
    mailbox.open();
    scripting.clearScriptInterrupt();
    scripting.openProcessThreadTasks();
    engine.setRunState(Orvek::Engine::NoRender);
    threadActive = true;
    thread = std::thread([this, bootstrap = std::move(bootstrap)]() mutable { threadMain(std::move(bootstrap)); });
    return true;
}

void BoardRuntime::installHooks() {
    network.replication().expectReplicationSteps();
    engine.tickHook = [this](const double& time) {
        {
            Orvek::ProfileScope scope(name, "network.pollAndFlush");
            network.poll(0);
            network.flush();
        }
        scripting.updateScriptTimeMs(time * 1000.0);
        mainTaskBudget = TaskBudget;
        scripting.processMainThreadTasks(0, &mainTaskBudget);  // holds the world lock itself
        // What the tasks sent leaves now rather than at the next pass.
        if (network.hasQueuedPackets()) network.flush();
    };
    engine.tickDueHook = [this] { return scripting.nextTimerDueMs() / 1000.0; };
    engine.solveHook = [this](const double& dt) {
        {
            Orvek::ProfileScope scope(name, "simulation.solve");
            std::unique_lock world(simulation.worldLock());
            simulation.solve(dt);
        }
        if (auto* host = Orvek::existingNativeModules(scripting)) host->engineSolve();
    };
    engine.updateHook = [this](const double& dt, const double& time) {
        {
            Orvek::ProfileScope scope(name, "simulation.syncAndUpdate");
            std::unique_lock world(simulation.worldLock());
            network.replication().syncReplication(simulation, dt);
            if (moduleHooks.afterReplication) moduleHooks.afterReplication();
            simulation.update(dt, time);
            if (moduleHooks.afterUpdate) moduleHooks.afterUpdate();
        }
        scripting.processMainThreadPostSyncTasks(0, &mainTaskBudget);  // holds the world lock itself
        if (auto* host = Orvek::existingNativeModules(scripting)) host->scriptUpdate({time, dt});
        publishPresentation();
    };
    engine.cleanupHook = [this] { cleanUpThread(); };
}

// Runs once per thread: after the loop, or at once when the loop never started (or left
// through an exception). Every stage runs even when one before it failed, and nothing
// escapes: a board whose step threw must still let go of its peers and its world and
// end its script thread, rather than linger with half of them.
void BoardRuntime::cleanUpThread() {
    if (cleanedUp) return;
    cleanedUp = true;
    engineRunning = false;
    engine.setRunState(Orvek::Engine::StopRequested);
    // Presentation state must be released on the process thread first (requestStop),
    // which runs once that thread sees this loop's stop.
    scripting.wakeProcessThread();
    stopRequested.wait(false);
    cleanUpStage(id, "network.disconnectAll", [this] { network.disconnectAll(0); });
    cleanUpStage(id, "simulation.cleanUp", [this] {
        std::unique_lock world(simulation.worldLock());
        simulation.cleanUp();
    });
    cleanUpStage(id, "scripting.stopScriptThread", [this] { scripting.stopScriptThread(); });
}

void BoardRuntime::threadMain(Bootstrap bootstrap) {
    Orvek::nameThisThread("board " + std::to_string(id) + " engine");
    Orvek::setRenderableThreadScope(&scripting);
    Orvek::setUiProviderThreadScope(&scripting);
    cleanedUp = false;
    installHooks();
    try {
        bool started = true;
        if (bootstrap) {
            // The bootstrap runs first on the new script thread.
            started = scripting.startScriptThread(
                [this, &bootstrap](Orvek::Scripting&) {
                    Orvek::nameThisThread("board " + std::to_string(id) + " script");
                    return bootstrap(*this);
                },
                [this] { publishPresentation(); });
        }
        // A stop asked for meanwhile cuts a bootstrap short: that is no failure of its own.
        if (!started && !stopRequested) bootstrapFailed = true;
        if (started) {
            engineRunning = true;
            if (engine.getRunState() != Orvek::Engine::StopRequested) engine.setRunState(Orvek::Engine::NoRender);
            engine.initialize();
            // Queued work and timer changes end the loop's wait between passes; the
            // script clock then runs on between ticks, as the passes are far apart.
            scripting.setMainThreadWakeCallback([this] { engine.wake(); });
            // So does a packet arriving for the board's endpoint.
            network.setArrivalWake([this] { engine.wake(); });
            engine.run();
        }
    } catch (const std::exception& error) {
        Logger::error("BoardRuntime " + std::to_string(id) + " terminated with exception: " + error.what());
    } catch (...) {
        Logger::error("BoardRuntime " + std::to_string(id) + " terminated with unknown exception");
    }
    cleanUpThread();
    scripting.setMainThreadWakeCallback({});
    network.setArrivalWake({});
    orvek_renderable_clear_thread_scope();
    Orvek::clearUiProviderThreadScope();
    threadActive = false;
    // A pending stop completes on the process thread once it sees this; the board is
    // not destroyed before the thread is joined.
    scripting.wakeProcessThread();
}

std::optional<std::string> BoardRuntime::takeBootstrapFailure() {
    if (!bootstrapFailed.exchange(false)) return std::nullopt;
    return bootstrapPath;
}

void BoardRuntime::requestStop() {
    if (stopRequested) return;
    // Messages still queued are skipped, and script code that does not end by itself
    // (a handler stuck in a loop) is aborted after a grace period: a stop never waits
    // for either.
    mailbox.close();
    scripting.requestScriptInterrupt();
    releaseOverlaysAndAttachments();
    beginScriptStop(scripting, &uiRegistry, moduleHooks.releaseScriptCallbacks, "board.releasePresentationCallbacks");
    std::shared_ptr<Presentation> old;
    {
        std::lock_guard lock(presentationMutex);
        stopRequested = true;
        old = std::exchange(presentation, std::make_shared<Presentation>());
    }
    stopRequested.notify_all();
    if (threadActive) engine.setRunState(Orvek::Engine::StopRequested);
}

void BoardRuntime::stop(const std::function<void()>& pump) {
    requestStop();
    while (threadActive) {
        if (pump) pump();
        sched_yield();
    }
    std::lock_guard lock(lifecycleMutex);
    if (thread.joinable()) {
        thread.join();
        scripting.clearState();
    }
}

bool BoardRuntime::finishStop() {
    if (threadActive) return false;
    std::lock_guard lock(lifecycleMutex);
    if (thread.joinable()) {
        thread.join();
        scripting.clearState();
    }
    return true;
}

void BoardRuntime::renderPlugins() {
    if (!engineRunning || stopRequested) return;
    if (auto* host = Orvek::existingNativeModules(scripting)) host->engineRender();
}

}  // namespace Velmoradin
