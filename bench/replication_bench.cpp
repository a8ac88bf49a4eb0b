// Replication of 1,000 moving entities from board A to board B on loopback at the default
// rate (20 passes a second): the CPU time of A's replication step on a tick that runs the
// outgoing pass, and the bytes per moving entity per pass on the wire (ENet's UDP payload
// plus 28 bytes of IPv4 and UDP header per datagram) against the raw size of what each
// delta carries. Also the replication step of a full board (10,000 entities with uids and
// bodies) on a tick without an outgoing pass: the clean-up with its uid index, the
// scheduling of orphan culls and the binding fields.
//   bash scripts/build.sh bench && build/bench/bench/velmoradin_bench --benchmark_filter=Replication
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "network/BoardNetwork.hpp"
#include "network/BoardReplication.hpp"
#include "replication_movers.hpp"
#include "simulation/Simulation.hpp"
#include "bench/BenchBudget.hpp"

namespace {

using Velmoradin::BoardNetwork;

constexpr int Entities = 1'000;
constexpr double Interval = 0.05;  // the default rate
constexpr double IpUdpHeader = 28.0;
// What a delta of an entity that moves and turns carries: the fields of its 72-byte
// scalar block, of which the changing channels are the world position (two f64) and the
// direction (f32).
constexpr double ScalarBlockBytes = 72.0;
constexpr double ChangingChannelBytes = 16.0 + 4.0;

struct Side {
    Velmoradin::Simulation sim;
    BoardNetwork net;
    Side() { sim.setServerCodeGate([this](const Game::Entity& e) { return net.shouldRunServerCodeForEntity(e); }); }
    void pump() {
        net.poll(0);
        net.flush();
    }
};

struct Scene {
    std::unique_ptr<Side> a = std::make_unique<Side>();
    std::unique_ptr<Side> b = std::make_unique<Side>();
    bool ready = false;

    Scene() {
        // What each delta costs, not what a connection's budget lets through.
        a->net.replication().setReplicationBudget({0, 0});
        std::uint16_t port = 0;
        for (std::uint16_t candidate = 47'000; candidate < 47'100 && port == 0; ++candidate) {
            if (a->net.listen(candidate, 4)) port = candidate;
        }
        const std::uint32_t toA = port ? b->net.connect("127.0.0.1", port, false) : 0;
        if (toA == 0) return;
        b->net.setFocus(toA, AABB(-10'000, -10'000, 10'000, 10'000));
        for (int i = 0; i < Entities; ++i) ReplicationBench::spawnMover(a->sim, i, 3.0f);
        // Until B mirrors every entity.
        for (int tick = 0; tick < 20'000 && b->net.debugStats().mappedRemoteBindingKeys < Entities; ++tick) {
            step();
            usleep(500);
        }
        ready = b->net.debugStats().mappedRemoteBindingKeys == Entities;
    }

    // One pass on A (timed by the caller through `measure`), then B takes what arrived.
    double step() {
        a->pump();
        a->sim.solve(Interval);
        const auto start = std::chrono::steady_clock::now();
        a->net.replication().syncReplication(a->sim, Interval);
        const auto end = std::chrono::steady_clock::now();
        a->net.flush();
        b->pump();
        b->net.replication().syncReplication(b->sim, Interval);
        b->sim.solve(Interval);
        return std::chrono::duration<double>(end - start).count();
    }
};

void BM_ReplicationOutgoingPass(benchmark::State& state) {
    Scene scene;
    if (!scene.ready) {
        state.SkipWithError("B did not mirror every entity");
        return;
    }
    const BoardNetwork::SentTotals before = scene.a->net.sentTotals();
    std::int64_t passes = 0;
    for (auto _ : state) {
        state.SetIterationTime(scene.step());
        ++passes;
    }
    const BoardNetwork::SentTotals after = scene.a->net.sentTotals();
    const double wire = static_cast<double>(after.bytes - before.bytes) +
                        IpUdpHeader * static_cast<double>(after.datagrams - before.datagrams);
    const double perEntity = wire / static_cast<double>(passes) / Entities;
    state.counters["wireBytesPerEntityPass"] = perEntity;
    state.counters["vsScalarBlock"] = perEntity / ScalarBlockBytes;
    state.counters["vsChangingChannels"] = perEntity / ChangingChannelBytes;
    state.counters["mirrors"] = static_cast<double>(scene.b->net.debugStats().mappedRemoteBindingKeys);
}
BENCHMARK(BM_ReplicationOutgoingPass)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(BenchBudget::iterations(400));

void BM_ReplicationStepWithoutPass(benchmark::State& state) {
    Side side;
    for (std::uint32_t i = 0; i < Velmoradin::Simulation::MaxEntities; ++i) {
        Game::Entity& e = *side.sim.getEntity(side.sim.spawn());
        b2BodyDef def = b2DefaultBodyDef();
        def.type = b2_dynamicBody;
        def.position = {static_cast<float>(i % 100) * 3.0f, static_cast<float>(i / 100) * 3.0f};
        e.createBody(side.sim.world, def);
        e.identity = {.uid = 1'000'000u + static_cast<std::uint64_t>(i), .handle = Game::LazyString("crate"),
                      .enabled = true, .dirty = true};
    }
    for (auto _ : state) side.net.replication().syncReplication(side.sim, 0.0);
    state.counters["nsPerEntity"] = benchmark::Counter(
        static_cast<double>(Velmoradin::Simulation::MaxEntities),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReplicationStepWithoutPass)->Unit(benchmark::kMicrosecond);

}  // namespace
