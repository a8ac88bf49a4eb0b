#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/Noise.hpp"
#include "core/Random.hpp"

// Draws and noise samples from several threads at once, as boards' script threads and
// animation and camera code do. Run under AddressSanitizer (the test build) these must
// stay silent, and every result must be what a single thread would get.

namespace {

constexpr int ThreadCount = 6;

struct Probe {
    float x, y;
};

std::vector<Probe> probes() {
    std::vector<Probe> out;
    for (int i = 0; i < 64; ++i) out.push_back({static_cast<float>(i) * 7.31f - 200.0f, static_cast<float>(i) * -3.17f + 50.0f});
    return out;
}

}  // namespace

TEST(ValuesThreadsTest, ConcurrentRandomDrawsStayInRange) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 20000; ++i) {
                const std::int32_t v = Utility::Random::getInt(-t, 1000 + t);
                const float f = Utility::Random::getFloat(-1.0f, 1.0f);
                const Angle a = Utility::Random::getAngle(Angle(1.0), 45.0f);
                if (v < -t || v > 1000 + t || f < -1.0f || f >= 1.0f || a.radians < 0.2 || a.radians > 1.8) {
                    failures.fetch_add(1);
                }
                if (t == 0 && i % 5000 == 0) Utility::Random::seed(i);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0) << "draws out of range while several threads drew at once";
}

TEST(ValuesThreadsTest, ConcurrentNoiseMatchesSingleThreaded) {
    const std::vector<Probe> points = probes();
    // The callers' configuration: fractional Brownian motion over one of four types.
    const int kinds[] = {0, 2, 3, 5};
    auto configured = [](int kind, int seed) {
        FastNoiseLite noise(seed);
        noise.SetFractalType(FastNoiseLite::FractalType_FBm);
        noise.SetFrequency(0.05f);
        noise.SetFractalOctaves(4);
        noise.SetNoiseKind(kind);
        return noise;
    };
    std::vector<std::vector<float>> expected;
    for (int kind : kinds) {
        std::vector<float> row;
        const FastNoiseLite noise = configured(kind, 99);
        for (const Probe& p : points) row.push_back(noise.GetNoise(p.x, p.y));
        expected.push_back(row);
    }

    const FastNoiseLite shared = configured(3, 99);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < ThreadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const int k = (t + round) % 4;
                // Each thread configures its own settings per call, as an animation would.
                const FastNoiseLite mine = configured(kinds[k], 99);
                for (std::size_t i = 0; i < points.size(); ++i) {
                    if (mine.GetNoise(points[i].x, points[i].y) != expected[k][i]) mismatches.fetch_add(1);
                    if (shared.GetNoise(points[i].x, points[i].y) != expected[2][i]) mismatches.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0) << "noise sampled on several threads differed from one thread's";
}
