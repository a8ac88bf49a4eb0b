/*
 * Out-of-line geometry and text output of the point type. Angle results come from atan2, folded to
 * be non-negative, while coordinate results leave through the validating constructor, so a NaN
 * from any formula becomes (0, 0). Path reduction builds on the bearing between neighbouring
 * points. Both text forms share one number formatter that writes into stack buffers.
 */
#include "core/Point.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>

// The arguments of atan2 are swapped and y is flipped to put 0 upwards and grow clockwise. A
// target due west gives -π/2, folded to 3π/2; coincident points give 0.
Angle Point::bearing(const Point& other) const {
    const float dx = other.x - x;
    const float e = y - other.y;
    const float a = std::atan2(dx, e);
    return Angle(a < 0.0f ? static_cast<double>(a) + TwoPi : static_cast<double>(a));
}

double Point::to(const Point& other) const {
    const double dx = other.x - x;
    const double dy = other.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

// Cross and dot product give the signed angle from this vector to the other, here turned
// counter-clockwise on screen: from (1, 0) to (0, -1) is π/2, to (0, 1) is 3π/2. Equal directions
// give TwoPi, not 0.
Angle Point::between(const Point& other) const {
    const float c = x * other.y - y * other.x;
    const double a = std::atan2(static_cast<double>(c), dot(other));
    return Angle(a < 0.0 ? -a : TwoPi - a);
}

// Compares squares to avoid the root. The test is strict: an offset of (3, 4) with radius 5 is 25
// < 25, hence outside.
bool Point::within(const Point& other, double radius) const {
    const float dx = other.x - x;
    const float dy = other.y - y;
    return static_cast<double>(dx * dx + dy * dy) < radius * radius;
}

Point Point::rotate(const Angle& angle) const {
    const float a = static_cast<float>(angle.radians);
    // Unturned is the common case: sin(±0) is the zero itself and cos(±0) is 1, exactly.
    const float s = a == 0.0f ? a : std::sin(a);
    const float c = a == 0.0f ? 1.0f : std::cos(a);
    return Point(x * c - y * s, x * s + y * c);
}

Point Point::lerp(const Point& other, double t) const {
    const Point d = other - *this;
    return Point(static_cast<float>(d.x * t + x), static_cast<float>(d.y * t + y));
}

float Point::length() const { return std::sqrt(x * x + y * y); }

Point Point::abs() const { return Point(std::fabs(x), std::fabs(y)); }

Point Point::random() const {
    // libc's unseeded sequence on purpose: not the shared source of Utility::Random.
    const float f = static_cast<float>(std::rand()) * 4.656612873077393e-10f;
    // One factor scales both coordinates, so the result keeps this vector's direction.
    return Point(x * f, y * f);
}

Point Point::invSquare(float d) const {
    // With d of 0, k is infinite, and a coordinate of 0 then yields NaN, which zeroes the whole
    // point.
    const double k = 1.0 / (static_cast<double>(d) * d);
    return Point(static_cast<float>(x * k), static_cast<float>(y * k));
}

Point Point::clip(float maxX, float maxY) const {
    const float cx = std::min(maxX, std::max(-maxX, x));
    const float cy = std::min(maxY, std::max(-maxY, y));
    return Point(cx, cy);
}

Point Point::directionTo(const Point& other) const {
    const double d = to(other);
    // Coincident points have no direction, so the zero vector is returned instead of dividing by
    // 0.
    if (d == 0.0) return Point();
    const Point diff = other - *this;
    return Point(static_cast<float>(diff.x / d), static_cast<float>(diff.y / d));
}

Point Point::closestPointOnLine(const Point& a, const Point& b) const {
    // Vertical and horizontal lines are answered first because m or g would otherwise divide by
    // zero. The line is endless: the result may lie beyond a or b.
    if (a.x == b.x) return Point(b.x, y);
    if (a.y == b.y) return Point(x, b.y);
    // Worked in a frame with the vertical axis flipped (y up), hence the negations.
    const float m = (a.y - b.y) / (b.x - a.x);
    // g is the perpendicular slope through this point. For a (0, 0), b (2, 2) and this (2, 0): m =
    // -1, g = 1, c1 = 0, c2 = -2, so X = 1 and the result is (1, 1).
    const float g = -1.0f / m;
    const float c1 = -b.y - m * b.x;
    const float c2 = -y - g * x;
    const float X = (c1 - c2) / (g - m);
    return Point(X, -(g * X + c2));
}

// Keeps both ends and the points where the whole-degree bearing changes: (0,0), (1,0), (2,0),
// (2,1) loses only (1,0).
std::vector<Point> Point::refinePath(const std::vector<Point>& path) {
    if (path.size() < 2) return path;
    std::vector<Point> out;
    out.push_back(path[0]);
    std::int32_t reference = path[0].bearing(path[1]).wholeDegrees();
    Point previous = path[1];
    for (std::size_t i = 2; i < path.size(); ++i) {
        const Point& q = path[i];
        const std::int32_t turn = previous.bearing(q).wholeDegrees();
        if (turn != reference) {
            out.push_back(previous);
            reference = turn;
        }
        previous = q;
    }
    out.push_back(previous);
    return out;
}

std::size_t Point::formatNumber(double value, char* out, std::size_t capacity) {
    int n = std::snprintf(out, capacity, "%.3f", value);
    if (n < 0) n = 0;
    // snprintf reports the untruncated length, so it is capped to what fits before the terminator.
    std::size_t len = std::min(static_cast<std::size_t>(n), capacity > 0 ? capacity - 1 : 0);
    // Zeros are trimmed only behind a decimal point, so an integer cut short by a small buffer
    // keeps its digits.
    if (std::memchr(out, '.', len) != nullptr) {
        while (len > 0 && out[len - 1] == '0') --len;
        if (len > 0 && out[len - 1] == '.') --len;
    }
    // A small negative such as -0.0004 prints as "-0.000" and has been trimmed to "-0" by now.
    if (len == 2 && out[0] == '-' && out[1] == '0') {
        out[0] = '0';
        len = 1;
    }
    if (len < capacity) out[len] = '\0';
    return len;
}

std::ostream& operator<<(std::ostream& out, const Point& point) {
    // The widest finite float needs 44 characters: sign, 39 digits, point and 3 decimals.
    char xs[64];
    char ys[64];
    const std::size_t xl = Point::formatNumber(point.x, xs, sizeof xs);
    const std::size_t yl = Point::formatNumber(point.y, ys, sizeof ys);
    out << "(X: ";
    out.write(xs, static_cast<std::streamsize>(xl));
    out << " Y: ";
    out.write(ys, static_cast<std::streamsize>(yl));
    return out << ')';
}

std::string Point::toString() const {
    char xs[64];
    char ys[64];
    const std::size_t xl = formatNumber(x, xs, sizeof xs);
    const std::size_t yl = formatNumber(y, ys, sizeof ys);
    std::string text;
    // The fixed text around the two numbers takes 9 characters.
    text.reserve(xl + yl + 9);
    text.append("(X: ").append(xs, xl).append(" Y: ").append(ys, yl).push_back(')');
    return text;
}
