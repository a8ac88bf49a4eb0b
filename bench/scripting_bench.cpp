// A native call from script, and a task round trip script -> native thread -> script.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "scripting/Scripting.hpp"

namespace {

// Starts a script thread whose bootstrap defines the native function `add`.
bool startRuntime(Orvek::Scripting& scripting) {
    return scripting.startScriptThread([](Orvek::Scripting& s) {
        qjs::Context& ctx = s.getContext();
        ctx.global().set("add", ctx.newFunction("add", [](double a, double b) { return a + b; }));
        return true;
    });
}

}  // namespace

static void NativeCallFromScript(benchmark::State& state) {
    Orvek::Scripting scripting;
    startRuntime(scripting);
    const int calls = 100'000;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        scripting.enqueueScriptThreadTask(
            [&](Orvek::Scripting& s) {
                try {
                    s.getContext().eval("{ let t = 0; for (let i = 0; i < 100000; i++) t = add(t, i); }", "<bench>");
                } catch (const qjs::exception&) {
                    JS_FreeValue(s.getJSContext(), JS_GetException(s.getJSContext()));
                }
                done = true;
            },
            "bench");
        while (!done) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * calls);
    scripting.stopScriptThread();
    scripting.clearState();
}
BENCHMARK(NativeCallFromScript)->Unit(benchmark::kMillisecond);

// One promise per round trip: the script queues native work, the native thread (this
// benchmark's thread, as an engine tick would) runs it, the script thread settles it.
static void TaskRoundTrip(benchmark::State& state) {
    Orvek::Scripting scripting;
    startRuntime(scripting);
    std::atomic<int> settled{0};
    scripting.enqueueScriptThreadTask(
        [&](Orvek::Scripting& s) {
            s.getContext().global().set("settled", s.getContext().newFunction("settled", [&] { ++settled; }));
            s.getContext().global().set("request", s.getContext().newFunction("request", [&s] {
                return s.enqueueAsyncTask([] { return Orvek::Scripting::AsyncResult::success(std::int32_t{1}); });
            }));
        },
        "bench.setup");
    for (auto _ : state) {
        const int before = settled;
        scripting.enqueueScriptThreadTask(
            [](Orvek::Scripting& s) { s.getContext().eval("request().then(settled)", "<bench>"); }, "bench.request");
        while (settled == before) {
            scripting.processMainThreadTasks(0, nullptr);
            std::this_thread::yield();
        }
    }
    scripting.stopScriptThread();
    scripting.clearState();
}
BENCHMARK(TaskRoundTrip)->Unit(benchmark::kMicrosecond);

// Registering and then clearing many timers, each phase timed on its own: every
// registration and every clear updates the next due time.
static void TimersRegisterAndClear(benchmark::State& state) {
    Orvek::Scripting scripting;
    startRuntime(scripting);
    const int count = static_cast<int>(state.range(0));
    double registerSeconds = 0, clearSeconds = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        scripting.enqueueScriptThreadTask(
            [&](Orvek::Scripting& s) {
                const auto timed = [&s](const std::string& source) {
                    const auto start = std::chrono::steady_clock::now();
                    try {
                        s.getContext().eval(source, "<bench>");
                    } catch (const qjs::exception&) {
                        JS_FreeValue(s.getJSContext(), JS_GetException(s.getJSContext()));
                    }
                    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                };
                registerSeconds += timed("globalThis.ids = []; for (let i = 0; i < " + std::to_string(count) +
                                         "; i++) ids.push(setTimeout(() => {}, 1000 + (i % 97)));");
                clearSeconds += timed("for (const id of ids) clearTimeout(id); ids = [];");
                done = true;
            },
            "bench.timers");
        while (!done) std::this_thread::yield();
    }
    state.counters["register_s"] = registerSeconds / static_cast<double>(state.iterations());
    state.counters["clear_s"] = clearSeconds / static_cast<double>(state.iterations());
    scripting.stopScriptThread();
    scripting.clearState();
}
BENCHMARK(TimersRegisterAndClear)->Arg(40'000)->Iterations(1)->Unit(benchmark::kSecond);
