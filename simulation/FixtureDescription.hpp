#pragma once
// A fixture as a spawn, a script or a plug-in describes it, and the shapes it becomes on an
// entity's body. Describing is plain data (any thread); applying keeps the simulation's
// rule (Simulation.hpp), like every shape change.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "physics/Physics.hpp"

namespace Game {
class Entity;
}

namespace Velmoradin {

// Which shapes meet: 64 category bits, 64 mask bits and a 32-bit group.
using CollisionFilter = Physics::b2Filter;

// Category 1, every mask bit, group 0.
CollisionFilter defaultCollisionFilter();

// Bit 63 of shape filters is the simulation's own: never a category, always in the mask.
inline CollisionFilter withReservedBit(CollisionFilter filter) {
    constexpr std::uint64_t ReservedBit = std::uint64_t{1} << 63;
    filter.categoryBits &= ~ReservedBit;
    filter.maskBits |= ReservedBit;
    return filter;
}

struct FixtureDescription {
    std::string type;  // box, circle, polygon, chain, edge
    float density = 1.0f;
    float friction = 0.3f;
    float restitution = 0.0f;
    bool isSensor = false;
    CollisionFilter filter = defaultCollisionFilter();
    std::optional<Point> size;
    std::optional<AABB> aabb;
    float angle = 0.0f;  // radians
    float radius = 1.0f;
    std::optional<Point> position;
    std::vector<Point> vertices;  // at most MaxFixtureVertices are used
    Point start;
    Point end;
};

inline constexpr std::size_t MaxFixtureVertices = 8;

// Creates the shape(s) on the entity's body; false when nothing was created. Never
// throws for bad geometry.
bool applyFixture(Game::Entity& entity, const FixtureDescription& fixture);
// Why `applyFixture` made nothing of `fixture`, naming its keys under `key` (the
// fixture's own place, "body.fixture[2]") and their values.
std::string fixtureFailure(const FixtureDescription& fixture, const std::string& key);
// Sets the filter on every valid shape of the entity.
void setShapeFilters(Game::Entity& entity, CollisionFilter filter);

}  // namespace Velmoradin
