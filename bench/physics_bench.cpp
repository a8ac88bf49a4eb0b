// Cost of the value-id physics layer: the same pile of 1,000 dynamic boxes stepped through
// the layer and on Box2D 2.4.1 directly. Both run the same 2.4.1 steps (one sub-step of
// 8 velocity and 3 position iterations) for a fixed number of frames, so they follow the
// same trajectory and the difference is the layer's own work (ids, filter, events).
//
// This is the one file outside physics/ that sees a Box2D header: it measures against it.
#define VELMORADIN_PHYSICS_NO_GLOBAL_NAMES
#include <benchmark/benchmark.h>
#include <box2d/box2d.h>

#include "physics/Physics.hpp"
#include "bench/BenchBudget.hpp"

namespace {

namespace phys = Velmoradin::Physics;

constexpr int kColumns = 40;
constexpr int kRows = 25;  // 1,000 boxes
constexpr float kDt = 1.0f / 60.0f;
constexpr int kFrames = 600;

::b2Vec2 boxPosition(int column, int row) { return {-30.0f + 1.5f * column, 1.0f + 1.1f * row}; }

void BM_PhysicsAdapterStep(benchmark::State& state)
{
    const int subSteps = static_cast<int>(state.range(0));
    phys::b2WorldDef worldDef = phys::b2DefaultWorldDef();
    worldDef.enableSleep = false;  // keep every frame's work the same
    const phys::b2WorldId world = phys::b2CreateWorld(&worldDef);

    phys::b2BodyDef groundDef = phys::b2DefaultBodyDef();
    const phys::b2BodyId ground = phys::b2CreateBody(world, &groundDef);
    const phys::b2ShapeDef shapeDef = phys::b2DefaultShapeDef();
    const phys::b2Polygon floor = phys::b2MakeOffsetBox(50.0f, 0.5f, {0.0f, -0.5f}, phys::b2Rot_identity);
    phys::b2CreatePolygonShape(ground, &shapeDef, &floor);

    const phys::b2Polygon box = phys::b2MakeBox(0.5f, 0.5f);
    for (int column = 0; column < kColumns; ++column) {
        for (int row = 0; row < kRows; ++row) {
            phys::b2BodyDef def = phys::b2DefaultBodyDef();
            def.type = phys::b2_dynamicBody;
            const ::b2Vec2 p = boxPosition(column, row);
            def.position = {p.x, p.y};
            phys::b2CreatePolygonShape(phys::b2CreateBody(world, &def), &shapeDef, &box);
        }
    }
    for (auto _ : state) {
        phys::b2World_Step(world, kDt, subSteps);
        benchmark::DoNotOptimize(phys::b2World_GetContactEvents(world).beginCount);
    }
    phys::b2DestroyWorld(world);
}

void BM_Box2D241Step(benchmark::State& state)
{
    const int subSteps = static_cast<int>(state.range(0));
    // The layer's split of 8 velocity and 3 position iterations over the sub-steps.
    const int velocityIterations = (8 + subSteps - 1) / subSteps;
    const int positionIterations = (3 + subSteps - 1) / subSteps;
    ::b2World world({0.0f, -10.0f});
    world.SetAllowSleeping(false);
    world.SetAutoClearForces(false);

    ::b2BodyDef groundDef;
    ::b2Body* ground = world.CreateBody(&groundDef);
    ::b2PolygonShape floor;
    floor.SetAsBox(50.0f, 0.5f, {0.0f, -0.5f}, 0.0f);
    ::b2FixtureDef floorDef;
    floorDef.shape = &floor;
    floorDef.friction = 0.6f;
    ground->CreateFixture(&floorDef);

    ::b2PolygonShape box;
    box.SetAsBox(0.5f, 0.5f);
    ::b2FixtureDef boxDef;
    boxDef.shape = &box;
    boxDef.density = 1.0f;
    boxDef.friction = 0.6f;
    for (int column = 0; column < kColumns; ++column) {
        for (int row = 0; row < kRows; ++row) {
            ::b2BodyDef def;
            def.type = ::b2_dynamicBody;
            def.position = boxPosition(column, row);
            world.CreateBody(&def)->CreateFixture(&boxDef);
        }
    }
    for (auto _ : state) {
        for (int i = 0; i < subSteps; ++i) world.Step(kDt / static_cast<float>(subSteps), velocityIterations, positionIterations);
        world.ClearForces();
        benchmark::DoNotOptimize(world.GetContactCount());
    }
}

// Both steps run the same frames, one and four sub-steps, five times over.
void sameFrames(benchmark::internal::Benchmark* b) {
    b->Arg(1)
        ->Arg(4)
        ->Iterations(BenchBudget::iterations(kFrames))
        ->Repetitions(BenchBudget::repetitions(5))
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_PhysicsAdapterStep)->Apply(sameFrames);
BENCHMARK(BM_Box2D241Step)->Apply(sameFrames);
