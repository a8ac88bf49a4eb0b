// Cost of one idle pass of the fixed-step loop, without its 100-microsecond sleep.
#include <benchmark/benchmark.h>

#include "core/Engine.hpp"
#include "bench/BenchBudget.hpp"

static void EngineIdlePass(benchmark::State& state) {
    Orvek::Engine engine;
    std::int64_t passes = 0;
    const std::int64_t target = state.max_iterations;
    // The real clock, but no sleep between passes; the hooks are the empty defaults.
    engine.setClock({[] { return std::chrono::steady_clock::now(); }, [] {}});
    engine.tickHook = [&](const double&) {
        if (++passes >= target) engine.setRunState(Orvek::Engine::StopRequested);
    };
    engine.setRunState(Orvek::Engine::NoRender);
    for (auto _ : state) {
        if (passes == 0) engine.run();
    }
    state.SetItemsProcessed(passes);
}
BENCHMARK(EngineIdlePass)->Iterations(BenchBudget::iterations(2'000'000));
