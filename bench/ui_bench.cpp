// The interface core on a tree of about 10,000 elements (a column of wrapping rows, each
// row of columns, each column holding a grid of cells): one full layout pass, and
// dispatching 10,000 mouse samples (moves with hover, presses with drags and taps) with
// handlers that only count their calls. Two pointer paths: one moving like a hand, and
// one jumping to a far cell on every sample (every sample enters and leaves).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "ui/UserInterface.hpp"

namespace {

using Orvek::InputKind;
using Orvek::InputSample;
using Orvek::InputSampleKind;
using Orvek::UserInterface;

constexpr int Rows = 25;
constexpr int ColumnsPerRow = 8;
constexpr int CellsPerGrid = 48;
constexpr int Samples = 10000;

struct Tree {
    std::shared_ptr<UserInterface> ui = std::make_shared<UserInterface>(Point(1920, 1080));
    std::size_t count = 0;
    long handled = 0;

    UserInterface::Element& add(int parent, int type) {
        const int id = ui->createElement();
        ++count;
        if (parent == 0) ui->attach(id);
        else ui->findElement(parent)->attach(static_cast<std::uint64_t>(id));
        UserInterface::Element& e = *ui->findElement(id);
        e.layoutType = type;
        return e;
    }

    Tree() {
        UserInterface::Element& root = add(0, 2);
        root.padding = Orvek::UiEdges{8, 8, 8, 8};
        const int rootId = static_cast<int>(root.id);
        root.scrollEnabled = true;
        for (int r = 0; r < Rows; ++r) {
            UserInterface::Element& row = add(rootId, 1);
            row.wrap = true;
            row.gap = 4;
            row.layoutSize = Point(0, 160);
            row.justify = 3;
            const int rowId = static_cast<int>(row.id);
            for (int c = 0; c < ColumnsPerRow; ++c) {
                UserInterface::Element& column = add(rowId, 2);
                column.layoutSize = Point(230, 0);
                column.margin = Orvek::UiEdges{2, 2, 2, 2};
                column.hitTarget = true;
                column.handlers[Orvek::kindIndex(InputKind::Drag)] = [this](const Orvek::InputEvent&) { ++handled; };
                const int columnId = static_cast<int>(column.id);
                UserInterface::Element& grid = add(columnId, 3);
                grid.grow = 1;
                grid.gap = 2;
                grid.layoutSize = Point(0, 150);
                const int gridId = static_cast<int>(grid.id);
                for (int i = 0; i < CellsPerGrid; ++i) {
                    UserInterface::Element& cell = add(gridId, 0);
                    cell.hitTarget = true;
                    cell.layoutSize = Point(24, 16);
                    cell.handlers[Orvek::kindIndex(InputKind::Hover)] = [this](const Orvek::InputEvent&) { ++handled; };
                    cell.handlers[Orvek::kindIndex(InputKind::Press)] = [this](const Orvek::InputEvent&) { ++handled; };
                    cell.handlers[Orvek::kindIndex(InputKind::Activate)] = [this](const Orvek::InputEvent&) { ++handled; };
                }
            }
        }
        ui->performLayout();
    }
};

void UiLayoutTenThousand(benchmark::State& state) {
    Tree tree;
    for (auto _ : state) {
        tree.ui->findElement(1)->layoutDirty = true;
        tree.ui->performLayout();
        benchmark::DoNotOptimize(tree.ui->findElement(static_cast<int>(tree.count))->frame.max.x);
    }
    state.counters["elements"] = static_cast<double>(tree.count);
}
BENCHMARK(UiLayoutTenThousand)->Unit(benchmark::kMillisecond);

// A pointer sweeping the window in rows 3 pixels a sample, as a hand moves a mouse: every
// 25th sample presses, then it moves (dragging a column on odd presses, holding still for
// a tap on even ones) and lifts after 6 samples.
std::vector<InputSample> sweep() {
    std::vector<InputSample> samples;
    samples.reserve(Samples);
    float x = 20;
    float y = 20;
    float step = 3;
    for (int i = 0; i < Samples; ++i) {
        InputSample s;
        s.timestamp = 4.0 * i;
        const int phase = i % 25;
        const bool tap = (i / 25) % 2 == 0;
        if (!(tap && phase > 0 && phase <= 6)) {
            x += step;
            if (x < 20 || x > 1900) {
                step = -step;
                x += 2 * step;
                y = y > 1040 ? 20 : y + 37;
            }
        }
        s.position = Point(x, y);
        s.kind = phase == 0 ? InputSampleKind::Down : (phase == 6 ? InputSampleKind::Up : InputSampleKind::Move);
        samples.push_back(s);
    }
    return samples;
}

// The same presses, but each sample lands far from the last one.
std::vector<InputSample> jumps() {
    std::vector<InputSample> samples = sweep();
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (i % 25 > 0 && i % 25 <= 6 && (i / 25) % 2 == 0) {
            samples[i].position = samples[i - 1].position;
            continue;
        }
        samples[i].position = Point(20.0f + static_cast<float>((i * 7) % 1880), 20.0f + static_cast<float>((i * 13) % 1040));
    }
    return samples;
}

void dispatchAll(benchmark::State& state, const std::vector<InputSample>& samples) {
    Tree tree;
    for (auto _ : state) {
        for (const InputSample& s : samples) benchmark::DoNotOptimize(tree.ui->dispatchInput(s));
    }
    state.SetItemsProcessed(state.iterations() * Samples);
    state.counters["handlerCalls"] = benchmark::Counter(static_cast<double>(tree.handled) /
                                                        static_cast<double>(state.iterations() * Samples));
}

void UiDispatchTenThousandSamples(benchmark::State& state) { dispatchAll(state, sweep()); }
BENCHMARK(UiDispatchTenThousandSamples)->Unit(benchmark::kMillisecond);

void UiDispatchTenThousandJumps(benchmark::State& state) { dispatchAll(state, jumps()); }
BENCHMARK(UiDispatchTenThousandJumps)->Unit(benchmark::kMillisecond);

}  // namespace
