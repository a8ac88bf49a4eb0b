#include "modules/FixtureDescription.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "modules/DescriptionKeys.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module {
namespace {

constexpr float RadiansPerDegree = 0.017453292f;

bool givenOrZero(const qjs::Value& value) { return value.truthy() || (value.isNumber() && value.as<double>() == 0.0); }

// Only objects are asked for keys: a primitive counts as having none.
bool hasKey(const qjs::Value& value, const char* name) { return value.isObject() && value.has(name); }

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

}  // namespace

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

Velmoradin::CollisionFilter parseFixtureFilterFromJS(const qjs::Value& value, Velmoradin::CollisionFilter filter) {
    if (!value.isObject()) return filter;
    if (value.has("categoryBits")) filter.categoryBits = fixtureFilterBits(value.get("categoryBits"));
    if (value.has("maskBits")) filter.maskBits = fixtureFilterBits(value.get("maskBits"));
    if (value.has("groupIndex")) filter.groupIndex = value.get("groupIndex").as<std::int32_t>();
    return filter;
}

Velmoradin::FixtureDescription parseFixtureFromJS(const qjs::Value& value) {
    Velmoradin::FixtureDescription fixture;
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
            fixture.vertices.reserve(std::min<std::size_t>(length, Velmoradin::MaxFixtureVertices));
            for (std::uint32_t i = 0; i < length && i < Velmoradin::MaxFixtureVertices; ++i) fixture.vertices.push_back(list.get(i).as<Point>());
        }
    } else if (type == "edge") {
        if (qjs::Value v = value.get("start"); v.truthy()) fixture.start = v.as<Point>();
        if (qjs::Value v = value.get("end"); v.truthy()) fixture.end = v.as<Point>();
    }
    return fixture;
}

}  // namespace Module
