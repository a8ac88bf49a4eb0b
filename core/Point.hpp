#pragma once
// Value types of 2-D geometry: `Point`, `Angle` and `AABB`.
//
// The plane is the screen's: x grows to the right, y downwards; bearings grow clockwise
// with 0 towards negative y. One rule holds everywhere: no `Point` ever carries a NaN.
// Every constructor, operator and operation that yields a `Point` (and every derived
// field of an `AABB`) goes through `Point::validate`, so callers never check inputs.
//
// Threads: plain values without shared state. The named directions are constant-
// initialised, so they are ready before any static constructor can read them.
// `Point::random` draws from libc's `rand`, whose state is process-wide.
#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Degrees = radians × this, radians = degrees / this; always this one double.
inline constexpr double DegreesPerRadian = 57.29577951308232;
inline constexpr double TwoPi = 6.283185307179586;

struct Angle {
    // Set to 1 by every producer and carried by copies; no result depends on it.
    std::uint8_t valid = 1;
    double radians = 0.0;

    constexpr Angle() = default;
    constexpr explicit Angle(double radiansValue) : radians(radiansValue) {}

    // Scripts hand angles in as whole degrees.
    static constexpr Angle fromDegrees(std::int32_t degrees) { return Angle(degrees / DegreesPerRadian); }
    static constexpr Angle fromDegrees(double degrees) { return Angle(degrees / DegreesPerRadian); }
    // What a script gets back: degrees rounded to a 32-bit float.
    constexpr float degrees() const { return static_cast<float>(radians * DegreesPerRadian); }
    // Truncated towards zero, as `Point::refinePath` compares bearings.
    constexpr std::int32_t wholeDegrees() const { return static_cast<std::int32_t>(degrees()); }
};

struct Point {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Point() = default;
    constexpr Point(float xValue, float yValue) : x(xValue), y(yValue) { validate(); }

    // A pair of NaN tests (v != v, so that it stays constexpr) and, rarely, one store.
    constexpr void validate() {
        if (x != x || y != y) {
            x = 0.0f;
            y = 0.0f;
        }
    }

    constexpr Point operator+(const Point& o) const { return Point(x + o.x, y + o.y); }
    constexpr Point operator-(const Point& o) const { return Point(x - o.x, y - o.y); }
    constexpr Point operator*(float s) const { return Point(x * s, y * s); }
    constexpr Point operator-() const { return Point(-x, -y); }
    constexpr Point& operator+=(const Point& o) { return *this = *this + o; }
    constexpr Point& operator-=(const Point& o) { return *this = *this - o; }
    constexpr Point& operator*=(float s) { return *this = *this * s; }
    constexpr bool operator==(const Point& o) const { return x == o.x && y == o.y; }

    Angle bearing(const Point& other) const;
    Angle bearingTo(const Point& other) const { return bearing(other); }
    double to(const Point& other) const;
    double dot(const Point& other) const { return static_cast<double>(x * other.x + y * other.y); }
    Angle between(const Point& other) const;
    bool within(const Point& other, double radius) const;
    Point rotate(const Angle& angle) const;
    Point lerp(const Point& other, float t) const { return *this + (other - *this) * t; }
    Point lerp(const Point& other, double t) const;
    static Point lerp(const Point& a, const Point& b, float t) { return a + (b - a) * t; }
    float length() const;
    Point abs() const;
    Point aroundZero(Point size) const { return *this - size * 0.5f; }
    Point random() const;
    Point invSquare(float d) const;
    constexpr void zero() { x = 0.0f; y = 0.0f; }
    Point clip(float maxX, float maxY) const;
    Point clip(float m) const { return clip(m, m); }
    Point directionTo(const Point& other) const;
    Point closestPointOnLine(const Point& a, const Point& b) const;

    static constexpr Point min(const Point& a, const Point& b) {
        return Point(b.x < a.x ? b.x : a.x, b.y < a.y ? b.y : a.y);  // std::min semantics
    }
    static constexpr Point max(const Point& a, const Point& b) {
        return Point(a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y);  // std::max semantics
    }
    static std::vector<Point> refinePath(const std::vector<Point>& path);

    // Text form used by debug lines: "(X: 1.5 Y: -2)".
    std::string toString() const;
    // One number of the text form: fixed with 3 decimals, trailing zeros and point
    // removed, "-0" written as "0". Writes into `out` (at least 64 bytes), returns the length.
    static std::size_t formatNumber(double value, char* out, std::size_t capacity);

    static const Point West;
    static const Point East;
    static const Point North;
    static const Point South;
    static const Point NorthWest;
    static const Point NorthEast;
    static const Point SouthWest;
    static const Point SouthEast;
    // North, South, West, East.
    static const std::array<Point, 4> Cardinal4;
    // North, South, West, East, NorthWest, NorthEast, SouthWest, SouthEast.
    static const std::array<Point, 8> Cardinal8;
};

inline constexpr Point operator*(float s, const Point& p) { return p * s; }

inline constexpr Point Point::West{-1.0f, 0.0f};
inline constexpr Point Point::East{1.0f, 0.0f};
inline constexpr Point Point::North{0.0f, -1.0f};
inline constexpr Point Point::South{0.0f, 1.0f};
inline constexpr Point Point::NorthWest{-1.0f, -1.0f};
inline constexpr Point Point::NorthEast{1.0f, -1.0f};
inline constexpr Point Point::SouthWest{-1.0f, 1.0f};
inline constexpr Point Point::SouthEast{1.0f, 1.0f};
inline constexpr std::array<Point, 4> Point::Cardinal4{Point::North, Point::South, Point::West, Point::East};
inline constexpr std::array<Point, 8> Point::Cardinal8{Point::North,     Point::South,     Point::West,
                                                       Point::East,      Point::NorthWest, Point::NorthEast,
                                                       Point::SouthWest, Point::SouthEast};

std::ostream& operator<<(std::ostream& out, const Point& point);

// Axis-aligned box. `min` and `max` are filled first; `size`, `half` and `centre` are
// always derived from them, in that order, each validated. Copies take only the source's
// corners and order them per axis, so a copied box always has min <= max.
struct AABB {
    Point min;
    Point max;
    Point half;
    Point size;
    Point centre;

    constexpr AABB() = default;
    AABB(float x1, float y1, float x2, float y2) { bounds(x1, y1, x2, y2); }
    AABB(const Point& a, const Point& b) { bounds(a.x, a.y, b.x, b.y); }
    AABB(const AABB& other) { bounds(other.min.x, other.min.y, other.max.x, other.max.y); }
    // Assignment behaves like the copy constructor, so every copy is normalised.
    AABB& operator=(const AABB& other) { return bounds(other.min.x, other.min.y, other.max.x, other.max.y); }

    // Sets min and max per axis from two corners in any order, then derives the rest.
    AABB& bounds(float x1, float y1, float x2, float y2) {
        // std::min / std::max on the raw floats, validated afterwards.
        min = Point(x2 < x1 ? x2 : x1, y2 < y1 ? y2 : y1);
        max = Point(x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1);
        derive();
        return *this;
    }

private:
    void derive() {
        size = max - min;
        half = size * 0.5f;
        centre = min + half;
    }
};
