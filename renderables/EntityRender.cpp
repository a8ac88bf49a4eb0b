// Drawing an entity: its renderables placed at the interpolated transform.
// Declared by the simulation, built here: placing needs the renderable, a layer above it.
#include "renderables/Renderable.hpp"
#include "simulation/Entity.hpp"

namespace Game {

void placeRenderable(const std::shared_ptr<Orvek::Renderable>& renderable, const Point& base, const Angle& direction,
                     std::int32_t depth, double time, RenderItems& items) {
    Orvek::Renderable& r = *renderable;
    r.setPosition(base + r.offset.rotate(direction) - r.getOrigin());
    r.setRotation(Angle(direction.radians + static_cast<double>(static_cast<float>(r.offsetRotation.radians))));
    r.animate(time);
    if (r.enabled) items.insert(RenderItem{r.layer, depth, renderable, 0});
}

void Entity::render(RenderItems& items, const double time, const double alpha) {
    const Point p = getInterpolatedPosition(alpha);
    const Angle direction = getInterpolatedDirection(alpha);
    const std::int32_t depth = renderDepth(p.y);
    for (const auto& renderable : renderables) {
        if (renderable) placeRenderable(renderable, p, direction, depth, time, items);
    }
}

}  // namespace Game
