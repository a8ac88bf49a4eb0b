#pragma once
// The scene bench/peers.sh steps on the engine and on the reference programs: 2,000
// dynamic circles of radius 0.5 in rows of 100, 0.9 apart (so neighbours overlap and push
// each other apart), in a box of three static edges, with no gravity. One step is 1/30 s
// with 8 velocity and 3 position iterations. The numbers and layout are those of the
// reference programs, so every side steps the same bodies from the same start.
#include <time.h>

#include <chrono>
#include <cstdint>

namespace PeerScene {

constexpr int Circles = 2'000;
constexpr int Columns = 100;
constexpr float Spacing = 0.9f;
constexpr float Radius = 0.5f;
constexpr float Density = 1.0f;
constexpr float Friction = 0.2f;  // Box2D 2.4.1's fixture default, which the references keep
constexpr float StepSeconds = 1.0f / 30.0f;
constexpr int Steps = 150;

struct Edge {
    float x1, y1, x2, y2;
};
constexpr Edge Walls[] = {{-60.0f, 0.0f, 60.0f, 0.0f}, {-60.0f, 0.0f, -60.0f, -200.0f}, {60.0f, 0.0f, 60.0f, -200.0f}};

struct Position {
    float x, y;
};
// Odd rows are shifted by half a spacing, as in the references.
constexpr Position circlePosition(int i) {
    const int row = i / Columns;
    return {-50.0f + static_cast<float>(i % Columns) * Spacing + static_cast<float>(row % 2) * 0.5f * Spacing,
            -1.0f - static_cast<float>(row)};
}

struct StepTimes {
    double wallMs = 0.0;
    // The stepping thread's own CPU time: on a busy machine the wall time also counts the
    // time the thread waited for a core, which swamps a difference of a few percent.
    double cpuMs = 0.0;
};

inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Milliseconds that `step` takes, per step, over `Steps` steps.
template <typename StepFn>
StepTimes msPerStep(StepFn&& step) {
    const double cpuBegin = threadCpuMs();
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < Steps; ++i) step(i);
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - begin;
    return {elapsed.count() / Steps, (threadCpuMs() - cpuBegin) / Steps};
}

}  // namespace PeerScene
