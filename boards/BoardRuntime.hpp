#pragma once
// One board: its simulation, network endpoint, script context and engine loop, the
// thread that runs the loop, and the presentation it publishes for the main thread.
//
// Threads:
//  - the board thread runs the engine loop and its hooks (not for the orchestrator,
//    whose loop runs on the main thread with hooks of its own);
//  - the process thread starts and stops the board and reads the presentation;
//  - the board's script thread reaches it through the script context's queues.
// The simulation keeps its rule (simulation/Simulation.hpp) under its world lock: the board
// thread holds it exclusively around solve, replication's sync and update (with the
// module hooks between them) and clean-up, and for every task it drains from the script
// context's native queues (the context's native task lock); shared while it builds a
// presentation. Others run their work through `runWorldTask`.
// Locks: `presentationMutex` guards the `presentation` pointer and the readers' holds (a
// published map is never changed, so readers hold it and read without a lock; nothing the main
// thread does with a presentation takes the world lock or touches the world);
// `entityOverlays` and `uiAttachments` belong to the process thread and take no lock;
// `lifecycleMutex` serialises start, the final join of stop, and finishStop.
// `door->mutex` is held shared by senders queueing a message for this board, and
// exclusively once by the destructor, which closes the door before anything is torn down.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "boards/BurstRelease.hpp"
#include "boards/Mailbox.hpp"
#include "boards/PresentationSnapshot.hpp"
#include "core/Engine.hpp"
#include "network/BoardNetwork.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/RenderItem.hpp"
#include "simulation/Simulation.hpp"
#include "ui/UiRegistry.hpp"

namespace Velmoradin {

class BoardRuntime {
public:
    // What the main thread draws of one entity, as the board thread last published it.
    using EntityPresentation = Velmoradin::EntityPresentation;

    // A renderable drawn with an entity on behalf of a script context (`scopeKey`, its
    // identity), in whose renderable registry (`scope`, its runtime) `handle` names it.
    struct EntityOverlay {
        std::uint64_t activationSequence = 0;
        std::uint32_t handle = 0;
        const void* scopeKey = nullptr;
        Orvek::ScriptScopeId scope;
        std::shared_ptr<Orvek::Renderable> renderable;
    };

    // An interface element that follows an entity (or a fixed world point). One per
    // (windowId, elementId, scopeKey).
    struct UiEntityAttachment {
        std::uint32_t entityId = 0;
        std::uint64_t activationSequence = 0;
        std::uint32_t windowId = 0;
        std::int32_t elementId = 0;
        Point worldOffset;
        Point screenOffset;
        bool hideOffscreen = true;
        const void* scopeKey = nullptr;
        std::weak_ptr<Orvek::UserInterface> ui;
        Point worldPosition;
        bool useWorldPosition = false;
    };

    struct UiEntityAttachmentSnapshot : UiEntityAttachment {
        bool hasPosition = false;
        Point position;
    };

    using Presentation = PresentationSnapshot;
    using Bootstrap = std::function<bool(BoardRuntime&)>;
    // What the script modules do at this board's steps. modules/ sits above boards and
    // fills these on the process thread before the board starts; empty ones are skipped.
    struct ModuleHooks {
        // Engine thread, under the world lock, after replication's sync.
        std::function<void()> afterReplication;
        // Engine thread, under the world lock, after the simulation's update.
        std::function<void()> afterUpdate;
        // Script thread, when a stop is asked.
        std::function<void(Orvek::Scripting&)> releaseScriptCallbacks;
    };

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
    ModuleHooks moduleHooks;
    void requestStop();
    void stop(const std::function<void()>& pump = {});
    bool finishStop();
    void renderPlugins();

    // ---- presentation (BoardPresentation.cpp) ----
    // Board thread: builds a new snapshot of the active entities and swaps it in.
    void publishPresentation();
    // Any thread: the latest snapshot, held until the hold goes (keep it short).
    PresentationHold getPresentation() const;
    // Any thread: a copy of one record of the latest snapshot (renderables shared).
    std::optional<EntityPresentation> getEntityPresentation(std::uint32_t entityId) const;
    // Process thread: places the visible renderables and overlays of the latest snapshot
    // for a view `box` (board coordinates) centred on `viewOrigin`, and inserts them.
    // The first form interpolates at the board engine's alpha, the second at `alpha`.
    void collectVisible(const AABB& box, Game::RenderItems& items, const double& time, const Point& viewOrigin);
    void collectVisible(const AABB& box, Game::RenderItems& items, const double& time, const Point& viewOrigin,
                        double alpha);
    // Process thread: the window's pinned elements with their positions at `alpha`.
    std::vector<UiEntityAttachmentSnapshot> collectUiEntityAttachments(std::uint32_t windowId, double alpha) const;
    bool attachUiToEntity(UiEntityAttachment attachment);
    bool detachUiFromEntity(std::uint32_t entityId, std::uint32_t windowId, std::int32_t elementId, const void* scopeKey);
    // Registers `renderable` in the calling thread's renderable scope; 0 when the entity is
    // not published with that activation.
    std::uint32_t createEntityOverlay(std::uint32_t entityId, std::uint64_t activationSequence,
                                      std::shared_ptr<Orvek::Renderable> renderable, void* scopeKey);
    bool removeEntityOverlay(std::uint32_t handle, const void* scopeKey);

    // Any thread but the board thread (whose tasks already hold it): `task(simulation)`
    // under the simulation's rule, holding its world lock exclusively, and what it returns.
    template <typename Task>
    decltype(auto) runWorldTask(Task&& task) {
        std::unique_lock world(simulation.worldLock());
        return std::forward<Task>(task)(simulation);
    }

    // The board's parts, each under its own thread rule; the board owns them for its life.
    // The world: only under its lock (simulation/Simulation.hpp, checked at every operation).
    // The board thread holds it for its steps and the tasks it drains; any other thread
    // queues its work on `getScripting()` or calls `runWorldTask`.
    Simulation& getSimulation() { return simulation; }
    const Simulation& getSimulation() const { return simulation; }
    // The endpoint: the board thread only (network/BoardNetwork.hpp); others queue a task.
    BoardNetwork& getNetwork() { return network; }
    // The script context: any thread, under the rules of each of its calls (Scripting.hpp);
    // its queues are how other threads reach the board.
    Orvek::Scripting& getScripting() { return scripting; }
    const Orvek::Scripting& getScripting() const { return scripting; }
    // The loop: its hooks and fields belong to the board thread (the process thread for the
    // orchestrator) and to the owner before it runs; run state, frame rate and `wake` to any.
    Orvek::Engine& getEngine() { return engine; }
    const Orvek::Engine& getEngine() const { return engine; }

    std::uint32_t getId() const { return id; }
    const std::string& getName() const { return name; }
    bool isThreadActive() const { return threadActive.load(); }
    bool isStopRequested() const { return stopRequested.load(); }
    bool isEngineRunning() const { return engineRunning.load(); }
    // Script thread, at the start of the board bootstrap: the module it runs.
    void setBootstrapPath(std::string path) { bootstrapPath = std::move(path); }
    // Process thread: once per failed bootstrap (one no stop cut short), its module path.
    std::optional<std::string> takeBootstrapFailure();

    std::shared_ptr<Presentation> presentation;
    mutable std::mutex presentationMutex;
    // Board thread only: the snapshot published before the current one, refilled by the
    // next publish once no reader holds it any more.
    std::shared_ptr<Presentation> spareSnapshot;
    BurstRelease burstRelease;  // board thread only
    // Process thread only, no lock.
    std::unordered_map<std::uint32_t, std::vector<EntityOverlay>> entityOverlays;
    std::vector<UiEntityAttachment> uiAttachments;
    const std::uint32_t id;
    const std::string name;

private:
    // Members keep this order whatever their access: they are destroyed in reverse, the
    // loop first, then the script context, the endpoint and the world.
    Simulation simulation;
    BoardNetwork network;
    Orvek::Scripting scripting;

public:
    Mailbox mailbox;  // board messages waiting for `getScripting()`
    const std::shared_ptr<Door> door = std::make_shared<Door>();

private:
    Orvek::Engine engine;

public:
    Orvek::UiRegistry uiRegistry{Point(1920, 1080), Orvek::UiRegistry::UiScaleMode::Expand};

private:
    void threadMain(Bootstrap bootstrap);
    void installHooks();
    void cleanUpThread();
    void releaseOverlaysAndAttachments();
    // Board thread, outside the world lock, once per publish: after a burst has settled,
    // the step buffers shrink back and the freed memory goes back to the system.
    void releaseAfterBurst(std::size_t activeCount);

    std::atomic<bool> engineRunning{false};
    std::atomic<bool> threadActive{false};
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> bootstrapFailed{false};
    std::string bootstrapPath;  // written before the bootstrap ends, read after `bootstrapFailed`
    std::thread thread;
    std::mutex lifecycleMutex;
    std::chrono::nanoseconds mainTaskBudget{0};
    bool cleanedUp = false;  // board thread only: the clean-up runs once per thread
};

}  // namespace Velmoradin
