#pragma once
// The clean-up's index from identity uid to the entity holding it, rebuilt every step: an
// open-addressing table in one array that a new step empties by moving to a new stamp
// rather than by freeing and allocating nodes, so a step over 10,000 entities costs no
// allocation once the table has grown to the board's size.
//
// Threads: the board's engine thread, inside the replication step.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Velmoradin {

class UidSlotTable {
public:
    // Starts a new round sized for `count` uids; what earlier rounds entered is gone.
    void begin(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > slots.size() || ++stamp == 0) {
            slots.assign(std::max(capacity, slots.size()), Slot{});
            stamp = 1;
        }
        mask = slots.size() - 1;
        shift = 64;
        for (std::size_t size = slots.size(); size > 1; size >>= 1) --shift;
    }
    // The holder entered for `uid` this round; entered as `id` (and reported as such)
    // when there is none. `uid` must not be 0.
    std::uint32_t& holder(std::uint64_t uid, std::uint32_t id, bool& first) {
        // Fibonacci hashing: the top bits of the product spread consecutive uids.
        std::size_t index = static_cast<std::size_t>((uid * 0x9E3779B97F4A7C15ull) >> shift);
        for (;; index = (index + 1) & mask) {
            Slot& slot = slots[index];
            if (slot.stamp != stamp) {
                slot = {uid, id, stamp};
                first = true;
                return slot.id;
            }
            if (slot.uid == uid) {
                first = false;
                return slot.id;
            }
        }
    }

private:
    struct Slot {
        std::uint64_t uid = 0;
        std::uint32_t id = 0;
        std::uint32_t stamp = 0;
    };
    std::vector<Slot> slots;
    std::size_t mask = 0;
    unsigned shift = 64;
    std::uint32_t stamp = 0;
};

}  // namespace Velmoradin
