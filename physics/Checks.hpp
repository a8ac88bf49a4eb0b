#pragma once
// Input checks and polygon arithmetic shared by the physics sources. No Box2D header here:
// the makers use these too and must not depend on 2.4.1.
#include <cmath>
#include <string>

#include "physics/Physics.hpp"

namespace Velmoradin::PhysicsInternal {

namespace v3 = Velmoradin::Physics;

[[noreturn]] inline void fail(const char* text) { throw v3::PhysicsError(text); }

[[noreturn]] inline void fail(const char* prefix, const char* what)
{
    throw v3::PhysicsError(std::string(prefix) + what);
}

template <typename T>
inline T* requireArgument(T* pointer, const char* what)
{
    if (pointer == nullptr) fail(v3::kErrorNullArgument, what);
    return pointer;
}

inline void requireFinite(float value, const char* what)
{
    if (!std::isfinite(value)) fail(v3::kErrorNonFinite, what);
}

inline void requireFinite(v3::b2Vec2 value, const char* what)
{
    if (!std::isfinite(value.x) || !std::isfinite(value.y)) fail(v3::kErrorNonFinite, what);
}

// Finite and within `limit` (per component for a vector).
inline void requireWithin(float value, float limit, const char* what)
{
    requireFinite(value, what);
    if (std::fabs(value) > limit) fail(v3::kErrorTooLarge, what);
}

inline void requireWithin(v3::b2Vec2 value, float limit, const char* what)
{
    requireWithin(value.x, limit, what);
    requireWithin(value.y, limit, what);
}

template <typename T>
inline void requireCoordinate(T value, const char* what) { requireWithin(value, v3::kMaxCoordinate, what); }

template <typename T>
inline void requireSpeed(T value, const char* what) { requireWithin(value, v3::kMaxSpeed, what); }

inline void requireNonNegative(float value, const char* what)
{
    requireFinite(value, what);
    if (value < 0.0f) fail(v3::kErrorNegative, what);
}

// Normalized rotation; refuses non-finite and zero-length input.
v3::b2Rot requireRotation(v3::b2Rot rotation, const char* what);

inline float cross(v3::b2Vec2 a, v3::b2Vec2 b) { return a.x * b.y - a.y * b.x; }
inline v3::b2Vec2 sub(v3::b2Vec2 a, v3::b2Vec2 b) { return {a.x - b.x, a.y - b.y}; }
inline float lengthSquared(v3::b2Vec2 a) { return a.x * a.x + a.y * a.y; }

// Area-weighted centroid of a counter-clockwise convex polygon.
v3::b2Vec2 polygonCentroid(const v3::b2Vec2* vertices, int count);
void polygonNormals(const v3::b2Vec2* vertices, int count, v3::b2Vec2* normals);
// Whether 2.4.1 can hold the polygon: 3..8 finite vertices, strictly convex,
// counter-clockwise, edges longer than the linear slop, positive area.
bool isCreatablePolygon(const v3::b2Polygon& polygon);

}  // namespace Velmoradin::PhysicsInternal
