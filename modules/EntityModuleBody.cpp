// "Velmoradin/Entity": an entity's physics body, its fixtures, ray casts against its own
// shapes, and the entities it touched. Each task makes a few physics calls on the body;
// numbers that are not finite are refused here, before they reach the physics layer.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "modules/EntityExports.hpp"
#include "modules/FixtureDescription.hpp"
#include "modules/SpawnDescription.hpp"

namespace Module::EntityExports {
namespace {

constexpr const char* ForceNotFinite = "Force must be finite";
constexpr const char* VelocityNotFinite = "Velocity must be finite";
constexpr const char* RaycastNotFinite = "Raycast points must be finite";
constexpr const char* FixtureNotCreated = "Failed to create fixture";
constexpr const char* FixturesNotReplaced = "Failed to replace fixtures";
constexpr const char* FixturesNotArray = "Fixtures must be an array";
constexpr const char* TooManyFixtures = "Fixture array is too long: at most 1024 fixtures";

constexpr float AabbMargin = 0.01f;
constexpr float MinRaySquaredLength = 1e-6f;

struct BodyState {
    bool hasBody = false;
    float angle = 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    bool awake = false;
    float angularVelocity = 0.0f;
    bool fixedRotation = false;
    bool bullet = false;
    std::int32_t jointCount = 0;
    std::int32_t fixtureCount = 0;
};

struct BodyBox {
    bool hasBody = false;
    bool hasFixtures = false;
    AABB box;
};

struct RaycastResult {
    bool hit = false;
    float fraction = 1.0f;
    Point point;
    Point normal;
};

b2Vec2 vec(const Point& p) { return {p.x, p.y}; }
Point point(b2Vec2 v) { return Point(v.x, v.y); }

// The entity's body, when the pool holds it and it has one.
Game::Entity* bodyOf(Velmoradin::Simulation& simulation, std::uint32_t id) {
    Game::Entity& entity = poolEntry(simulation, id);
    return entity.hasValidBody() ? &entity : nullptr;
}


// One shape's box in world coordinates; false when the shape yields none.
bool shapeBox(b2ShapeId shape, b2AABB& out) {
    const b2BodyId body = b2Shape_GetBody(shape);
    const auto around = [&](b2Vec2 first) {
        out = {{first.x - AabbMargin, first.y - AabbMargin}, {first.x + AabbMargin, first.y + AabbMargin}};
    };
    const auto include = [&](b2Vec2 p) {
        out.lowerBound = {std::min(out.lowerBound.x, p.x - AabbMargin), std::min(out.lowerBound.y, p.y - AabbMargin)};
        out.upperBound = {std::max(out.upperBound.x, p.x + AabbMargin), std::max(out.upperBound.y, p.y + AabbMargin)};
    };
    switch (b2Shape_GetType(shape)) {
    case b2_circleShape: {
        const b2Circle circle = b2Shape_GetCircle(shape);
        const b2Vec2 c = b2Body_GetWorldPoint(body, circle.center);
        out = {{c.x - circle.radius, c.y - circle.radius}, {c.x + circle.radius, c.y + circle.radius}};
        return true;
    }
    case b2_polygonShape: {
        const b2Polygon polygon = b2Shape_GetPolygon(shape);
        if (polygon.count < 1) return false;
        around(b2Body_GetWorldPoint(body, polygon.vertices[0]));
        for (int i = 1; i < polygon.count; ++i) include(b2Body_GetWorldPoint(body, polygon.vertices[i]));
        return true;
    }
    case b2_segmentShape: {
        const b2Segment segment = b2Shape_GetSegment(shape);
        around(b2Body_GetWorldPoint(body, segment.point1));
        include(b2Body_GetWorldPoint(body, segment.point2));
        return true;
    }
    case b2_chainSegmentShape: {
        const b2Segment segment = b2Shape_GetChainSegment(shape).segment;
        around(b2Body_GetWorldPoint(body, segment.point1));
        include(b2Body_GetWorldPoint(body, segment.point2));
        return true;
    }
    default: out = b2Shape_GetAABB(shape); return true;
    }
}

void fillBodyBox(const Game::Entity& entity, BodyBox& result) {
    result.hasBody = true;
    b2AABB total{};
    for (const auto& entry : entity.shapes) {
        if (B2_IS_NULL(entry.shapeId) || !b2Shape_IsValid(entry.shapeId) || !b2Body_IsValid(b2Shape_GetBody(entry.shapeId)))
            continue;
        b2AABB box;
        if (!shapeBox(entry.shapeId, box)) continue;
        if (!result.hasFixtures) {
            total = box;
            result.hasFixtures = true;
            continue;
        }
        total.lowerBound = {std::min(total.lowerBound.x, box.lowerBound.x), std::min(total.lowerBound.y, box.lowerBound.y)};
        total.upperBound = {std::max(total.upperBound.x, box.upperBound.x), std::max(total.upperBound.y, box.upperBound.y)};
    }
    if (!result.hasFixtures) total.lowerBound = total.upperBound = b2Body_GetPosition(entity.body);
    const Point min = point(total.lowerBound);
    const Point max = point(total.upperBound);
    result.box.bounds(min.x, min.y, max.x, max.y);
}

qjs::Value bodyStateValue(qjs::Context& context, const BodyState& state) {
    qjs::Value object = context.newObject();
    object.set("hasBody", state.hasBody);
    object.set("angle", numberValue(context, state.angle));
    object.set("x", numberValue(context, state.x));
    object.set("y", numberValue(context, state.y));
    object.set("awake", state.awake);
    object.set("angularVelocity", numberValue(context, state.angularVelocity));
    object.set("fixedRotation", state.fixedRotation);
    object.set("bullet", state.bullet);
    object.set("jointCount", state.jointCount);
    object.set("fixtureCount", state.fixtureCount);
    return object;
}

qjs::Value bodyBoxValue(qjs::Context& context, const BodyBox& result) {
    qjs::Value object = context.newObject();
    object.set("hasBody", result.hasBody);
    object.set("hasFixtures", result.hasFixtures);
    object.set("min", pointValue(context, result.box.min));
    object.set("max", pointValue(context, result.box.max));
    object.set("centre", pointValue(context, result.box.centre));
    object.set("center", pointValue(context, result.box.centre));
    object.set("size", pointValue(context, result.box.size));
    return object;
}

}  // namespace

void addBodyExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("addForce", [&scripting, &simulation](std::uint32_t id, Point force, Point at) {
        return scripting.enqueueAsyncTask([&simulation, id, force, at] {
            if (!finitePoint(force) || !finitePoint(at)) return AsyncResult::failure(ForceNotFinite);
            if (Game::Entity* entity = bodyOf(simulation, id)) b2Body_ApplyForce(entity->body, vec(force), vec(at), true);
            return AsyncResult::success();
        });
    });
    module.function("addForceToCenter", [&scripting, &simulation](std::uint32_t id, Point force) {
        return scripting.enqueueAsyncTask([&simulation, id, force] {
            if (!finitePoint(force)) return AsyncResult::failure(ForceNotFinite);
            if (Game::Entity* entity = bodyOf(simulation, id)) b2Body_ApplyForceToCenter(entity->body, vec(force), true);
            return AsyncResult::success();
        });
    });
    module.function("setLinearVelocity", [&scripting, &simulation](std::uint32_t id, Point velocity) {
        return scripting.enqueueAsyncTask([&simulation, id, velocity] {
            if (!finitePoint(velocity)) return AsyncResult::failure(VelocityNotFinite);
            if (Game::Entity* entity = bodyOf(simulation, id)) b2Body_SetLinearVelocity(entity->body, vec(velocity));
            return AsyncResult::success();
        });
    });
    module.function("getLinearVelocity", [&scripting, &simulation](std::uint32_t id) {
        return readInto<Point>(
            scripting,
            [&simulation, id](Point& velocity) {
                if (Game::Entity* entity = bodyOf(simulation, id)) velocity = point(b2Body_GetLinearVelocity(entity->body));
                return AsyncResult::success();
            },
            [](qjs::Context& context, const Point& velocity) { return pointValue(context, velocity); });
    });
    module.function("setBodyBullet", [&scripting, &simulation](std::uint32_t id, bool bullet) {
        return scripting.enqueueAsyncTask([&simulation, id, bullet] {
            Game::Entity* entity = activeEntity(simulation, id);
            if (entity == nullptr || !entity->hasValidBody()) return AsyncResult::success(false);
            b2Body_SetBullet(entity->body, bullet);
            return AsyncResult::success(true);
        });
    });
    module.function("setBodyEnabled", [&scripting, &simulation](std::uint32_t id, bool enabled) {
        return scripting.enqueueAsyncTask([&simulation, id, enabled] {
            Game::Entity* entity = nullptr;
            if (auto failure = requireActiveBody(simulation, id, entity)) return *failure;
            if (enabled) {
                b2Body_Enable(entity->body);
            } else {
                b2Body_Disable(entity->body);
            }
            return AsyncResult::success();
        });
    });
    module.function("setHitOptions", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        // Every call sets the flag: a call without the key clears it.
        const bool disableBody = hasOption(options, "disableBody") && options.get("disableBody").truthy();
        return scripting.enqueueAsyncTask([&simulation, id, disableBody] {
            Game::Entity* entity = activeEntity(simulation, id);
            if (entity == nullptr) return AsyncResult::failure(EntityNotActive);
            entity->disableBodyOnHit = disableBody;
            return AsyncResult::success();
        });
    });
    module.function("getBodyState", [&scripting, &simulation](std::uint32_t id) {
        return readInto<BodyState>(
            scripting,
            [&simulation, id](BodyState& state) {
                Game::Entity* entity = bodyOf(simulation, id);
                if (entity == nullptr) return AsyncResult::success();
                const b2BodyId body = entity->body;
                const b2Rot rotation = b2Body_GetRotation(body);
                const b2Vec2 position = b2Body_GetPosition(body);
                state = {true,
                         b2Atan2(rotation.s, rotation.c),
                         position.x,
                         position.y,
                         b2Body_IsAwake(body),
                         b2Body_GetAngularVelocity(body),
                         b2Body_IsFixedRotation(body),
                         b2Body_IsBullet(body),
                         b2Body_GetJointCount(body),
                         static_cast<std::int32_t>(entity->shapes.size())};
                return AsyncResult::success();
            },
            bodyStateValue);
    });
    module.function("getBodyAabb", [&scripting, &simulation](std::uint32_t id) {
        return readInto<BodyBox>(
            scripting,
            [&simulation, id](BodyBox& result) {
                if (Game::Entity* entity = bodyOf(simulation, id)) fillBodyBox(*entity, result);
                return AsyncResult::success();
            },
            bodyBoxValue);
    });
}

void addRaycastExport(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("raycast", [&scripting, &simulation](std::uint32_t id, Point start, Point end) {
        auto result = std::make_shared<RaycastResult>();
        result->point = end;
        return scripting.enqueueAsyncTask(
            [&simulation, id, start, end, result] {
                const auto bounded = [](float c) { return std::fabs(c) <= FLT_MAX; };
                if (!bounded(start.x) || !bounded(start.y) || !bounded(end.x) || !bounded(end.y))
                    return AsyncResult::failure(RaycastNotFinite);
                Game::Entity* entity = activeEntity(simulation, id);
                if (entity == nullptr) return AsyncResult::failure(EntityNotActive);
                const Point translation = end - start;
                if (!entity->hasValidBody() || translation.x * translation.x + translation.y * translation.y <= MinRaySquaredLength)
                    return AsyncResult::success();
                b2RayCastInput input{vec(start), vec(translation), 1.0f};
                for (const auto& entry : entity->shapes) {
                    if (B2_IS_NULL(entry.shapeId) || !b2Shape_IsValid(entry.shapeId)) continue;
                    const b2CastOutput output = b2Shape_RayCast(entry.shapeId, &input);
                    // Strictly nearer only: of two shapes hit at one fraction the earlier counts.
                    if (!output.hit || !(output.fraction < result->fraction)) continue;
                    result->hit = true;
                    result->fraction = output.fraction;
                    result->point = point(output.point);
                    result->normal = point(output.normal);
                    input.maxFraction = output.fraction;
                }
                return AsyncResult::success();
            },
            [result](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Context& context = s.getContext();
                qjs::Value object = context.newObject();
                object.set("hit", result->hit);
                object.set("fraction", numberValue(context, result->fraction));
                object.set("point", pointValue(context, result->point));
                object.set("normal", pointValue(context, result->normal));
                return object;
            });
    });
}

void addFixtureExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("createFixture", [&scripting, &simulation](std::uint32_t id, qjs::Value description) {
        auto fixture = std::make_shared<const ParsedFixture>(parseFixtureFromJS(description));
        return scripting.enqueueAsyncTask([&simulation, id, fixture] {
            Game::Entity* entity = nullptr;
            if (auto failure = requireActiveBody(simulation, id, entity)) return *failure;
            if (!applyParsedFixture(*entity, *fixture)) {
                return AsyncResult::failure(std::string(FixtureNotCreated) + ": " + fixtureFailure(*fixture, "fixture"));
            }
            return AsyncResult::success();
        });
    });
    module.function("destroyFixtures", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] {
            if (Game::Entity* entity = activeEntity(simulation, id)) entity->destroyShapes();
            return AsyncResult::success();
        });
    });
    module.function("replaceFixtures", [&scripting, &simulation](std::uint32_t id, qjs::Value list) {
        auto fixtures = std::make_shared<std::vector<ParsedFixture>>();
        const bool isArray = list.isArray();
        if (isArray) {
            const std::int32_t length = list.get("length").as<std::int32_t>();
            if (length > MaxSpawnFixtures) return rejected(scripting, TooManyFixtures);
            for (std::int32_t i = 0; i < length; ++i) fixtures->push_back(parseFixtureFromJS(list.get(static_cast<std::uint32_t>(i))));
        }
        return scripting.enqueueAsyncTask([&simulation, id, fixtures, isArray] {
            if (!isArray) return AsyncResult::failure(FixturesNotArray);
            Game::Entity* entity = nullptr;
            if (auto failure = requireActiveBody(simulation, id, entity)) return *failure;
            // A failure part-way keeps the fixtures the entity had.
            const bool replaced = entity->replaceShapes([&fixtures](Game::Entity& target) {
                return std::all_of(fixtures->begin(), fixtures->end(),
                                   [&target](const ParsedFixture& fixture) { return applyParsedFixture(target, fixture); });
            });
            if (!replaced) return AsyncResult::failure(FixturesNotReplaced);
            return AsyncResult::success();
        });
    });
    module.function("setCollisionFilter", [&scripting, &simulation](std::uint32_t id, qjs::Value value) {
        const b2Filter filter = withReservedBit(parseFixtureFilterFromJS(value, b2DefaultFilter()));
        return scripting.enqueueAsyncTask([&simulation, id, filter] {
            Game::Entity* entity = nullptr;
            if (auto failure = requireActiveBody(simulation, id, entity)) return *failure;
            setShapeFilters(*entity, filter);
            return AsyncResult::success();
        });
    });
}

void addContactsExport(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("getContacts", [&scripting, &simulation](std::uint32_t id) {
        return readInto<std::vector<std::uint32_t>>(
            scripting,
            [&simulation, id](std::vector<std::uint32_t>& ids) {
                const Game::Entity& entity = poolEntry(simulation, id);
                ids.assign(entity.contacts.begin(), entity.contacts.end());
                return AsyncResult::success();
            },
            [](qjs::Context& context, const std::vector<std::uint32_t>& ids) { return context.newValue(ids); });
    });
}

}  // namespace Module::EntityExports
