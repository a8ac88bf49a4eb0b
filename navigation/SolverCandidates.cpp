/*
 * Proposes points where a path could bend around the obstacles in its way. `generateRawCandidates`
 * derives the density of the ring samples from the candidate limit, then runs three stages over
 * one `Generator`, which keeps the direct line's length, direction and normal. Each point goes to
 * the caller through `emit`, and the first refusal sets a flag that ends all stages. The points
 * are raw: they may coincide or lie inside another proxy, and nothing here checks for that.
 */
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

// Splits what the limit leaves, after a rough estimate for the other points, among the cluster
// members. With 2 blockers, 3 members and a limit of 60 the estimate is 12 + 24 = 36, leaving 24,
// or 8 samples each.
std::uint64_t ringSampleCount(std::size_t blockers, std::size_t clusterSize, std::uint32_t maxCandidates) {
    const std::uint64_t members = std::max<std::uint64_t>(clusterSize, 1);
    const std::uint64_t estimate = 6 * static_cast<std::uint64_t>(blockers) + 8 * members;
    const std::uint64_t budget = std::max<std::uint64_t>(maxCandidates, 1);
    // Returning here also keeps the unsigned subtraction below from wrapping around.
    if (estimate >= budget) return 0;
    // The lower bound can push the total past the limit; the count only sets the density, and
    // stopping is up to `visit`.
    return std::clamp((budget - estimate) / members, MinRingSamples, MaxRingSamples);
}

class Generator {
public:
    Generator(const Point& start, const Point& target, std::uint64_t ringSamples,
              const std::function<bool(const Point&)>& visit)
        : start(start), target(target), length(distance(start, target)), dir(unitOr(target - start, Point::East)),
          perp(-dir.y, dir.x), ringSamples(ringSamples), visit(visit) {}

    bool stopped() const { return done; }

    void chordPoints(const ShapeProxy& proxy) {
        if (!(length > Tolerance::Collinear)) return;
        const Point w = proxy.centre - start;
        const float off = dot(perp, w);
        const float reach = proxy.radius + ChordMargin;
        if (!(std::fabs(off) < reach)) return;
        const float half = std::sqrt(std::max(reach * reach - off * off, 0.0f));
        const float along = dot(dir, w);
        // Clamping keeps both points on the segment when the circle extends past the start or the
        // target.
        const Point entry = start + dir * std::clamp(along - half, 0.0f, length);
        const Point exit = start + dir * std::clamp(along + half, 0.0f, length);
        emit(entry);
        emit(exit);
        tangents(entry, proxy);
        tangents(exit, proxy);
    }

    void aroundMember(const ShapeProxy& proxy) {
        tangents(start, proxy);
        tangents(target, proxy);
        if (proxy.shape == ObstacleShape::Polygon) {
            // Each corner moves away from the proxy's centre by slightly more than the clearance,
            // so the point is clear of the corner itself.
            const float offset = std::max(proxy.segmentRadius + CornerOffset, MinCornerOffset);
            for (const Point& vertex : proxy.vertices) emit(vertex + unitOr(vertex - proxy.centre, Point::East) * offset);
        }
        const float around = proxy.radius + AroundMargin;
        emit(proxy.centre + perp * around);
        emit(proxy.centre - perp * around);
        emit(proxy.centre + dir * around);
        emit(proxy.centre - dir * around);
        // `ringSampleCount` gives either 0 or at least 4, so the ring is left out just when the
        // limit is already used up.
        if (ringSamples <= 2) return;
        const float ringRadius = proxy.radius + RingMargin > Tolerance::MinProxyRadius ? proxy.radius + RingMargin
                                                                                       : Tolerance::MinProxyRadius;
        const float heading = std::atan2(dir.y, dir.x);
        for (std::uint64_t i = 0; i < ringSamples && !done; ++i) {
            // The half step turns the ring away from the line's heading: 4 samples lie at 45, 135,
            // 225 and 315 degrees to it, between the four points above.
            const float angle = heading + (static_cast<float>(i) + 0.5f) * 2.0f * Pi / static_cast<float>(ringSamples);
            emit(proxy.centre + Point(std::cos(angle), std::sin(angle)) * ringRadius);
        }
    }

    void gapPoints(const ShapeProxy& a, const ShapeProxy& b) {
        const Point v = b.centre - a.centre;
        const float d = std::sqrt(lengthSquared(v));
        // Measured between bounding circles: centres 10 apart with radii 3 and 4 leave a gap of 3,
        // whose middle is 4.5 from the first centre. A slightly negative gap is accepted, as
        // circles can overlap where the shapes inside them leave a way through.
        const float gap = d - a.radius - b.radius;
        if (!(d > Tolerance::Distance) || !(gap >= MinGap && gap <= MaxGap)) return;
        const Point u = v * (1.0f / d);
        const Point middle = a.centre + u * (a.radius + gap / 2.0f);
        const Point across = unitOr(Point(-u.y, u.x), perp);
        emit(middle);
        emit(middle + across);
        emit(middle - across);
    }

private:
    void emit(const Point& p) {
        // After a refusal `visit` is not called again, even when a method is halfway through its
        // points.
        if (!done && !visit(p)) done = true;
    }

    void tangents(const Point& from, const ShapeProxy& proxy) {
        scratch.clear();
        appendTangentsFromPoint(from, proxy, scratch);
        for (const Point& p : scratch) emit(p);
    }

    const Point start;
    const Point target;
    const float length;
    const Point dir;
    const Point perp;
    const std::uint64_t ringSamples;
    // Held by reference, so the caller's function must live as long as the generator.
    const std::function<bool(const Point&)>& visit;
    std::vector<Point> scratch;
    bool done = false;
};

}  // namespace

void generateRawCandidates(const Point& start, const Point& target, const std::vector<ShapeProxy>& proxies,
                           const std::vector<std::size_t>& blockers, const std::vector<std::size_t>& cluster,
                           std::uint32_t maxCandidates, const std::function<bool(const Point&)>& visit) {
    Generator generator(start, target, ringSampleCount(blockers.size(), cluster.size(), maxCandidates), visit);
    for (std::size_t i = 0; i < blockers.size() && !generator.stopped(); ++i) generator.chordPoints(proxies[blockers[i]]);
    for (std::size_t i = 0; i < cluster.size() && !generator.stopped(); ++i) generator.aroundMember(proxies[cluster[i]]);
    for (std::size_t i = 0; i < cluster.size() && !generator.stopped(); ++i) {
        // Starting behind `i` takes each pair once: 10 members make 45 pairs.
        for (std::size_t j = i + 1; j < cluster.size() && !generator.stopped(); ++j) {
            generator.gapPoints(proxies[cluster[i]], proxies[cluster[j]]);
        }
    }
}

}  // namespace Velmoradin::Navigation
