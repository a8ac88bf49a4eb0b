#pragma once
// Storage of a simulation's entities, ids 0..lastId. Entities are built a block of ids at a
// time, the first time an id of the block is asked for, so a board that never spawns pays
// for no entity and one that spawns a few pays for a block. A built block is never moved
// nor freed before the pool goes: entity pointers (body user data, the active list) stay
// valid for the pool's life, and neighbouring ids lie side by side for the step's passes.
//
// Threads: used only on its simulation's thread, like the simulation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulation/Entity.hpp"

namespace Velmoradin {

class EntityPool {
public:
    static constexpr std::uint32_t BlockSize = 64;

    explicit EntityPool(std::uint32_t lastId);
    EntityPool(const EntityPool&) = delete;
    EntityPool& operator=(const EntityPool&) = delete;

    // The entry of `id`, whatever its state; its block is built on first use (an entry
    // never used reads as a fresh entity). Throws std::out_of_range past the last id.
    Game::Entity& operator[](std::uint32_t id);
    const Game::Entity& operator[](std::uint32_t id) const;
    // The entry of `id` if its block has been built, else null (also past the last id).
    Game::Entity* built(std::uint32_t id) const;
    // Ids 0..lastId.
    std::size_t size() const { return static_cast<std::size_t>(lastId) + 1; }
    std::size_t builtCount() const;

    // Every built entry, in id order.
    template <typename Visit>
    void forEachBuilt(Visit&& visit) {
        for (Block& block : blocks) {
            for (Game::Entity& entity : block) visit(entity);
        }
    }

private:
    using Block = std::vector<Game::Entity>;  // reserved to its final size when built

    Game::Entity& entry(std::uint32_t id) const;

    const std::uint32_t lastId;
    // Building an entry is invisible to callers, so a const look-up may build one.
    mutable std::vector<Block> blocks;
};

}  // namespace Velmoradin
