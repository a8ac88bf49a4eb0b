// A script input handler's round trip: a pointer press dispatched into an interface on
// this (the process) thread, the event queued to the board's script thread, the handler
// called there with its event object, and its call of a native function seen back here.
// Reported as the median and 90th percentile of the single trips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "renderables/Box.hpp"
#include "scripting/Scripting.hpp"
#include "ui/UserInterface.hpp"
#include "bench/BenchBudget.hpp"

static void InputHandlerRoundTrip(benchmark::State& state) {
    Orvek::Scripting scripting;
    std::atomic<int> acknowledged{0};
    scripting.startScriptThread([&](Orvek::Scripting& s) {
        qjs::Context& ctx = s.getContext();
        ctx.global().set("ack", ctx.newFunction("ack", [&acknowledged] { ++acknowledged; }));
        Module::UserInterfaceInternal::detachCallbackContextsOnClear(s);
        return true;
    });

    auto ui = std::make_shared<Orvek::UserInterface>(Point(200, 150));
    const int root = ui->createElement();
    ui->attach(root);
    const int button = ui->createElement();
    Orvek::UserInterface::Element& e = *ui->findElement(button);
    e.hasAbsoluteBox = true;
    e.absoluteBox = AABB(20, 20, 80, 60);
    e.hitTarget = true;
    e.renderable = std::make_shared<Orvek::Box>(AABB(0, 0, 60, 40), 0.0f, 1, glm::vec4(1));
    ui->findElement(root)->attach(static_cast<std::uint64_t>(button));

    std::atomic<bool> ready{false};
    Orvek::InputHandler handler;
    scripting.enqueueScriptThreadTask(
        [&](Orvek::Scripting& s) {
            handler = Module::UserInterfaceInternal::makeInputHandler(
                1, button, "Press", s,
                s.getContext().eval("(e) => { if (e.phase === 'start' && e.position.x > 0) ack(); }", "<bench>"));
            ready = true;
        },
        "bench.setup");
    while (!ready) std::this_thread::yield();
    ui->findElement(button)->handlers[Orvek::kindIndex(Orvek::InputKind::Press)] = handler;
    handler = {};
    ui->performLayout();

    std::vector<double> trips;
    double clock = 0;
    Orvek::InputSample sample;
    sample.windowId = 1;
    sample.position = Point(50, 40);
    for (auto _ : state) {
        clock += 1000;  // apart enough that no two presses make a double activation
        const int before = acknowledged;
        sample.kind = Orvek::InputSampleKind::Down;
        sample.timestamp = clock;
        const auto start = std::chrono::steady_clock::now();
        ui->dispatchInput(sample);
        while (acknowledged == before) std::this_thread::yield();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        trips.push_back(seconds * 1e6);
        sample.kind = Orvek::InputSampleKind::Up;
        sample.timestamp = clock + 10;
        ui->dispatchInput(sample);
    }
    std::sort(trips.begin(), trips.end());
    if (!trips.empty()) {
        state.counters["median_us"] = trips[trips.size() / 2];
        state.counters["p90_us"] = trips[trips.size() * 9 / 10];
    }
    scripting.stopScriptThread();
    ui.reset();  // the interface lets go of the handler; the runtime frees its function
    scripting.clearState();
}
BENCHMARK(InputHandlerRoundTrip)
    ->UseManualTime()
    ->Iterations(BenchBudget::iterations(5000))
    ->Unit(benchmark::kMicrosecond);
