#pragma once
// A bounded map keyed by binding keys (connection id in the high 32 bits) in which every
// connection has its own share: at most `perConnection` of the `total` entries name one
// connection, so what one peer makes this board remember cannot crowd out another's.
// A connection's entries go with `eraseConnection` when it closes.
//
// Threads: its owner's (a board's engine thread); no lock.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace Velmoradin {

template <typename Value>
class ConnectionShareMap {
public:
    ConnectionShareMap(std::size_t total, std::size_t perConnection) : total(total), perConnection(perConnection) {}

    // The entry of `key`: the one there, or a new one holding `initial` when both the map
    // and the key's connection have room; null otherwise.
    Value* emplace(std::uint64_t key, const Value& initial) {
        if (const auto found = entries.find(key); found != entries.end()) return &found->second;
        std::size_t& used = counts[connectionOf(key)];
        if (entries.size() >= total || used >= perConnection) {
            if (used == 0) counts.erase(connectionOf(key));
            return nullptr;
        }
        ++used;
        return &entries.emplace(key, initial).first->second;
    }
    Value* find(std::uint64_t key) {
        const auto found = entries.find(key);
        return found == entries.end() ? nullptr : &found->second;
    }
    bool contains(std::uint64_t key) const { return entries.contains(key); }
    bool erase(std::uint64_t key) {
        if (entries.erase(key) == 0) return false;
        release(connectionOf(key), 1);
        return true;
    }
    void eraseConnection(std::uint32_t connectionId) {
        if (!counts.contains(connectionId)) return;
        std::erase_if(entries, [connectionId](const auto& entry) { return connectionOf(entry.first) == connectionId; });
        counts.erase(connectionId);
    }
    void clear() {
        entries.clear();
        counts.clear();
    }
    std::size_t size() const { return entries.size(); }
    std::size_t countFor(std::uint32_t connectionId) const {
        const auto found = counts.find(connectionId);
        return found == counts.end() ? 0 : found->second;
    }
    auto begin() { return entries.begin(); }
    auto end() { return entries.end(); }

private:
    static std::uint32_t connectionOf(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
    void release(std::uint32_t connectionId, std::size_t count) {
        const auto found = counts.find(connectionId);
        if (found == counts.end()) return;
        found->second -= count;
        if (found->second == 0) counts.erase(found);
    }

    std::size_t total;
    std::size_t perConnection;
    std::unordered_map<std::uint64_t, Value> entries;
    std::unordered_map<std::uint32_t, std::size_t> counts;
};

}  // namespace Velmoradin
