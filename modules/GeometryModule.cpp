// "Orvek/Geometry": bearings and distances between points.
#include "modules/Modules.hpp"
#include "native/CoreExports.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace {
// Copies a point into the struct the pirn_geometry functions take.
PirnUiPoint pirn(const Point& p) { return {p.x, p.y}; }
}  // namespace

// Registers plain synchronous functions: both points are converted by value and the native result
// is returned directly, with no task queued and no state kept.
void Geometry(Orvek::Scripting& scripting) {
    scripting.getContext()
        .addModule("Orvek/Geometry")
        .function("bearing", [](Point a, Point b) { return pirn_geometry_bearing(pirn(a), pirn(b)); })
        .function("bearingTo", [](Point a, Point b) { return pirn_geometry_bearing_to(pirn(a), pirn(b)); })
        .function("distance", [](Point a, Point b) { return pirn_geometry_distance(pirn(a), pirn(b)); });
}

}  // namespace Module
