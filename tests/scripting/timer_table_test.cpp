// The timer table on its own: ids, due order and batches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripting/TimerTable.hpp"

using Orvek::TimerTable;

namespace {

constexpr std::int32_t MaxId = std::numeric_limits<std::int32_t>::max();

// Every timer gets the same empty values and -1, so the tests vary nothing but the due time. The
// result is the id the table handed out.
std::int32_t addTimer(TimerTable& table, double dueMs) { return table.add({}, dueMs, -1, {}); }

// Collecting works on a const table and takes nothing out of it, so a test can ask again at
// another time and see the same timers.
std::vector<std::int32_t> dueIds(const TimerTable& table, double nowMs) {
    std::vector<std::int32_t> ids;
    for (const auto& due : table.collectDue(nowMs)) ids.push_back(due.id);
    return ids;
}

}  // namespace

TEST(TimerTable, BatchesFollowRegistrationAndTheNextDueTimeFollowsChanges) {
    TimerTable table;
    const std::int32_t late = addTimer(table, 30);
    const std::int32_t early = addTimer(table, 10);
    const std::int32_t never = addTimer(table, std::nan(""));
    const std::int32_t same = addTimer(table, 10);
    EXPECT_EQ((std::vector<std::int32_t>{late, early, never, same}), (std::vector<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(table.nextDueMs(), 10);
    // The due check includes the exact moment: 9.5 yields nothing, while 10 yields both timers due
    // at 10.
    EXPECT_EQ(dueIds(table, 9.5), std::vector<std::int32_t>{});
    EXPECT_EQ(dueIds(table, 10), (std::vector<std::int32_t>{early, same})) << "equal due times in registration order";
    EXPECT_EQ(dueIds(table, 1e9), (std::vector<std::int32_t>{late, early, same}))
        << "a batch runs in registration order, not due order; a NaN due time never comes due";

    table.remove(early);
    table.remove(same);
    table.remove(99);  // not there: nothing happens
    EXPECT_EQ(table.nextDueMs(), 30);
    // The result of find() is dereferenced unchecked, so the pair {late, 0} must still be
    // registered. Moving its due time from 30 to 50 has to raise the next due time too, not just
    // lower it.
    table.reschedule(*table.find({late, 0}), 50);
    EXPECT_EQ(table.nextDueMs(), 50);
    EXPECT_EQ(table.find({late, 1}), nullptr) << "a batch entry names one registration, not only an id";
    table.remove(late);
    EXPECT_EQ(table.nextDueMs(), std::numeric_limits<double>::infinity()) << "only the NaN timer is left";
    EXPECT_EQ(table.size(), 1u);

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(addTimer(table, 0), 1) << "clearing restarts the ids";
}

// Starting one below the maximum makes the third id wrap to 1, skipping zero and the negatives.
// That timer has the smallest id yet comes last in the batch, so sorting by id would fail here.
TEST(TimerTable, IdsWrapPastTheLargestInteger) {
    TimerTable table(MaxId - 1);
    const std::int32_t a = addTimer(table, 5);
    const std::int32_t b = addTimer(table, 5);
    const std::int32_t c = addTimer(table, 5);
    EXPECT_EQ((std::vector<std::int32_t>{a, b, c}), (std::vector<std::int32_t>{MaxId - 1, MaxId, 1}));
    EXPECT_EQ(dueIds(table, 5), (std::vector<std::int32_t>{MaxId - 1, MaxId, 1}))
        << "registration order survives the wrap";
}
