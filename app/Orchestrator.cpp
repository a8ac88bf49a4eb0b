#include "app/Orchestrator.hpp"

#include <algorithm>
#include <mutex>

#include "app/HostInput.hpp"
#include "app/LogOutput.hpp"
#include "audio/AudioSystem.hpp"
#include "boards/BoardHost.hpp"
#include "boards/ScriptStop.hpp"
#include "compositor/Compositor.hpp"
#include "core/Console.hpp"
#include "core/Engine.hpp"
#include "core/Profiler.hpp"
#include "core/ThreadName.hpp"
#include "modules/Modules.hpp"
#include "modules/NetworkDispatch.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "native/NativeModuleHost.hpp"
#include "scripting/Scripting.hpp"

namespace Velmoradin {
namespace {

constexpr std::chrono::nanoseconds TickBudget{2'000'000};
constexpr double CloseDelayMs = 1500;

void raise(Orvek::Scripting& scripting, const char* label, const char* event) {
    scripting.enqueueScriptThreadTask([event](Orvek::Scripting& s) { s.trigger(event); }, label, false);
}

}  // namespace

void applyHeadlessRunState(Orvek::Engine& engine, bool headless) {
    if (headless && engine.getRunState() == Orvek::Engine::Running) engine.setRunState(Orvek::Engine::NoRender);
}

bool orchestratorBootstrap(const BootstrapContext& c) {
    Orvek::Scripting& scripting = c.scripting;
    scripting.eventsModule();
    Module::Geometry(scripting);
    Module::Log(scripting);
    Module::Random(scripting);
    Module::Assets(scripting, c.assets, &c.compositor, c.nativeModuleDir);
    Module::Board(scripting, c.host, c.compositor, c.assets, c.audio, c.nativeModuleDir, c.board.getId(), true);
    Module::Window(scripting, c.compositor, c.host, c.board.getId());
    Module::Camera(scripting, c.host, c.compositor, c.board.getId());
    Module::Image(scripting, c.compositor, c.host, c.board.getId());
    Module::Renderable(scripting, c.compositor);
    Module::Screenshot(scripting, c.compositor);
    Module::Data(scripting);
    Module::Audio(scripting, c.audio);
    Module::Profiler(scripting);
    Module::OrchestratorSimulation(scripting, c.simulation, c.headless);
    Module::Network(scripting, c.board);
    Module::UserInterface(scripting);
    inputEvents(scripting, c.host, c.compositor);
    c.engine.resetTime();
    return scripting.executeModule("/rom/" + c.bootstrapFile, c.arguments);
}

// The console's callbacks reach the engine through the constructor's argument: the
// console thread starts before the members declared after it exist.
Orchestrator::Orchestrator(BootstrapContext& context, Orvek::UiProvider hostUiProvider)
    : console(
          [this, &engine = context.engine] {
              interruptRequested = true;
              engine.wake();
          },
          [&engine = context.engine] { engine.wake(); }),
      context(context),
      composition(context.compositor, context.host, context.scripting),
      hostUiProvider(std::move(hostUiProvider)) {}

// The bootstrap runs with the script clock in tick steps, as it always did; once it has
// settled, queued work and timer changes wake the main loop between its passes.
bool Orchestrator::startScripts() {
    const BootstrapContext& bootstrap = context;
    Orvek::Scripting& scripting = context.scripting;
    scripting.setMainThreadWakeCallback({});
    const bool started = scripting.startScriptThread(
        [&bootstrap](Orvek::Scripting&) {
            // The bootstrap runs first on the new script thread; the orchestrator is board 1.
            Orvek::nameThisThread("board 1 script");
            return orchestratorBootstrap(bootstrap);
        },
        [this] { serveBootstrap(); });
    if (started) scripting.setMainThreadWakeCallback([&engine = context.engine] { engine.wake(); });
    return started;
}

// The main loop is not running while the bootstrap is awaited: what the bootstrap's
// promises need from it (the boards' presentation work, completed board stops) runs
// here, and log rows are printed as they come rather than when it settles.
void Orchestrator::serveBootstrap() {
    context.host.finishBoardStops();
    std::chrono::nanoseconds budget = TickBudget;
    context.host.processPresentationTasks(budget);
    flushLogsToConsole();
}

void Orchestrator::installHooks() {
    Orvek::Engine& engine = context.engine;
    engine.tickHook = [this](const double& time) { tick(time); };
    engine.shutdownReady = [this] { return shutdownReady(); };
    engine.postRenderHook = [this](const double&, const double&) { postRender(); };
    engine.updateHook = [this](const double& dt, const double&) { update(dt); };
    engine.renderHook = [this](const double& time, const double& integration) { render(time, integration); };
    engine.cleanupHook = [this] { cleanup(); };
    engine.tickDueHook = [this] { return tickDue(); };
    // A packet arriving for the orchestrator's endpoint ends the loop's wait.
    context.board.getNetwork().setArrivalWake([&engine] { engine.wake(); });
}

// The next script timer, and the end of the interrupt countdown while it runs.
double Orchestrator::tickDue() {
    double due = context.scripting.nextTimerDueMs();
    if (closeTriggered && context.engine.getRunState() != Orvek::Engine::StopRequested) {
        due = std::min(due, closeDeadlineMs);
    }
    return due / 1000.0;
}

void Orchestrator::queueConsoleLine() {
    auto line = console.listenRaw();
    if (!line) return;
    context.scripting.enqueueScriptThreadTask(
        [text = std::move(*line)](Orvek::Scripting& scripting) {
            JSContext* ctx = scripting.getJSContext();
            JSValue result = JS_Eval(ctx, text.c_str(), text.size(), "<console>", JS_EVAL_TYPE_GLOBAL);
            if (JS_IsException(result)) {
                Orvek::Scripting::printJSException(ctx);
                return;
            }
            JS_FreeValue(ctx, result);
        },
        "console.eval", false);
}

void Orchestrator::tick(double time) {
    Orvek::Scripting& scripting = context.scripting;
    {
        Orvek::ProfileScope scope("orchestrator", "network.pollAndFlush");
        context.board.getNetwork().poll(0);
        context.board.getNetwork().flush();
    }
    Module::DispatchNetworkMessages(scripting, context.board);
    if (!context.headless) context.compositor.setClock(time);
    scripting.updateScriptTimeMs(time * 1000.0);
    // The main queue has a budget of its own: presentation work (a board created every
    // tick) can never starve it, so quit() and the like always take effect.
    std::chrono::nanoseconds presentationBudget = TickBudget;
    context.host.finishBoardStops();
    context.host.processPresentationTasks(presentationBudget);
    taskBudget = TickBudget;
    scripting.processMainThreadTasks(0, &taskBudget);
    // What the tasks sent leaves now rather than at the next pass.
    if (context.board.getNetwork().hasQueuedPackets()) context.board.getNetwork().flush();
    context.audio.update();
    if (!context.headless) {
        context.compositor.processInputEvents();
    } else {
        queueConsoleLine();
        flushLogsToConsole();
    }
    if (interruptRequested) {
        if (!closeTriggered) {
            closeTriggered = true;
            // A pending reload is dropped: it would restart the scripts and the engine
            // clock, which the deadline is measured on. When its stop has begun, no
            // script is left to see "closed"; the shutdown keeps its time all the same.
            reloadRequested = false;
            reloadStopStarted = false;
            closeDeadlineMs = time * 1000.0 + CloseDelayMs;
            raise(scripting, "console.closedTrigger", "closed");
        } else if (time * 1000.0 >= closeDeadlineMs && context.engine.getRunState() != Orvek::Engine::StopRequested) {
            context.engine.setRunState(Orvek::Engine::StopRequested);
        }
    }
}

void Orchestrator::update(double dt) {
    context.scripting.processMainThreadPostSyncTasks(0, &taskBudget);
    if (auto* plugins = Orvek::existingNativeModules(context.scripting)) plugins->scriptUpdate({context.engine.getTime(), dt});
    if (context.engine.getRunState() == Orvek::Engine::ReloadRequested) {
        // Once the interrupt countdown runs, the process is on its way out: a reload
        // would only restart scripts and hold the shutdown up.
        if (!closeTriggered) reloadRequested = true;
        context.engine.setRunState(Orvek::Engine::Running);
    }
}

// A frame of every window: other boards' plug-ins draw first, then each window is composed
// (the orchestrator's plug-ins hear of it as it begins), then the orchestrator's plug-ins.
void Orchestrator::render(double time, double integration) {
    // Headless, the loop still passes through the render hooks whenever a script leaves
    // the no-render state (a reload, a stop, an explicit run state); nothing draws then.
    if (context.headless) return;
    Orvek::ProfileScope scope("orchestrator", "render.windows");
    context.compositor.setClock(time);
    const std::vector<std::uint32_t> windows = context.compositor.listWindows();
    const std::uint32_t self = context.board.getId();
    for (const std::uint32_t id : context.host.listBoards()) {
        if (id == self) continue;
        if (BoardRuntime* board = context.host.getBoard(id)) board->renderPlugins();
    }
    for (const std::uint32_t window : windows) composition.composeWindow(window, time, integration);
    if (Orvek::NativeModuleHost* plugins = Orvek::existingNativeModules(context.scripting)) plugins->engineRender();
}

void Orchestrator::postRender() {
    for (const std::uint32_t window : context.compositor.listWindows()) context.compositor.presentWindow(window);
    queueConsoleLine();
    flushLogsToConsole();
    if (reloadRequested && !shutdownStopStarted) carryOutReload();
}

void Orchestrator::carryOutReload() {
    if (!reloadStopStarted) {
        reloadStopStarted = true;
        stopPhase();
    }
    if (!finishPhase()) return;
    reloadRequested = false;
    reloadStopStarted = false;
    Orvek::Scripting& scripting = context.scripting;
    scripting.clearState();
    if (!context.headless) {
        // The new run starts with no window, as the first did: the windows of the old run
        // would stay open with nothing drawing them, beside those the new run opens.
        for (const std::uint32_t window : context.compositor.listWindows()) context.compositor.closeWindow(window);
        context.compositor.getUiRegistry().clearState();
    }
    Orvek::setScriptUiProvider(scripting, hostUiProvider);
    if (startScripts()) {
        // The reload is carried out by the post-render hook, so the loop renders until it
        // is done.
        applyHeadlessRunState(context.engine, context.headless);
        raise(scripting, "engine.readyTrigger", "ready");
    } else {
        context.engine.setRunState(Orvek::Engine::StopRequested);
    }
}

bool Orchestrator::shutdownReady() {
    if (!shutdownStopStarted) {
        shutdownStopStarted = true;
        stopPhase();
    }
    return finishPhase();
}

void Orchestrator::stopPhase() {
    const std::uint32_t self = context.board.getId();
    for (const std::uint32_t id : context.host.listBoards()) {
        if (id == self) continue;
        context.host.detachBoardFromWindow(id);
        if (BoardRuntime* board = context.host.getBoard(id)) board->requestStop();
    }
    Orvek::Scripting& scripting = context.scripting;
    beginScriptStop(scripting, context.headless ? nullptr : &context.compositor.getUiRegistry(),
                    Module::UserInterfaceInternal::clearCallbackContextsForScripting,
                    "orchestrator.releasePresentationCallbacks");
    scripting.requestScriptStop();
}

bool Orchestrator::finishPhase() {
    bool allStopped = context.scripting.finishScriptStop();
    const std::uint32_t self = context.board.getId();
    for (const std::uint32_t id : context.host.listBoards()) {
        if (id == self) continue;
        if (BoardRuntime* board = context.host.getBoard(id)) allStopped = board->finishStop() && allStopped;
    }
    return allStopped;
}

void Orchestrator::cleanup() {
    context.board.getNetwork().disconnectAll(0);
    context.board.getNetwork().setArrivalWake({});
    context.audio.stopAll();
    context.audio.shutdown();
    if (!context.headless) context.compositor.getUiRegistry().clearState();
    {
        std::unique_lock world(context.simulation.worldLock());  // the simulation's rule
        context.simulation.cleanUp();
    }
    // The shutdown has stopped the script thread (shutdownReady): the context's one
    // teardown, as a board's comes after its simulation's clean-up.
    context.scripting.clearState();
}

}  // namespace Velmoradin
