#pragma once
// The script form of a navigation answer: the diagnostics record as one plain object
// (outcome, path, the query's echo under "query", the work counters under "cost", one
// object per solver stage, and the debug geometry under "debug"). Keys and their order
// are fixed; every object and array is new, nothing is shared between two keys.
//
// Threads: the board's script thread, while a "diagnoseWaypoints" promise settles.
#include <vector>

#include "navigation/NavigationRecords.hpp"
#include "scripting/Binding.hpp"

namespace Orvek {
class Scripting;
}

namespace Module {

qjs::Value toJsDiagnostics(Orvek::Scripting& scripting, const Velmoradin::Navigation::NavigationDiagnostics& diagnostics);
qjs::Value toJsStageArray(Orvek::Scripting& scripting, const std::vector<Velmoradin::Navigation::NavigationStage>& stages);
qjs::Value toJsObstacleArray(Orvek::Scripting& scripting,
                             const std::vector<Velmoradin::Navigation::NavigationDebugObstacle>& obstacles);
qjs::Value toJsEdgeArray(Orvek::Scripting& scripting, const std::vector<Velmoradin::Navigation::NavigationDebugEdge>& edges);
// A new array of {x, y} objects, the exact float coordinates as numbers.
qjs::Value toJsPointArray(qjs::Context& context, const std::vector<Point>& points);

}  // namespace Module
