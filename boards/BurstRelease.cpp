#include "boards/BurstRelease.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace Velmoradin {

bool BurstRelease::settledAfterBurst(std::size_t activeCount) {
    if (activeCount != lastCount) {
        lastCount = activeCount;
        unchangedSteps = 0;
        return false;
    }
    if (unchangedSteps >= SettleSteps) return false;
    if (++unchangedSteps != SettleSteps) return false;
    const std::size_t change = activeCount > trimmedAt ? activeCount - trimmedAt : trimmedAt - activeCount;
    if (change < BurstSize) return false;
    trimmedAt = activeCount;
    return true;
}

void BurstRelease::trim() {
    // About half a millisecond for a board of 2,000 bodies, once per burst.
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace Velmoradin
