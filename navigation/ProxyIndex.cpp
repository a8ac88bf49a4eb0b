/*
 * Sorts proxies into square buckets by their bounding circles and answers point tests from the one
 * bucket the point falls in. The constructor measures the box around all circles, then passes over
 * the proxies twice, first counting the entries of each bucket and then writing them into one flat
 * array. Proxies that do not suit the grid go to a separate list that `insideAny` goes through
 * first. The index refers to the caller's proxy list by reference and by position, so that list
 * must outlive it unchanged.
 */
#include "navigation/ProxyIndex.hpp"

#include <algorithm>
#include <cmath>

namespace Velmoradin::Navigation {
namespace {

constexpr std::int32_t MaxBucketsPerAxis = 64;
// Boxes are widened by a hair so that rounding never leaves a point that the inside test
// accepts out of its proxy's buckets.
double reach(const ShapeProxy& proxy) { return static_cast<double>(proxy.radius) * 1.0001 + 0.0001; }
// A proxy covering more buckets than this is cheaper to test for every point.
constexpr double MaxBucketsPerProxy = 64;

}  // namespace

ProxyIndex::ProxyIndex(const std::vector<ShapeProxy>& proxies) : proxies(proxies) {
    double lowX = INFINITY, lowY = INFINITY, highX = -INFINITY, highY = -INFINITY;
    for (const ShapeProxy& proxy : proxies) {
        lowX = std::min(lowX, proxy.centre.x - reach(proxy));
        lowY = std::min(lowY, proxy.centre.y - reach(proxy));
        highX = std::max(highX, proxy.centre.x + reach(proxy));
        highY = std::max(highY, proxy.centre.y + reach(proxy));
    }
    const double extent = std::max(highX - lowX, highY - lowY);
    // The longer side gets about twice the square root of the proxy count: 9 proxies give 6
    // buckets, and from 1024 on the cap of 64 holds.
    const auto perAxis = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(proxies.size())) * 2));
    const std::int32_t buckets = std::clamp(perAxis, 1, MaxBucketsPerAxis);
    // Without proxies the extent is minus infinity, and extreme coordinates can make it infinite.
    // `cols` then stays 0, which tells `insideAny` that there is no grid.
    if (!std::isfinite(extent) || !(extent > 0) || !std::isfinite(extent / buckets) || !(extent / buckets > 0)) {
        for (std::size_t i = 0; i < proxies.size(); ++i) everywhere.push_back(static_cast<std::int32_t>(i));
        return;
    }
    origin = Point(static_cast<float>(lowX), static_cast<float>(lowY));
    bucketSize = static_cast<float>(extent / buckets);
    // One bucket more than the length needs, because the far edge can fall right on a bucket
    // border. A box of 64 by 20 split into 4 has buckets of 16, 5 columns and 3 rows.
    cols = static_cast<std::int32_t>(std::ceil((highX - lowX) / bucketSize)) + 1;
    rows = static_cast<std::int32_t>(std::ceil((highY - lowY) / bucketSize)) + 1;

    struct Span {
        std::int32_t x0, y0, x1, y1;
    };
    std::vector<Span> spans(proxies.size());
    first.assign(static_cast<std::size_t>(cols) * rows + 1, 0);
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        const ShapeProxy& proxy = proxies[i];
        const double x0 = std::floor((proxy.centre.x - reach(proxy) - origin.x) / bucketSize);
        const double y0 = std::floor((proxy.centre.y - reach(proxy) - origin.y) / bucketSize);
        const double x1 = std::floor((proxy.centre.x + reach(proxy) - origin.x) / bucketSize);
        const double y1 = std::floor((proxy.centre.y + reach(proxy) - origin.y) / bucketSize);
        // The negated form also catches a proxy whose centre is not a number, which the minima and
        // maxima above pass over; it must not reach the integer casts below.
        if (!((x1 - x0 + 1) * (y1 - y0 + 1) <= MaxBucketsPerProxy)) {
            everywhere.push_back(static_cast<std::int32_t>(i));
            // The end lies before the start, so the second pass writes nothing for this proxy.
            spans[i] = {0, 0, -1, -1};
            continue;
        }
        spans[i] = {std::clamp(static_cast<std::int32_t>(x0), 0, cols - 1), std::clamp(static_cast<std::int32_t>(y0), 0, rows - 1),
                    std::clamp(static_cast<std::int32_t>(x1), 0, cols - 1), std::clamp(static_cast<std::int32_t>(y1), 0, rows - 1)};
        for (std::int32_t y = spans[i].y0; y <= spans[i].y1; ++y) {
            for (std::int32_t x = spans[i].x0; x <= spans[i].x1; ++x) ++first[x + y * cols + 1];
        }
    }
    // Counts were stored one slot late, so the running sum turns them into start positions:
    // buckets with 2, 0 and 3 entries give 0, 2, 2, 5, the last being the total.
    for (std::size_t b = 1; b < first.size(); ++b) first[b] += first[b - 1];
    members.resize(static_cast<std::size_t>(first.back()));
    // Next free position of each bucket. It is a copy because the lookups still need `first` as it
    // is.
    std::vector<std::int32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t i = 0; i < proxies.size(); ++i) {
        for (std::int32_t y = spans[i].y0; y <= spans[i].y1; ++y) {
            for (std::int32_t x = spans[i].x0; x <= spans[i].x1; ++x) members[fill[x + y * cols]++] = static_cast<std::int32_t>(i);
        }
    }
}

// Tests the half-open range `from` to `to` of `members`; an empty bucket has equal ends and
// answers false.
bool ProxyIndex::insideListed(const Point& p, const IgnoredId& ignored, std::int32_t from, std::int32_t to) const {
    for (std::int32_t k = from; k < to; ++k) {
        const ShapeProxy& proxy = proxies[members[k]];
        if (ignored && proxy.id == *ignored) continue;
        if (pointInsideProxy(p, proxy)) return true;
    }
    return false;
}

bool ProxyIndex::insideAny(const Point& p, const IgnoredId& ignored) const {
    for (const std::int32_t index : everywhere) {
        if (ignored && proxies[index].id == *ignored) continue;
        if (pointInsideProxy(p, proxies[index])) return true;
    }
    if (cols == 0) return false;
    // Outside the grid means outside every bounding circle the grid holds.
    const double x = std::floor((static_cast<double>(p.x) - origin.x) / bucketSize);
    const double y = std::floor((static_cast<double>(p.y) - origin.y) / bucketSize);
    // Decided on doubles before the casts, since a far-off point would not fit an integer. A
    // coordinate that is not a number fails the comparisons and ends here too.
    if (!(x >= 0 && y >= 0 && x < cols && y < rows)) return false;
    const std::int32_t bucket = static_cast<std::int32_t>(x) + static_cast<std::int32_t>(y) * cols;
    return insideListed(p, ignored, first[bucket], first[bucket + 1]);
}

}  // namespace Velmoradin::Navigation
