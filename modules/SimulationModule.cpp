// "Velmoradin/Simulation": a board's control over its own engine and world.
#include "core/Engine.hpp"
#include "modules/Modules.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/Simulation.hpp"

namespace Module {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;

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

}  // namespace

void OrchestratorSimulation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, bool headless) {
    addRunStateExports(scripting, simulation, headless);
}

void Simulation(Orvek::Scripting& scripting, Velmoradin::Simulation& simulation, Velmoradin::Compositor&,
                Velmoradin::BoardHost&, Velmoradin::BoardRuntime&, bool headless) {
    addRunStateExports(scripting, simulation, headless);
}

}  // namespace Module
