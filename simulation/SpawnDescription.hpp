#pragma once
// A spawn as scripts, plug-ins and benchmarks describe it, and the body description every
// body of an entity is made from (spawns and replication's mirrors alike).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "physics/Physics.hpp"
#include "simulation/FixtureDescription.hpp"

namespace Orvek {
class Renderable;
}

namespace Game {
class Entity;
}

namespace Velmoradin {

inline constexpr const char* SpawnFixtureFailed = "Failed to create fixture while spawning entity";
inline constexpr const char* SpawnBodyFailed = "Failed to create body while spawning entity";

using BodyType = Physics::b2BodyType;

// "dynamic", "kinematic"; anything else is static.
BodyType bodyTypeNamed(const std::string& name);

// A body made from the physics defaults with these changes.
struct BodyDescription {
    BodyType type = Physics::b2_staticBody;
    Point position;
    double angle = 0.0;  // radians
    bool bullet = false;
    std::optional<float> linearDamping;
};

struct SpawnDescription {
    bool hasBody = false;
    BodyType bodyType = Physics::b2_staticBody;
    std::optional<float> linearDamping;
    bool bullet = false;
    std::vector<FixtureDescription> fixtures;
    bool fixtureArray = false;  // the fixtures came as an array: errors name the element
    std::optional<Point> position;
    // Slots 0.. of the entity, their resources already resolved.
    std::vector<std::shared_ptr<Orvek::Renderable>> renderables;
    // Resources of the renderables that failed to load, logged with the entity once it exists.
    std::vector<std::string> resourceFailures;
};

struct SpawnResult {
    std::uint32_t id = 0;  // 0 on failure
    std::string error;
};

class Simulation;

// An entity made from the description, with the simulation's world lock held. A
// spawn that fails part-way leaves the pool as it was: no entity, and the id is the next
// one handed out; the result carries the error then.
SpawnResult spawn(Simulation& simulation, const SpawnDescription& description);
// Gives the entity a body from the physics defaults and the description; false when none
// was made.
bool createEntityBody(Simulation& simulation, Game::Entity& entity, const BodyDescription& body);

}  // namespace Velmoradin
