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

// Whether an enabled point light of `entity` reaches into `view`: the square of its radius
// around its centre (the entity's interpolated position plus the light's offset turned by
// the interpolated direction) overlaps the view. A square, not the light's circle: this
// keeps an entity, not a pixel, so it may keep one whose light just misses a corner.
bool pointLightIntersects(const Entity& entity, const AABB& view, double alpha);

}  // namespace Game

namespace Velmoradin {

class Simulation;

// Every active entity that the simulation's render gate lets through; items accumulate,
// nothing clears the set. Boards draw through their published presentations instead.
void renderSimulation(Simulation& simulation, Game::RenderItems& items, double time, double alpha);

// As `renderSimulation`, but culled by `view`: an entity with a body and shapes is drawn
// only when one of its shapes overlaps the view (the simulation's `query`) or one of its
// point lights reaches into it; an entity without a body or shapes has no bounds and is
// always drawn. Returns how many entities were drawn. The world-side counterpart of the
// board presentation's culling, for a caller that draws a simulation it steps itself.
std::uint64_t collectVisible(Simulation& simulation, const AABB& view, Game::RenderItems& items, double time,
                             double alpha);

}  // namespace Velmoradin
