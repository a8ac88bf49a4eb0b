// What the exported functions pay per call for their context: the renderable handle
// lookup (one mutex, two hash lookups, a shared-pointer copy), a pinned resolve as a
// plug-in does it, and the interface provider's process-thread rule; and whole calls of
// the exported functions that change a renderable property, as plug-ins make them.
#include <benchmark/benchmark.h>

#include <vector>

#include "native/RenderableExports.hpp"
#include "native/RenderableRegistry.hpp"
#include "renderables/Renderable.hpp"
#include "native/ThreadScopes.hpp"
#include "scripting/Scripting.hpp"

namespace {

// A context with a runtime, so with the id its board's tables are keyed by; made on first
// use, once the context hooks are filled. Never destroyed: the benchmarks' threads may
// still use it while statics go.
Orvek::Scripting* startedScope() {
    auto* scope = new Orvek::Scripting();
    scope->initializeRuntime();
    return scope;
}

Orvek::Scripting* scopeKeyOnce() {
    static Orvek::Scripting* const scope = startedScope();
    return scope;
}

// 1,000 handles in one board's table, registered once for every benchmark.
const std::vector<std::uint32_t>& handles() {
    static const std::vector<std::uint32_t> registered = [] {
        std::vector<std::uint32_t> out;
        auto owner = std::make_shared<int>(0);
        const auto renderable =
            std::shared_ptr<Orvek::Renderable>(owner, reinterpret_cast<Orvek::Renderable*>(owner.get()));
        Orvek::setRenderableThreadScope(scopeKeyOnce());
        for (int i = 0; i < 1000; ++i) out.push_back(orvek_renderable_register(&renderable));
        orvek_renderable_clear_thread_scope();
        return out;
    }();
    return registered;
}

void RenderableLookup(benchmark::State& state) {
    const auto& all = handles();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Orvek::lookupRenderable(scopeKeyOnce()->runtimeScopeId(), all[i++ % all.size()]));
    }
}
BENCHMARK(RenderableLookup)->Threads(1)->Threads(4);

void RenderableResolvePinned(benchmark::State& state) {
    const auto& all = handles();
    Orvek::setRenderableThreadScope(scopeKeyOnce());
    std::size_t i = 0;
    for (auto _ : state) {
        Orvek::RenderablePinFrame call;
        benchmark::DoNotOptimize(orvek_renderable_resolve(all[i++ % all.size()]));
    }
    orvek_renderable_clear_thread_scope();
}
BENCHMARK(RenderableResolvePinned)->Threads(1)->Threads(4);

void ProcessThreadRule(benchmark::State& state) {
    Orvek::UiProvider provider;
    provider.cancelInput = [](std::uint32_t, const void*, const std::string&) {};
    Orvek::setScopedUiProvider(scopeKeyOnce()->runtimeScopeId(), provider);
    Orvek::setUiProviderThreadScope(scopeKeyOnce());
    for (auto _ : state) benchmark::DoNotOptimize(Orvek::onProvidersProcessThread());
    Orvek::clearUiProviderThreadScope();
    Orvek::clearScopedUiProvider(scopeKeyOnce()->runtimeScopeId());
}
BENCHMARK(ProcessThreadRule);

// 1,000 real renderables in another board's table; each call changes one's property.
void RenderablePropertyCall(benchmark::State& state, bool offset) {
    static Orvek::Scripting* const propertyScope = startedScope();
    Orvek::setRenderableThreadScope(propertyScope);
    std::vector<std::uint32_t> owned;
    for (int i = 0; i < 1000; ++i) {
        auto renderable = std::make_shared<Orvek::Renderable>(Orvek::Renderable::Type::Box);
        owned.push_back(orvek_renderable_register(&renderable));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const std::uint32_t handle = owned[i++ % owned.size()];
        if (!offset) {
            benchmark::DoNotOptimize(orvek_renderable_set_layer(handle, static_cast<int>(i)));
        } else {
            benchmark::DoNotOptimize(orvek_renderable_set_offset(handle, PirnUiPoint{static_cast<float>(i), 1.0f}));
        }
    }
    orvek_renderable_clear_all();
    orvek_renderable_clear_thread_scope();
}
BENCHMARK_CAPTURE(RenderablePropertyCall, layer, false);
BENCHMARK_CAPTURE(RenderablePropertyCall, offset, true);

}  // namespace
