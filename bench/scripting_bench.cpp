// A native call from script, and a task round trip script -> native thread -> script.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scripting/Scripting.hpp"
#include "bench/BenchBudget.hpp"

namespace {

// Starts a script thread whose bootstrap defines the native function `add`.
bool startRuntime(Orvek::Scripting& scripting) {
    return scripting.startScriptThread([](Orvek::Scripting& s) {
        qjs::Context& ctx = s.getContext();
        ctx.global().set("add", ctx.newFunction("add", [](double a, double b) { return a + b; }));
        return true;
    });
}

double cpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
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
BENCHMARK(TimersRegisterAndClear)->Arg(40'000)->Iterations(BenchBudget::iterations(1))->Unit(benchmark::kSecond);

// A batch of trivial async calls, all issued at once and awaited with Promise.all, split
// into the CPU time of its parts: issuing the calls and Promise.all over them (script
// thread), running them (native thread: this benchmark's thread) and settling them
// (script thread: completions and promise jobs). Per-call costs in microseconds. Beside
// them, the same batch of plain script promises (made and resolved in script): "plain_us"
// is its whole script-thread time per promise, the floor a call's script-thread time
// ("script_us": issue, Promise.all and settling) is held against.
static void AsyncCallBatch(benchmark::State& state) {
    Orvek::Scripting scripting;
    startRuntime(scripting);
    const int calls = static_cast<int>(state.range(0));
    std::atomic<int> settled{0};
    std::atomic<clockid_t> scriptClock{0};
    std::atomic<bool> ready{false};
    scripting.enqueueScriptThreadTask(
        [&](Orvek::Scripting& s) {
            clockid_t clock{};
            pthread_getcpuclockid(pthread_self(), &clock);
            scriptClock = clock;
            s.getContext().global().set("settled", s.getContext().newFunction("settled", [&] { ++settled; }));
            s.getContext().global().set("request", s.getContext().newFunction("request", [&s] {
                return s.enqueueAsyncTask([] { return Orvek::Scripting::AsyncResult::success(true); });
            }));
            ready = true;
        },
        "bench.setup");
    while (!ready) std::this_thread::yield();
    const std::string issue = "globalThis.calls = new Array(" + std::to_string(calls) + "); for (let i = 0; i < " +
                              std::to_string(calls) + "; ++i) calls[i] = request();";
    const std::string all = "Promise.all(calls).then(settled); calls = null;";
    const std::string plain = "{ const calls = new Array(" + std::to_string(calls) + "); for (let i = 0; i < " +
                              std::to_string(calls) +
                              "; ++i) calls[i] = new Promise((resolve) => resolve(true)); "
                              "Promise.all(calls).then(settled); }";
    double issueMs = 0, allMs = 0, nativeMs = 0, settleMs = 0, plainMs = 0;
    for (auto _ : state) {
        const int before = settled;
        std::atomic<bool> issued{false};
        scripting.enqueueScriptThreadTask(
            [&](Orvek::Scripting& s) {
                const double start = cpuMs(scriptClock);
                s.getContext().eval(issue, "<bench>");
                const double called = cpuMs(scriptClock);
                s.getContext().eval(all, "<bench>");
                issueMs += called - start;
                allMs += cpuMs(scriptClock) - called;
                issued = true;
            },
            "bench.issue");
        while (!issued) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double nativeStart = cpuMs(CLOCK_THREAD_CPUTIME_ID);
        const double settleStart = cpuMs(scriptClock);
        scripting.processMainThreadTasks(0, nullptr);
        nativeMs += cpuMs(CLOCK_THREAD_CPUTIME_ID) - nativeStart;
        while (settled == before) std::this_thread::sleep_for(std::chrono::microseconds(200));
        settleMs += cpuMs(scriptClock) - settleStart;
        // The reference: its promise jobs run in the same pass, so the pass's CPU time is all of it.
        const double plainStart = cpuMs(scriptClock);
        scripting.enqueueScriptThreadTask([&](Orvek::Scripting& s) { s.getContext().eval(plain, "<bench>"); },
                                          "bench.plain");
        while (settled == before + 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        plainMs += cpuMs(scriptClock) - plainStart;
    }
    const double perCall = 1e3 / (static_cast<double>(state.iterations()) * calls);
    state.counters["issue_us"] = issueMs * perCall;
    state.counters["all_us"] = allMs * perCall;
    state.counters["native_us"] = nativeMs * perCall;
    state.counters["settle_us"] = settleMs * perCall;
    state.counters["total_us"] = (issueMs + allMs + nativeMs + settleMs) * perCall;
    state.counters["script_us"] = (issueMs + allMs + settleMs) * perCall;
    state.counters["plain_us"] = plainMs * perCall;
    scripting.stopScriptThread();
    scripting.clearState();
}
BENCHMARK(AsyncCallBatch)->Arg(100'000)->Iterations(BenchBudget::iterations(5))->Unit(benchmark::kMillisecond);

// What a promise's creation stack costs: `count` pending promises made from script, with
// (1) or without (0) the creation stack, at a call depth of four script frames; the
// script-thread CPU time per promise ("make_us"), then all are resolved.
static void PendingPromiseCreation(benchmark::State& state) {
    Orvek::Scripting scripting;
    startRuntime(scripting);
    const bool withStack = state.range(0) != 0;
    const int count = 100'000;
    std::vector<std::uint64_t> ids;
    ids.reserve(count);
    double makeMs = 0;
    std::atomic<bool> ready{false};
    scripting.enqueueScriptThreadTask(
        [&](Orvek::Scripting& s) {
            s.getContext().global().set("pending", s.getContext().newFunction("pending", [&s, &ids, withStack] {
                std::uint64_t id = 0;
                qjs::Value promise = s.createPendingPromise(&id, withStack);
                ids.push_back(id);
                return promise;
            }));
            ready = true;
        },
        "bench.setup");
    while (!ready) std::this_thread::yield();
    const std::string make = "{ const a = (n) => { const out = new Array(n); for (let i = 0; i < n; ++i) out[i] = "
                             "pending(); return out; }; const b = (n) => a(n); const c = (n) => b(n); "
                             "globalThis.made = c(" + std::to_string(count) + "); }";
    for (auto _ : state) {
        std::atomic<bool> done{false};
        scripting.enqueueScriptThreadTask(
            [&](Orvek::Scripting& s) {
                const double start = cpuMs(CLOCK_THREAD_CPUTIME_ID);
                s.getContext().eval(make, "<bench>");
                makeMs += cpuMs(CLOCK_THREAD_CPUTIME_ID) - start;
                for (const std::uint64_t id : ids) s.resolvePendingPromise(id, s.getContext().undefined());
                ids.clear();
                s.getContext().eval("globalThis.made = null;", "<bench>");
                done = true;
            },
            "bench.make");
        while (!done) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.counters["make_us"] = makeMs * 1e3 / (static_cast<double>(state.iterations()) * count);
    scripting.stopScriptThread();
    scripting.clearState();
}
BENCHMARK(PendingPromiseCreation)->Arg(0)->Arg(1)->Iterations(BenchBudget::iterations(5))->Unit(benchmark::kMillisecond);
