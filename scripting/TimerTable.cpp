/*
 * Keeps timers in `byId`, which owns them, and mirrors their due times in `byDue`, so that due
 * timers are read from the front of an ordered set. A set key is rebuilt from the timer's own
 * fields, so a timer must be unindexed before its `dueMs` changes and indexed again after.
 * `collectDue` hands out id and sequence pairs, and `find` turns each back into a live timer.
 */
#include "scripting/TimerTable.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {

std::int32_t TimerTable::add(qjs::Value callback, double dueMs, double intervalMs, std::vector<qjs::Value> args) {
    // Ids run up to the largest 32-bit integer and then start again from 1, passing over
    // ids still in use, so that a long-lived script never sees an overflowed id.
    while (byId.contains(nextId)) nextId = nextId == std::numeric_limits<std::int32_t>::max() ? 1 : nextId + 1;
    const std::int32_t id = nextId;
    nextId = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    ScriptTimer& timer = byId[id];
    timer = ScriptTimer{id, nextSequence++, std::move(callback), intervalMs, dueMs, std::move(args)};
    index(timer);
    return id;
}

void TimerTable::remove(std::int32_t id) {
    const auto found = byId.find(id);
    if (found == byId.end()) return;
    unindex(found->second);
    byId.erase(found);
}

ScriptTimer* TimerTable::find(const DueTimer& due) {
    const auto found = byId.find(due.id);
    if (found == byId.end() || found->second.sequence != due.sequence) return nullptr;
    return &found->second;
}

void TimerTable::reschedule(ScriptTimer& timer, double dueMs) {
    unindex(timer);
    timer.dueMs = dueMs;
    index(timer);
}

std::vector<TimerTable::DueTimer> TimerTable::collectDue(double nowMs) const {
    std::vector<DueTimer> due;
    for (auto it = byDue.begin(); it != byDue.end() && it->dueMs <= nowMs; ++it) due.push_back({it->id, it->sequence});
    // The set yields due order: with sequence 0 due at 30, sequence 1 due at 10 and `nowMs` 40, it
    // gives 1, 0; sorted, 0, 1.
    std::sort(due.begin(), due.end(), [](const DueTimer& a, const DueTimer& b) { return a.sequence < b.sequence; });
    return due;
}

void TimerTable::shiftEarlier(double shiftMs) {
    // Set keys cannot be edited in place, so the index is rebuilt.
    byDue.clear();
    for (auto& entry : byId) {
        entry.second.dueMs -= shiftMs;
        index(entry.second);
    }
}

void TimerTable::clear() {
    byDue.clear();
    byId.clear();
    nextId = firstId;
    nextSequence = 0;
}

void TimerTable::index(const ScriptTimer& timer) {
    if (!std::isnan(timer.dueMs)) byDue.insert({timer.dueMs, timer.sequence, timer.id});
}

void TimerTable::unindex(const ScriptTimer& timer) {
    if (!std::isnan(timer.dueMs)) byDue.erase({timer.dueMs, timer.sequence, timer.id});
}

}  // namespace Orvek
