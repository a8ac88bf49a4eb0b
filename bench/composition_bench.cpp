// BM_ComposeWindowFourBoards: main-thread time of one window's frame composition (each
// attached board's scene collected and its draws queued) with four boards of 2,000 moving
// entities each attached, every entity in view, while the board threads step and publish.
// The queued draws are dropped after each iteration: the driver's drawing is left out.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/WindowComposition.hpp"
#include "assets/Assets.hpp"
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "renderables/Box.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "renderer/support/VulkanTestEnvironment.hpp"
#include "scripting/Scripting.hpp"

namespace {

using Velmoradin::BoardRuntime;

constexpr int EntitiesPerBoard = 2'000;
constexpr int Columns = 50;

void populate(Velmoradin::Simulation& sim) {
    for (int i = 0; i < EntitiesPerBoard; ++i) {
        Game::Entity& entity = *sim.getEntity(sim.spawn());
        // 50 x 40 entities within the 8 x 6 view of an 800 x 600 window.
        const Point at(-4.0f + static_cast<float>(i % Columns) * 0.16f, -3.0f + static_cast<float>(i / Columns) * 0.15f);
        b2BodyDef def = b2DefaultBodyDef();
        def.type = b2_kinematicBody;
        def.position = {at.x, at.y};
        def.linearVelocity = {0.01f * static_cast<float>(i % 7 - 3), 0.01f * static_cast<float>(i % 5 - 2)};
        entity.createBody(sim.world, def);
        b2ShapeDef shape = b2DefaultShapeDef();
        entity.createCircleShape(shape, b2Circle{{0.0f, 0.0f}, 0.05f});
        entity.setPosition(at);
        entity.renderables.push_back(
            std::make_shared<Orvek::Box>(AABB(-0.05f, -0.05f, 0.05f, 0.05f), 0.0f, 1, glm::vec4(1, 0.5f, 0.2f, 1)));
    }
}

// The board's simulation is shared with its threads: filled under its world lock.
void populate(BoardRuntime& board) {
    board.runWorldTask([](Velmoradin::Simulation& sim) { populate(sim); });
}

void BM_ComposeWindowFourBoards(benchmark::State& state) {
    std::string error;
    if (!VulkanTest::ensureDisplay(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    VulkanTest::configureLoader(true, false);
    Orvek::Assets assets;
    Velmoradin::Compositor compositor(assets);
    if (!compositor.initialize()) {
        state.SkipWithError("no video");
        return;
    }
    const std::uint32_t window = compositor.createWindow(800, 600, "bench", false, false, &error);
    if (window == 0) {
        state.SkipWithError(error.c_str());
        return;
    }
    {
        Velmoradin::BoardHost host;
        Orvek::Scripting scripting;
        Velmoradin::WindowComposition composition(compositor, host, scripting);
        std::vector<BoardRuntime*> boards;
        for (int i = 0; i < 4; ++i) {
            BoardRuntime* board = host.createBoard();
            populate(*board);
            board->start([](BoardRuntime&) { return true; });
            host.attachBoardToWindow(board->getId(), window, Point());
            boards.push_back(board);
        }
        for (BoardRuntime* board : boards) {
            while (board->getPresentation()->size() < EntitiesPerBoard)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        Orvek::VulkanRenderer& renderer = *compositor.getWindow(window)->renderer;
        double time = 0.0;
        std::size_t draws = 0;
        for (auto _ : state) {
            time += 1.0 / 60.0;
            composition.composeWindow(window, time, 0.5);
            state.PauseTiming();
            draws += renderer.queued_draws().size();
            renderer.discard_queued_draws();
            state.ResumeTiming();
        }
        state.counters["draws/frame"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
        for (BoardRuntime* board : boards) host.detachBoardFromWindow(board->getId());
    }
    compositor.cleanup();
}
BENCHMARK(BM_ComposeWindowFourBoards)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
