/*
 * Runs the engine's main loop against made-up clocks, so that step and render counts follow from
 * arithmetic instead of real time. A pass reads the clock, ticks, runs the fixed steps and renders
 * that are due, then pauses or waits, and the fake clocks move time only at that last point. Hooks
 * count the calls and request the stop from inside the tick. Only the final test uses real time
 * and a second thread, to prove that a wake is not lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "core/Engine.hpp"

using Orvek::Engine;
using namespace std::chrono;

namespace {

// Drives Engine::run deterministically: each pass reads the clock once at its start,
// and `pause` (the per-pass sleep) advances the time by the next planned step.
struct FakeClock {
    // The start is far from zero, so engine time that was not measured from the start of the run
    // would show.
    steady_clock::time_point current = steady_clock::time_point(seconds(1000));
    std::deque<microseconds> steps;  // advance applied after each pass
    microseconds fallback{0};

    // The functions hold a pointer to this object, so it must stay in place for as long as the
    // engine runs. No wait function is given, so the loop pauses on each pass.
    Engine::Clock clock() {
        return Engine::Clock{[this] { return current; },
                             [this] {
                                 if (!steps.empty()) {
                                     current += steps.front();
                                     steps.pop_front();
                                 } else {
                                     // Once the planned steps are used up, time stands still
                                     // unless a fallback is set.
                                     current += fallback;
                                 }
                             }};
    }
};

// Like FakeClock, but the loop waits between passes: each wait jumps the time to the
// deadline asked for and records how far ahead it was; polls (`pause`) are counted.
struct DeadlineClock {
    steady_clock::time_point current = steady_clock::time_point(seconds(1000));
    std::vector<microseconds> waits;
    int pauses = 0;

    Engine::Clock clock() {
        return Engine::Clock{[this] { return current; }, [this] { ++pauses; },
                             [this](steady_clock::time_point deadline, Orvek::WakeSignal&) {
                                 // Recorded before time moves, otherwise each wait would come out
                                 // as zero.
                                 waits.push_back(duration_cast<microseconds>(deadline - current));
                                 // A deadline already past must not turn the clock back.
                                 current = std::max(current, deadline);
                             }};
    }
};

struct Counts {
    int ticks = 0, updates = 0, solves = 0, renders = 0, postRenders = 0;
};

// Runs `passes` passes of the loop, calling `between(pass)` after each tick.
Counts runPasses(Engine& engine, FakeClock& fake, int passes, const std::function<void(int, Counts&)>& onTick = {}) {
    // The hooks set below refer to this local and to the parameters, so the engine must not be run
    // or stepped again after this function returns.
    Counts counts;
    engine.setClock(fake.clock());
    engine.tickHook = [&](const double&) {
        // Counted before the callback, so pass numbers start at 1.
        ++counts.ticks;
        if (onTick) onTick(counts.ticks, counts);
        // The stop takes effect at the end of the pass: its steps and renders still run and are
        // counted.
        if (counts.ticks == passes) engine.setRunState(Engine::StopRequested);
    };
    engine.updateHook = [&](const double& dt, const double&) {
        // The step is a whole 33,333 microseconds, not exactly a thirtieth of a second.
        EXPECT_DOUBLE_EQ(dt, 0.033333);
        ++counts.updates;
    };
    engine.solveHook = [&](const double&) { ++counts.solves; };
    engine.renderHook = [&](const double&, const double&) { ++counts.renders; };
    engine.postRenderHook = [&](const double&, const double&) { ++counts.postRenders; };
    engine.run();
    return counts;
}

}  // namespace

TEST(Engine, StallRunsFourStepsAndCarriesTheCap) {
    Engine engine;
    FakeClock fake;
    // Time is added after a pass, so two entries serve three passes and the first pass sees none.
    fake.steps = {seconds(1), microseconds(2)};
    std::vector<std::pair<int, int>> stepsPerPass;
    int lastUpdates = 0;
    double alphaAfterStall = -1;
    const Counts counts = runPasses(engine, fake, 3, [&](int pass, Counts& c) {
        if (pass > 1) stepsPerPass.push_back({c.updates - lastUpdates, c.solves});
        if (pass == 2) alphaAfterStall = engine.getAlpha();
        lastUpdates = c.updates;
    });
    // Pass 1: no time. Pass 2: one second -> 4 steps each, carry 33,332 us.
    // Pass 3: 2 more microseconds -> 33,334 >= 33,333 -> one more step each.
    EXPECT_EQ(counts.updates, 5);
    EXPECT_EQ(counts.solves, 5);
    // The carry of 33,332 plus 2 is 33,334; one step of 33,333 leaves 1 microsecond, which alpha
    // gives as a share of a thirtieth of a second.
    EXPECT_NEAR(engine.getAlpha(), 1.0 / 33333.333333333336, 1e-9) << "carry of 1 us after the last step";
    (void)alphaAfterStall;
}

TEST(Engine, AlphaAfterCarryOfCap) {
    Engine engine;
    FakeClock fake;
    fake.steps = {seconds(1)};
    double alpha = -1;
    runPasses(engine, fake, 2, [&](int pass, Counts&) {
        if (pass == 2) alpha = -2;  // alpha is computed after the tick of pass 2
    });
    // Read after the run, because the tick of pass 2 comes too early to see its alpha. The capped
    // carry gives 33,332 / 33,333.33 = 0.99996.
    alpha = engine.getAlpha();
    EXPECT_NEAR(alpha, 0.99996, 1e-6);
    // Engine time takes in the whole second, although four steps cover only about 0.13 s of it.
    EXPECT_NEAR(engine.getTime(), 1.0, 1e-9);
}

TEST(Engine, PausedDrainsTimeWithoutSteps) {
    Engine engine;
    FakeClock fake;
    // 100,000 microseconds hold three steps of 33,333 with 1 left over, too little to add a step
    // within this test.
    fake.fallback = milliseconds(100);
    const Counts counts = runPasses(engine, fake, 12, [&](int pass, Counts&) {
        if (pass == 1) engine.setRunState(Engine::Paused);
        if (pass == 11) engine.setRunState(Engine::Running);
    });
    // Passes 2..10 were paused (900 ms of time). The tick of pass 11 resumes, so passes 11
    // and 12 run 3 steps each for their 100 ms, with no burst for the paused time.
    EXPECT_EQ(counts.updates, 6);
    EXPECT_EQ(counts.solves, 6);
}

TEST(Engine, NoRenderStateCollectsNoRenderTime) {
    Engine engine;
    FakeClock fake;
    fake.fallback = milliseconds(10);
    engine.setRunState(Engine::NoRender);
    // Starts at -1 so that a run that never reaches pass 10 fails the check.
    int rendersWhileNoRender = -1;
    const Counts counts = runPasses(engine, fake, 20, [&](int pass, Counts& c) {
        if (pass == 10) {
            rendersWhileNoRender = c.renders;
            engine.setRunState(Engine::Running);
        }
    });
    EXPECT_EQ(rendersWhileNoRender, 0);
    // From pass 11 on, 10 ms per pass against a 16,666 us interval: a render every other pass.
    EXPECT_EQ(counts.renders, 5);
    EXPECT_EQ(counts.postRenders, counts.renders);
}

TEST(Engine, FrameRateZeroRendersEveryPassWithTime) {
    Engine engine;
    FakeClock fake;
    // The four passes see 0, 1, 0 and 5 microseconds, so only the second and fourth render.
    fake.steps = {microseconds(1), microseconds(0), microseconds(5)};
    engine.setFrameRate(0);
    const Counts counts = runPasses(engine, fake, 4);
    EXPECT_EQ(counts.renders, 2) << "passes with no elapsed time do not render";
}

TEST(Engine, StopWaitsForShutdownReady) {
    Engine engine;
    FakeClock fake;
    int asked = 0;
    bool cleaned = false;
    // The stop is requested once, in the first tick, and this is then asked once per pass. The
    // third answer is the first yes.
    engine.shutdownReady = [&] { return ++asked == 3; };
    engine.cleanupHook = [&] { cleaned = true; };
    const Counts counts = runPasses(engine, fake, 1);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(counts.ticks, 3) << "every pass still runs the hooks while waiting";
    EXPECT_TRUE(cleaned);
}

TEST(Engine, ResetTimeAndDirectCalls) {
    Engine engine;
    int updates = 0, renders = 0;
    engine.updateHook = [&](const double&, const double&) { ++updates; };
    engine.renderHook = [&](const double&, const double&) { ++renders; };
    // The state is checked inside update and render themselves, so direct calls obey it too: the
    // first call of each is swallowed and the second one counts.
    engine.setRunState(Engine::Paused);
    engine.update(0.1, 0);
    engine.setRunState(Engine::NoRender);
    engine.render(0, 0);
    engine.setRunState(Engine::Running);
    engine.update(0.1, 0);
    engine.render(0, 0);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(renders, 1);
    engine.resetTime();
    EXPECT_EQ(engine.getTime(), 0.0);
}

TEST(Engine, RunOnDemandStepsWhenAskedAndStops) {
    Engine engine;
    FakeClock fake;
    engine.setClock(fake.clock());
    int updates = 0, renders = 0, posts = 0, waits = 0;
    engine.updateHook = [&](const double& dt, const double&) {
        // Here the step is exactly a thirtieth of a second, unlike the 0.033333 of run().
        EXPECT_DOUBLE_EQ(dt, 1.0 / 30.0);
        ++updates;
    };
    engine.renderHook = [&](const double&, const double& a) {
        EXPECT_EQ(a, 0.0);
        ++renders;
    };
    engine.postRenderHook = [&](const double&, const double&) { ++posts; };
    Engine::DemandSchedule schedule{
        [] { return true; }, [] { return true; }, [] { return std::numeric_limits<double>::infinity(); },
        [&](const Engine::IdleWaitRequest& request) {
            // Even with no deadline of its own (infinity), the wait is limited to the time of one
            // step.
            EXPECT_TRUE(request.bounded);
            EXPECT_LE(request.seconds, 1.0 / 30.0 + 1e-9);
            // 40 ms is longer than a step of 33.3 ms, so a step is due after each wait.
            fake.current += milliseconds(40);
            if (++waits == 5) engine.setRunState(Engine::StopRequested);
        }};
    engine.runOnDemand(schedule);
    EXPECT_EQ(waits, 5);
    EXPECT_EQ(updates, 5);
    EXPECT_EQ(renders, 5);
    EXPECT_EQ(posts, 5);
}

TEST(Engine, WaitsUntilTheNextStepOrRender) {
    Engine engine;
    DeadlineClock fake;
    engine.setClock(fake.clock());
    const auto end = fake.current + seconds(1);
    Counts counts;  // of the passes within the second
    engine.tickHook = [&](const double&) {
        // The first tick past the second asks for the stop. Steps and renders of that pass are
        // left out by the time check in the hooks below.
        if (fake.current > end) return engine.setRunState(Engine::StopRequested);
        ++counts.ticks;
    };
    engine.updateHook = [&](const double&, const double&) { counts.updates += fake.current <= end; };
    engine.renderHook = [&](const double&, const double&) { counts.renders += fake.current <= end; };
    engine.run();
    // 30 steps end at 999,990 microseconds and 60 renders at 999,960; one more of either would
    // fall outside the second.
    EXPECT_EQ(counts.updates, 30) << "one step per 33,333 us of the second";
    EXPECT_EQ(counts.renders, 60) << "one render per 16,666 us at 60 frames a second";
    EXPECT_LE(counts.ticks, counts.updates + counts.renders + 2) << "every pass after the first has a step or a render due";
    EXPECT_EQ(fake.pauses, 1) << "only the stopping pass polls";
    // A wait of zero or less would mean that the loop spins without anything due.
    for (const auto wait : fake.waits) EXPECT_GT(wait.count(), 0);
}

TEST(Engine, TickDueBoundsTheWait) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double dueAhead;  // seconds after the pass's engine time
        std::int64_t expectedMicros;
    } cases[] = {
        {inf, 33'333},   {std::nan(""), 33'333}, {0.05, 33'333},  // nothing due before the step
        {0.005, 5'001},  {0.0000004, 2},                           // rounded up, plus one
        {0, 0},          {-1, 0},                                  // already due: no wait
    };
    for (const auto& c : cases) {
        Engine engine;
        DeadlineClock fake;
        engine.setClock(fake.clock());
        // Keeps renders out of it; their 16,666 microsecond interval would otherwise end the wait
        // before the step.
        engine.setRunState(Engine::NoRender);
        engine.tickDueHook = [&] { return engine.getTime() + c.dueAhead; };
        engine.tickHook = [&](const double&) {
            // The hook runs before the wait of its pass, so the stop comes in the pass after the
            // first recorded wait.
            if (!fake.waits.empty()) engine.setRunState(Engine::StopRequested);
        };
        engine.run();
        ASSERT_FALSE(fake.waits.empty());
        EXPECT_EQ(fake.waits.front().count(), c.expectedMicros) << "tick due " << c.dueAhead << " s ahead";
    }
}

TEST(Engine, StopAndUnlimitedFrameRatePollInsteadOfWaiting) {
    Engine engine;
    DeadlineClock fake;
    engine.setClock(fake.clock());
    engine.setFrameRate(0);
    int ticks = 0, asked = 0;
    engine.tickHook = [&](const double&) {
        if (++ticks == 3) engine.setRunState(Engine::StopRequested);
    };
    // The stop comes in tick 3 and is refused once, so the loop ends after pass 4. That makes four
    // pauses: two for the unlimited rate and two while stopping.
    engine.shutdownReady = [&] { return ++asked == 2; };
    engine.run();
    EXPECT_TRUE(fake.waits.empty()) << "an unlimited frame rate renders on every pass";
    EXPECT_EQ(fake.pauses, 4);
}

// With waits that only a wake ends, the loop runs a pass per wake and leaves once a stop
// is requested from another thread: a lost wake would hang here.
TEST(Engine, WakeFromAnotherThreadEndsTheWait) {
    Engine engine;
    engine.setClock(Engine::Clock{[] { return steady_clock::now(); }, [] {},
                                  [](steady_clock::time_point, Orvek::WakeSignal& signal) {
                                      // The loop's own deadline is ignored for one an hour away,
                                      // so only the signal can end the wait in reasonable time.
                                      signal.waitUntil(steady_clock::now() + hours(1));
                                  }});
    engine.setRunState(Engine::NoRender);
    // Atomic because the loop's thread writes it while the waker reads it.
    std::atomic<int> ticks{0};
    engine.tickHook = [&](const double&) { ++ticks; };
    std::thread waker([&] {
        for (int round = 1; round <= 50; ++round) {
            while (ticks.load() < round) std::this_thread::yield();
            // The tick comes before the wait in a pass, so this wake may arrive before the loop
            // has begun to wait. The signal has to remember it.
            engine.wake();
        }
        while (ticks.load() < 51) std::this_thread::yield();
        // The first pass and 50 wakes make 51 ticks. No wake() follows, so setting the state must
        // itself end the wait.
        engine.setRunState(Engine::StopRequested);
    });
    engine.run();
    // The thread uses locals of this test, so it has to finish before they go.
    waker.join();
    EXPECT_GE(ticks.load(), 51);
}
