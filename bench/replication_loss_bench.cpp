// How far mirrors are from their owners once motion stops, over a lossy link: board A
// moves 1,000 entities, board B mirrors them through a relay on loopback that drops 0%,
// 10% or 30% of the datagrams either way; then every entity stops, both boards keep
// stepping in real time at the default rate for 2 seconds, and the distances between
// each mirror and its owner are taken: the worst and the 99th percentile ("worst",
// "p99"; a mirror still missing counts as infinitely far). Also the bytes A sent per
// moving entity per pass while they moved ("wireBytesPerMovingEntityPass": ENet's UDP
// payload plus 28 bytes of IPv4 and UDP header per datagram, with the per-connection
// byte and entity budgets lifted so that every delta goes out).
//   bash scripts/build.sh bench && build/bench/bench/velmoradin_bench --benchmark_filter=ReplicationLoss
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "network/BoardNetwork.hpp"
#include "network/BoardReplication.hpp"
#include "replication_movers.hpp"
#include "simulation/Simulation.hpp"
#include "support/UdpProxy.hpp"
#include "bench/BenchBudget.hpp"

namespace {

using Velmoradin::BoardNetwork;

constexpr int Entities = 1'000;
constexpr double Interval = 0.05;  // one pass per step at the default rate
constexpr double IpUdpHeader = 28.0;

struct Side {
    Velmoradin::Simulation sim;
    BoardNetwork net;
    Side() { sim.setServerCodeGate([this](const Game::Entity& e) { return net.shouldRunServerCodeForEntity(e); }); }
    void step() {
        net.poll(0);
        net.flush();
        net.replication().syncReplication(sim, Interval);
        sim.solve(Interval);
        net.flush();
    }
};

struct LossScene {
    std::unique_ptr<Side> a = std::make_unique<Side>();
    std::unique_ptr<Side> b = std::make_unique<Side>();
    std::unique_ptr<TestSupport::UdpProxy> proxy;
    bool ready = false;

    explicit LossScene(double dropRate) {
        a->net.replication().setReplicationBudget({0, 0});
        std::uint16_t port = 0;
        for (std::uint16_t candidate = 47'200; candidate < 47'300 && port == 0; ++candidate) {
            if (a->net.listen(candidate, 4)) port = candidate;
        }
        if (port == 0) return;
        proxy = std::make_unique<TestSupport::UdpProxy>(port, 0.0, 12345);
        const std::uint32_t toA = b->net.connect("127.0.0.1", proxy->port(), false);
        if (toA == 0) return;
        b->net.setFocus(toA, AABB(-10'000, -10'000, 10'000, 10'000));
        for (int i = 0; i < Entities; ++i) ReplicationBench::spawnMover(a->sim, i, 0.0f);
        for (int tick = 0; tick < 20'000 && b->net.debugStats().mappedRemoteBindingKeys < Entities; ++tick) {
            a->step();
            b->step();
            usleep(500);
        }
        ready = b->net.debugStats().mappedRemoteBindingKeys == Entities;
        proxy->setDropRate(dropRate);
    }
    // Steps both boards in real time for `seconds`, one pass every 50 ms.
    void run(double seconds) {
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (next - start < std::chrono::duration<double>(seconds)) {
            a->step();
            b->step();
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(Interval));
            std::this_thread::sleep_until(next);
        }
    }
    std::vector<double> errors() const {
        std::unordered_map<std::uint64_t, const Game::Entity*> mirrors;
        for (const Game::Entity* e : b->sim.activeEntities()) {
            if (e->remoteBound) mirrors[e->identity.uid] = e;
        }
        std::vector<double> out;
        for (const Game::Entity* e : a->sim.activeEntities()) {
            const auto mirror = mirrors.find(e->identity.uid);
            out.push_back(mirror == mirrors.end()
                              ? std::numeric_limits<double>::infinity()
                              : std::hypot(mirror->second->position.x - e->position.x, mirror->second->position.y - e->position.y));
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

void BM_ReplicationLossMirrorErrorAfterStop(benchmark::State& state) {
    const double dropRate = static_cast<double>(state.range(0)) / 100.0;
    for (auto _ : state) {
        LossScene scene(dropRate);
        if (!scene.ready) {
            state.SkipWithError("B did not mirror every entity");
            return;
        }
        ReplicationBench::setMotion(scene.a->sim, 3.0f);
        const BoardNetwork::SentTotals before = scene.a->net.sentTotals();
        constexpr double MovingSeconds = 2.0;
        scene.run(MovingSeconds);
        const BoardNetwork::SentTotals after = scene.a->net.sentTotals();
        const double wire = static_cast<double>(after.bytes - before.bytes) +
                            IpUdpHeader * static_cast<double>(after.datagrams - before.datagrams);
        state.counters["wireBytesPerMovingEntityPass"] = wire / (MovingSeconds / Interval) / Entities;
        ReplicationBench::setMotion(scene.a->sim, 0.0f);
        scene.run(2.0);
        const std::vector<double> errors = scene.errors();
        state.counters["worst"] = errors.back();
        state.counters["p99"] = errors[errors.size() * 99 / 100];
        state.counters["offBy1cm"] = static_cast<double>(
            std::count_if(errors.begin(), errors.end(), [](double error) { return error > 0.01; }));
        state.counters["dropped"] = static_cast<double>(scene.proxy->dropped());
    }
}
BENCHMARK(BM_ReplicationLossMirrorErrorAfterStop)
    ->Arg(0)
    ->Arg(10)
    ->Arg(30)
    ->Iterations(BenchBudget::iterations(1))
    ->Unit(benchmark::kMillisecond);

}  // namespace
