#pragma once

// How long each benchmark runs. The test suite sets VELMORADIN_BENCH_SMOKE and runs every
// benchmark once, with one short iteration, so a benchmark that no longer runs is noticed
// the day it breaks; benchmarks pass their own time, iteration and repetition settings
// through these so that run stays short.

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace BenchBudget {

inline bool smoke() {
    static const bool on = std::getenv("VELMORADIN_BENCH_SMOKE") != nullptr;
    return on;
}
inline double minTime(double seconds) { return smoke() ? 1e-6 : seconds; }
inline benchmark::IterationCount iterations(benchmark::IterationCount count) { return smoke() ? 1 : count; }
inline int repetitions(int count) { return smoke() ? 1 : count; }

}  // namespace BenchBudget
