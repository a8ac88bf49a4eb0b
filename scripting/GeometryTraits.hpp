#pragma once
// Script conversions of the geometry value types: points cross as plain objects {x, y},
// boxes as {min, max} or {centre, size}.
#include <limits>
#include <stdexcept>

#include "core/Point.hpp"
#include "scripting/Binding.hpp"
#include "scripting/PropertyKeys.hpp"

namespace qjs {

template <>
struct js_traits<Point> {
    // The one reader of script points. Reads "x" and "y" as numbers; anything missing or
    // non-numeric makes the point (0, 0) through validation, and a coordinate beyond float's
    // range becomes infinite rather than cast (which would be undefined), for the caller's
    // finiteness check. undefined and null throw the engine's property-read error.
    static inline const KeyList Keys{"x", "y"};
    static Point unwrap(JSContext* ctx, JSValueConst v) {
        const KeyAtoms keys(ctx, Keys);
        const auto component = [&](Atom name) {
            Value value(ctx, detail::checked(ctx, JS_GetProperty(ctx, v, name.id)));
            const double number = js_traits<double>::unwrap(ctx, value.raw());
            if (number > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
            if (number < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
            return static_cast<float>(number);
        };
        const float x = component(keys[0]);
        const float y = component(keys[1]);
        return Point(x, y);
    }
    static JSValue wrap(JSContext* ctx, const Point& p) {
        JSValue object = JS_NewObject(ctx);
        if (JS_IsException(object)) return object;
        JS_SetPropertyStr(ctx, object, "x", JS_NewFloat64(ctx, p.x));
        JS_SetPropertyStr(ctx, object, "y", JS_NewFloat64(ctx, p.y));
        return object;
    }
};

// Boxes come as {min, max} (corners in any order) or as {centre | center, size}.
template <>
struct js_traits<AABB> {
    static constexpr const char* ExpectedForms = "AABB: Expected {min,max}, {centre,size}, or {center,size}";

    static AABB unwrap(JSContext* ctx, JSValueConst v) {
        const auto property = [&](const char* name) {
            return Value(ctx, getKey(ctx, v, name));
        };
        {
            Value min = property("min");
            Value max = property("max");
            if (!min.isUndefined() && !max.isUndefined()) {
                const Point upper = js_traits<Point>::unwrap(ctx, max.raw());
                const Point lower = js_traits<Point>::unwrap(ctx, min.raw());
                return AABB(lower.x, lower.y, upper.x, upper.y);
            }
        }
        Value centre = property("centre");
        if (centre.isUndefined()) centre = property("center");
        Value size = property("size");
        if (centre.isUndefined() || size.isUndefined()) throw std::runtime_error(ExpectedForms);
        const Point middle = js_traits<Point>::unwrap(ctx, centre.raw());
        const Point extent = js_traits<Point>::unwrap(ctx, size.raw());
        const Point half = extent * 0.5f;
        return AABB(middle - half, middle + half);
    }
    static JSValue wrap(JSContext* ctx, const AABB& box) {
        JSValue object = JS_NewObject(ctx);
        if (JS_IsException(object)) return object;
        JS_SetPropertyStr(ctx, object, "min", js_traits<Point>::wrap(ctx, box.min));
        JS_SetPropertyStr(ctx, object, "max", js_traits<Point>::wrap(ctx, box.max));
        return object;
    }
};

}  // namespace qjs
