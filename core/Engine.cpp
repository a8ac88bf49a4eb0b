/*
 * Drives a board's hooks in one of two loops. `run` adds elapsed time to microsecond accumulators,
 * spends them on fixed update and solve steps, renders at the frame rate and waits for the nearest
 * deadline, while `runOnDemand` asks a schedule what is wanted and leaves the waiting to it. Both
 * advance `time` from the replaceable clock, call the tick hook before the other work of a pass,
 * and return only once `stopConfirmed` says so. The run state gates the hooks: a paused board
 * skips updates and solves but still ticks and renders.
 */
#include "core/Engine.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <limits>

#include "core/Profiler.hpp"

namespace Orvek {
namespace {

using Clock = std::chrono::steady_clock;

// Whole microseconds, rounded down, so 1,999 ns count as 1. A span that runs backwards, possible
// with a replaced clock, counts as 0 and can't shrink an accumulator.
std::int64_t microsBetween(Clock::time_point from, Clock::time_point to) {
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return std::max<std::int64_t>(0, nanos / 1000);
}

void sleepPass() {
    sched_yield();
    timespec request{0, 100'000};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

Engine::Clock Engine::systemClock() {
    return Clock{[] { return std::chrono::steady_clock::now(); }, sleepPass,
                 [](TimePoint deadline, WakeSignal& signal) { signal.waitUntil(deadline); }};
}

// `startInstant` is declared before `clock` and so is initialised first, which is why it reads the
// steady clock directly.
Engine::Engine() : startInstant(std::chrono::steady_clock::now()), clock(systemClock()) {}

Engine::~Engine() { cleanUp(); }

void Engine::resetTime() {
    time = 0;
    startInstant = clock.now();
    alpha = 0;
}

// A paused board drops the step here, after `run` has already taken it from the accumulator, so
// resuming brings no burst of missed steps.
void Engine::update(const double& dt, const double& now) {
    if (getRunState() == Paused) return;
    updateHook(dt, now);
}

void Engine::solve(const double& dt) {
    if (getRunState() == Paused) return;
    solveHook(dt);
}

void Engine::render(const double& now, const double& a) {
    if (getRunState() == NoRender) return;
    renderHook(now, a);
    postRenderHook(now, a);
}

// `shutdownReady` is asked only while a stop is pending. Both loops return on true, so the cleanup
// hook runs once per loop, on the loop's thread.
bool Engine::stopConfirmed() {
    if (getRunState() != StopRequested || !shutdownReady()) return false;
    cleanupHook();
    return true;
}

void Engine::run() {
    TimePoint last = clock.now();
    std::int64_t updateAcc = 0, solveAcc = 0, renderAcc = 0, statsAcc = 0;
    for (;;) {
        const TimePoint now = clock.now();
        const std::int64_t elapsed = microsBetween(last, now);
        const std::int32_t state = getRunState();
        time += static_cast<double>(elapsed) / 1'000'000.0;
        updateAcc += elapsed;
        solveAcc += elapsed;
        // No time is saved up while rendering is off, so turning it on again starts a fresh
        // interval.
        renderAcc = state == NoRender ? 0 : renderAcc + elapsed;
        statsAcc += elapsed;

        {
            ProfileScope scope(label, "tick");
            tickHook(time);
        }
        for (int steps = 0; updateAcc >= StepMicros && steps < MaxStepsPerPass; ++steps) {
            updateAcc -= StepMicros;
            const TimePoint begin = clock.now();
            {
                ProfileScope scope(label, "update");
                update(StepSeconds, time);
            }
            updateMicros += microsBetween(begin, clock.now());
        }
        // Bounds the debt after a stall: of 200,000 us, four steps use 133,332 and the remaining
        // 66,668 are cut to 33,332, just under one step.
        updateAcc = std::min(updateAcc, MaxCarryMicros);
        for (int steps = 0; solveAcc >= StepMicros && steps < MaxStepsPerPass; ++steps) {
            solveAcc -= StepMicros;
            const TimePoint begin = clock.now();
            {
                ProfileScope scope(label, "solve");
                solve(StepSeconds);
            }
            solveMicros += microsBetween(begin, clock.now());
        }
        solveAcc = std::min(solveAcc, MaxCarryMicros);
        // The fraction of a step not yet solved, for interpolation: 16,666 us left give about 0.5.
        const double passAlpha = std::clamp(static_cast<double>(solveAcc) / AlphaDivisorMicros, 0.0, 1.0);
        alpha.store(passAlpha, std::memory_order_relaxed);

        const std::int32_t fps = getFrameRate();
        const std::int64_t interval = fps > 0 ? 1'000'000 / fps : 0;
        if (state != NoRender && ((interval > 0 && renderAcc >= interval) || (interval == 0 && renderAcc > 0))) {
            const TimePoint begin = clock.now();
            {
                ProfileScope scope(label, "render");
                render(time, passAlpha);
            }
            renderAcc = 0;
            renderMicros += microsBetween(begin, clock.now());
        }
        if (statsAcc > 999'999) updateMicros = solveMicros = renderMicros = statsAcc = 0;

        // Both accumulators stay below one step here, so the next step is at least 1 us away.
        const std::int64_t stepDue = StepMicros - std::max(updateAcc, solveAcc);
        std::int64_t renderDue = -1;
        if (state != NoRender) renderDue = interval > 0 ? std::max<std::int64_t>(1, interval - renderAcc) : 0;
        waitForNextPass(now, stepDue, renderDue);
        if (stopConfirmed()) return;
        last = now;
    }
}

// `stepDue` and `renderDue` count microseconds from the pass's start; a negative
// `renderDue` means no render is due, zero a render on every pass that has time.
void Engine::waitForNextPass(TimePoint passStart, std::int64_t stepDue, std::int64_t renderDue) {
    // A stop waiting for its shutdown and an unlimited frame rate poll, as they always did.
    if (!clock.waitUntil || renderDue == 0 || getRunState() == StopRequested) {
        clock.pause();
        return;
    }
    std::int64_t dueMicros = renderDue > 0 ? std::min(stepDue, renderDue) : stepDue;
    // Rounded up, plus one, so that the whole microseconds the next pass counts reach it.
    const double tickAhead = (tickDueHook() - time) * 1'000'000.0;
    // A timer 10,000.4 us ahead gives a wait of 10,002; an overdue one sets the deadline to the
    // pass's start, and infinity leaves the step or render deadline in place.
    if (tickAhead < static_cast<double>(dueMicros)) {
        dueMicros = tickAhead > 0 ? static_cast<std::int64_t>(std::ceil(tickAhead)) + 1 : 0;
    }
    clock.waitUntil(passStart + std::chrono::microseconds(dueMicros), wakeSignal);
}

void Engine::runOnDemand(const DemandSchedule& schedule) {
    constexpr double Step = 1.0 / 30.0;
    constexpr double StoppingWait = 0.01;
    const auto seconds = [](TimePoint from, TimePoint to) {
        return std::chrono::duration<double>(to - from).count();
    };
    TimePoint last = startInstant;
    double nextUpdateAt = time;
    double nextRenderAt = time;
    for (;;) {
        if (stopConfirmed()) return;
        TimePoint passInstant = clock.now();
        time += seconds(last, passInstant);
        {
            ProfileScope scope(label, "tick");
            tickHook(time);
        }
        if (stopConfirmed()) return;
        if (schedule.wantsUpdate()) {
            if (time >= nextUpdateAt) {
                {
                    ProfileScope scope(label, "update");
                    update(Step, time);
                }
                {
                    ProfileScope scope(label, "solve");
                    solve(Step);
                }
                // Counted from this pass, not from the old deadline: a late pass does a single
                // step and doesn't catch up.
                nextUpdateAt = time + Step;
            }
        } else {
            nextUpdateAt = time;
        }
        double seen = time;
        if (getRunState() != NoRender && schedule.wantsRender() && time >= nextRenderAt) {
            {
                ProfileScope scope(label, "render");
                // Calls the hook directly, since `render` would also run the post-render hook,
                // which this loop calls below even when nothing was drawn.
                renderHook(time, 0.0);
            }
            const std::int32_t fps = getFrameRate();
            nextRenderAt = time + (fps > 0 ? 1.0 / fps : 0.0);
            seen = time;
        }
        postRenderHook(time, 0.0);
        if (stopConfirmed()) return;
        if (seen > time) {  // the post-render hook reset the clock
            // The old deadlines would hold updates back until the clock had caught up with them
            // again, and the next pass must count from the reset instant, not from before it.
            nextUpdateAt = nextRenderAt = time;
            passInstant = startInstant;
        }

        double wake = schedule.nextWakeTime();
        if (schedule.wantsUpdate()) wake = std::min(nextUpdateAt, wake);
        if (getRunState() == NoRender || !schedule.wantsRender()) {
            nextRenderAt = time;
        } else {
            wake = std::min(nextRenderAt, wake);
        }
        const double base = time;
        const bool stopping = getRunState() == StopRequested;
        IdleWaitRequest request;
        if (!std::isfinite(wake)) {
            // With no deadline the wait is open-ended, except while stopping, when it is bounded
            // to 10 ms so that `shutdownReady` is asked again.
            request = stopping ? IdleWaitRequest{StoppingWait, true} : IdleWaitRequest{0, false};
        } else {
            // The hooks have used part of the wait: with a base of 10.0 s, a wake time of 10.033
            // and 8 ms spent, 25 ms remain.
            const double remaining = wake - (seconds(passInstant, clock.now()) + base);
            if (remaining > 0) {
                request = {stopping ? std::min(remaining, StoppingWait) : remaining, true};
            } else {
                request = {0, true};
            }
        }
        {
            ProfileScope scope(label, "idleWait");
            schedule.idleWait(request);
        }
        last = passInstant;
    }
}

}  // namespace Orvek
