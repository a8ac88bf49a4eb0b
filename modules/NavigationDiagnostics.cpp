/*
 * Turns the C++ record of a navigation query into a tree of fresh script objects, keeping nothing
 * between calls. toJsDiagnostics builds the root and calls the list converters for its branches,
 * and these build on the small helpers for points, bounds and counters. Stages, obstacles and
 * edges go through one shared list builder, which yields undefined when the array cannot be made
 * and stops early when an item cannot. Plain point lists bypass that builder.
 */
#include "modules/NavigationDiagnostics.hpp"

#include "scripting/Scripting.hpp"

namespace Module {
namespace {

using namespace Velmoradin::Navigation;

// Makes a new object on every call, so two keys given the same point hold separate objects, and a
// script that changes one does not change the other.
qjs::Value point(const qjs::Context& context, const Point& p) {
    qjs::Value object = context.newObject();
    object.set("x", static_cast<double>(p.x));
    object.set("y", static_cast<double>(p.y));
    return object;
}

// The lists whose array cannot even be made are logged and left undefined; the rest of
// the answer is still built.
std::optional<qjs::Value> newListOrLog(JSContext* ctx) {
    JSValue array = JS_NewArray(ctx);
    if (JS_IsException(array)) {
        Orvek::Scripting::printJSException(ctx);
        return std::nullopt;
    }
    return qjs::Value(ctx, array);
}

// A new array of `make(item)` for each item, until `make` answers nothing; undefined when
// the array itself cannot be made.
template <typename Item, typename Make>
qjs::Value listOrUndefined(qjs::Context& context, const std::vector<Item>& items, const Make& make) {
    std::optional<qjs::Value> array = newListOrLog(context.ctx);
    if (!array) return context.undefined();
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        std::optional<qjs::Value> element = make(items[i]);
        // Stopping, rather than skipping the item, keeps the indices without gaps: if the third of
        // five items fails, the script gets an array of the first two.
        if (!element) break;
        array->set(i, *element);
    }
    return *array;
}

// Whatever is neither a capsule nor a polygon is reported as a circle.
const char* shapeText(ObstacleShape shape) {
    if (shape == ObstacleShape::Capsule) return "capsule";
    if (shape == ObstacleShape::Polygon) return "polygon";
    return "circle";
}

// A negative count means the stage has no such figure, and its key is left out. Zero is a real
// result and is written, so a script can tell "none found" from "not counted".
void setCounter(const qjs::Value& object, const char* key, std::int32_t value) {
    if (value >= 0) object.set(key, value);
}

qjs::Value bounds(const qjs::Context& context, const AABB& box) {
    qjs::Value object = context.newObject();
    object.set("min", point(context, box.min));
    object.set("max", point(context, box.max));
    // The centre is given under both spellings, each with its own point object.
    object.set("centre", point(context, box.centre));
    object.set("center", point(context, box.centre));
    object.set("size", point(context, box.size));
    return object;
}

}  // namespace

// Keeps the order of the points; an empty vector gives an empty array, not undefined.
qjs::Value toJsPointArray(qjs::Context& context, const std::vector<Point>& points) {
    qjs::Value array = context.newArray();
    for (std::uint32_t i = 0; i < points.size(); ++i) array.set(i, point(context, points[i]));
    return array;
}

qjs::Value toJsStageArray(Orvek::Scripting& scripting, const std::vector<NavigationStage>& stages) {
    qjs::Context& context = scripting.getContext();
    // Each stage yields an object, so this list is not cut short; the counters present may differ
    // from one stage to the next.
    return listOrUndefined(context, stages, [&](const NavigationStage& stage) {
        qjs::Value object = context.newObject();
        object.set("name", stage.name);
        object.set("status", stage.status);
        setCounter(object, "blockerCount", stage.blockerCount);
        setCounter(object, "clusterCount", stage.clusterCount);
        setCounter(object, "nodeCount", stage.nodeCount);
        setCounter(object, "edgeCount", stage.edgeCount);
        setCounter(object, "visitedNodes", stage.visitedNodes);
        setCounter(object, "removedWaypoints", stage.removedWaypoints);
        return std::optional(object);
    });
}

// The keys depend on the shape. All obstacles carry id, shape, bounds, inflation, center and
// radius; a capsule adds the two ends of its segment and a polygon adds its vertices. Scripts
// should look at "shape" before reading the extra keys.
qjs::Value toJsObstacleArray(Orvek::Scripting& scripting, const std::vector<NavigationDebugObstacle>& obstacles) {
    qjs::Context& context = scripting.getContext();
    return listOrUndefined(context, obstacles, [&](const NavigationDebugObstacle& obstacle) {
        qjs::Value object = context.newObject();
        object.set("id", static_cast<double>(obstacle.id));
        object.set("shape", shapeText(obstacle.shape));
        object.set("bounds", bounds(context, obstacle.bounds));
        object.set("inflation", static_cast<double>(obstacle.inflation));
        // Only the "center" spelling is used at this level, unlike in the bounds.
        object.set("center", point(context, obstacle.centre));
        object.set("radius", static_cast<double>(obstacle.radius));
        if (obstacle.shape == ObstacleShape::Capsule) {
            object.set("segmentStart", point(context, obstacle.segmentStart));
            object.set("segmentEnd", point(context, obstacle.segmentEnd));
        }
        if (obstacle.shape == ObstacleShape::Polygon) object.set("vertices", toJsPointArray(context, obstacle.vertices));
        return std::optional(object);
    });
}

// An edge whose pair cannot be made ends its list there.
qjs::Value toJsEdgeArray(Orvek::Scripting& scripting, const std::vector<NavigationDebugEdge>& edges) {
    qjs::Context& context = scripting.getContext();
    return listOrUndefined(context, edges, [&](const NavigationDebugEdge& edge) {
        // An edge becomes a two-item array, start first: one from (0, 0) to (3, 4) reads as [{x:
        // 0, y: 0}, {x: 3, y: 4}].
        std::optional<qjs::Value> pair = newListOrLog(context.ctx);
        if (pair) {
            pair->set(0u, point(context, edge.start));
            pair->set(1u, point(context, edge.end));
        }
        // Handed back empty when the pair could not be made, which is the signal for
        // listOrUndefined to stop.
        return pair;
    });
}

// Status, waypoints, reason and stages sit directly on the root, with the rest grouped under
// "query", "cost" and "debug". A list that could not be made leaves undefined under its own key
// while the other branches are still filled.
qjs::Value toJsDiagnostics(Orvek::Scripting& scripting, const NavigationDiagnostics& diagnostics) {
    qjs::Context& context = scripting.getContext();
    qjs::Value root = context.newObject();
    root.set("status", statusText(diagnostics.status));
    root.set("waypoints", toJsPointArray(context, diagnostics.waypoints));
    root.set("reason", reasonText(diagnostics.reason));

    qjs::Value query = context.newObject();
    query.set("from", point(context, diagnostics.from));
    query.set("to", point(context, diagnostics.to));
    query.set("agentRadius", static_cast<double>(diagnostics.agentRadius));
    query.set("formationRadius", static_cast<double>(diagnostics.formationRadius));
    query.set("clearance", static_cast<double>(diagnostics.clearance));
    root.set("query", query);

    // These figures are set directly, without setCounter, so all six keys are present whatever
    // their values.
    qjs::Value cost = context.newObject();
    cost.set("elapsedMicros", diagnostics.elapsedMicros);
    cost.set("obstaclesConsidered", diagnostics.obstaclesConsidered);
    cost.set("candidatesGenerated", diagnostics.candidatesGenerated);
    cost.set("visibilityEdgesTested", diagnostics.visibilityEdgesTested);
    cost.set("graphNodes", diagnostics.graphNodes);
    cost.set("graphEdges", diagnostics.graphEdges);
    root.set("cost", cost);

    root.set("stages", toJsStageArray(scripting, diagnostics.stages));

    qjs::Value debug = context.newObject();
    debug.set("directSegment", toJsPointArray(context, diagnostics.directSegment));
    debug.set("inflatedObstacles", toJsObstacleArray(scripting, diagnostics.inflatedObstacles));
    debug.set("candidatePoints", toJsPointArray(context, diagnostics.candidatePoints));
    // Chosen and rejected edges share one converter and so have the same form; only the key tells
    // them apart.
    debug.set("chosenEdges", toJsEdgeArray(scripting, diagnostics.chosenEdges));
    debug.set("rejectedEdges", toJsEdgeArray(scripting, diagnostics.rejectedEdges));
    root.set("debug", debug);
    return root;
}

}  // namespace Module
