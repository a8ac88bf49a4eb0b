#include "renderables/EntityRender.hpp"

#include "renderables/Renderable.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Game {

void placeRenderable(const std::shared_ptr<Orvek::Renderable>& renderable, const Point& base, const Angle& direction,
                     std::int32_t depth, double time, RenderItems& items) {
    Orvek::Renderable& r = *renderable;
    r.setPosition(base + r.offset.rotate(direction) - r.getOrigin());
    r.setRotation(Angle(direction.radians + static_cast<double>(static_cast<float>(r.offsetRotation.radians))));
    r.animate(time);
    if (r.enabled) items.insert(RenderItem{r.layer, depth, renderable, 0});
}

void renderEntity(Entity& entity, RenderItems& items, const double time, const double alpha) {
    const Point p = entity.getInterpolatedPosition(alpha);
    const Angle direction = entity.getInterpolatedDirection(alpha);
    const std::int32_t depth = renderDepth(p.y);
    for (const auto& renderable : entity.renderables) {
        if (renderable) placeRenderable(renderable, p, direction, depth, time, items);
    }
}

}  // namespace Game

namespace Velmoradin {

void renderSimulation(Simulation& simulation, Game::RenderItems& items, const double time, const double alpha) {
    for (Game::Entity* entity : simulation.activeEntities()) {
        if (!entity || (simulation.renderGate && !simulation.renderGate(*entity))) continue;
        Game::renderEntity(*entity, items, time, alpha);
    }
}

}  // namespace Velmoradin
