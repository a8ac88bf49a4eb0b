#pragma once
// The ids an entity touched since its last update. Usually a handful, refilled every
// step: a flat vector keeps its storage across steps instead of allocating a node per
// insert the way a hash set does.
#include <algorithm>
#include <cstdint>
#include <vector>

namespace Game {

class ContactSet {
public:
    bool insert(std::uint32_t id) {
        if (contains(id)) return false;
        ids.push_back(id);
        return true;
    }
    bool contains(std::uint32_t id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
    void clear() { ids.clear(); }
    bool empty() const { return ids.empty(); }
    std::size_t size() const { return ids.size(); }
    auto begin() const { return ids.begin(); }
    auto end() const { return ids.end(); }

private:
    std::vector<std::uint32_t> ids;
};

}  // namespace Game
