// What the exported functions pay per call for their context: the renderable handle
// lookup (one mutex, two hash lookups, a shared-pointer copy), a pinned resolve as a
// plug-in does it, and the interface provider's process-thread rule.
#include <benchmark/benchmark.h>

#include <vector>

#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"

namespace {

int scopeKey = 0;

// 1,000 handles in one board's table, registered once for every benchmark.
const std::vector<std::uint32_t>& handles() {
    static const std::vector<std::uint32_t> registered = [] {
        std::vector<std::uint32_t> out;
        auto owner = std::make_shared<int>(0);
        const auto renderable =
            std::shared_ptr<Orvek::Renderable>(owner, reinterpret_cast<Orvek::Renderable*>(owner.get()));
        orvek_renderable_set_thread_scope(&scopeKey);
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
        benchmark::DoNotOptimize(Orvek::lookupRenderable(&scopeKey, all[i++ % all.size()]));
    }
}
BENCHMARK(RenderableLookup)->Threads(1)->Threads(4);

void RenderableResolvePinned(benchmark::State& state) {
    const auto& all = handles();
    orvek_renderable_set_thread_scope(&scopeKey);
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
    Orvek::setScopedUiProvider(&scopeKey, provider);
    Orvek::setUiProviderThreadScope(&scopeKey);
    for (auto _ : state) benchmark::DoNotOptimize(Orvek::onProvidersProcessThread());
    Orvek::clearUiProviderThreadScope();
    Orvek::clearScopedUiProvider(&scopeKey);
}
BENCHMARK(ProcessThreadRule);

}  // namespace
