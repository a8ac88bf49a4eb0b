#pragma once
// Candidate points of the solver's visibility graph: points around the cluster of
// obstacles that block the straight way, where a path could turn.
//
// Threads: none; a stateless function over its arguments.
#include <cstdint>
#include <functional>
#include <vector>

#include "navigation/SolverGeometry.hpp"

namespace Velmoradin::Navigation {

// Hands each raw candidate to `visit`, in this order, until `visit` answers false: entry
// and exit points of the straight segment through each blocker with their tangents; per
// cluster member the tangents from start and target, offset polygon corners, four points
// around it and ring samples; the midpoints of the gaps between cluster members.
// `blockers` and `cluster` index `proxies` in ascending order. The points are produced as
// they are visited, so a caller that stops early pays only for what it saw.
void generateRawCandidates(const Point& start, const Point& target, const std::vector<ShapeProxy>& proxies,
                           const std::vector<std::size_t>& blockers, const std::vector<std::size_t>& cluster,
                           std::uint32_t maxCandidates, const std::function<bool(const Point&)>& visit);

}  // namespace Velmoradin::Navigation
