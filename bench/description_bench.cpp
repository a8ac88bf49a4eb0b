// Reading renderable descriptions: 10,000 mixed descriptions (every kind, with frames,
// points, particle modules and mesh geometry) read on the script thread. Target: under
// 20 ms for the lot, timed as the script thread's CPU time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "modules/RenderableDescription.hpp"
#include "scripting/Scripting.hpp"

namespace {

// A start-up callback builds the script-side lists once. Each iteration then queues one task that
// turns 10,000 descriptions into renderables on the script thread. The task writes its results
// into locals of the benchmark function, which spins on an atomic flag until the task is finished,
// so those locals outlive the task and the shared vector is used by one thread at a time. The task
// measures itself and its figure is reported as manual time, which keeps queueing and waiting out
// of the result.
constexpr int Descriptions = 10'000;

// The script thread's own CPU time: the figure that does not depend on how busy the machine is.
double threadSeconds() {
    timespec now{};
    // This clock counts only the calling thread, so both readings of an interval have to be taken
    // on the same thread; a difference between two threads means nothing.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Whole seconds and nanoseconds are joined into one number: 2 s and 500,000,000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Ten kinds, one after the other, each as a script would write it.
constexpr const char* MakeDescriptions = R"(
globalThis.descriptions = [];
globalThis.kindList = null;
const frame = (x) => ({size: {x: 16, y: 16}, origin: {x: 8, y: 8}, aabb: {min: {x: x, y: 0}, max: {x: x + 16, y: 16}}});
const kinds = [
  (i) => ({type: 'box', aabb: {min: {x: 0, y: 0}, max: {x: i, y: 10}}, colour: {r: 255, g: 0, b: 0}, cornerRadius: 2,
           position: {x: i, y: 1}, layer: 2}),
  (i) => ({type: 'circle', aabb: {centre: {x: 0, y: 0}, size: {x: 8, y: 8}}, colour: [1, 1, 0], resolution: 24,
           start: 0, end: 270}),
  (i) => ({type: 'text', string: 'score ' + i, size: 18, colour: '#ffffff', justify: 'centre', font: 'DejaVu Sans'}),
  (i) => ({type: 'sprite', texture: '/rom/hero.png', frames: [frame(0), frame(16), frame(32), frame(48)],
           rotation: 90, scale: {x: 2, y: 2}}),
  (i) => ({type: 'panel', mode: 'sliced', texture: '/rom/panel.png', frames: [frame(0)]}),
  (i) => ({type: 'tiles', texture: '/rom/tiles.png', size: {x: 16, y: 16}, textureSize: {x: 16, y: 16},
           mapSize: {x: 4, y: 4}, tileData: [1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8]}),
  (i) => ({type: 'polyline', width: 2, colour: [0, 1, 0, 1],
           points: Array.from({length: 8}, (_, k) => ({x: k * 10, y: (k % 2) * 5}))}),
  (i) => ({type: 'pointLight', radius: 120, intensity: 1.5, colour: {r: 255, g: 200, b: 120}, offset: {x: 4, y: 4}}),
  (i) => ({type: 'particles', texture: '/rom/spark.png',
           config: {main: {lifetime: {min: 0.5, max: 1.5}}, emission: {rate: 40},
                    shape: {type: 'circle', radius: 8}, motion: {speed: {min: 10, max: 40}, drag: 0.5},
                    appearance: {size: [{value: 1}, {value: 0}], colour: [{colour: [1, 1, 1, 1]}, {colour: [1, 0, 0, 0]}]}}}),
  (i) => ({type: 'mesh', vertex: [{pos: [0, 0]}, {pos: [10, 0]}, {pos: [10, 10]}, {pos: [0, 10]}],
           indices: [0, 1, 2, 0, 2, 3], material: {roughness: 0.4}}),
];
for (let i = 0; i < 10000; i++) descriptions.push(kinds[i % kinds.length](i));
// One kind alone, for finding where the time goes; only one list lives at a time, so the
// collector walks a heap of the same size in every run.
globalThis.listFor = (k) => {
  if (k < 0) return descriptions;
  if (globalThis.kindList?.kind !== k) globalThis.kindList = {kind: k, list: Array.from({length: 10000}, (_, i) => kinds[k](i))};
  return globalThis.kindList.list;
};
)";

}  // namespace

static void ReadMixedDescriptions(benchmark::State& state) {
    Orvek::Scripting scripting;
    // The script defines `listFor`, which each task below looks up by name, so it has to be
    // evaluated before the first task runs.
    scripting.startScriptThread([](Orvek::Scripting& s) {
        s.getContext().eval(MakeDescriptions, "<descriptions>");
        return true;
    });
    std::vector<std::shared_ptr<Orvek::Renderable>> made;
    // Room for the full list is made up front, so `push_back` never reallocates inside the timed
    // span. `clear` keeps the capacity, so this holds for later iterations too.
    made.reserve(Descriptions);
    for (auto _ : state) {
        std::atomic<bool> done{false};
        double seconds = 0.0;
        bool failed = false;
        scripting.enqueueScriptThreadTask(
            [&](Orvek::Scripting& s) {
                const std::int64_t kind = state.range(0);
                // The list is fetched before the clock starts, because the first request for a
                // single kind builds 10,000 objects. Later iterations with the same argument get
                // the kept list back.
                const qjs::Value list =
                    s.getContext().global().get("listFor").call(static_cast<std::int32_t>(kind));
                const double start = threadSeconds();
                try {
                    for (std::uint32_t i = 0; i < Descriptions; ++i) {
                        // The timed span covers reading the element out of the JavaScript array as
                        // well as converting it.
                        made.push_back(Velmoradin::Scripting::createRenderable(list.get(i)));
                    }
                } catch (const std::exception&) {
                    // A refused description ends the loop but not the task: the flag below is
                    // still set, without which the benchmark thread would spin forever.
                    failed = true;
                }
                seconds = threadSeconds() - start;
                // This store comes last because the waiting thread reads `seconds`, `failed` and
                // `made` as soon as it sees the flag, and only the atomic orders those plain
                // writes.
                done = true;
            },
            "bench");
        while (!done) std::this_thread::yield();
        if (failed || made.size() != Descriptions) state.SkipWithError("a description was refused");
        state.SetIterationTime(seconds);
        // The pointers are dropped after the time has been taken, so releasing the renderables is
        // not counted, and the next iteration's size check starts from zero.
        made.clear();
    }
    // Three iterations count as 30,000 items, which gives the rate per description.
    state.SetItemsProcessed(state.iterations() * Descriptions);
    scripting.stopScriptThread();
    scripting.clearState();
}
// Argument -1: the mixed list; 0 to 9: 10,000 of one kind (box, circle, text, sprite, panel,
// tiles, polyline, point light, particles, mesh).
BENCHMARK(ReadMixedDescriptions)->Unit(benchmark::kMillisecond)->UseManualTime()->DenseRange(-1, 9);
