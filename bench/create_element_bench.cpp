// createElement's own work for a specification of 1,001 elements (a column holding a
// title text, a grid of 600 box buttons with press handlers, and a scrolling list of 400
// rows): reading the specification on the script thread into staged elements, then making
// and linking the tree in an interface as the process task does, then one layout pass. Both
// parts are timed as their thread's CPU time, which does not depend on how busy the
// machine is; the two hops between the threads that a script call adds are not part of the
// figure. Target: under 10 ms.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "modules/UserInterfaceSpecification.hpp"
#include "scripting/Scripting.hpp"
#include "ui/UiElementSettings.hpp"
#include "ui/UserInterface.hpp"

namespace {

constexpr const char* MakeSpecification = R"(
globalThis.spec = {
  id: 'screen', layout: {type: 'column', gap: 8, padding: {t: 8, r: 8, b: 8, l: 8}},
  item: {size: {x: 'auto', y: 'auto'}},
  child: [
    {id: 'title', renderable: {type: 'text', string: 'Settings', size: 24, colour: '#ffffff', justify: 'centre'},
     item: {size: {x: 400, y: 32}}},
    {id: 'grid', layout: {type: 'grid', gridColumns: 20, columnGap: 2, rowGap: 2}, item: {size: {x: 'auto', y: 'auto'}},
     child: Array.from({length: 600}, (_, i) => ({
       id: 'button' + i, renderable: {type: 'box', colour: [0.2, 0.4, 0.8, 1], cornerRadius: 4},
       item: {size: {x: 24, y: 24}}, onPress: () => {}}))},
    {id: 'list', layout: {type: 'column'}, scroll: {axis: 'y'}, clipToBounds: true, item: {size: {x: 400, y: 200}},
     child: Array.from({length: 400}, (_, i) => ({
       renderable: {type: 'box', colour: i % 2 ? '#333333' : '#444444'}, item: {size: {x: 400, y: 20}}}))},
  ],
};
)";

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace

static void CreateElementTree(benchmark::State& state) {
    Orvek::Scripting scripting;
    scripting.startScriptThread([](Orvek::Scripting& s) {
        s.getContext().eval(MakeSpecification, "<spec>");
        return true;
    });
    std::size_t made = 0;
    double scanTotal = 0.0;
    double buildTotal = 0.0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        double scanSeconds = 0.0;
        std::vector<Orvek::UiTreeNode> nodes;
        scripting.enqueueScriptThreadTask(
            [&](Orvek::Scripting& s) {
                const qjs::Value spec = s.getContext().global().get("spec");
                const double start = threadSeconds();
                std::vector<Module::UserInterfaceInternal::StagedNode> staged;
                Module::UserInterfaceInternal::scanSpecification(staged, spec);
                nodes.reserve(staged.size());
                for (auto& node : staged) {
                    nodes.push_back({std::move(node.settings), node.parentIndex, std::move(node.childElementIds),
                                     node.inputOptions, node.scrollOptions});
                }
                scanSeconds = threadSeconds() - start;
                staged.clear();  // script values go on the script thread
                done = true;
            },
            "bench");
        while (!done) std::this_thread::yield();
        // The process task's part, on this thread: make, set up and link every element.
        Orvek::UserInterface ui(Point(1920, 1080));
        Orvek::UiTreeMade tree;
        const double start = threadSeconds();
        const std::string error = Orvek::buildElementTree(ui, nodes, tree, {});
        ui.attach(tree.ids.empty() ? -1 : tree.ids.front());
        ui.performLayout();
        const double buildSeconds = threadSeconds() - start;
        scanTotal += scanSeconds;
        buildTotal += buildSeconds;
        if (!error.empty()) state.SkipWithError(error.c_str());
        made = tree.ids.size();
        state.SetIterationTime(scanSeconds + buildSeconds);
    }
    state.counters["elements"] = static_cast<double>(made);
    const double runs = static_cast<double>(state.iterations());
    state.counters["scan_ms"] = scanTotal * 1000.0 / runs;
    state.counters["build_ms"] = buildTotal * 1000.0 / runs;
    scripting.stopScriptThread();
    scripting.clearState();
}
BENCHMARK(CreateElementTree)->Unit(benchmark::kMillisecond)->UseManualTime();
