// Time per navigation query across a field of 200 random static boxes and circles
// (100 × 100 units, sizes 0.5 to 2.5), over 1,000 random start and target pairs in the
// field. Each benchmark iteration runs all 1,000 queries; the median, 99th percentile and
// worst query (microseconds, wall time and the thread's CPU time) are over every query of
// every iteration, "worst_fastest_us" is the worst of each query's fastest run, "solved"
// counts the direct and solved answers of one iteration, and the per-iteration time is the
// sum.
//
// BM_NavigationField uses the default options except `maxObstacleCount` 256 (the default
// 64 would end most queries at once, the field holding more than 64 bodies near them).
// BM_NavigationFieldLifted lifts every limit to 4294967295, so queries run at the caps;
// BM_NavigationDenseLifted does the same with 250 bodies on 40 × 40 units, where queries
// meet clusters of up to every body in the field.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "navigation/NavigationService.hpp"
#include "simulation/Simulation.hpp"
#include "bench/BenchBudget.hpp"

namespace {

using namespace Velmoradin::Navigation;

constexpr int QueryCount = 1'000;

struct Field {
    int obstacles = 200;
    float size = 100.0f;
};

double threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

std::unique_ptr<Velmoradin::Simulation> makeField(const Field& field) {
    auto sim = std::make_unique<Velmoradin::Simulation>();
    std::mt19937 random(17);
    std::uniform_real_distribution<float> position(0.0f, field.size);
    std::uniform_real_distribution<float> size(0.5f, 2.5f);
    std::uniform_real_distribution<float> angle(0.0f, 3.14159f);
    for (int i = 0; i < field.obstacles; ++i) {
        Game::Entity& entity = *sim->getEntity(sim->spawn());
        b2BodyDef def = b2DefaultBodyDef();
        def.position = {position(random), position(random)};
        def.rotation = b2MakeRot(angle(random));
        entity.createBody(sim->world, def);
        if (i % 2 == 0) {
            entity.createPolygonShape(b2DefaultShapeDef(), b2MakeBox(size(random) / 2, size(random) / 2));
        } else {
            const b2Circle circle{{0.0f, 0.0f}, size(random) / 2};
            entity.createCircleShape(b2DefaultShapeDef(), circle);
        }
    }
    return sim;
}

std::vector<NavigationQuery> makeQueries(const Field& field, const NavigationQuery& options) {
    std::mt19937 random(29);
    std::uniform_real_distribution<float> position(0.0f, field.size);
    std::vector<NavigationQuery> queries(QueryCount, options);
    for (NavigationQuery& query : queries) {
        query.from = Point(position(random), position(random));
        query.to = Point(position(random), position(random));
    }
    return queries;
}

void runField(benchmark::State& state, const Field& field, const NavigationQuery& options) {
    const auto sim = makeField(field);
    NavigationService service(*sim);
    const std::vector<NavigationQuery> queries = makeQueries(field, options);
    std::vector<double> sorted;  // wall time of every query of every iteration
    std::vector<double> cpu;     // the thread's CPU time of each
    // Per query, its fastest run: a stall of the machine rarely hits the same query in
    // every iteration, so the worst of these is the worst a query itself takes.
    std::vector<double> fastest(queries.size(), INFINITY);
    std::size_t solved = 0;
    for (auto _ : state) {
        solved = 0;
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadCpuMicros();
            const NavigationDiagnostics result = service.diagnoseWaypoints(queries[i]);
            cpu.push_back(threadCpuMicros() - cpuStart);
            sorted.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            fastest[i] = std::min(fastest[i], sorted.back());
            if (result.status == NavigationStatus::Solved || result.status == NavigationStatus::Direct) ++solved;
            benchmark::DoNotOptimize(result.waypoints.data());
        }
    }
    std::sort(sorted.begin(), sorted.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["median_us"] = sorted[sorted.size() / 2];
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
    state.counters["worst_us"] = sorted.back();
    state.counters["cpu_median_us"] = cpu[cpu.size() / 2];
    state.counters["cpu_worst_us"] = cpu.back();
    state.counters["worst_fastest_us"] = *std::max_element(fastest.begin(), fastest.end());
    state.counters["solved"] = static_cast<double>(solved);
}

void BM_NavigationField(benchmark::State& state) {
    NavigationQuery options;
    options.maxObstacleCount = MaxObstacleCountCap;
    runField(state, Field{}, options);
}
BENCHMARK(BM_NavigationField)->Unit(benchmark::kMillisecond)->Iterations(BenchBudget::iterations(3));

NavigationQuery liftedLimits() {
    NavigationQuery options;
    options.maxObstacleCount = UINT32_MAX;
    options.maxCandidates = UINT32_MAX;
    options.maxEdges = UINT32_MAX;
    return options;
}

void BM_NavigationFieldLifted(benchmark::State& state) { runField(state, Field{}, liftedLimits()); }
BENCHMARK(BM_NavigationFieldLifted)->Unit(benchmark::kMillisecond)->Iterations(BenchBudget::iterations(3));

void BM_NavigationDenseLifted(benchmark::State& state) { runField(state, Field{250, 25.0f}, liftedLimits()); }
BENCHMARK(BM_NavigationDenseLifted)->Unit(benchmark::kMillisecond)->Iterations(BenchBudget::iterations(3));

}  // namespace
