/*
 * Places the renderables of entities for drawing and gathers the enabled ones into a shared set of
 * items. Both simulation loops skip null entities and those the render gate refuses, then hand the
 * rest to the same per-entity step, which interpolates the transform once and applies it to each
 * renderable. The culled loop first asks the simulation which entities are in view.
 */
#include "renderables/EntityRender.hpp"

#include <algorithm>
#include <unordered_set>

#include "renderables/Renderable.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Game {

void placeRenderable(const std::shared_ptr<Orvek::Renderable>& renderable, const Point& base, const Angle& direction,
                     std::int32_t depth, double time, RenderItems& items) {
    Orvek::Renderable& r = *renderable;
    // The offset turns with the entity, but the origin is subtracted unturned.
    r.setPosition(base + r.offset.rotate(direction) - r.getOrigin());
    r.setRotation(Angle(direction.radians + static_cast<double>(static_cast<float>(r.offsetRotation.radians))));
    r.animate(time);
    if (r.enabled) items.insert(RenderItem{r.layer, depth, renderable, 0});
}

void renderEntity(Entity& entity, RenderItems& items, const double time, const double alpha) {
    const Point p = entity.getInterpolatedPosition(alpha);
    const Angle direction = entity.getInterpolatedDirection(alpha);
    // Depth comes from the entity's own y, so its renderables share it and only their layers tell
    // them apart.
    const std::int32_t depth = renderDepth(p.y);
    for (const auto& renderable : entity.renderables) {
        if (renderable) placeRenderable(renderable, p, direction, depth, time, items);
    }
}

bool pointLightIntersects(const Entity& entity, const AABB& view, const double alpha) {
    const Point p = entity.getInterpolatedPosition(alpha);
    const Angle direction = entity.getInterpolatedDirection(alpha);
    for (const auto& renderable : entity.renderables) {
        if (!renderable || !renderable->enabled || renderable->getType() != Orvek::Renderable::Type::PointLight) continue;
        const Point centre = renderable->offset.rotate(direction) + p;
        const float r = renderable->pointLightRadius;
        // The comparisons are strict, so touching counts as reaching: a light at x = -10 with
        // radius 10 still meets a view starting at x = 0.
        const bool apart = view.min.x > centre.x + r || centre.x - r > view.max.x || view.min.y > centre.y + r ||
                           centre.y - r > view.max.y;
        if (!apart) return true;
    }
    return false;
}

}  // namespace Game

namespace Velmoradin {

void renderSimulation(Simulation& simulation, Game::RenderItems& items, const double time, const double alpha) {
    for (Game::Entity* entity : simulation.activeEntities()) {
        // An unset gate lets every entity through.
        if (!entity || (simulation.renderGate && !simulation.renderGate(*entity))) continue;
        Game::renderEntity(*entity, items, time, alpha);
    }
}

std::uint64_t collectVisible(Simulation& simulation, const AABB& view, Game::RenderItems& items, const double time,
                             const double alpha) {
    const auto& active = simulation.activeEntities();
    std::unordered_set<std::uint32_t> inView;
    inView.reserve(std::max<std::size_t>(active.size(), 1));
    // One query fills the set of ids, so each entity below needs only a lookup.
    simulation.query(view, inView);
    std::uint64_t drawn = 0;
    for (Game::Entity* entity : active) {
        if (!entity || (simulation.renderGate && !simulation.renderGate(*entity))) continue;
        // Only an entity with shapes has bounds to cull by; a light may reach into the view
        // from an entity that is itself outside.
        const bool culled = entity->hasValidBody() && !entity->shapes.empty() && !inView.contains(entity->id) &&
                            !Game::pointLightIntersects(*entity, view, alpha);
        // Skipping here also skips placing and animating, so this call leaves a culled entity's
        // renderables as they were.
        if (culled) continue;
        Game::renderEntity(*entity, items, time, alpha);
        // Counts entities, not items: one whose renderables are all disabled still adds 1.
        ++drawn;
    }
    return drawn;
}

}  // namespace Velmoradin
