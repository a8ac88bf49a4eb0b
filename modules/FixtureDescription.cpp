#include "modules/FixtureDescription.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "scripting/GeometryTraits.hpp"

namespace Module {
namespace {

constexpr std::size_t MaxVertices = 8;
constexpr float RadiansPerDegree = 0.017453292f;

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

b2Filter parseFixtureFilterFromJS(const qjs::Value& value, b2Filter filter) {
    if (value.has("categoryBits")) filter.categoryBits = fixtureFilterBits(value.get("categoryBits"));
    if (value.has("maskBits")) filter.maskBits = fixtureFilterBits(value.get("maskBits"));
    if (value.has("groupIndex")) filter.groupIndex = value.get("groupIndex").as<std::int32_t>();
    return filter;
}

ParsedFixture parseFixtureFromJS(const qjs::Value& value) {
    ParsedFixture fixture;
    fixture.type = value.get("type").toString();
    if (qjs::Value v = value.get("density"); v.truthy()) fixture.density = v.as<float>();
    if (qjs::Value v = value.get("friction"); v.truthy()) fixture.friction = v.as<float>();
    if (qjs::Value v = value.get("restitution"); v.truthy()) fixture.restitution = v.as<float>();
    if (value.has("isSensor")) fixture.isSensor = value.get("isSensor").truthy();
    fixture.filter = parseFixtureFilterFromJS(value, fixture.filter);
    if (value.has("filter")) fixture.filter = parseFixtureFilterFromJS(value.get("filter"), fixture.filter);
    if (value.has("collision")) fixture.filter = parseFixtureFilterFromJS(value.get("collision"), fixture.filter);

    const std::string& type = fixture.type;
    if (type == "box") {
        if (qjs::Value v = value.get("size"); v.truthy()) fixture.size = v.as<Point>();
        if (qjs::Value v = value.get("aabb"); v.truthy()) fixture.aabb = v.as<AABB>();
        if (value.has("angleDeg")) fixture.angle = value.get("angleDeg").as<float>() * RadiansPerDegree;
    } else if (type == "circle") {
        if (qjs::Value v = value.get("radius"); v.truthy()) fixture.radius = v.as<float>();
        if (qjs::Value v = value.get("position"); v.truthy()) fixture.position = v.as<Point>();
    } else if (type == "polygon" || type == "chain") {
        qjs::Value list = value.get("vertices");
        if (list.truthy() && list.isArray()) {
            const std::uint32_t length = list.get("length").as<std::uint32_t>();
            for (std::uint32_t i = 0; i < length && i < MaxVertices; ++i) fixture.vertices.push_back(list.get(i).as<Point>());
        }
    } else if (type == "edge") {
        if (qjs::Value v = value.get("start"); v.truthy()) fixture.start = v.as<Point>();
        if (qjs::Value v = value.get("end"); v.truthy()) fixture.end = v.as<Point>();
    }
    return fixture;
}

}  // namespace Module
