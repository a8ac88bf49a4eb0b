// "Velmoradin/Simulation": a board's control over its own engine and world.
//
// Every export converts its arguments on the script thread and queues a task for the
// board's engine thread, which drains the queue between fixed steps (lookups that cannot
// fail skip the creation stack their promise would carry on a rejection); tasks that change
// the entity pool hold the board's simulation lock as the steps do. A spawn with nothing
// queued ahead of it is made at once on the script thread under that lock; the spawns of
// one script pass queued behind other work are made together in one commit.
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "boards/BoardRenderableResources.hpp"
#include "boards/BoardRuntime.hpp"
#include "core/Engine.hpp"
#include "modules/ConstraintDescription.hpp"
#include "modules/Modules.hpp"
#include "modules/SpawnDescription.hpp"
#include "network/BoardReplication.hpp"
#include "renderables/RenderableResources.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"
#include "scripting/WorldCalls.hpp"
#include "simulation/Simulation.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardRuntime;

struct Clock {
    double engineTime = 0.0;
    double physicsTime = 0.0;
    std::uint64_t physicsStep = 0;
};

struct PhysicsSettings {
    int velocityIterations = 0;
    int positionIterations = 0;
};

// Only objects are asked for keys: a primitive counts as having none.
bool hasKey(const qjs::Value& options, const char* key) {
    return options.truthy() && options.isObject() && options.has(key);
}

// The exports shared by the orchestrator's form and a board's form.
qjs::Module& addRunStateExports(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, bool headless) {
    return scripting.getContext()
        .addModule("Velmoradin/Simulation")
        .function("setRunState",
                  [&scripting, &simulation](std::int32_t state) {
                      return scripting.enqueueAsyncTask([&simulation, state] {
                          if (simulation.engine) simulation.engine->setRunState(state);
                          return AsyncResult::success();
                      });
                  })
        .function("quit",
                  [&scripting, &simulation] {
                      return scripting.enqueueAsyncTask([&simulation] {
                          if (simulation.engine) simulation.engine->setRunState(Orvek::Engine::StopRequested);
                          return AsyncResult::success();
                      });
                  })
        .function("isHeadless", [&scripting, headless] {
            return scripting.enqueueAsyncTask([] { return AsyncResult::success(); },
                                            [headless](Orvek::Scripting& s, const AsyncResult&) {
                                                return s.getContext().newValue(headless);
                                            });
        });
}

void addClockAndSettingsExports(qjs::Module& module, Orvek::Scripting& scripting, Velmoradin::Simulation& simulation,
                                BoardRuntime& board) {
    module.function("getClock", [&scripting, &simulation, &board] {
        auto clock = std::make_shared<Clock>();
        return scripting.enqueueAsyncTask(
            [&simulation, &board, clock] {
                clock->engineTime = board.getEngine().getTime();
                clock->physicsTime = simulation.physicsTime;
                clock->physicsStep = simulation.physicsStep;
                return AsyncResult::success();
            },
            [clock](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Context& ctx = s.getContext();
                qjs::Value object = ctx.newObject();
                object.set("engineTime", clock->engineTime);
                object.set("physicsTime", clock->physicsTime);
                object.set("physicsStep", static_cast<double>(clock->physicsStep));
                return object;
            });
    });
    module.function("getPhysicsSettings", [&scripting, &simulation] {
        auto settings = std::make_shared<PhysicsSettings>();
        return scripting.enqueueAsyncTask(
            [&simulation, settings] {
                settings->velocityIterations = simulation.velocityIterations;
                settings->positionIterations = simulation.positionIterations;
                return AsyncResult::success();
            },
            [settings](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Value object = s.getContext().newObject();
                object.set("velocityIterations", settings->velocityIterations);
                object.set("positionIterations", settings->positionIterations);
                return object;
            });
    });
    module.function("setPhysicsSettings", [&scripting, &simulation](qjs::Value options) {
        const bool hasVelocity = hasKey(options, "velocityIterations");
        const bool hasPosition = hasKey(options, "positionIterations");
        std::optional<std::int32_t> velocity;
        std::optional<std::int32_t> position;
        if (hasVelocity) velocity = options.get("velocityIterations").as<std::int32_t>();
        if (hasPosition) position = options.get("positionIterations").as<std::int32_t>();
        return scripting.enqueueAsyncTask([&simulation, velocity, position] {
            simulation.setPhysicsIterations(velocity.value_or(simulation.velocityIterations),
                                            position.value_or(simulation.positionIterations));
            return AsyncResult::success();
        });
    });
}

// Makes the entity of a spawn, under the simulation's world lock.
AsyncResult commitSpawn(BoardRuntime& board, const SpawnData& data) {
    if (data.hasError) return AsyncResult::failure(data.error);
    const Velmoradin::SpawnResult result = Velmoradin::spawn(board.getSimulation(), data);
    if (result.id == 0) return AsyncResult::failure(result.error);
    return AsyncResult::success(result.id);
}

void addEntityExports(qjs::Module& module, Orvek::Scripting& scripting, Velmoradin::Simulation& simulation,
                      BoardRuntime& board, Velmoradin::Compositor& compositor, Velmoradin::BoardHost& host) {
    module.function("spawn", [&scripting, &board, &compositor, &host](qjs::Value options) {
        SpawnData read;
        readSpawnOptions(options, read);
        // With nothing to load, the entity is made at once when nothing is queued ahead of
        // it (from the description read here, which is then not copied); otherwise with the
        // other spawns of this script pass, in one commit.
        if (read.renderables.empty()) {
            if (auto settled = Orvek::runWorldTaskAtOnce(scripting, [&read, &board] { return commitSpawn(board, read); })) {
                return std::move(*settled);
            }
        }
        auto data = std::make_shared<SpawnData>(std::move(read));
        // Runs under the simulation's world lock, as every task of the board does.
        auto commit = [data, &board] { return commitSpawn(board, *data); };
        if (data->renderables.empty()) return Orvek::enqueueAsyncWorldTask(scripting, std::move(commit));
        // Textures, shaders and fonts load on the process thread, through the renderer of
        // the window the board is drawn in.
        Orvek::Scripting::AsyncTask resolve = [data, &compositor, &host, boardId = board.getId()] {
            for (std::size_t i = 0; i < data->renderables.size(); ++i) {
                if (const auto& renderable = data->renderables[i]) {
                    const Orvek::ResourceFailureCapture capture(
                        data->resourceFailures, "renderable " + std::to_string(i) + ": ");
                    Velmoradin::resolveBoardRenderableResources(*renderable, compositor, host, boardId);
                }
            }
            return AsyncResult::success();
        };
        return scripting.enqueueAsyncResourceTask(
            [data] { return data->hasError ? AsyncResult::failure(data->error) : AsyncResult::success(); },
            std::move(resolve), std::move(commit));
    });
    module.function("destroy", [&scripting, &board](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&board, id] {
            // Peers holding a replica hear of it; the entity is marked only and reaped at
            // the end of the next update.
            board.getNetwork().replication().destroyReplicatedEntity(board.getSimulation(), id);
            return AsyncResult::success();
        });
    });
    module.function("isActive", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] { return AsyncResult::success(simulation.isEntityActive(id)); });
    });
    module.function("query", [&scripting, &simulation](AABB box) {
        auto ids = std::make_shared<std::vector<std::uint32_t>>();
        return scripting.enqueueAsyncTask(
            [&simulation, box, ids] {
                std::unordered_set<std::uint32_t> found;
                found.reserve(100);
                simulation.query(box, found);
                ids->assign(found.begin(), found.end());
                return AsyncResult::success();
            },
            [ids](Orvek::Scripting& s, const AsyncResult&) { return s.getContext().newValue(*ids); });
    });
}

void addConstraintExports(qjs::Module& module, Orvek::Scripting& scripting, Velmoradin::Simulation& simulation) {
    module.function("createConstraint", [&scripting, &simulation](qjs::Value options) {
        auto def = std::make_shared<Velmoradin::ConstraintDescription>();
        auto error = std::make_shared<std::string>();
        const bool parsed = parseJointDefFromJS(options, *def, *error);
        return scripting.enqueueAsyncTask([&simulation, def, error, parsed] {
            if (!parsed) return AsyncResult::failure(error->empty() ? ConstraintParseFailed : *error);
            const Velmoradin::ConstraintResult result = Velmoradin::createConstraint(simulation, *def);
            if (result.id == 0) return AsyncResult::failure(result.error);
            return AsyncResult::success(result.id);
        });
    });
    module.function("destroyConstraint", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] { return AsyncResult::success(simulation.destroyJoint(id)); });
    });
    module.function("isConstraintActive", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] { return AsyncResult::success(simulation.isJointActive(id)); });
    });
    module.function("getEntityConstraints", [&scripting, &simulation](std::uint32_t id) {
        auto ids = std::make_shared<std::vector<std::uint32_t>>();
        return scripting.enqueueAsyncTask(
            [&simulation, id, ids] {
                *ids = simulation.getEntityJoints(id);
                return AsyncResult::success();
            },
            [ids](Orvek::Scripting& s, const AsyncResult&) { return s.getContext().newValue(*ids); });
    });
}

}  // namespace

void OrchestratorSimulation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, bool headless) {
    addRunStateExports(scripting, simulation, headless);
}

void Simulation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, Velmoradin::Compositor& compositor,
                Velmoradin::BoardHost& host, Velmoradin::BoardRuntime& board, bool headless) {
    qjs::Module& module = addRunStateExports(scripting, simulation, headless);
    addClockAndSettingsExports(module, scripting, simulation, board);
    addEntityExports(module, scripting, simulation, board, compositor, host);
    addConstraintExports(module, scripting, simulation);
}

}  // namespace Module
