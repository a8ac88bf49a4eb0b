// What presenting boards costs.
// BM_CollectVisibleFourBoards: main-thread time of one frame's collection for a window
// with four boards attached, 2,000 moving entities each (a body, a circle and one
// renderable), while the four board threads step and publish (argument 1) or with the
// boards paused after their first snapshot (argument 0), which leaves out what the
// board threads cost the main thread (a loaded machine, shared renderable counts).
// Every entity is in view, so nothing is culled.
// BM_PublishPresentation: the board-thread cost of publishing one snapshot of 2,000
// entities, paid after every fixed step.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "boards/BoardHost.hpp"
#include "renderables/Renderable.hpp"

namespace {

using Velmoradin::BoardRuntime;

constexpr int EntitiesPerBoard = 2'000;
constexpr int Columns = 50;
const AABB WholeWorld(-1e6f, -1e6f, 1e6f, 1e6f);

void populate(Velmoradin::Simulation& sim) {
    for (int i = 0; i < EntitiesPerBoard; ++i) {
        Game::Entity& entity = *sim.getEntity(sim.spawn());
        const Point at(static_cast<float>(i % Columns) * 2.0f, static_cast<float>(i / Columns) * 2.0f);
        b2BodyDef def = b2DefaultBodyDef();
        def.type = b2_dynamicBody;
        def.position = {at.x, at.y};
        def.linearVelocity = {static_cast<float>(i % 7) - 3.0f, static_cast<float>(i % 5) - 2.0f};
        def.angularVelocity = 1.0f;
        entity.createBody(sim.world, def);
        b2ShapeDef shape = b2DefaultShapeDef();
        entity.createCircleShape(shape, b2Circle{{0.0f, 0.0f}, 0.45f});
        entity.setPosition(at);
        auto renderable = std::make_shared<Orvek::Renderable>(Orvek::Renderable::Type::Box);
        renderable->layer = i % 3;
        renderable->offset = Point(0.25f, 0.0f);
        entity.renderables.push_back(renderable);
    }
}

// The board's simulation is shared with its threads: filled under its world lock.
void populate(BoardRuntime& board) {
    board.runWorldTask([](Velmoradin::Simulation& sim) { populate(sim); });
}

void BM_CollectVisibleFourBoards(benchmark::State& state) {
    Velmoradin::BoardHost host;
    std::vector<BoardRuntime*> boards;
    for (int i = 0; i < 4; ++i) {
        BoardRuntime* board = host.createBoard();
        populate(*board);
        board->start([](BoardRuntime&) { return true; });
        boards.push_back(board);
    }
    // Until every board has published its world.
    for (BoardRuntime* board : boards) {
        while (board->getPresentation()->size() < EntitiesPerBoard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (state.range(0) == 0) board->getEngine().setRunState(Orvek::Engine::Paused);
    }
    double time = 0.0;
    std::size_t items = 0;
    for (auto _ : state) {
        time += 1.0 / 60.0;
        for (BoardRuntime* board : boards) {
            Game::RenderItems set;
            board->collectVisible(WholeWorld, set, time, Point());
            items += set.size();
        }
    }
    benchmark::DoNotOptimize(items);
    state.counters["items/frame"] = static_cast<double>(items) / static_cast<double>(state.iterations());
    // The host stops and joins the boards as it goes.
}
BENCHMARK(BM_CollectVisibleFourBoards)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PublishPresentation(benchmark::State& state) {
    BoardRuntime board(2);
    populate(board);
    for (auto _ : state) board.publishPresentation();
    benchmark::DoNotOptimize(board.getPresentation()->size());
}
BENCHMARK(BM_PublishPresentation)->Unit(benchmark::kMicrosecond);

}  // namespace
