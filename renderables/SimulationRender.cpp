// The simulation's own drawing entry point. Boards draw through their published
// presentations instead; this runs on the engine thread under the simulation lock.
// Declared by the simulation, built here: placing needs the renderable, a layer above it.
#include "simulation/Simulation.hpp"

namespace Velmoradin {

void Simulation::render(Game::RenderItems& items, const double time, const double alpha) {
    for (Game::Entity* entity : activeList) {
        if (!entity || (renderGate && !renderGate(*entity))) continue;
        entity->render(items, time, alpha);
    }
}

}  // namespace Velmoradin
