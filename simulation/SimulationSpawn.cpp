// Spawning from a description, and the one way an entity's body is made from the physics
// defaults.
#include <string>

#include "core/Logger.hpp"
#include "simulation/Simulation.hpp"
#include "simulation/SpawnDescription.hpp"

namespace Velmoradin {

using namespace Physics;

BodyType bodyTypeNamed(const std::string& name) {
    if (name == "dynamic") return b2_dynamicBody;
    if (name == "kinematic") return b2_kinematicBody;
    return b2_staticBody;
}

bool createEntityBody(Simulation& simulation, Game::Entity& entity, const BodyDescription& body) {
    b2BodyDef def = b2DefaultBodyDef();
    def.type = body.type;
    def.isBullet = body.bullet;
    if (body.linearDamping) def.linearDamping = *body.linearDamping;
    def.position = {body.position.x, body.position.y};
    def.rotation = b2ComputeCosSin(static_cast<float>(body.angle));
    entity.createBody(simulation.world, def);
    return entity.hasValidBody();
}

SpawnResult spawn(Simulation& simulation, const SpawnDescription& description) {
    const std::uint32_t id = simulation.trySpawn();
    if (id == 0) return {0, EntityPoolExhaustedMessage};
    Game::Entity& entity = *simulation.getEntity(id);
    // The caller never learns the id of a failed spawn, so the entity must not outlive it.
    const auto fail = [&](std::string error) {
        simulation.abandonSpawn(id);
        return SpawnResult{0, std::move(error)};
    };
    try {
        if (description.hasBody) {
            // Made where it belongs (the physics layer checks the position as a move
            // would): its shapes then enter the broad phase once, not again on a move.
            const BodyDescription body{description.bodyType, description.position.value_or(Point()),
                                       entity.getDirection().radians, description.bullet, description.linearDamping};
            if (!createEntityBody(simulation, entity, body)) return fail(SpawnBodyFailed);
            for (std::size_t i = 0; i < description.fixtures.size(); ++i) {
                if (applyFixture(entity, description.fixtures[i])) continue;
                const std::string key =
                    description.fixtureArray ? "body.fixture[" + std::to_string(i) + "]" : "body.fixture";
                return fail(std::string(SpawnFixtureFailed) + ": " + fixtureFailure(description.fixtures[i], key));
            }
            if (description.position) entity.previousPosition = entity.position = *description.position;
        } else if (description.position) {
            entity.setPosition(*description.position);
        }
        entity.renderables.append(description.renderables.begin(), description.renderables.end());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    for (const std::string& failure : description.resourceFailures) {
        Logger::warn("Spawned entity " + std::to_string(id) + ", " + failure);
    }
    return {id, {}};
}

}  // namespace Velmoradin
