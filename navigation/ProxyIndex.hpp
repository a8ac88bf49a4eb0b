#pragma once
// A bucket grid over the proxies of one query, for the solver's many "is this point
// inside any proxy" tests: a point is tested only against the proxies whose bounding
// circle reaches its bucket. The answers are those of testing every proxy in turn.
//
// Threads: built and used by one solver call.
#include <cstdint>
#include <vector>

#include "navigation/SolverGeometry.hpp"

namespace Velmoradin::Navigation {

class ProxyIndex {
public:
    explicit ProxyIndex(const std::vector<ShapeProxy>& proxies);

    // Whether `p` is inside a proxy (`pointInsideProxy`) other than the one with the
    // ignored id.
    bool insideAny(const Point& p, const IgnoredId& ignored) const;

private:
    bool insideListed(const Point& p, const IgnoredId& ignored, std::int32_t first, std::int32_t last) const;

    const std::vector<ShapeProxy>& proxies;
    Point origin;
    float bucketSize = 1.0f;
    std::int32_t cols = 0;
    std::int32_t rows = 0;
    // Compressed rows: bucket b lists members[first[b]] .. members[first[b + 1] - 1].
    std::vector<std::int32_t> first;
    std::vector<std::int32_t> members;
    // Proxies too large or too far out for the grid: tested for every point.
    std::vector<std::int32_t> everywhere;
};

}  // namespace Velmoradin::Navigation
