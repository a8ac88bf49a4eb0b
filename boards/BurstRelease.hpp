#pragma once
// Gives the memory a burst of spawns (or destroys) left free back to the system once the
// board's entity count has settled. Spawning thousands of entities makes and drops as
// many script promises and descriptions on the script thread while the entities and
// their contacts take fresh memory on other threads, so the freed pages would otherwise
// stay with the allocator for the life of the process (about 1.7 MB after 2,000 spawns).
// One trim after each large change of the count, a few steps after it stopped changing;
// just before it, the board lets its step buffers go back to the size a settled step needs.
//
// Threads: used by its board's thread only.
#include <cstddef>

namespace Velmoradin {

class BurstRelease {
public:
    // A change of at least this many entities since the last trim counts as a burst.
    static constexpr std::size_t BurstSize = 256;
    // Published steps without change before the count counts as settled.
    static constexpr int SettleSteps = 3;

    // Called once per step with the active entity count; true when it trimmed, after
    // calling `beforeTrim` (which frees what the trim should give back).
    template <typename BeforeTrim>
    bool observe(std::size_t activeCount, BeforeTrim&& beforeTrim) {
        if (!settledAfterBurst(activeCount)) return false;
        beforeTrim();
        trim();
        return true;
    }
    bool observe(std::size_t activeCount) {
        return observe(activeCount, [] {});
    }

private:
    bool settledAfterBurst(std::size_t activeCount);
    static void trim();

    std::size_t trimmedAt = 0;  // the count at the last trim
    std::size_t lastCount = 0;
    int unchangedSteps = 0;
};

}  // namespace Velmoradin
