#pragma once
// The timers of one script context: a table by id beside an index ordered by due time,
// so that registering, clearing and finding the next due time each cost a logarithm of
// the number of timers instead of a walk over all of them.
//
// Threads: the script thread of the owning Scripting only (it holds script values).
#include <cstdint>
#include <limits>
#include <set>
#include <unordered_map>
#include <vector>

#include "scripting/Binding.hpp"

namespace Orvek {

struct ScriptTimer {
    std::int32_t id = 0;
    std::uint64_t sequence = 0;  // registration order; unlike ids it never wraps
    qjs::Value callback;
    double intervalMs = -1;  // -1 for a timeout
    double dueMs = 0;        // NaN: never due
    std::vector<qjs::Value> args;
};

class TimerTable {
public:
    // One timer of a batch; the sequence tells a timer apart from a later one that
    // was given the same id after the ids wrapped.
    struct DueTimer {
        std::int32_t id = 0;
        std::uint64_t sequence = 0;
    };

    explicit TimerTable(std::int32_t firstId = 1) : firstId(firstId), nextId(firstId) {}

    // Stores a timer under the next free id and returns that id.
    std::int32_t add(qjs::Value callback, double dueMs, double intervalMs, std::vector<qjs::Value> args);
    void remove(std::int32_t id);
    // The timer of a batch entry, or null when it was removed meanwhile.
    ScriptTimer* find(const DueTimer& due);
    void reschedule(ScriptTimer& timer, double dueMs);
    // The timers with `nowMs` at or past their due time, in registration order.
    std::vector<DueTimer> collectDue(double nowMs) const;
    // The earliest due time; infinity when no timer can come due.
    double nextDueMs() const {
        return byDue.empty() ? std::numeric_limits<double>::infinity() : byDue.begin()->dueMs;
    }
    std::size_t size() const { return byId.size(); }
    // Moves every due time earlier by `shiftMs`; the order among timers is kept.
    void shiftEarlier(double shiftMs);
    // Drops every timer and restarts the ids.
    void clear();

private:
    struct DueKey {
        double dueMs;
        std::uint64_t sequence;
        std::int32_t id;
        bool operator<(const DueKey& other) const {
            return dueMs < other.dueMs || (dueMs == other.dueMs && sequence < other.sequence);
        }
    };
    void index(const ScriptTimer& timer);
    void unindex(const ScriptTimer& timer);

    std::int32_t firstId;
    std::int32_t nextId;
    std::uint64_t nextSequence = 0;
    std::unordered_map<std::int32_t, ScriptTimer> byId;
    std::set<DueKey> byDue;  // NaN due times are left out: they never come due
};

}  // namespace Orvek
