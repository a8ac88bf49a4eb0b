// The simulation's own drawing entry points. Boards draw through their published
// presentations instead; these run on the engine thread under the simulation lock.
// Declared by the simulation, built here: placing needs the renderable, a layer above it.
#include <algorithm>

#include "simulation/Simulation.hpp"

namespace Velmoradin {

void Simulation::render(Game::RenderItems& items, const double time, const double alpha) {
    for (Game::Entity* entity : activeList) {
        if (!entity || (renderGate && !renderGate(*entity))) continue;
        entity->render(items, time, alpha);
    }
}

std::uint64_t Simulation::collectVisible(const AABB& view, Game::RenderItems& items, const double time, const double alpha) {
    std::unordered_set<std::uint32_t> inView;
    inView.reserve(std::max<std::size_t>(activeList.size(), 1));
    query(view, inView);
    std::uint64_t drawn = 0;
    for (Game::Entity* entity : activeList) {
        if (!entity || (renderGate && !renderGate(*entity))) continue;
        // Only an entity with shapes has bounds to cull by.
        const bool culled = entity->hasValidBody() && !entity->shapes.empty() && !inView.count(entity->id) &&
                            !entity->pointLightIntersects(view, alpha);
        if (culled) continue;
        entity->render(items, time, alpha);
        ++drawn;
    }
    return drawn;
}

}  // namespace Velmoradin
