#pragma once
// An entity's renderable slots, and the immutable copy of them that its board publishes.
//
// The board publishes what every entity shows at every step; copying each entity's list
// there cost an allocation and a reference count per renderable per step. The slots keep
// the shared copy they last handed out instead and drop it at each change, so a publish
// copies a list only after it changed and a steady step allocates nothing.
//
// Threads: as the entity's (see Entity.hpp). Changes happen with the simulation's world
// lock held exclusively; `published` is called only by the engine thread's publish, which
// holds it shared, so no change runs beside it.
#include <cstddef>
#include <memory>
#include <vector>

namespace Orvek {
class Renderable;
}

namespace Game {

class RenderableSlots {
public:
    using Slot = std::shared_ptr<Orvek::Renderable>;
    using List = std::vector<Slot>;

    RenderableSlots() = default;
    RenderableSlots(const RenderableSlots& other) : state(other.state ? std::make_unique<State>(*other.state) : nullptr) {}
    RenderableSlots& operator=(const RenderableSlots& other) {
        if (this != &other) state = other.state ? std::make_unique<State>(*other.state) : nullptr;
        return *this;
    }
    RenderableSlots(RenderableSlots&&) noexcept = default;
    RenderableSlots& operator=(RenderableSlots&&) noexcept = default;

    bool empty() const { return !state || state->slots.empty(); }
    std::size_t size() const { return state ? state->slots.size() : 0; }
    const Slot& operator[](std::size_t index) const { return state->slots[index]; }
    List::const_iterator begin() const { return state ? state->slots.cbegin() : List::const_iterator(); }
    List::const_iterator end() const { return state ? state->slots.cend() : List::const_iterator(); }

    void push_back(Slot slot) { changed().push_back(std::move(slot)); }
    template <typename Iterator>
    void append(Iterator first, Iterator last) {
        if (first == last) return;
        List& slots = changed();
        slots.insert(slots.end(), first, last);
    }
    // Puts `slot` at `index`, growing the list with empty slots up to it.
    void set(std::size_t index, Slot slot) {
        List& slots = changed();
        if (index >= slots.size()) slots.resize(index + 1);
        slots[index] = std::move(slot);
    }
    // Empties the slot at `index` and hands its renderable over (null past the end).
    Slot take(std::size_t index) {
        if (index >= size()) return nullptr;
        return std::move(changed()[index]);
    }
    // Lets every renderable go, the published copy's hold included.
    void clear() { state.reset(); }

    // The slots as one immutable list, the same object until the next change; null when
    // there are none.
    const std::shared_ptr<const List>& published() const {
        static const std::shared_ptr<const List> none;
        if (empty()) return none;
        if (!state->shared) state->shared = std::make_shared<const List>(state->slots);
        return state->shared;
    }

private:
    // Kept apart, so that an entity without renderables spends one pointer on them.
    struct State {
        List slots;
        std::shared_ptr<const List> shared;  // the copy last handed out; null after a change
    };

    // The slots, about to change: snapshots that hold the last copy keep it, and the next
    // publish makes a new one.
    List& changed() {
        if (!state) state = std::make_unique<State>();
        state->shared.reset();
        return state->slots;
    }

    std::unique_ptr<State> state;
};

}  // namespace Game
