#pragma once
// A set of entity ids: an entity's contacts that no longer touch it and those it
// sensed, kept until its update runs (see EntityContacts). Usually a handful, searched
// in a flat vector; an entity touching many (a large sensor over a
// crowd) also gets an open-addressing index once it passes LinearLimit ids, so that each
// insert stays constant time. Both keep their storage across clears, so a step that
// refills the set allocates only when it grows past anything seen before.
#include <cstdint>
#include <memory>
#include <vector>

namespace Game {

class ContactSet {
public:
    // The usual handful is searched inline: sensing inserts every overlap each step.
    bool insert(std::uint32_t id) {
        if (ids.size() >= LinearLimit) return insertPastLimit(id);
        for (const std::uint32_t held : ids) {
            if (held == id) return false;
        }
        ids.push_back(id);
        return true;
    }
    bool contains(std::uint32_t id) const;
    // The index keeps its storage; it is refilled when the set next grows past the limit.
    void clear() { ids.clear(); }
    bool empty() const { return ids.empty(); }
    std::size_t size() const { return ids.size(); }
    // In insertion order.
    auto begin() const { return ids.begin(); }
    auto end() const { return ids.end(); }

private:
    static constexpr std::size_t LinearLimit = 32;
    static constexpr std::uint32_t EmptySlot = UINT32_MAX;  // never an entity id

    bool indexed() const { return ids.size() > LinearLimit; }
    bool insertPastLimit(std::uint32_t id);
    // The slot holding `id`, or the empty slot where it belongs.
    std::size_t slotOf(std::uint32_t id) const;
    void rebuildIndex(std::size_t capacity);

    std::vector<std::uint32_t> ids;
    // Power-of-two size, at most half full while indexed; made when first needed, as most
    // entities never touch that many.
    std::unique_ptr<std::vector<std::uint32_t>> indexStorage;
};

}  // namespace Game
