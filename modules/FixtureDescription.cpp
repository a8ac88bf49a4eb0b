/*
 * Turns a script's fixture object into a FixtureDescription and reads collision filter bits from
 * numbers or text. The type is read first, because it selects the list of shape keys to look up;
 * the common keys follow, then the keys of that shape. Filters are built in layers through
 * readFilter, each layer overwriting just the fields it names. Key lists are addressed by
 * position, so a list and the indexes used with it must change together. Fields the script leaves
 * out keep the description's defaults.
 */
#include "modules/FixtureDescription.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "modules/DescriptionKeys.hpp"
#include "scripting/GeometryTraits.hpp"

namespace Module {
namespace {

constexpr float RadiansPerDegree = 0.017453292f;

// Tells a given 0 from an absent value: 0 passes, while undefined, null, false, an empty string
// and NaN do not.
bool givenOrZero(const qjs::Value& value) { return value.truthy() || (value.isNumber() && value.as<double>() == 0.0); }

// Only objects are asked for keys: a primitive counts as having none.
bool hasKey(const qjs::Value& value, qjs::Atom key) { return value.isObject() && value.has(key); }

// The keys of every fixture, then those of each type, as atoms from the runtime's table.
enum CommonKey {
    KeyType,
    KeyDensity,
    KeyFriction,
    KeyRestitution,
    KeyIsSensor,
    KeyCategoryBits,
    KeyMaskBits,
    KeyGroupIndex,
    KeyFilter,
    KeyCollision
};
// Must keep the order of CommonKey, whose values index the atoms: KeyFilter is 8, and entry 8 here
// is "filter".
const qjs::KeyList CommonKeys{"type",         "density",  "friction",   "restitution", "isSensor",
                              "categoryBits", "maskBits", "groupIndex", "filter",      "collision"};
// The shape lists have no enum. parseFixtureFromJS uses literal positions, so (*typeKeys)[2] means
// "angleDeg" for a box.
const qjs::KeyList BoxKeys{"size", "aabb", "angleDeg"};
const qjs::KeyList CircleKeys{"radius", "position"};
const qjs::KeyList PolygonKeys{"vertices"};
const qjs::KeyList EdgeKeys{"start", "end"};

Velmoradin::CollisionFilter readFilter(const qjs::Value& value, const qjs::KeyAtoms& keys,
                                       Velmoradin::CollisionFilter filter) {
    if (!value.isObject()) return filter;
    if (value.has(keys[KeyCategoryBits])) filter.categoryBits = fixtureFilterBits(value.get(keys[KeyCategoryBits]));
    if (value.has(keys[KeyMaskBits])) filter.maskBits = fixtureFilterBits(value.get(keys[KeyMaskBits]));
    if (value.has(keys[KeyGroupIndex])) filter.groupIndex = value.get(keys[KeyGroupIndex]).as<std::int32_t>();
    return filter;
}

}  // namespace

std::uint64_t fixtureFilterBits(const qjs::Value& value) {
    if (value.isString()) {
        std::string text;
        try {
            text = value.toString();
        } catch (const qjs::exception&) {
            // JS_GetException clears the pending exception and hands over ownership of it. Without
            // the call it would stay pending in the context; without the free it would leak.
            JS_FreeValue(value.context(), JS_GetException(value.context()));
            return 0;
        }
        // strtoull sets errno on overflow but doesn't reset it on success, so a stale ERANGE would
        // turn a good value into 0.
        errno = 0;
        char* end = nullptr;
        // Base 0 picks the base from the prefix: "10" gives 10, "0x10" gives 16 and "010" gives 8.
        const unsigned long long bits = std::strtoull(text.c_str(), &end, 0);
        // No digits at all, or a value past 64 bits, gives 0. Trailing text is ignored, so "12abc"
        // gives 12.
        if (end == text.c_str() || errno == ERANGE) return 0;
        return bits;
    }
    const double number = value.as<double>();
    // The upper bound is 2^64, the first double that no longer fits. Casting a value outside the
    // range would be undefined behaviour; inside it the fraction is dropped, so 2.9 gives 2.
    if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0) return 0;
    return static_cast<std::uint64_t>(number);
}

Velmoradin::CollisionFilter parseFixtureFilterFromJS(const qjs::Value& value, Velmoradin::CollisionFilter filter) {
    if (!value.isObject()) return filter;
    return readFilter(value, qjs::KeyAtoms(value.context(), CommonKeys), filter);
}

Velmoradin::FixtureDescription parseFixtureFromJS(const qjs::Value& value) {
    using DescriptionKeys::warnUnknownKeys;
    JSContext* ctx = value.context();
    const qjs::KeyAtoms keys(ctx, CommonKeys);
    Velmoradin::FixtureDescription fixture;
    fixture.type = value.get(keys[KeyType]).toString();
    const std::string& type = fixture.type;
    const bool box = type == "box";
    const bool circle = type == "circle";
    const bool polygon = type == "polygon" || type == "chain";
    const bool edge = type == "edge";
    // An unknown type fails the fixture, which says so: its keys are not looked at.
    const qjs::KeyList* typeList = box ? &BoxKeys : circle ? &CircleKeys : polygon ? &PolygonKeys : edge ? &EdgeKeys : nullptr;
    // Filled for the known types only. The shape branches below dereference it without a check,
    // which holds because each of them implies a known type.
    std::optional<qjs::KeyAtoms> typeKeys;
    if (typeList) {
        typeKeys.emplace(ctx, *typeList);
        warnUnknownKeys(value, keys, "fixture", "", &*typeKeys);
    }
    // A density or friction of 0 is a value (a massless or frictionless shape), not an absence.
    if (qjs::Value v = value.get(keys[KeyDensity]); givenOrZero(v)) fixture.density = v.as<float>();
    if (qjs::Value v = value.get(keys[KeyFriction]); givenOrZero(v)) fixture.friction = v.as<float>();
    if (qjs::Value v = value.get(keys[KeyRestitution]); v.truthy()) fixture.restitution = v.as<float>();
    // These keys given as undefined do what missing ones do (isSensor false, a filter that
    // is no object changes nothing), so one read answers without asking whether they exist.
    const bool object = value.isObject();
    if (object) {
        if (qjs::Value v = value.get(keys[KeyIsSensor]); !v.isUndefined()) fixture.isSensor = v.truthy();
    }
    // Later layers win: {categoryBits: 2, filter: {categoryBits: 4}} ends with 4, and a
    // "collision" object naming the same key would override that again.
    fixture.filter = readFilter(value, keys, fixture.filter);
    if (object) {
        if (qjs::Value v = value.get(keys[KeyFilter]); v.isObject()) fixture.filter = readFilter(v, keys, fixture.filter);
        if (qjs::Value v = value.get(keys[KeyCollision]); v.isObject()) fixture.filter = readFilter(v, keys, fixture.filter);
    }

    if (box) {
        if (qjs::Value v = value.get((*typeKeys)[0]); v.truthy()) fixture.size = v.as<Point>();
        if (qjs::Value v = value.get((*typeKeys)[1]); v.truthy()) fixture.aabb = v.as<AABB>();
        // Asked by presence, so an explicit 0 is read as well. 90 degrees becomes about 1.5708
        // radians.
        if (hasKey(value, (*typeKeys)[2])) fixture.angle = value.get((*typeKeys)[2]).as<float>() * RadiansPerDegree;
    } else if (circle) {
        if (qjs::Value v = value.get((*typeKeys)[0]); v.truthy()) fixture.radius = v.as<float>();
        if (qjs::Value v = value.get((*typeKeys)[1]); v.truthy()) fixture.position = v.as<Point>();
    } else if (polygon) {
        qjs::Value list = value.get((*typeKeys)[0]);
        if (list.truthy() && list.isArray()) {
            const std::uint32_t length = list.get("length").as<std::uint32_t>();
            // The script's length is capped before reserving, so a huge array can't demand a huge
            // allocation. Vertices past the maximum are dropped.
            fixture.vertices.reserve(std::min<std::size_t>(length, Velmoradin::MaxFixtureVertices));
            for (std::uint32_t i = 0; i < length && i < Velmoradin::MaxFixtureVertices; ++i) fixture.vertices.push_back(list.get(i).as<Point>());
        }
    } else if (edge) {
        if (qjs::Value v = value.get((*typeKeys)[0]); v.truthy()) fixture.start = v.as<Point>();
        if (qjs::Value v = value.get((*typeKeys)[1]); v.truthy()) fixture.end = v.as<Point>();
    }
    return fixture;
}

}  // namespace Module
