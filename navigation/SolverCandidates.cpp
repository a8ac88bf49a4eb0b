#include "navigation/SolverCandidates.hpp"

#include <algorithm>
#include <cmath>

namespace Velmoradin::Navigation {
namespace {

constexpr float ChordMargin = 0.1f;
constexpr float CornerOffset = 0.08f;
constexpr float MinCornerOffset = 0.05f;
constexpr float AroundMargin = 0.1f;
constexpr float RingMargin = 0.12f;
constexpr float MaxGap = 12.0f;
constexpr float MinGap = -1.0f;
constexpr std::uint64_t MinRingSamples = 4;
constexpr std::uint64_t MaxRingSamples = 16;
constexpr float Pi = 3.14159265358979f;

std::uint64_t ringSampleCount(std::size_t blockers, std::size_t clusterSize, std::uint32_t maxCandidates) {
    const std::uint64_t members = std::max<std::uint64_t>(clusterSize, 1);
    const std::uint64_t estimate = 6 * static_cast<std::uint64_t>(blockers) + 8 * members;
    const std::uint64_t budget = std::max<std::uint64_t>(maxCandidates, 1);
    if (estimate >= budget) return 0;
    return std::clamp((budget - estimate) / members, MinRingSamples, MaxRingSamples);
}

void appendChordPoints(const Point& start, const Point& dir, const Point& perp, float length, const ShapeProxy& proxy,
                       std::vector<Point>& points) {
    const Point w = proxy.centre - start;
    const float off = dot(perp, w);
    const float reach = proxy.radius + ChordMargin;
    if (!(std::fabs(off) < reach)) return;
    const float half = std::sqrt(std::max(reach * reach - off * off, 0.0f));
    const float along = dot(dir, w);
    const Point entry = start + dir * std::clamp(along - half, 0.0f, length);
    const Point exit = start + dir * std::clamp(along + half, 0.0f, length);
    points.push_back(entry);
    points.push_back(exit);
    appendTangentsFromPoint(entry, proxy, points);
    appendTangentsFromPoint(exit, proxy, points);
}

void appendAroundMember(const Point& start, const Point& target, const Point& dir, const Point& perp,
                        std::uint64_t ringSamples, const ShapeProxy& proxy, std::vector<Point>& points) {
    appendTangentsFromPoint(start, proxy, points);
    appendTangentsFromPoint(target, proxy, points);
    if (proxy.shape == ObstacleShape::Polygon) {
        const float offset = std::max(proxy.segmentRadius + CornerOffset, MinCornerOffset);
        for (const Point& vertex : proxy.vertices) points.push_back(vertex + unitOr(vertex - proxy.centre, Point::East) * offset);
    }
    const float around = proxy.radius + AroundMargin;
    points.push_back(proxy.centre + perp * around);
    points.push_back(proxy.centre - perp * around);
    points.push_back(proxy.centre + dir * around);
    points.push_back(proxy.centre - dir * around);
    if (ringSamples <= 2) return;
    const float ringRadius = proxy.radius + RingMargin > Tolerance::MinProxyRadius ? proxy.radius + RingMargin
                                                                                   : Tolerance::MinProxyRadius;
    const float heading = std::atan2(dir.y, dir.x);
    for (std::uint64_t i = 0; i < ringSamples; ++i) {
        const float angle = heading + (static_cast<float>(i) + 0.5f) * 2.0f * Pi / static_cast<float>(ringSamples);
        points.push_back(proxy.centre + Point(std::cos(angle), std::sin(angle)) * ringRadius);
    }
}

void appendGapPoints(const ShapeProxy& a, const ShapeProxy& b, const Point& perp, std::vector<Point>& points) {
    const Point v = b.centre - a.centre;
    const float d = std::sqrt(lengthSquared(v));
    const float gap = d - a.radius - b.radius;
    if (!(d > Tolerance::Distance) || !(gap >= MinGap && gap <= MaxGap)) return;
    const Point u = v * (1.0f / d);
    const Point middle = a.centre + u * (a.radius + gap / 2.0f);
    const Point across = unitOr(Point(-u.y, u.x), perp);
    points.push_back(middle);
    points.push_back(middle + across);
    points.push_back(middle - across);
}

}  // namespace

std::vector<Point> generateRawCandidates(const Point& start, const Point& target, const std::vector<ShapeProxy>& proxies,
                                         const std::vector<std::size_t>& blockers,
                                         const std::vector<std::size_t>& cluster, std::uint32_t maxCandidates) {
    const float length = distance(start, target);
    const Point dir = unitOr(target - start, Point::East);
    const Point perp(-dir.y, dir.x);
    const std::uint64_t ringSamples = ringSampleCount(blockers.size(), cluster.size(), maxCandidates);

    std::vector<Point> points;
    points.reserve(6 * blockers.size() + 8 * cluster.size());
    if (length > Tolerance::Collinear) {
        for (const std::size_t index : blockers) appendChordPoints(start, dir, perp, length, proxies[index], points);
    }
    for (const std::size_t index : cluster) appendAroundMember(start, target, dir, perp, ringSamples, proxies[index], points);
    for (std::size_t i = 0; i < cluster.size(); ++i) {
        for (std::size_t j = i + 1; j < cluster.size(); ++j) appendGapPoints(proxies[cluster[i]], proxies[cluster[j]], perp, points);
    }
    return points;
}

}  // namespace Velmoradin::Navigation
