#include "simulation/WorldLock.hpp"

#ifdef VELMORADIN_THREAD_CHECKS
#include <algorithm>
#include <utility>
#include <vector>

namespace Velmoradin {
namespace {

// The world locks this thread holds shared, with how many holds of each: a thread holds
// one or two at a time, so a short list serves.
thread_local std::vector<std::pair<const WorldLock*, int>> sharedHolds;

}  // namespace

void WorldLock::noteShared(int change) {
    const auto found = std::find_if(sharedHolds.begin(), sharedHolds.end(), [this](const auto& hold) { return hold.first == this; });
    if (found == sharedHolds.end()) {
        if (change > 0) sharedHolds.emplace_back(this, change);
        return;
    }
    found->second += change;
    if (found->second <= 0) sharedHolds.erase(found);
}

int WorldLock::sharedHereCount() const {
    for (const auto& [lock, count] : sharedHolds) {
        if (lock == this) return count;
    }
    return 0;
}

}  // namespace Velmoradin
#endif
