// The peer scene (peer_scene.hpp) through the simulation layer: entities made as a
// script's spawn makes them, stepped with the board's update and solve under the physics
// settings {1, 1} (one Box2D step of 8 and 3 iterations). BM_PeerSceneBox2D is the same
// scene on Box2D directly; the ratio of their "step_ms" is the layer's overhead.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "bench/peer_scene.hpp"
#include "simulation/Simulation.hpp"
#include "simulation/SpawnDescription.hpp"
#include "bench/BenchBudget.hpp"

namespace {

void spawnOrThrow(Velmoradin::Simulation& sim, const Velmoradin::SpawnDescription& description) {
    if (Velmoradin::spawn(sim, description).id == 0) throw std::runtime_error("peer scene: spawn failed");
}

std::unique_ptr<Velmoradin::Simulation> makeBoard() {
    auto sim = std::make_unique<Velmoradin::Simulation>();
    sim->setPhysicsIterations(1, 1);

    Velmoradin::SpawnDescription ground;
    ground.hasBody = true;
    ground.bodyType = b2_staticBody;
    for (const PeerScene::Edge& wall : PeerScene::Walls) {
        Velmoradin::FixtureDescription edge;
        edge.type = "edge";
        edge.friction = PeerScene::Friction;
        edge.start = Point(wall.x1, wall.y1);
        edge.end = Point(wall.x2, wall.y2);
        ground.fixtures.push_back(edge);
    }
    spawnOrThrow(*sim, ground);

    Velmoradin::SpawnDescription circle;
    circle.hasBody = true;
    circle.bodyType = b2_dynamicBody;
    Velmoradin::FixtureDescription shape;
    shape.type = "circle";
    shape.radius = PeerScene::Radius;
    shape.density = PeerScene::Density;
    shape.friction = PeerScene::Friction;
    circle.fixtures.push_back(shape);
    for (int i = 0; i < PeerScene::Circles; ++i) {
        const PeerScene::Position p = PeerScene::circlePosition(i);
        circle.position = Point(p.x, p.y);
        spawnOrThrow(*sim, circle);
    }
    return sim;
}

void BM_PeerSceneSimulation(benchmark::State& state) {
    double total = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        std::unique_ptr<Velmoradin::Simulation> sim = makeBoard();
        const PeerScene::StepTimes times = PeerScene::msPerStep([&](int step) {
            sim->update(PeerScene::StepSeconds, step * PeerScene::StepSeconds);
            sim->solve(PeerScene::StepSeconds);
        });
        total += times.wallMs;
        cpu += times.cpuMs;
        benchmark::DoNotOptimize(sim->activeEntityCount());
    }
    state.counters["step_ms"] = total / static_cast<double>(state.iterations());
    state.counters["step_cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerSceneSimulation)->Iterations(BenchBudget::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
