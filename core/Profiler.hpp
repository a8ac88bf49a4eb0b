#pragma once
// Process-wide collector of timings and gauges, off by default.
//
// Threads: every thread records into the one instance. `mutex` guards `counters`,
// `gauges` and `epoch`; `enabled` is an atomic flag read before any lock so that a
// disabled profiler costs one load per scope.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Orvek {

struct ProfileCounterSnapshot {
    std::string scope;
    std::string name;
    std::uint64_t calls = 0;
    std::uint64_t total = 0;
    std::uint64_t max = 0;
    std::uint64_t last = 0;
};

struct ProfileGaugeSnapshot {
    std::string name;
    std::uint64_t current = 0;
    std::uint64_t highWater = 0;
};

struct ProfilerSnapshot {
    bool enabled = false;
    std::int64_t elapsed = 0;  // microseconds since construction or the last reset
    std::vector<ProfileCounterSnapshot> counters;
    std::vector<ProfileGaugeSnapshot> gauges;
};

class Profiler {
public:
    struct Counter {
        std::uint64_t calls = 0;
        std::uint64_t total = 0;
        std::uint64_t max = 0;
        std::uint64_t last = 0;
    };
    struct Gauge {
        std::uint64_t current = 0;
        std::uint64_t highWater = 0;
    };

    static Profiler& instance();

    bool isEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void setEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }
    void reset();
    ProfilerSnapshot snapshot();
    void record(std::string_view scope, std::string_view name, std::uint64_t micros);
    void setGauge(std::string_view name, std::uint64_t value);

    static std::string counterKey(std::string_view scope, std::string_view name);

private:
    Profiler();

    std::atomic<bool> enabled{false};
    std::mutex mutex;
    std::unordered_map<std::string, Counter> counters;
    std::unordered_map<std::string, Gauge> gauges;
    std::chrono::steady_clock::time_point epoch;
};

// Times the enclosing block; counted only when profiling is on at both ends.
class ProfileScope {
public:
    ProfileScope(std::string_view scope, std::string_view name);
    ~ProfileScope();
    ProfileScope(const ProfileScope&) = delete;
    ProfileScope& operator=(const ProfileScope&) = delete;

private:
    bool active;
    std::string scope;
    std::string name;
    std::chrono::steady_clock::time_point start{};
};

}  // namespace Orvek
