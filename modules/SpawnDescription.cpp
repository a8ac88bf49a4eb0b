#include "modules/SpawnDescription.hpp"

#include "core/Logger.hpp"
#include "modules/DescriptionKeys.hpp"
#include "modules/RenderableDescription.hpp"
#include "modules/ScriptArrays.hpp"
#include "scripting/GeometryTraits.hpp"
#include "simulation/Simulation.hpp"

namespace Module {
namespace {

void recordError(SpawnData& data, const char* text) {
    if (data.hasError) return;
    data.hasError = true;
    data.error = text;
}

bool hasKey(const qjs::Value& value, const char* name) { return value.isObject() && value.has(name); }

int bodyTypeOf(const std::string& type) {
    if (type == "dynamic") return b2_dynamicBody;
    if (type == "kinematic") return b2_kinematicBody;
    return b2_staticBody;
}

void readFixtures(const qjs::Value& value, SpawnData& data) {
    data.fixtureArray = value.isArray();
    if (value.isArray()) {
        const std::int32_t count = value.get("length").as<std::int32_t>();
        if (count > MaxSpawnFixtures) {
            recordError(data, SpawnTooManyFixtures);
            return;
        }
        if (count > 0) data.fixtures.reserve(data.fixtures.size() + static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const qjs::Value element = value.get(static_cast<std::uint32_t>(i));
            if (!element.truthy()) {
                recordError(data, SpawnFixtureInvalid);
                return;
            }
            data.fixtures.push_back(parseFixtureFromJS(element));
        }
    } else if (value.isObject()) {
        data.fixtures.push_back(parseFixtureFromJS(value));
    } else {
        recordError(data, SpawnFixtureNotObject);
    }
}

// "renderable": one description or an array of them; any other value is ignored.
void readRenderables(const qjs::Value& value, SpawnData& data) {
    if (!value.truthy()) return;
    if (value.isArray()) {
        const std::uint32_t count = ScriptArrays::boundedLength(value, MaxSpawnRenderables);
        data.renderables.reserve(ScriptArrays::reservation(count));
        for (std::uint32_t i = 0; i < count; ++i) {
            data.renderables.push_back(Velmoradin::Scripting::createRenderable(value.get(i)));
        }
    } else if (value.isObject()) {
        data.renderables.push_back(Velmoradin::Scripting::createRenderable(value));
    }
}

}  // namespace

void readSpawnOptions(const qjs::Value& options, SpawnData& data) {
    DescriptionKeys::warnUnknownKeys(options, {"body", "position", "renderable"}, "spawn description");
    const qjs::Value body = options.get("body");
    if (body.truthy()) {
        DescriptionKeys::warnUnknownKeys(body, {"type", "linearDamping", "bullet", "fixture"}, "spawn description",
                                         "body.");
        data.hasBody = true;
        data.bodyType = bodyTypeOf(body.get("type").toString());
        if (const qjs::Value damping = body.get("linearDamping"); damping.truthy()) {
            data.hasLinearDamping = true;
            data.linearDamping = damping.as<float>();
        }
        if (hasKey(body, "bullet")) data.bullet = body.get("bullet").truthy();
        if (hasKey(body, "fixture")) readFixtures(body.get("fixture"), data);
    }
    if (const qjs::Value position = options.get("position"); position.truthy()) {
        data.hasPosition = true;
        data.position = position.as<Point>();
    }
    readRenderables(options.get("renderable"), data);
}

SpawnResult commitSpawn(Velmoradin::Simulation& simulation, const SpawnData& data) {
    const std::uint32_t id = simulation.trySpawn();
    if (id == 0) return {0, Velmoradin::EntityPoolExhaustedMessage};
    Game::Entity& entity = *simulation.getEntity(id);
    // The script never learns the id of a failed spawn, so the entity must not outlive it.
    const auto fail = [&](std::string error) {
        simulation.abandonSpawn(id);
        return SpawnResult{0, std::move(error)};
    };
    try {
        if (data.hasBody) {
            b2BodyDef def = b2DefaultBodyDef();
            def.type = static_cast<b2BodyType>(data.bodyType);
            def.isBullet = data.bullet;
            if (data.hasLinearDamping) def.linearDamping = data.linearDamping;
            // Made where it belongs (the physics layer checks the position as a move
            // would): its shapes then enter the broad phase once, not again on a move.
            if (data.hasPosition) def.position = {data.position.x, data.position.y};
            def.rotation = b2ComputeCosSin(static_cast<float>(entity.getDirection().radians));
            entity.createBody(simulation.world, def);
            if (!entity.hasValidBody()) return fail(SpawnBodyFailed);
            for (std::size_t i = 0; i < data.fixtures.size(); ++i) {
                if (applyParsedFixture(entity, data.fixtures[i])) continue;
                const std::string key = data.fixtureArray ? "body.fixture[" + std::to_string(i) + "]" : "body.fixture";
                return fail(std::string(SpawnFixtureFailed) + ": " + fixtureFailure(data.fixtures[i], key));
            }
            if (data.hasPosition) entity.previousPosition = entity.position = data.position;
        } else if (data.hasPosition) {
            entity.setPosition(data.position);
        }
        entity.renderables.insert(entity.renderables.end(), data.renderables.begin(), data.renderables.end());
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    for (const std::string& failure : data.resourceFailures) Logger::warn("Spawned entity " + std::to_string(id) + ", " + failure);
    return {id, {}};
}

}  // namespace Module
