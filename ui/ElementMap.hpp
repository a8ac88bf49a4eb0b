#pragma once
// `Orvek::ElementMap`: the hash map of an interface's elements (int id to element, held by
// value), with a paged index beside it so that a lookup by id, which hit testing does for
// every child it looks at, is two array reads instead of a hash and a bucket walk.
//
// Every change goes through this class, so the index always matches the map. The map's
// nodes never move, so the index keeps plain pointers; a page is freed when its last
// element goes, which bounds the index by the live elements although ids are never reused.
//
// Threads: that of the owning interface (the process thread); no locks.
#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvek {

template <typename Element>
class ElementMap {
public:
    using Map = std::unordered_map<std::int32_t, Element>;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;

    template <typename... Args>
    std::pair<iterator, bool> try_emplace(std::int32_t id, Args&&... args) {
        auto result = map.try_emplace(id, std::forward<Args>(args)...);
        if (result.second && id >= 0) {
            const std::size_t page = static_cast<std::size_t>(id) / PageSize;
            if (page >= pages.size()) pages.resize(page + 1);
            if (!pages[page]) pages[page] = std::make_unique<Page>();
            pages[page]->slots[static_cast<std::size_t>(id) % PageSize] = &result.first->second;
            ++pages[page]->used;
        }
        return result;
    }

    std::size_t erase(std::int32_t id) {
        if (map.erase(id) == 0) return 0;
        if (id >= 0) {
            const std::size_t page = static_cast<std::size_t>(id) / PageSize;
            pages[page]->slots[static_cast<std::size_t>(id) % PageSize] = nullptr;
            if (--pages[page]->used == 0) pages[page].reset();
        }
        return 1;
    }

    void clear() {
        map.clear();
        pages.clear();
    }

    // The element under a key, or null.
    Element* get(std::int32_t id) const {
        if (id < 0) return nullptr;
        const std::size_t page = static_cast<std::size_t>(id) / PageSize;
        if (page >= pages.size() || !pages[page]) return nullptr;
        return pages[page]->slots[static_cast<std::size_t>(id) % PageSize];
    }

    iterator find(std::int32_t id) { return map.find(id); }
    const_iterator find(std::int32_t id) const { return map.find(id); }
    std::size_t count(std::int32_t id) const { return map.count(id); }
    iterator begin() { return map.begin(); }
    iterator end() { return map.end(); }
    const_iterator begin() const { return map.begin(); }
    const_iterator end() const { return map.end(); }
    std::size_t size() const { return map.size(); }
    bool empty() const { return map.empty(); }

private:
    static constexpr std::size_t PageSize = 512;
    struct Page {
        std::array<Element*, PageSize> slots{};
        std::size_t used = 0;
    };
    Map map;
    std::vector<std::unique_ptr<Page>> pages;
};

}  // namespace Orvek
