#pragma once
// Placing a simulation's entities for drawing: their renderables moved to the interpolated
// transform, animated and collected. It lives here, above the simulation, because placing
// needs the renderable; the simulation only holds the renderables it is given.
//
// Threads: the thread that may read the simulation (the engine thread under the simulation
// lock, or the board's presentation under its own).
#include <cstdint>
#include <memory>

#include "core/Point.hpp"
#include "simulation/RenderItem.hpp"

namespace Orvek {
class Renderable;
}

namespace Game {

class Entity;

// Moves `renderable` to `base` plus its offset turned by `direction`, less its origin;
// turns it to `direction` plus its own rotation; advances its animation to `time` (also
// when disabled); and, when enabled, inserts it at its layer and `depth`.
void placeRenderable(const std::shared_ptr<Orvek::Renderable>& renderable, const Point& base, const Angle& direction,
                     std::int32_t depth, double time, RenderItems& items);

// Places and animates every renderable of `entity` at the transform interpolated at
// `alpha`, and collects the enabled ones.
void renderEntity(Entity& entity, RenderItems& items, double time, double alpha);

}  // namespace Game

namespace Velmoradin {

class Simulation;

// Every active entity that the simulation's render gate lets through; items accumulate,
// nothing clears the set. Boards draw through their published presentations instead.
void renderSimulation(Simulation& simulation, Game::RenderItems& items, double time, double alpha);

}  // namespace Velmoradin
