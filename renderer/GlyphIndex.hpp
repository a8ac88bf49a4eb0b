#pragma once
// A small open-addressing map from 64-bit keys to plain values, for the per-glyph lookups
// a text layout makes for every character (code point to glyph, kerning of a pair):
// power-of-two capacity, multiplicative hashing and linear probing, so a lookup is a
// multiply, a shift and usually one compare. Keys are never removed; the map is cleared
// whole. The key all ones marks an empty slot and is never stored.
//
// Threads: owned by one font page; process thread only.
#include <cstdint>
#include <vector>

namespace vkr {

template <typename Value>
class GlyphIndex {
public:
    static constexpr std::uint64_t Empty = ~std::uint64_t{0};

    const Value* find(std::uint64_t key) const {
        if (slots.empty() || key == Empty) return nullptr;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            const Slot& slot = slots[i];
            if (slot.key == key) return &slot.value;
            if (slot.key == Empty) return nullptr;
        }
    }

    // Stores the value unless the key is there already (or is the empty marker).
    void insert(std::uint64_t key, const Value& value) {
        if (key == Empty) return;
        if ((count + 1) * 2 > slots.size()) grow();
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask()) {
            Slot& slot = slots[i];
            if (slot.key == key) return;
            if (slot.key == Empty) {
                slot = Slot{key, value};
                ++count;
                return;
            }
        }
    }

    void clear() {
        slots.clear();
        count = 0;
    }
    std::size_t size() const { return count; }

private:
    struct Slot {
        std::uint64_t key = Empty;
        Value value{};
    };

    std::size_t mask() const { return slots.size() - 1; }
    std::size_t slotOf(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
    }
    void grow() {
        std::vector<Slot> old;
        old.swap(slots);
        const std::size_t capacity = old.empty() ? 64 : old.size() * 2;
        slots.assign(capacity, Slot{});
        shift = 64;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
        count = 0;
        for (const Slot& slot : old)
            if (slot.key != Empty) insert(slot.key, slot.value);
    }

    std::vector<Slot> slots;
    std::size_t count = 0;
    unsigned shift = 64;
};

}  // namespace vkr
