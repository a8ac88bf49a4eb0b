#include "modules/FixtureDescription.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "modules/DescriptionKeys.hpp"
#include "scripting/GeometryTraits.hpp"
#include "simulation/Entity.hpp"

namespace Module {
namespace {

constexpr std::size_t MaxVertices = 8;
constexpr float RadiansPerDegree = 0.017453292f;

bool givenOrZero(const qjs::Value& value) { return value.truthy() || (value.isNumber() && value.as<double>() == 0.0); }

// Only objects are asked for keys: a primitive counts as having none.
bool hasKey(const qjs::Value& value, const char* name) { return value.isObject() && value.has(name); }

b2Vec2 vec(const Point& p) { return {p.x, p.y}; }

void warnUnknownFixtureKeys(const qjs::Value& value, const std::string& type) {
    const std::initializer_list<const char*> common = {"type",       "density",  "friction",   "restitution",
                                                       "isSensor",   "categoryBits", "maskBits", "groupIndex",
                                                       "filter",     "collision"};
    using DescriptionKeys::warnUnknownKeys;
    if (type == "box") return warnUnknownKeys(value, common, "fixture", "", {"size", "aabb", "angleDeg"});
    if (type == "circle") return warnUnknownKeys(value, common, "fixture", "", {"radius", "position"});
    if (type == "polygon" || type == "chain") return warnUnknownKeys(value, common, "fixture", "", {"vertices"});
    if (type == "edge") return warnUnknownKeys(value, common, "fixture", "", {"start", "end"});
    // An unknown type fails the fixture, which says so.
}

b2ShapeDef shapeDefOf(const ParsedFixture& fixture) {
    b2ShapeDef def = b2DefaultShapeDef();
    def.material.friction = fixture.friction;
    def.material.restitution = fixture.restitution;
    def.density = fixture.density;
    def.filter = fixture.filter;
    def.isSensor = fixture.isSensor;
    def.enableSensorEvents = true;
    def.enableContactEvents = true;
    return def;
}

b2Polygon boxOf(const ParsedFixture& fixture) {
    if (fixture.size) {
        return b2MakeOffsetBox(fixture.size->x * 0.5f, fixture.size->y * 0.5f, {0.0f, 0.0f}, b2ComputeCosSin(fixture.angle));
    }
    if (fixture.aabb) {
        return b2MakeOffsetBox(fixture.aabb->size.x * 0.5f, fixture.aabb->size.y * 0.5f, vec(fixture.aabb->centre),
                               b2ComputeCosSin(fixture.angle));
    }
    return b2MakeBox(0.5f, 0.5f);
}

bool createShapes(Game::Entity& entity, const ParsedFixture& fixture) {
    const b2ShapeDef def = shapeDefOf(fixture);
    const std::string& type = fixture.type;
    if (type == "box") return B2_IS_NON_NULL(entity.createPolygonShape(def, boxOf(fixture)));
    if (type == "circle") {
        const float radius = fixture.radius > 0.0f ? fixture.radius : 1.0f;  // NaN fails the test too
        const b2Circle circle{vec(fixture.position.value_or(Point())), radius};
        return B2_IS_NON_NULL(entity.createCircleShape(def, circle));
    }
    if (type == "edge") return B2_IS_NON_NULL(entity.createSegmentShape(def, {vec(fixture.start), vec(fixture.end)}));

    std::vector<b2Vec2> points;
    const std::size_t count = std::min(fixture.vertices.size(), MaxVertices);
    for (std::size_t i = 0; i < count; ++i) points.push_back(vec(fixture.vertices[i]));
    if (type == "polygon") {
        if (points.size() < 3) return false;
        const b2Hull hull = b2ComputeHull(points.data(), static_cast<int>(points.size()));
        if (hull.count < 3) return false;
        return B2_IS_NON_NULL(entity.createPolygonShape(def, b2MakePolygon(&hull, 0.0f)));
    }
    if (type == "chain") {
        if (points.size() < 2) return false;
        if (points.size() >= 4) {
            b2ChainDef chain = b2DefaultChainDef();
            chain.filter = fixture.filter;
            chain.points = points.data();
            chain.count = static_cast<int>(points.size());
            return B2_IS_NON_NULL(entity.createChain(chain));
        }
        // Box2D chains need four points; shorter ones become plain segments.
        // Each pair stands alone: one degenerate pair must not cost the other its segment.
        bool created = false;
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            try {
                if (B2_IS_NON_NULL(entity.createSegmentShape(def, {points[i], points[i + 1]}))) created = true;
            } catch (const Velmoradin::Physics::PhysicsError&) {
            }
        }
        return created;
    }
    return false;
}

}  // namespace

bool applyParsedFixture(Game::Entity& entity, const ParsedFixture& fixture) {
    if (!entity.hasValidBody()) return false;
    ++entity.fixtureIndex;
    // The physics layer refuses degenerate geometry (a zero-sized box, an edge whose ends
    // meet, non-finite numbers) by throwing; for a script's fixture that is just "not made".
    try {
        return createShapes(entity, fixture);
    } catch (const Velmoradin::Physics::PhysicsError&) {
        return false;
    }
}

void createFixture(Game::Entity& entity, const qjs::Value& value) { applyParsedFixture(entity, parseFixtureFromJS(value)); }

std::uint64_t fixtureFilterBits(const qjs::Value& value) {
    if (value.isString()) {
        std::string text;
        try {
            text = value.toString();
        } catch (const qjs::exception&) {
            JS_FreeValue(value.context(), JS_GetException(value.context()));
            return 0;
        }
        errno = 0;
        char* end = nullptr;
        const unsigned long long bits = std::strtoull(text.c_str(), &end, 0);
        if (end == text.c_str() || errno == ERANGE) return 0;
        return bits;
    }
    const double number = value.as<double>();
    if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0) return 0;
    return static_cast<std::uint64_t>(number);
}

b2Filter parseFixtureFilterFromJS(const qjs::Value& value, b2Filter filter) {
    if (!value.isObject()) return filter;
    if (value.has("categoryBits")) filter.categoryBits = fixtureFilterBits(value.get("categoryBits"));
    if (value.has("maskBits")) filter.maskBits = fixtureFilterBits(value.get("maskBits"));
    if (value.has("groupIndex")) filter.groupIndex = value.get("groupIndex").as<std::int32_t>();
    return filter;
}

std::string fixtureFailure(const ParsedFixture& fixture, const std::string& key) {
    const std::string& type = fixture.type;
    const auto point = [](const Point& p) {
        char text[64];
        std::snprintf(text, sizeof text, "{x: %g, y: %g}", p.x, p.y);
        return std::string(text);
    };
    const std::size_t count = std::min(fixture.vertices.size(), MaxVertices);
    // A mass out of range fails a shape whose geometry is fine.
    char density[48] = "";
    if (fixture.density != 1.0f) std::snprintf(density, sizeof density, " with density %g", fixture.density);
    if (type == "box") {
        if (fixture.size) return key + ".size " + point(*fixture.size) + density + " makes no box";
        if (fixture.aabb) {
            return key + ".aabb from " + point(fixture.aabb->min) + " to " + point(fixture.aabb->max) + density +
                   " makes no box";
        }
        return key + density + " makes no box";
    }
    if (type == "circle") {
        char radius[32];
        std::snprintf(radius, sizeof radius, "%g", fixture.radius);
        return key + ".radius " + radius + " at " + point(fixture.position.value_or(Point())) + density +
               " makes no circle";
    }
    if (type == "edge") return key + ".start " + point(fixture.start) + " and .end " + point(fixture.end) + " make no edge";
    if (type == "polygon" || type == "chain") {
        const std::size_t needed = type == "polygon" ? 3 : 2;
        if (count < needed) {
            return key + ".vertices has " + std::to_string(count) + " usable points; a " + type + " needs at least " +
                   std::to_string(needed);
        }
        return key + ".vertices make no " + type + " (points on one line, repeated or not finite)";
    }
    return key + ".type is " + (type == "undefined" ? std::string("missing") : "\"" + type + "\"") +
           ", not one of box, circle, polygon, chain, edge";
}

ParsedFixture parseFixtureFromJS(const qjs::Value& value) {
    ParsedFixture fixture;
    fixture.type = value.get("type").toString();
    warnUnknownFixtureKeys(value, fixture.type);
    // A density or friction of 0 is a value (a massless or frictionless shape), not an absence.
    if (qjs::Value v = value.get("density"); givenOrZero(v)) fixture.density = v.as<float>();
    if (qjs::Value v = value.get("friction"); givenOrZero(v)) fixture.friction = v.as<float>();
    if (qjs::Value v = value.get("restitution"); v.truthy()) fixture.restitution = v.as<float>();
    if (hasKey(value, "isSensor")) fixture.isSensor = value.get("isSensor").truthy();
    fixture.filter = parseFixtureFilterFromJS(value, fixture.filter);
    if (hasKey(value, "filter")) fixture.filter = parseFixtureFilterFromJS(value.get("filter"), fixture.filter);
    if (hasKey(value, "collision")) fixture.filter = parseFixtureFilterFromJS(value.get("collision"), fixture.filter);

    const std::string& type = fixture.type;
    if (type == "box") {
        if (qjs::Value v = value.get("size"); v.truthy()) fixture.size = v.as<Point>();
        if (qjs::Value v = value.get("aabb"); v.truthy()) fixture.aabb = v.as<AABB>();
        if (hasKey(value, "angleDeg")) fixture.angle = value.get("angleDeg").as<float>() * RadiansPerDegree;
    } else if (type == "circle") {
        if (qjs::Value v = value.get("radius"); v.truthy()) fixture.radius = v.as<float>();
        if (qjs::Value v = value.get("position"); v.truthy()) fixture.position = v.as<Point>();
    } else if (type == "polygon" || type == "chain") {
        qjs::Value list = value.get("vertices");
        if (list.truthy() && list.isArray()) {
            const std::uint32_t length = list.get("length").as<std::uint32_t>();
            fixture.vertices.reserve(std::min<std::size_t>(length, MaxVertices));
            for (std::uint32_t i = 0; i < length && i < MaxVertices; ++i) fixture.vertices.push_back(list.get(i).as<Point>());
        }
    } else if (type == "edge") {
        if (qjs::Value v = value.get("start"); v.truthy()) fixture.start = v.as<Point>();
        if (qjs::Value v = value.get("end"); v.truthy()) fixture.end = v.as<Point>();
    }
    return fixture;
}

}  // namespace Module
