// The peer scene (peer_scene.hpp) on Box2D 2.4.1 called directly: the floor under
// BM_PeerSceneSimulation, built and stepped in this binary with the same compiler flags.
// Each iteration builds a fresh world and times only `Steps` steps from the start,
// so both sides step the same trajectory; "step_ms" is the mean time of one step.
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include <memory>

#include "bench/peer_scene.hpp"
#include "bench/BenchBudget.hpp"

namespace {

std::unique_ptr<b2World> makeWorld() {
    auto world = std::make_unique<b2World>(b2Vec2(0.0f, 0.0f));
    b2BodyDef groundDef;
    b2Body* ground = world->CreateBody(&groundDef);
    for (const PeerScene::Edge& wall : PeerScene::Walls) {
        b2EdgeShape edge;
        edge.SetTwoSided(b2Vec2(wall.x1, wall.y1), b2Vec2(wall.x2, wall.y2));
        b2FixtureDef fixture;
        fixture.shape = &edge;
        fixture.friction = PeerScene::Friction;
        ground->CreateFixture(&fixture);
    }
    b2CircleShape circle;
    circle.m_radius = PeerScene::Radius;
    for (int i = 0; i < PeerScene::Circles; ++i) {
        const PeerScene::Position p = PeerScene::circlePosition(i);
        b2BodyDef def;
        def.type = b2_dynamicBody;
        def.position.Set(p.x, p.y);
        b2FixtureDef fixture;
        fixture.shape = &circle;
        fixture.density = PeerScene::Density;
        fixture.friction = PeerScene::Friction;
        world->CreateBody(&def)->CreateFixture(&fixture);
    }
    return world;
}

void BM_PeerSceneBox2D(benchmark::State& state) {
    double total = 0.0;
    double cpu = 0.0;
    for (auto _ : state) {
        std::unique_ptr<b2World> world = makeWorld();
        const PeerScene::StepTimes times = PeerScene::msPerStep([&](int) { world->Step(PeerScene::StepSeconds, 8, 3); });
        total += times.wallMs;
        cpu += times.cpuMs;
        benchmark::DoNotOptimize(world->GetContactCount());
    }
    state.counters["step_ms"] = total / static_cast<double>(state.iterations());
    state.counters["step_cpu_ms"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PeerSceneBox2D)->Iterations(BenchBudget::iterations(3))->Unit(benchmark::kMillisecond);

}  // namespace
