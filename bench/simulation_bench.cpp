// Cost of one simulation step (update plus solve) of a board with 2,000 active entities,
// each with a dynamic body and one circle, steering round waypoints with an update handler
// that runs every step. BM_SimulationBareWorldStep steps the same world with only the
// physics call, so the difference between the two is the simulation's own share: gates,
// handlers, locomotion, contact and hit handling, and copying poses back.
#include <benchmark/benchmark.h>

#include <memory>

#include "simulation/Simulation.hpp"

namespace {

constexpr int EntityCount = 2'000;
constexpr int Columns = 50;
constexpr double Dt = 0.033333;
constexpr int WarmUpSteps = 30;

using PointType = Game::Entity::WaypointComponent::PointType;

// A board whose entities patrol small squares; neighbours touch now and then.
std::unique_ptr<Velmoradin::Simulation> makeBoard() {
    auto sim = std::make_unique<Velmoradin::Simulation>();
    b2ShapeDef shapeDef = b2DefaultShapeDef();
    shapeDef.enableSensorEvents = true;
    const b2Circle circle{{0.0f, 0.0f}, 0.45f};
    for (int i = 0; i < EntityCount; ++i) {
        Game::Entity& entity = *sim->getEntity(sim->spawn());
        const Point home(static_cast<float>(i % Columns) * 2.0f, static_cast<float>(i / Columns) * 2.0f);
        b2BodyDef def = b2DefaultBodyDef();
        def.type = b2_dynamicBody;
        def.position = {home.x, home.y};
        entity.createBody(sim->world, def);
        entity.fixtureIndex = 0;
        entity.createCircleShape(shapeDef, circle);
        entity.setPosition(home);
        entity.identity.uid = static_cast<std::uint64_t>(i + 1);
        entity.logic.enabled = true;
        entity.locomotion.enabled = true;
        entity.locomotion.maxSpeed = 2.0f;
        entity.locomotion.faceTravelDirection = (i % 2) == 0;
        Game::Entity* self = &entity;
        entity.updateHandler = [self, home](double, double) {
            if (self->waypoints.queue.empty()) {
                self->enqueueWaypoint(home + Point(1.5f, 0.0f), PointType::User);
                self->enqueueWaypoint(home + Point(1.5f, 1.5f), PointType::User);
                self->enqueueWaypoint(home + Point(0.0f, 1.5f), PointType::User);
                self->enqueueWaypoint(home, PointType::User);
            }
            return 0.0;
        };
        entity.hitHandler = [](const Game::Entity::HitEvent& hit) { benchmark::DoNotOptimize(hit.approachSpeed); };
    }
    double time = 0.0;
    for (int i = 0; i < WarmUpSteps; ++i, time += Dt) {
        sim->update(Dt, time);
        sim->solve(Dt);
    }
    return sim;
}

void BM_SimulationStep(benchmark::State& state) {
    auto sim = makeBoard();
    double time = WarmUpSteps * Dt;
    for (auto _ : state) {
        sim->update(Dt, time);
        sim->solve(Dt);
        time += Dt;
    }
    state.counters["entities"] = static_cast<double>(sim->activeEntityCount());
}
BENCHMARK(BM_SimulationStep)->Unit(benchmark::kMicrosecond);

// The physics call alone, on the same world with the same bodies and sub-steps.
void BM_SimulationBareWorldStep(benchmark::State& state) {
    auto sim = makeBoard();
    const int subSteps = sim->physicsSubSteps();
    for (auto _ : state) {
        b2World_Step(sim->world, static_cast<float>(Dt), subSteps);
        benchmark::DoNotOptimize(b2World_GetContactEvents(sim->world).beginCount);
    }
}
BENCHMARK(BM_SimulationBareWorldStep)->Unit(benchmark::kMicrosecond);

}  // namespace
