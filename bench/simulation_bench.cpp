// Cost of one simulation step (update plus solve) of a board with 2,000 active entities,
// each with a dynamic body and one circle, steering round waypoints with an update handler
// that runs every step. BM_SimulationBareWorldStep steps the same world with only the
// physics call, so the difference between the two is the simulation's own share: gates,
// handlers, locomotion, contact and hit handling, and copying poses back.
// BM_SimulationCrowdUnderSensor measures what one sensor over a crowd adds to a step.
#include <benchmark/benchmark.h>

#include <memory>

#include "simulation/Simulation.hpp"

namespace {

constexpr int EntityCount = 2'000;
constexpr int Columns = 50;
constexpr double Dt = 0.033333;
constexpr int WarmUpSteps = 30;

using PointType = Game::Entity::WaypointComponent::PointType;

// An entity with a dynamic body and one circle that sensors see, standing at `at`.
Game::Entity& spawnCircle(Velmoradin::Simulation& sim, Point at, float radius) {
    Game::Entity& entity = *sim.getEntity(sim.spawn());
    b2BodyDef def = b2DefaultBodyDef();
    def.type = b2_dynamicBody;
    def.position = {at.x, at.y};
    entity.createBody(sim.world, def);
    b2ShapeDef shapeDef = b2DefaultShapeDef();
    shapeDef.enableSensorEvents = true;
    entity.fixtureIndex = 0;
    entity.createCircleShape(shapeDef, b2Circle{{0.0f, 0.0f}, radius});
    entity.setPosition(at);
    return entity;
}

// A board whose entities patrol small squares; neighbours touch now and then.
std::unique_ptr<Velmoradin::Simulation> makeBoard() {
    auto sim = std::make_unique<Velmoradin::Simulation>();
    for (int i = 0; i < EntityCount; ++i) {
        const Point home(static_cast<float>(i % Columns) * 2.0f, static_cast<float>(i / Columns) * 2.0f);
        Game::Entity& entity = spawnCircle(*sim, home, 0.45f);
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

// A crowd of 8,000 resting entities, with (argument 1) or without (0) one entity whose
// large sensor covers all of them: every step that sensor's entity records 8,000 contacts
// and each crowd member records the sensor's.
void BM_SimulationCrowdUnderSensor(benchmark::State& state) {
    constexpr int Crowd = 8'000;
    constexpr int CrowdColumns = 100;
    auto sim = std::make_unique<Velmoradin::Simulation>();
    for (int i = 0; i < Crowd; ++i) {
        spawnCircle(*sim, Point(static_cast<float>(i % CrowdColumns), static_cast<float>(i / CrowdColumns)), 0.4f);
    }
    if (state.range(0) != 0) {
        Game::Entity& watcher = *sim->getEntity(sim->spawn());
        b2BodyDef def = b2DefaultBodyDef();
        def.position = {CrowdColumns * 0.5f, Crowd / CrowdColumns * 0.5f};
        watcher.createBody(sim->world, def);
        b2ShapeDef sensorDef = b2DefaultShapeDef();
        sensorDef.isSensor = true;
        watcher.createPolygonShape(sensorDef, b2MakeBox(CrowdColumns, Crowd / CrowdColumns));
    }
    double time = 0.0;
    for (auto _ : state) {
        sim->update(Dt, time);
        sim->solve(Dt);
        time += Dt;
    }
}
BENCHMARK(BM_SimulationCrowdUnderSensor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
