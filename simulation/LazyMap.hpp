#pragma once
// A hash map that allocates nothing until its first element: a pooled entity holds one
// for its data fields, which most entities never define, while an empty
// std::unordered_map is 56 bytes of the entity. Once made, the storage stays until the
// map goes, so `clear` keeps its buckets for the next use, as std::unordered_map does.
//
// Threads: none of its own; used as its owner is.
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>

namespace Game {

template <typename Key, typename Value>
class LazyMap {
public:
    using Storage = std::unordered_map<Key, Value>;
    using key_type = Key;
    using mapped_type = Value;
    using value_type = typename Storage::value_type;
    using iterator = typename Storage::iterator;
    using const_iterator = typename Storage::const_iterator;

    LazyMap() = default;
    LazyMap(LazyMap&&) noexcept = default;
    LazyMap& operator=(LazyMap&&) noexcept = default;
    LazyMap(const LazyMap& other) : items(other.empty() ? nullptr : std::make_unique<Storage>(*other.items)) {}
    LazyMap& operator=(const LazyMap& other) {
        if (this != &other) {
            if (other.empty()) {
                clear();
            } else {
                storage() = *other.items;
            }
        }
        return *this;
    }

    bool empty() const { return !items || items->empty(); }
    std::size_t size() const { return items ? items->size() : 0; }

    // Looking into an empty map makes nothing: it looks into a shared empty one.
    iterator begin() { return items ? items->begin() : emptyStorage().begin(); }
    iterator end() { return items ? items->end() : emptyStorage().end(); }
    const_iterator begin() const { return items ? items->cbegin() : emptyStorage().cbegin(); }
    const_iterator end() const { return items ? items->cend() : emptyStorage().cend(); }
    iterator find(const Key& key) { return items ? items->find(key) : emptyStorage().end(); }
    const_iterator find(const Key& key) const { return items ? items->find(key) : emptyStorage().cend(); }
    bool contains(const Key& key) const { return items && items->contains(key); }
    Value& at(const Key& key) { return items ? items->at(key) : emptyStorage().at(key); }
    const Value& at(const Key& key) const { return items ? items->at(key) : emptyStorage().at(key); }

    Value& operator[](const Key& key) { return storage()[key]; }
    Value& operator[](Key&& key) { return storage()[std::move(key)]; }
    template <typename... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        return storage().emplace(std::forward<Args>(args)...);
    }
    std::size_t erase(const Key& key) { return items ? items->erase(key) : 0; }
    iterator erase(const_iterator position) { return items->erase(position); }
    void clear() {
        if (items) items->clear();
    }

private:
    Storage& storage() {
        if (!items) items = std::make_unique<Storage>();
        return *items;
    }
    // Never changed: only searched, which finds nothing.
    static Storage& emptyStorage() {
        static Storage none;
        return none;
    }

    std::unique_ptr<Storage> items;
};

}  // namespace Game
