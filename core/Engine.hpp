#pragma once
// Fixed-step frame loop of one board.
//
// Threads: `run` and every hook call happen on the thread that called `run` (the main
// thread for the orchestrator, the board's own thread otherwise). `runState` and
// `frameRate` are atomics because other threads request stops and pauses; every other
// field belongs to the loop's thread and to the owner before `run` starts. `wake` may be
// called from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "core/WakeSignal.hpp"

namespace Orvek {

class Engine {
public:
    enum RunState : std::int32_t {
        NoRender = 1,
        Running = 3,
        Paused = 4,
        ReloadRequested = 6,
        StopRequested = 7,
    };

    struct IdleWaitRequest {
        double seconds = 0;
        bool bounded = false;
    };

    struct DemandSchedule {
        std::function<bool()> wantsRender;
        std::function<bool()> wantsUpdate;
        std::function<double()> nextWakeTime;
        std::function<void(const IdleWaitRequest&)> idleWait;
    };

    // Time source and the wait between passes. Tests replace it to drive the loop
    // deterministically. Without `waitUntil` every pass ends with `pause`; with it, a pass
    // waits until the next step, render or tick deadline unless the signal is raised
    // first, and `pause` paces only the passes that poll (a stop waiting for shutdown, an
    // unlimited frame rate).
    struct Clock {
        std::function<std::chrono::steady_clock::time_point()> now;
        std::function<void()> pause;  // yield, then sleep about 100 microseconds
        std::function<void(std::chrono::steady_clock::time_point deadline, WakeSignal& signal)> waitUntil;
    };
    static Clock systemClock();

    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::int64_t StepMicros = 33'333;
    static constexpr double StepSeconds = 0.033333;
    static constexpr int MaxStepsPerPass = 4;
    static constexpr std::int64_t MaxCarryMicros = 33'332;
    static constexpr double AlphaDivisorMicros = 100'000.0 / 3.0;

    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::function<void(const double& time)> tickHook = [](const double&) {};
    std::function<void(const double& time, const double& alpha)> renderHook = [](const double&, const double&) {};
    std::function<void(const double& time, const double& alpha)> postRenderHook = [](const double&, const double&) {};
    std::function<void(const double& dt)> solveHook = [](const double&) {};
    std::function<void(const double& dt, const double& time)> updateHook = [](const double&, const double&) {};
    std::function<bool()> shutdownReady = [] { return true; };
    std::function<void()> cleanupHook = [] {};
    // Engine time in seconds at which the tick hook next has work due (a script timer);
    // infinity when nothing is. Read after each pass to bound its wait.
    std::function<double()> tickDueHook = [] { return std::numeric_limits<double>::infinity(); };

    void initialize() {}
    void cleanUp() {}
    void run();
    void runOnDemand(const DemandSchedule& schedule);

    void update(const double& dt, const double& time);
    void solve(const double& dt);
    void render(const double& time, const double& alpha);

    double getTime() const { return time; }
    void resetTime();
    // Read by the process thread too, while it interpolates a board's presentation.
    double getAlpha() const { return alpha.load(std::memory_order_relaxed); }

    std::int32_t getRunState() const { return runState.load(std::memory_order_relaxed); }
    void setRunState(std::int32_t state) {
        runState.store(state, std::memory_order_relaxed);
        wake();
    }
    std::int32_t getFrameRate() const { return frameRate.load(std::memory_order_relaxed); }
    void setFrameRate(std::int32_t fps) {
        frameRate.store(fps, std::memory_order_relaxed);
        wake();
    }
    // Ends the current wait between passes at once (or the next one, when the loop is
    // busy): for work queued for the loop's thread and for changes of its schedule.
    void wake() { wakeSignal.notify(); }

    const std::string& getLabel() const { return label; }
    void setLabel(std::string text) { label = std::move(text); }
    void setClock(Clock replacement) {
        clock = std::move(replacement);
        startInstant = clock.now();
    }

    // Time spent in each kind of hook during the current one-second window.
    std::int64_t updateMicros = 0;
    std::int64_t solveMicros = 0;
    std::int64_t renderMicros = 0;

private:
    bool stopConfirmed();
    void waitForNextPass(TimePoint passStart, std::int64_t stepDueMicros, std::int64_t renderDueMicros);

    double time = 0;
    TimePoint startInstant;
    std::atomic<double> alpha{0.0};
    std::atomic<std::int32_t> runState{Running};
    std::atomic<std::int32_t> frameRate{60};
    std::string label = "engine";
    Clock clock;
    WakeSignal wakeSignal;
};

}  // namespace Orvek
