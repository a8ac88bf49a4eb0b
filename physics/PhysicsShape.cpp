// Shapes and chains: creation from our geometry, filters, bounds, ray casts, sensors.
#include "physics/WorldState.hpp"

#include <algorithm>

namespace Velmoradin::Physics {

using namespace Velmoradin::PhysicsInternal;

namespace {

// Bridges value ids and Box2D fixtures. A create call checks its geometry, fills a temporary Box2D
// shape and hands it to attach, which claims a slot, creates the fixture and leaves the slot
// number in the fixture's user data so that callbacks can find their way back. Later calls turn an
// id into its slot and fixture, then read or change them. Slot, fixture, the body's mass sums and
// the sensor list describe the same shape, so creating and destroying must update them together,
// and only while the world is unlocked.
struct ShapeSettings {
    b2SurfaceMaterial material;
    float density;
    b2Filter filter;
    bool isSensor;
    bool enableSensorEvents;
    bool enableContactEvents;
};

// The braces in the return follow the field order of ShapeSettings; its three bools sit side by
// side, so a swapped pair would still compile.
ShapeSettings settingsOf(const b2ShapeDef* def)
{
    requireArgument(def, "shape definition");
    requireNonNegative(def->material.friction, "friction");
    requireNonNegative(def->material.restitution, "restitution");
    requireNonNegative(def->density, "density");
    return {def->material, def->density, def->filter, def->isSensor, def->enableSensorEvents, def->enableContactEvents};
}

// Expects an unlocked world, which callers check first. A chain of -1 marks a shape that stands
// alone.
std::int32_t attach(World& world, std::int32_t bodySlot, const ::b2Shape& shape, b2ShapeType type,
    const ShapeSettings& settings, std::int32_t chain)
{
    // This can throw, so it comes before the slot is allocated: a refused shape leaves no trace in
    // the world.
    const MassSums mass = checkedShapeMass(world.bodies[bodySlot], shape, settings.density);
    const std::int32_t index = world.shapes.allocate();
    ShapeSlot& slot = world.shapes[index];
    slot.body = bodySlot;
    slot.chain = chain;
    slot.filter = settings.filter;
    slot.type = type;
    slot.isSensor = settings.isSensor;
    slot.enableContactEvents = settings.enableContactEvents;
    slot.enableSensorEvents = settings.enableSensorEvents;

    ::b2FixtureDef fd;
    // 2.4.1 clones the shape, so callers may pass one that lives on their stack.
    fd.shape = &shape;
    fd.friction = settings.material.friction;
    fd.restitution = settings.material.restitution;
    fd.density = settings.density;
    fd.isSensor = settings.isSensor;
    fd.userData.pointer = static_cast<std::uintptr_t>(index);
    // Only our contact filter decides; 2.4.1's own filter fields stay at their defaults.
    slot.fixture = world.bodies[bodySlot].body->CreateFixture(&fd);
    // Shapes without density or area add nothing, and skipping them spares the springs a needless
    // refresh.
    if (mass.shapes > 0) {
        world.bodies[bodySlot].mass.add(mass);
        world.massChanged();
    }
    if (settings.isSensor) {
        // The size before the push is the new entry's index: with two sensors present it is 2.
        // World::removeSensor repairs this number when it moves the last entry into a gap.
        slot.sensor = static_cast<std::int32_t>(world.sensors.size());
        world.sensors.push_back({index, {}});
    }
    return index;
}

b2ShapeId createShape(b2BodyId bodyId, const ShapeSettings& settings, const ::b2Shape& shape, b2ShapeType type)
{
    auto found = requireBody(bodyId);
    found.world.requireUnlocked();
    return found.world.shapeId(attach(found.world, found.index, shape, type, settings, -1));
}

void requireSegment(b2Vec2 a, b2Vec2 b)
{
    requireCoordinate(a, "segment point");
    requireCoordinate(b, "segment point");
    // Compares squares to avoid a root; a length exactly equal to the slop is refused too.
    if (lengthSquared(sub(b, a)) <= B2_LINEAR_SLOP * B2_LINEAR_SLOP) fail(kErrorShortSegment);
}

// The slot's own type is tested because plain and chain segments are both b2EdgeShape in 2.4.1.
// The reference points into the fixture and dies with it.
template <typename Shape>
const Shape& shapeAs(b2ShapeId id, b2ShapeType type)
{
    auto found = requireShape(id);
    if (found.slot.type != type) fail(kErrorWrongShapeType);
    return *static_cast<const Shape*>(found.slot.fixture->GetShape());
}

}  // namespace

b2ShapeId b2CreateCircleShape(b2BodyId bodyId, const b2ShapeDef* def, const b2Circle* circle)
{
    const ShapeSettings settings = settingsOf(def);
    requireArgument(circle, "circle");
    requireCoordinate(circle->center, "circle centre");
    requireNonNegative(circle->radius, "circle radius");
    requireCoordinate(circle->radius, "circle radius");
    ::b2CircleShape shape;
    shape.m_p = toB2(circle->center);
    shape.m_radius = circle->radius;
    return createShape(bodyId, settings, shape, b2_circleShape);
}

b2ShapeId b2CreateSegmentShape(b2BodyId bodyId, const b2ShapeDef* def, const b2Segment* segment)
{
    const ShapeSettings settings = settingsOf(def);
    requireArgument(segment, "segment");
    requireSegment(segment->point1, segment->point2);
    ::b2EdgeShape shape;
    shape.SetTwoSided(toB2(segment->point1), toB2(segment->point2));
    return createShape(bodyId, settings, shape, b2_segmentShape);
}

b2ShapeId b2CreatePolygonShape(b2BodyId bodyId, const b2ShapeDef* def, const b2Polygon* polygon)
{
    const ShapeSettings settings = settingsOf(def);
    requireArgument(polygon, "polygon");
    // Checked before the comparison below, since NaN also differs from zero and would be reported
    // as a rounded polygon.
    requireFinite(polygon->radius, "polygon radius");
    if (polygon->radius != 0.0f) fail(kErrorRoundedPolygon);
    // A count out of range skips the loop, so no vertex beyond the array is read, and is left for
    // isCreatablePolygon to judge.
    if (polygon->count >= 3 && polygon->count <= B2_MAX_POLYGON_VERTICES) {
        for (int i = 0; i < polygon->count; ++i) requireCoordinate(polygon->vertices[i], "polygon vertex");
    }
    if (!isCreatablePolygon(*polygon)) fail(kErrorBadPolygon);
    // Filled in directly: 2.4.1's Set() would rebuild a hull of its own and, for a
    // degenerate set, quietly make a box.
    ::b2PolygonShape shape;
    b2Vec2 normals[B2_MAX_POLYGON_VERTICES];
    // Normals and centroid are derived from the vertices; those in the caller's polygon are not
    // copied.
    polygonNormals(polygon->vertices, polygon->count, normals);
    shape.m_count = polygon->count;
    for (int i = 0; i < polygon->count; ++i) {
        shape.m_vertices[i] = toB2(polygon->vertices[i]);
        shape.m_normals[i] = toB2(normals[i]);
    }
    shape.m_centroid = toB2(polygonCentroid(polygon->vertices, polygon->count));
    return createShape(bodyId, settings, shape, b2_polygonShape);
}

void b2DestroyShape(b2ShapeId shapeId, bool /*updateBodyMass: 2.4.1 always updates*/)
{
    auto found = requireShape(shapeId);
    // The chain's slot lists its segments by number, so they may only go together, through
    // b2DestroyChain.
    if (found.slot.chain >= 0) fail(kErrorChainSegmentDestroy);
    found.world.requireUnlocked();
    BodySlot& body = found.world.bodies[found.slot.body];
    // Summed while the fixture still exists, because it has to be recognised to be left out.
    const MassSums rest = massOfShapes(*body.body, found.slot.fixture);
    // 2.4.1 recomputes the mass of what is left, which must not trip its inertia check.
    if (body.body->GetType() == ::b2_dynamicBody && !holdsRotation(rest)) body.body->SetFixedRotation(true);
    // Must precede releaseShape, which wipes the slot: 2.4.1 may report ended contacts from inside
    // this call, and the fixture's user data still names that slot.
    body.body->DestroyFixture(found.slot.fixture);
    found.world.releaseShape(found.index);
    // Replaced rather than reduced by subtraction, so no rounding residue builds up.
    body.mass = rest;
    found.world.massChanged();
}

bool b2Shape_IsValid(b2ShapeId id) { return findShape(id) != nullptr; }

b2ShapeType b2Shape_GetType(b2ShapeId id) { return requireShape(id).slot.type; }

b2BodyId b2Shape_GetBody(b2ShapeId id)
{
    auto found = requireShape(id);
    return found.world.bodyId(found.slot.body);
}

bool b2Shape_IsSensor(b2ShapeId id) { return requireShape(id).slot.isSensor; }

b2Filter b2Shape_GetFilter(b2ShapeId id) { return requireShape(id).slot.filter; }

// Refilter also touches the broad-phase proxies, so pairs the old filter refused can form as well.
void b2Shape_SetFilter(b2ShapeId id, b2Filter filter)
{
    auto found = requireShape(id);
    found.world.requireUnlocked();
    found.slot.filter = filter;
    found.slot.fixture->Refilter();  // existing contacts are checked again on the next step
}

b2AABB b2Shape_GetAABB(b2ShapeId id)
{
    const ::b2AABB box = tightAABB(requireShape(id).slot.fixture);
    return {fromB2(box.lowerBound), fromB2(box.upperBound)};
}

// Unlike b2Shape_GetAABB this does not throw on a stale id; it returns false and leaves aabb as it
// was.
bool b2Shape_ReadAABB(b2ShapeId id, b2AABB& aabb)
{
    const ShapeSlot* slot = findShape(id);
    if (slot == nullptr) return false;
    const ::b2AABB box = tightAABB(slot->fixture);
    aabb = {fromB2(box.lowerBound), fromB2(box.upperBound)};
    return true;
}

// A miss returns the zeroed result. In 2.4.1 a ray that starts inside a circle or polygon is a
// miss.
b2CastOutput b2Shape_RayCast(b2ShapeId id, const b2RayCastInput* input)
{
    auto found = requireShape(id);
    requireArgument(input, "ray cast input");
    requireFinite(input->origin, "ray origin");
    requireFinite(input->translation, "ray translation");
    requireNonNegative(input->maxFraction, "ray maximum fraction");
    b2CastOutput result{};
    ::b2RayCastInput ray;
    ray.p1 = toB2(input->origin);
    ray.p2 = ray.p1 + toB2(input->translation);
    ray.maxFraction = input->maxFraction;
    ::b2RayCastOutput output;
    // A zero translation has no direction and counts as a miss. Child 0 is the only one, as chains
    // are stored here as separate edges.
    if (lengthSquared(input->translation) == 0.0f || !found.slot.fixture->RayCast(&output, ray, 0)) return result;
    result.hit = true;
    result.fraction = output.fraction;
    result.normal = fromB2(output.normal);
    // The fraction is of the whole translation, not of maxFraction: origin (1, 2), translation
    // (10, 0) and fraction 0.25 give (3.5, 2).
    result.point = {input->origin.x + output.fraction * input->translation.x,
        input->origin.y + output.fraction * input->translation.y};
    return result;
}

b2Circle b2Shape_GetCircle(b2ShapeId id)
{
    const auto& circle = shapeAs<::b2CircleShape>(id, b2_circleShape);
    return {fromB2(circle.m_p), circle.m_radius};
}

b2Segment b2Shape_GetSegment(b2ShapeId id)
{
    const auto& edge = shapeAs<::b2EdgeShape>(id, b2_segmentShape);
    return {fromB2(edge.m_vertex1), fromB2(edge.m_vertex2)};
}

b2ChainSegment b2Shape_GetChainSegment(b2ShapeId id)
{
    const auto& edge = shapeAs<::b2EdgeShape>(id, b2_chainSegmentShape);
    // Order is ghost, segment, ghost, chain. Adding 1 turns the slot number into the 1-based form
    // that ids use, so slot 0 becomes 1.
    return {fromB2(edge.m_vertex0), {fromB2(edge.m_vertex1), fromB2(edge.m_vertex2)}, fromB2(edge.m_vertex3),
        requireShape(id).slot.chain + 1};
}

b2Polygon b2Shape_GetPolygon(b2ShapeId id)
{
    const auto& shape = shapeAs<::b2PolygonShape>(id, b2_polygonShape);
    b2Polygon polygon{};
    polygon.count = shape.m_count;
    for (int i = 0; i < shape.m_count; ++i) {
        polygon.vertices[i] = fromB2(shape.m_vertices[i]);
        polygon.normals[i] = fromB2(shape.m_normals[i]);
    }
    polygon.centroid = fromB2(shape.m_centroid);
    // 2.4.1 keeps its own skin radius on every polygon; callers get the zero they had to create it
    // with.
    polygon.radius = 0.0f;
    return polygon;
}

int b2Shape_GetSensorCapacity(b2ShapeId id)
{
    auto found = requireShape(id);
    if (found.slot.sensor < 0) return 0;
    return static_cast<int>(found.world.sensors[found.slot.sensor].overlaps.size());
}

// The list dates from the last sensor pass, so a visitor destroyed since may still appear under an
// id that is no longer valid. With no capacity the array may be null.
int b2Shape_GetSensorOverlaps(b2ShapeId id, b2ShapeId* overlaps, int capacity)
{
    auto found = requireShape(id);
    if (found.slot.sensor < 0 || capacity <= 0) return 0;
    requireArgument(overlaps, "overlap array");
    const auto& list = found.world.sensors[found.slot.sensor].overlaps;
    const int count = std::min(capacity, static_cast<int>(list.size()));
    std::copy_n(list.begin(), count, overlaps);
    return count;
}

b2ChainId b2CreateChain(b2BodyId bodyId, const b2ChainDef* def)
{
    auto found = requireBody(bodyId);
    requireArgument(def, "chain definition");
    const int n = def->count;
    if (n < 4) fail(kErrorBadChain);
    requireArgument(def->points, "chain points");
    for (int i = 0; i < n; ++i) requireCoordinate(def->points[i], "chain point");
    // A loop has one more edge, from the last point back to the first. Ghost edges are measured
    // too, and before the chain slot is allocated.
    const int edges = def->isLoop ? n : n - 1;
    for (int i = 0; i < edges; ++i) {
        if (lengthSquared(sub(def->points[(i + 1) % n], def->points[i])) <= B2_LINEAR_SLOP * B2_LINEAR_SLOP) {
            fail(kErrorBadChain);
        }
    }
    World& world = found.world;
    world.requireUnlocked();

    // Zero density keeps chains out of the body's mass sums, which is why b2DestroyChain need not
    // touch them.
    const ShapeSettings settings{{0.6f, 0.0f}, 0.0f, def->filter, false, def->enableSensorEvents, true};
    const std::int32_t chain = world.chains.allocate();
    world.chains[chain].body = found.index;
    // Adding n keeps the remainder from going negative: with n = 4, index -1 gives point 3 and
    // index 5 gives point 1.
    const auto point = [&](int i) { return toB2(def->points[(i + n) % n]); };
    // An open chain's end points only steer its first and last segments (ghosts).
    const int first = def->isLoop ? 0 : 1;
    // An open chain of 5 points runs from 1 to 2, giving segments 1-2 and 2-3 with points 0 and 4
    // as ghosts; a loop of 4 gives four segments.
    const int last = def->isLoop ? n - 1 : n - 3;
    std::vector<std::int32_t> segments;
    segments.reserve(static_cast<std::size_t>(last - first + 1));
    for (int i = first; i <= last; ++i) {
        ::b2EdgeShape edge;
        // One-sided edges collide only on the right of the direction from point i to i + 1, so the
        // order of the points decides which side is solid.
        edge.SetOneSided(point(i - 1), point(i), point(i + 1), point(i + 2));
        segments.push_back(attach(world, found.index, edge, b2_chainSegmentShape, settings, chain));
    }
    world.chains[chain].shapes = std::move(segments);
    return world.chainId(chain);
}

void b2DestroyChain(b2ChainId chainId)
{
    auto found = requireChain(chainId);
    World& world = found.world;
    world.requireUnlocked();
    ::b2Body* body = world.bodies[found.slot.body].body;
    const std::vector<std::int32_t> segments = std::move(found.slot.shapes);
    for (const std::int32_t shape : segments) {
        // The fixture goes first, as releasing the slot clears the pointer to it.
        body->DestroyFixture(world.shapes[shape].fixture);
        world.releaseShape(shape);
    }
    world.chains.release(found.index);
}

bool b2Chain_IsValid(b2ChainId id) { return findChain(id) != nullptr; }

int b2Chain_GetSegmentCount(b2ChainId id) { return static_cast<int>(requireChain(id).slot.shapes.size()); }

// Segments come in chain order: entry i starts at point i in a loop, and at point i + 1 in an open
// chain.
int b2Chain_GetSegments(b2ChainId id, b2ShapeId* segmentArray, int capacity)
{
    auto found = requireChain(id);
    if (capacity <= 0) return 0;
    requireArgument(segmentArray, "segment array");
    const int count = std::min(capacity, static_cast<int>(found.slot.shapes.size()));
    for (int i = 0; i < count; ++i) segmentArray[i] = found.world.shapeId(found.slot.shapes[i]);
    return count;
}

}  // namespace Velmoradin::Physics
