#include "simulation/ContactSet.hpp"

#include <algorithm>

namespace Game {

std::size_t ContactSet::slotOf(std::uint32_t id) const {
    const std::vector<std::uint32_t>& index = *indexStorage;
    const std::size_t mask = index.size() - 1;
    // Fibonacci hashing spreads the small consecutive ids of the pool over the table.
    std::size_t slot = ((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
    while (index[slot] != id && index[slot] != EmptySlot) slot = (slot + 1) & mask;
    return slot;
}

void ContactSet::rebuildIndex(std::size_t capacity) {
    if (!indexStorage) indexStorage = std::make_unique<std::vector<std::uint32_t>>();
    indexStorage->assign(capacity, EmptySlot);
    for (const std::uint32_t id : ids) {
        if (id != EmptySlot) (*indexStorage)[slotOf(id)] = id;
    }
}

bool ContactSet::contains(std::uint32_t id) const {
    if (!indexed() || id == EmptySlot) return std::find(ids.begin(), ids.end(), id) != ids.end();
    return (*indexStorage)[slotOf(id)] == id;
}

bool ContactSet::insertPastLimit(std::uint32_t id) {
    if (contains(id)) return false;
    ids.push_back(id);
    if (!indexed()) return true;
    const std::size_t capacity = indexStorage ? indexStorage->size() : 0;
    if (ids.size() == LinearLimit + 1) {
        // Just past the limit (again, after a clear): the index is filled from the ids.
        rebuildIndex(std::max(capacity, std::size_t{4} * LinearLimit));
    } else if (ids.size() * 2 > capacity) {
        rebuildIndex(capacity * 2);
    } else if (id != EmptySlot) {
        (*indexStorage)[slotOf(id)] = id;
    }
    return true;
}

}  // namespace Game
