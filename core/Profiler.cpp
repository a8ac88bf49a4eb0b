/*
 * Gathers call timings and gauge values and hands out sorted copies of them. A scope object reads
 * the clock when built and again when destroyed, then passes the microseconds to the shared
 * collector, which folds them into the counter for that scope and name. A snapshot splits the
 * joined keys back into their two parts.
 */
#include "core/Profiler.hpp"

#include <algorithm>

namespace Orvek {

namespace {
// Snapshots split at the first separator, so a scope text must not contain this character; a name
// may.
constexpr char KeySeparator = '\x1f';
}

Profiler::Profiler() : epoch(std::chrono::steady_clock::now()) {}

Profiler& Profiler::instance() {
    static Profiler profiler;
    return profiler;
}

std::string Profiler::counterKey(std::string_view scope, std::string_view name) {
    std::string key;
    key.reserve(scope.size() + name.size() + 1);
    key.append(scope).push_back(KeySeparator);
    key.append(name);
    return key;
}

void Profiler::reset() {
    std::lock_guard lock(mutex);
    counters.clear();
    gauges.clear();
    // The epoch restarts under the same lock, so elapsed time and counters cover the same period.
    // The enabled flag is left alone.
    epoch = std::chrono::steady_clock::now();
}

void Profiler::record(std::string_view scope, std::string_view name, std::uint64_t micros) {
    if (!isEnabled()) return;
    // The key is built before locking to keep the allocation outside the critical section.
    std::string key = counterKey(scope, name);
    std::lock_guard lock(mutex);
    // A new key starts from zeros. Times of 5 and then 3 leave calls 2, total 8, max 5, last 3.
    Counter& counter = counters[std::move(key)];
    ++counter.calls;
    counter.total += micros;
    counter.max = std::max(counter.max, micros);
    counter.last = micros;
}

void Profiler::setGauge(std::string_view name, std::uint64_t value) {
    if (!isEnabled()) return;
    std::lock_guard lock(mutex);
    Gauge& gauge = gauges[std::string(name)];
    gauge.current = value;
    // Setting 7 and then 4 leaves current 4 and highWater 7.
    gauge.highWater = std::max(gauge.highWater, value);
}

ProfilerSnapshot Profiler::snapshot() {
    ProfilerSnapshot result;
    result.enabled = isEnabled();
    std::lock_guard lock(mutex);
    result.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - epoch).count();
    result.counters.reserve(counters.size());
    for (const auto& [key, counter] : counters) {
        const auto split = key.find(KeySeparator);
        ProfileCounterSnapshot entry;
        if (split == std::string::npos) {
            entry.scope = key;
            entry.name = key;
        } else {
            entry.scope = key.substr(0, split);
            entry.name = key.substr(split + 1);
        }
        entry.calls = counter.calls;
        entry.total = counter.total;
        entry.max = counter.max;
        entry.last = counter.last;
        result.counters.push_back(std::move(entry));
    }
    result.gauges.reserve(gauges.size());
    for (const auto& [name, gauge] : gauges) result.gauges.push_back({name, gauge.current, gauge.highWater});
    // Map order is arbitrary, so counters are sorted by scope, with the largest total first inside
    // each.
    std::sort(result.counters.begin(), result.counters.end(), [](const auto& a, const auto& b) {
        if (a.scope != b.scope) return a.scope < b.scope;
        return a.total > b.total;
    });
    std::sort(result.gauges.begin(), result.gauges.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return result;
}

ProfileScope::ProfileScope(std::string_view scopeText, std::string_view nameText)
    : active(Profiler::instance().isEnabled()) {
    // When disabled, neither the texts are copied nor the clock read.
    if (!active) return;
    // The texts are copied, so the caller's views need not outlive the constructor.
    scope.assign(scopeText);
    name.assign(nameText);
    start = std::chrono::steady_clock::now();
}

ProfileScope::~ProfileScope() {
    if (!active) return;
    // The clock is read before record is called, so waiting for its lock is not counted.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    // Whole microseconds are kept: 1999 ns counts as 1.
    Profiler::instance().record(scope, name, static_cast<std::uint64_t>(nanos < 0 ? 0 : nanos) / 1000);
}

}  // namespace Orvek
