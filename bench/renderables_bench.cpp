// One frame's worth of renderable work on the CPU: rebuilding 10,000 box or circle meshes,
// and sampling 10,000 key-frame animations into their poses.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "renderables/Box.hpp"
#include "renderables/Circle.hpp"

namespace {

// Two kinds of CPU work are timed over Count objects built before the loop starts.
// rebuildEveryFrame changes each shape's rectangle and calls prepare(), while SampleAnimations
// advances a clock by 1/60 per iteration and calls animate() on boxes that each hold their own
// walk() animation. One iteration covers all the objects, so the reported time is per frame and
// the items counter gives the rate per object.
constexpr int Count = 10000;
const AABB RectA(0, 0, 100, 50);
const AABB RectB(0, 0, 101, 50);

// Kind appears in no parameter, so callers must name it explicitly; make is called Count times and
// returns a new owning pointer each time.
template <typename Kind, typename Make>
void rebuildEveryFrame(benchmark::State& state, Make make) {
    std::vector<std::unique_ptr<Kind>> items;
    for (int i = 0; i < Count; ++i) items.push_back(make());
    bool flip = false;
    for (auto _ : state) {
        // Shapes are built with RectA and the first iteration sets RectB, so the width switches
        // between 101 and 100 and setRect never receives the rectangle it was given last.
        flip = !flip;
        for (auto& item : items) {
            item->setRect(flip ? RectB : RectA);
            item->prepare();
        }
        benchmark::DoNotOptimize(items.back()->getModel().vertices.data());
    }
    state.SetItemsProcessed(state.iterations() * Count);
    // This is the size of one mesh, not the sum over all Count.
    state.counters["vertices"] = static_cast<double>(items.back()->getModel().vertices.size());
}

void RebuildBoxes(benchmark::State& state) {
    rebuildEveryFrame<Orvek::Box>(state, [] {
        return std::make_unique<Orvek::Box>(RectA, 10.0f, 4, glm::vec4(1.0f));
    });
}
BENCHMARK(RebuildBoxes)->Unit(benchmark::kMillisecond);

void RebuildOutlinedBoxes(benchmark::State& state) {
    rebuildEveryFrame<Orvek::Box>(state, [] {
        auto box = std::make_unique<Orvek::Box>(RectA, 10.0f, 4, glm::vec4(1.0f));
        box->setInset(3.0f);
        return box;
    });
}
BENCHMARK(RebuildOutlinedBoxes)->Unit(benchmark::kMillisecond);

void RebuildCircles(benchmark::State& state) {
    const int resolution = static_cast<int>(state.range(0));
    rebuildEveryFrame<Orvek::Circle>(state, [resolution] {
        return std::make_unique<Orvek::Circle>(RectA, glm::vec4(1.0f), resolution);
    });
}
BENCHMARK(RebuildCircles)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

// Builds four keys at times 0 to 3. The last one, for example, has position (30, 1), rotation
// 0.75, scale (1.3, 1) and opacity 0.4, so each enabled channel changes between keys.
Orvek::Animation walk(bool noise) {
    using A = Orvek::Animation;
    A animation;
    for (int i = 0; i < 4; ++i) {
        A::KeyFrame k;
        k.channels = A::Position | A::Rotation | A::Scale | A::Colour | A::Opacity;
        k.position = Point(static_cast<float>(i * 10), static_cast<float>(i % 2));
        k.rotation = Angle(i * 0.25);
        k.scale = Point(1.0f + 0.1f * static_cast<float>(i), 1.0f);
        k.colour = glm::vec4(1.0f, 0.5f, 0.25f, 1.0f) * (0.5f + 0.1f * static_cast<float>(i));
        k.opacity = 1.0f - 0.2f * static_cast<float>(i);
        k.easing = A::InOutCubic;
        if (noise) {
            k.channels |= A::Noise;
            k.noisePositionAmplitude = Point(2.0f, 2.0f);
            k.noiseOctaves = 3.0f;
        }
        animation.insert(static_cast<double>(i), k);
    }
    animation.loop = true;
    animation.finaliseDefinition();
    return animation;
}

void SampleAnimations(benchmark::State& state) {
    const bool noise = state.range(0) != 0;
    std::vector<std::unique_ptr<Orvek::Box>> items;
    for (int i = 0; i < Count; ++i) {
        auto box = std::make_unique<Orvek::Box>(RectA, 10.0f, 4, glm::vec4(1.0f));
        box->animations.push_back(walk(noise));
        // The second argument runs from 0 to 9.999 over the boxes, so they do not all share one
        // value.
        box->startAnimation(0, i * 0.001, false);
        items.push_back(std::move(box));
    }
    double t = 0.0;
    for (auto _ : state) {
        t += 1.0 / 60.0;
        for (auto& item : items) item->animate(t);
        benchmark::DoNotOptimize(items.back()->animationTransformable.getTransform());
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(SampleAnimations)->Arg(0)->Arg(1)->ArgNames({"noise"})->Unit(benchmark::kMillisecond);

}  // namespace
