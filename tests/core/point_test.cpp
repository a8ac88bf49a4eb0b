/*
 * Pins down the arithmetic of Point, Angle and AABB in a space where y grows downward, so North is
 * (0, -1) and positive angles turn clockwise. A NaN in either component turns the whole point into
 * (0, 0), while infinity survives; many edge cases below follow from that rule. AABB derives size,
 * half and centre from two corners, so its tests build on the same point rules.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <vector>

#include "core/Point.hpp"

namespace {

constexpr double Pi = 3.141592653589793;
constexpr float Nan = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// The default tolerance of 0 demands exact equality. A NaN component fails, because its difference
// is never within the tolerance; infinite components are compared with EXPECT_EQ in the tests
// instead.
void expectPoint(const Point& actual, float x, float y, float tolerance = 0.0f) {
    EXPECT_NEAR(actual.x, x, tolerance) << "x of " << actual;
    EXPECT_NEAR(actual.y, y, tolerance) << "y of " << actual;
}

}  // namespace

TEST(PointTest, ValidateZeroesNaNAndKeepsInfinities) {
    expectPoint(Point(Nan, 5.0f), 0.0f, 0.0f);
    expectPoint(Point(5.0f, Nan), 0.0f, 0.0f);
    const Point infinite(Inf, 1.0f);
    EXPECT_EQ(infinite.x, Inf) << "infinity passes unchanged";
    EXPECT_EQ(infinite.y, 1.0f);
    // Assigning the fields directly bypasses the constructor's check, so the NaN stays until
    // validate is called, which then drops the good y of 3 as well.
    Point raw;
    raw.x = Nan;
    raw.y = 3.0f;
    raw.validate();
    expectPoint(raw, 0.0f, 0.0f);
}

TEST(PointTest, OperatorsValidateTheirResults) {
    expectPoint(Point(1.0f, 2.0f) + Point(3.0f, 4.0f), 4.0f, 6.0f);
    expectPoint(Point(1.0f, 2.0f) - Point(3.0f, 5.0f), -2.0f, -3.0f);
    expectPoint(Point(1.0f, -2.0f) * 2.5f, 2.5f, -5.0f);
    // inf - inf is NaN in x: the whole point becomes (0, 0).
    expectPoint(Point(Inf, 7.0f) - Point(Inf, 1.0f), 0.0f, 0.0f);
    // 0 × infinity is NaN.
    expectPoint(Point(Inf, 1.0f) * 0.0f, 0.0f, 0.0f);
    // Each step changes p in place: (1, 1) + (1, 2) = (2, 3), doubled is (4, 6), minus (1, 1) is
    // (3, 5).
    Point p(1.0f, 1.0f);
    p += Point(1.0f, 2.0f);
    p *= 2.0f;
    p -= Point(1.0f, 1.0f);
    expectPoint(p, 3.0f, 5.0f);
    EXPECT_TRUE(Point() == Point(0.0f, 0.0f));
}

TEST(PointTest, NamedDirections) {
    expectPoint(Point::West, -1, 0);
    expectPoint(Point::East, 1, 0);
    expectPoint(Point::North, 0, -1);
    expectPoint(Point::South, 0, 1);
    expectPoint(Point::NorthWest, -1, -1);
    expectPoint(Point::NorthEast, 1, -1);
    expectPoint(Point::SouthWest, -1, 1);
    expectPoint(Point::SouthEast, 1, 1);
    // Array equality compares element by element, so the order is part of the contract: the first
    // four entries of Cardinal8 are Cardinal4, and the diagonals follow.
    const std::array<Point, 4> four{Point::North, Point::South, Point::West, Point::East};
    EXPECT_EQ(Point::Cardinal4, four);
    const std::array<Point, 8> eight{Point::North,     Point::South,     Point::West,      Point::East,
                                     Point::NorthWest, Point::NorthEast, Point::SouthWest, Point::SouthEast};
    EXPECT_EQ(Point::Cardinal8, eight);
    EXPECT_NEAR(Point::NorthEast.length(), std::sqrt(2.0f), 1e-6f) << "diagonals are not normalised";
}

TEST(PointTest, AngleDefaultsAndDegrees) {
    const Angle a;
    EXPECT_EQ(a.valid, 1);
    EXPECT_EQ(a.radians, 0.0);
    // 57.29577951308232 is the number of degrees in a radian. The comparison is exact, so
    // multiplying by a rounded reciprocal instead of dividing could fail in the last bit.
    EXPECT_EQ(Angle::fromDegrees(90).radians, 90 / 57.29577951308232);
    EXPECT_EQ(Angle::fromDegrees(90).valid, 1);
    EXPECT_EQ(Angle(Pi).degrees(), static_cast<float>(Pi * 57.29577951308232));
    EXPECT_EQ(Angle(Pi).degrees(), 180.0f);
}

TEST(PointTest, BearingGrowsClockwiseFromNorth) {
    const Point origin;
    EXPECT_NEAR(origin.bearing(Point(0, -1)).radians, 0.0, 1e-6);
    EXPECT_NEAR(origin.bearing(Point(1, 0)).radians, Pi / 2, 1e-6);
    EXPECT_NEAR(origin.bearing(Point(0, 1)).radians, Pi, 1e-6);
    // West is 3π/2 and not -π/2: bearings are brought into the range from 0 up to, but not
    // including, 2π.
    EXPECT_NEAR(origin.bearing(Point(-1, 0)).radians, 3 * Pi / 2, 1e-6);
    EXPECT_EQ(origin.bearing(origin).radians, 0.0);
    EXPECT_EQ(origin.bearing(Point(-1, 0)).valid, 1);
    EXPECT_EQ(origin.bearingTo(Point(1, 1)).radians, origin.bearing(Point(1, 1)).radians);
    // North-west lies in the quarter just before a full turn, at 7π/4 or about 5.498, where a
    // result left negative would show up.
    const double b = origin.bearing(Point(-1, -1)).radians;
    EXPECT_GE(b, 0.0);
    EXPECT_LT(b, 2 * Pi);
}

TEST(PointTest, DistanceDotAndLength) {
    EXPECT_DOUBLE_EQ(Point(1, 1).to(Point(4, 5)), 5.0);
    EXPECT_DOUBLE_EQ(Point(1, 2).dot(Point(3, -4)), -5.0);
    EXPECT_FLOAT_EQ(Point(3, 4).length(), 5.0f);
    expectPoint(Point(-3, 4).abs(), 3, 4);
}

TEST(PointTest, BetweenIsTheClockwiseTurn) {
    // The turn is measured from the argument to the receiver: from North clockwise to East is a
    // quarter. Swapping the two gives the remaining three quarters.
    EXPECT_NEAR(Point(1, 0).between(Point(0, -1)).radians, Pi / 2, 1e-9);
    EXPECT_NEAR(Point(0, -1).between(Point(1, 0)).radians, 3 * Pi / 2, 1e-9);
    EXPECT_NEAR(Point(1, 0).between(Point(2, 0)).radians, 2 * Pi, 1e-12) << "same direction gives 2π";
    EXPECT_NEAR(Point().between(Point(2, 0)).radians, 2 * Pi, 1e-12) << "zero vector gives 2π";
}

TEST(PointTest, WithinExcludesTheRadius) {
    // The distance is exactly 5 (3-4-5 triangle), so this tells a strict comparison from one that
    // includes the radius.
    EXPECT_FALSE(Point(0, 0).within(Point(3, 4), 5.0));
    EXPECT_TRUE(Point(0, 0).within(Point(3, 4), 5.0001));
}

TEST(PointTest, RotateTurnsClockwise) {
    // With y pointing down, a clockwise quarter turn takes North (0, -1) to East (1, 0). The
    // tolerance absorbs the rounding of π/2 and of the sine and cosine.
    expectPoint(Point::North.rotate(Angle(Pi / 2)), 1.0f, 0.0f, 1e-6f);
    expectPoint(Point(1, 0).rotate(Angle(Pi)), -1.0f, 0.0f, 1e-6f);
}

TEST(PointTest, Lerps) {
    const Point a(0, 10);
    const Point b(10, 20);
    expectPoint(a.lerp(b, 0.25f), 2.5f, 12.5f);
    // A double factor must give the same point as a float one: 0 + 10 × 0.25 = 2.5 and 10 + 10 ×
    // 0.25 = 12.5.
    expectPoint(a.lerp(b, 0.25), 2.5f, 12.5f);
    expectPoint(Point::lerp(a, b, 0.5f), 5.0f, 15.0f);
    expectPoint(a, 0, 10);
}

TEST(PointTest, AroundZeroClipAndZero) {
    // Half of the argument is subtracted: 10 - 4/2 = 8 and 10 - 6/2 = 7.
    expectPoint(Point(10, 10).aroundZero(Point(4, 6)), 8, 7);
    // Each component is limited to plus or minus its own bound, keeping its sign. With a single
    // argument, as on the next line, one bound serves both axes.
    expectPoint(Point(20, -8).clip(10, 5), 10, -5);
    expectPoint(Point(-20, 3).clip(4), -4, 3);
    Point p(3, 4);
    p.zero();
    expectPoint(p, 0, 0);
}

TEST(PointTest, RandomStaysOnTheSegmentToTheOrigin) {
    for (int i = 0; i < 100; ++i) {
        const Point r = Point(10, -20).random();
        EXPECT_GE(r.x, 0.0f);
        EXPECT_LE(r.x, 10.0f);
        EXPECT_FLOAT_EQ(r.y, -2.0f * r.x) << "one factor for both components";
    }
}

TEST(PointTest, InvSquare) {
    // Both components are divided by the square of the argument: 8/4 = 2 and -4/4 = -1. An
    // argument of 0 therefore yields signed infinities, unless a zero component makes a NaN and
    // clears the point.
    expectPoint(Point(8, -4).invSquare(2.0f), 2, -1);
    const Point infinite = Point(1, -1).invSquare(0.0f);
    EXPECT_EQ(infinite.x, Inf);
    EXPECT_EQ(infinite.y, -Inf);
    expectPoint(Point(0, 1).invSquare(0.0f), 0, 0);  // 0 × infinity
}

TEST(PointTest, DirectionTo) {
    // Coinciding points have no direction; the result is the zero vector, not a division by a zero
    // length.
    expectPoint(Point(1, 1).directionTo(Point(1, 1)), 0, 0);
    expectPoint(Point(0, 0).directionTo(Point(3, 4)), 0.6f, 0.8f, 1e-7f);
}

TEST(PointTest, ClosestPointOnLine) {
    const Point p(5, 7);
    // A vertical line has no finite slope, so it is checked separately from the horizontal and
    // diagonal ones. On the diagonal, (5, 7) projects to (5 + 7)/2 = 6 on both axes.
    expectPoint(p.closestPointOnLine(Point(2, 0), Point(2, 10)), 2, 7);
    expectPoint(p.closestPointOnLine(Point(0, 3), Point(10, 3)), 5, 3);
    expectPoint(p.closestPointOnLine(Point(0, 0), Point(10, 10)), 6, 6, 1e-5f);
    // Not limited to the segment.
    expectPoint(Point(20, 20).closestPointOnLine(Point(0, 0), Point(1, 1)), 20, 20, 1e-4f);
}

TEST(PointTest, MinMax) {
    expectPoint(Point::min(Point(1, 5), Point(3, -2)), 1, -2);
    expectPoint(Point::max(Point(1, 5), Point(3, -2)), 3, 5);
}

TEST(PointTest, RefinePath) {
    using Path = std::vector<Point>;
    // Paths of fewer than three points have no middle point to drop and come back unchanged.
    EXPECT_EQ(Point::refinePath(Path{}), Path{});
    EXPECT_EQ(Point::refinePath(Path{Point(1, 1)}), Path{Point(1, 1)});
    EXPECT_EQ(Point::refinePath(Path{Point(0, 0), Point(5, 0)}), (Path{Point(0, 0), Point(5, 0)}));
    EXPECT_EQ(Point::refinePath(Path{Point(0, 0), Point(1, 0), Point(2, 0), Point(3, 0)}),
              (Path{Point(0, 0), Point(3, 0)}));
    // (4, 0) stays because the heading changes there from east to south; (2, 0) and (4, 2) lie
    // inside straight runs and go.
    EXPECT_EQ(Point::refinePath(Path{Point(0, 0), Point(2, 0), Point(4, 0), Point(4, 2), Point(4, 4)}),
              (Path{Point(0, 0), Point(4, 0), Point(4, 4)}));
    // A turn of less than one whole degree is a straight run.
    EXPECT_EQ(Point::refinePath(Path{Point(0, 0), Point(0, -100), Point(0.5f, -200)}),
              (Path{Point(0, 0), Point(0.5f, -200)}));
}

TEST(PointTest, TextForm) {
    EXPECT_EQ(Point(1.5f, -2.0f).toString(), "(X: 1.5 Y: -2)");
    EXPECT_EQ(Point(0.0f, 100.0f).toString(), "(X: 0 Y: 100)");
    EXPECT_EQ(Point(-0.0001f, -0.0f).toString(), "(X: 0 Y: 0)") << "\"-0\" is written as \"0\"";
    EXPECT_EQ(Point(3.14159f, 0.1f).toString(), "(X: 3.142 Y: 0.1)");
    // At most three decimals are written and trailing zeros are cut. 2.0005f is stored slightly
    // below 2.0005, so it rounds to 2.000 and prints as 2.
    EXPECT_EQ(Point(-12.3456f, 2.0005f).toString(), "(X: -12.346 Y: 2)");
    EXPECT_EQ(Point(Inf, 1.0f).toString(), "(X: inf Y: 1)");
    std::ostringstream out;
    out << Point(10.25f, -0.5f);
    EXPECT_EQ(out.str(), "(X: 10.25 Y: -0.5)");
}

TEST(AABBTest, DefaultIsAllZero) {
    const AABB box;
    for (const Point& p : {box.min, box.max, box.half, box.size, box.centre}) expectPoint(p, 0, 0);
}

TEST(AABBTest, BoundsOrdersCornersAndDerives) {
    AABB box;
    box.bounds(5, 5, 1, 1);
    expectPoint(box.min, 1, 1);
    expectPoint(box.max, 5, 5);
    expectPoint(box.size, 4, 4);
    expectPoint(box.half, 2, 2);
    expectPoint(box.centre, 3, 3);
    // The corners are sorted on each axis separately: x is already in order, y is swapped. The
    // centre is ((-2 + 6)/2, (-4 + 8)/2) = (2, 2).
    const AABB mixed(-2, 8, 6, -4);
    expectPoint(mixed.min, -2, -4);
    expectPoint(mixed.max, 6, 8);
    expectPoint(mixed.centre, 2, 2);
}

TEST(AABBTest, CopyTakesOnlyCornersAndNormalises) {
    // Writing the fields directly leaves the box inverted with a stale centre. Copying and
    // assigning both sort the corners again and recompute the rest, so the 99s do not carry over.
    AABB broken;
    broken.min = Point(10, 10);
    broken.max = Point(0, 2);
    broken.centre = Point(99, 99);
    const AABB copy(broken);
    expectPoint(copy.min, 0, 2);
    expectPoint(copy.max, 10, 10);
    expectPoint(copy.size, 10, 8);
    expectPoint(copy.half, 5, 4);
    expectPoint(copy.centre, 5, 6);
    AABB assigned;
    assigned = broken;
    expectPoint(assigned.min, 0, 2);
    expectPoint(assigned.centre, 5, 6);
}

TEST(AABBTest, NaNAndInfinityInBoxes) {
    // Even max is (0, 0), although the corner (1, 1) is valid: the NaN reaches the x of both min
    // and max, and each point is then cleared as a whole.
    const AABB nan(Nan, 5, 1, 1);
    expectPoint(nan.min, 0, 0);
    expectPoint(nan.max, 0, 0);
    const AABB infinite(-Inf, 0, Inf, 2);
    EXPECT_EQ(infinite.min.x, -Inf);
    EXPECT_EQ(infinite.size.x, Inf);
    // -inf + inf is NaN, so the centre becomes (0, 0).
    expectPoint(infinite.centre, 0, 0);
}
