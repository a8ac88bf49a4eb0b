#pragma once
// Script conversions of the geometry value types: points and boxes cross as plain
// objects {x, y} and {min: {x, y}, max: {x, y}}.
#include "core/Point.hpp"
#include "scripting/Binding.hpp"

namespace qjs {

template <>
struct js_traits<Point> {
    // Reads "x" and "y" as numbers; anything missing or non-numeric makes the point (0, 0)
    // through validation. undefined and null throw the engine's property-read error.
    static Point unwrap(JSContext* ctx, JSValueConst v) {
        const auto component = [&](const char* name) {
            Value value(ctx, detail::checked(ctx, JS_GetPropertyStr(ctx, v, name)));
            return static_cast<float>(js_traits<double>::unwrap(ctx, value.raw()));
        };
        const float x = component("x");
        const float y = component("y");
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

template <>
struct js_traits<AABB> {
    static AABB unwrap(JSContext* ctx, JSValueConst v) {
        Value min(ctx, detail::checked(ctx, JS_GetPropertyStr(ctx, v, "min")));
        Value max(ctx, detail::checked(ctx, JS_GetPropertyStr(ctx, v, "max")));
        return AABB(js_traits<Point>::unwrap(ctx, min.raw()), js_traits<Point>::unwrap(ctx, max.raw()));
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
