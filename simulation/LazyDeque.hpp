#pragma once
// A double-ended queue that allocates nothing until its first element: a pooled entity
// holds one per optional queue, and most entities never use it, while an empty
// std::deque already holds its map and a first node. Once made, the storage stays until
// the queue goes or `release` is called, so a queue that is used keeps its capacity.
//
// Threads: none of its own; used as its owner is.
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <utility>

namespace Game {

template <typename T>
class LazyDeque {
public:
    using Storage = std::deque<T>;
    using value_type = T;
    using iterator = typename Storage::iterator;
    using const_iterator = typename Storage::const_iterator;

    LazyDeque() = default;
    LazyDeque(LazyDeque&&) noexcept = default;
    LazyDeque& operator=(LazyDeque&&) noexcept = default;
    LazyDeque(const LazyDeque& other) : items(other.empty() ? nullptr : std::make_unique<Storage>(*other.items)) {}
    LazyDeque& operator=(const LazyDeque& other) {
        if (this != &other) assign(other.empty() ? Storage{} : Storage(*other.items));
        return *this;
    }
    LazyDeque(Storage other) { assign(std::move(other)); }
    LazyDeque(std::initializer_list<T> list) { assign(Storage(list)); }
    LazyDeque& operator=(Storage other) {
        assign(std::move(other));
        return *this;
    }
    LazyDeque& operator=(std::initializer_list<T> list) {
        assign(Storage(list));
        return *this;
    }

    bool empty() const { return !items || items->empty(); }
    std::size_t size() const { return items ? items->size() : 0; }

    // Callers ask for an element only of a queue they know holds it, as with std::deque.
    T& front() { return items->front(); }
    const T& front() const { return items->front(); }
    T& back() { return items->back(); }
    const T& back() const { return items->back(); }
    T& operator[](std::size_t index) { return (*items)[index]; }
    const T& operator[](std::size_t index) const { return (*items)[index]; }
    T& at(std::size_t index) { return storage().at(index); }
    const T& at(std::size_t index) const { return items ? items->at(index) : emptyStorage().at(index); }

    // Walking an empty queue makes nothing: it walks a shared empty one.
    iterator begin() { return items ? items->begin() : emptyStorage().begin(); }
    iterator end() { return items ? items->end() : emptyStorage().end(); }
    const_iterator begin() const { return items ? items->cbegin() : emptyStorage().cbegin(); }
    const_iterator end() const { return items ? items->cend() : emptyStorage().cend(); }

    void push_back(const T& value) { storage().push_back(value); }
    void push_back(T&& value) { storage().push_back(std::move(value)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return storage().emplace_back(std::forward<Args>(args)...);
    }
    void pop_front() { items->pop_front(); }
    void clear() {
        if (items) items->clear();
    }
    // Clears and gives the storage back.
    void release() { items.reset(); }

private:
    Storage& storage() {
        if (!items) items = std::make_unique<Storage>();
        return *items;
    }
    void assign(Storage other) {
        if (other.empty() && !items) return;
        storage() = std::move(other);
    }
    // Never changed: only its begin and end are taken, which are equal.
    static Storage& emptyStorage() {
        static Storage none;
        return none;
    }

    std::unique_ptr<Storage> items;
};

}  // namespace Game
