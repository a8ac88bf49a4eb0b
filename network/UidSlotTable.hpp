#pragma once
// The clean-up's index from identity uid to the entity holding it, rebuilt every step: an
// open-addressing table in one array that a new step empties by moving to a new stamp
// rather than by freeing and allocating nodes, so a step over 10,000 entities costs no
// allocation once the table has grown to the board's size. It grows with the uids a round
// enters rather than with the entities the clean-up walks: a board whose entities carry
// no uid keeps no table.
//
// Threads: the board's engine thread, inside the replication step.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Velmoradin {

class UidSlotTable {
public:
    // Starts a new round; what earlier rounds entered is gone.
    void begin() {
        entered = 0;
        if (++stamp == 0) {
            std::fill(slots.begin(), slots.end(), Slot{});
            stamp = 1;
        }
    }
    // The holder entered for `uid` this round; entered as `id` (and reported as such)
    // when there is none. `uid` must not be 0. The reference holds until the next call.
    std::uint32_t& holder(std::uint64_t uid, std::uint32_t id, bool& first) {
        // At most half full, so that a probe ends soon; grown before a look-up that may enter.
        if ((entered + 1) * 2 > slots.size()) grow();
        for (std::size_t index = home(uid);; index = (index + 1) & mask) {
            Slot& slot = slots[index];
            if (slot.stamp != stamp) {
                slot = {uid, id, stamp};
                ++entered;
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
        std::uint32_t stamp = 0;  // 0: never entered; a round's stamp is never 0
    };

    // Fibonacci hashing: the top bits of the product spread consecutive uids.
    std::size_t home(std::uint64_t uid) const { return static_cast<std::size_t>((uid * 0x9E3779B97F4A7C15ull) >> shift); }

    // Twice the size (16 at first), with this round's entries moved over.
    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(16, slots.size() * 2));
        old.swap(slots);
        mask = slots.size() - 1;
        shift = 64;
        for (std::size_t size = slots.size(); size > 1; size >>= 1) --shift;
        for (const Slot& slot : old) {
            if (slot.stamp != stamp) continue;
            std::size_t index = home(slot.uid);
            while (slots[index].stamp == stamp) index = (index + 1) & mask;
            slots[index] = slot;
        }
    }

    std::vector<Slot> slots;
    std::size_t entered = 0;  // this round
    std::size_t mask = 0;
    unsigned shift = 64;
    std::uint32_t stamp = 0;
};

}  // namespace Velmoradin
