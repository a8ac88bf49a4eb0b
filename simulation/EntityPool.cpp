/*
 * Splits an id into a block index and an offset by `BlockSize`, and fills a block when `entry`
 * first finds it empty. Both `operator[]` go through `entry` and may build, while `built` and
 * `builtCount` only look.
 */
#include "simulation/EntityPool.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace Velmoradin {

EntityPool::EntityPool(std::uint32_t last) : lastId(last), blocks(last / BlockSize + 1) {}

Game::Entity& EntityPool::entry(std::uint32_t id) const {
    if (id > lastId) throw std::out_of_range("entity id " + std::to_string(id) + " is past the pool's last id");
    Block& block = blocks[id / BlockSize];
    if (block.empty()) {
        const std::uint32_t first = id / BlockSize * BlockSize;
        // The last block may be shorter: with `lastId` 99, id 70 gives first 64 and count 36.
        const std::uint32_t count = std::min(BlockSize, lastId - first + 1);
        Block built;
        // Reserving first means no entity is moved while the block fills.
        built.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) built.emplace_back(first + i);
        // Only now: a block that failed half-way is not left behind.
        block = std::move(built);
    }
    return block[id % BlockSize];
}

Game::Entity& EntityPool::operator[](std::uint32_t id) { return entry(id); }
const Game::Entity& EntityPool::operator[](std::uint32_t id) const { return entry(id); }

Game::Entity* EntityPool::built(std::uint32_t id) const {
    if (id > lastId) return nullptr;
    Block& block = blocks[id / BlockSize];
    return block.empty() ? nullptr : &block[id % BlockSize];
}

std::size_t EntityPool::builtCount() const {
    std::size_t count = 0;
    for (const Block& block : blocks) count += block.size();
    return count;
}

}  // namespace Velmoradin
