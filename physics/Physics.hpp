#pragma once
// Value-id physics calls in the style of Box2D 3, implemented on Box2D 2.4.1.
//
// Only Box2D 2.4.1 (C++ classes) is available to us, but the simulation is written against
// the value-id calls of the newer interface: worlds, bodies, shapes, chains and joints are
// reached through small id records (index with 0 meaning none, world number, generation)
// that stay safe to test after the thing is gone. This layer is the only code that sees a
// Box2D header; everything else includes this file.
//
// What the layer adds on top of 2.4.1:
// - slot tables with generations, so a stale id is refused and a reused slot never revives
//   an old id (also across a destroyed and recreated world);
// - 64-bit category and mask bits with a 32-bit group, decided in our own contact filter;
// - contact begin/end and sensor overlap events collected while stepping and served after,
//   and a touch log of every contact starting or stopping to touch, for readers that keep
//   touch state without asking each body for its contacts;
//   sensors produce no contacts, never detect other sensors, and only see shapes whose
//   `enableSensorEvents` is set;
// - `b2World_Step` sub-steps as real smaller steps (2.4.1 caps movement at 2 units per
//   step), with forces cleared once after all of them;
// - polygons from our own convex hull, chains as one-sided segment shapes with ghost
//   vertices, tight bounds for `b2Shape_GetAABB` and for overlap queries;
// - shapes on dynamic bodies checked for the mass and inertia they give (2.4.1 asserts on
//   some and turns others into NaN), springs that follow the body masses (also across a
//   change of body type), speeds and the forces of a step kept where 2.4.1's sums stay
//   finite, and bodies of every type that a sub-step left with a non-finite pose or
//   velocity put back where they last were finite, at rest; until then such a body
//   pairs with nothing in the broad phase.
//
// Errors: invalid ids, non-finite numbers, coordinates beyond kMaxCoordinate, speeds beyond
// kMaxSpeed, forces beyond kMaxForce and geometry
// or masses 2.4.1 cannot hold throw `PhysicsError` (texts in PhysicsErrors.hpp) before
// anything reaches Box2D. The makers (`b2MakeBox`, `b2ComputeHull`, ...) never throw;
// what they build is checked on creation.
//
// Threads: a world and everything in it belongs to one thread at a time; the caller holds
// the lock that guards its simulation. Only creating and destroying worlds touches shared
// state (the world registry, guarded by its own mutex); id validity checks of one world are
// safe while another thread creates or destroys a different world.
//
// Names: the types and functions live in `Velmoradin::Physics` and are also made visible
// globally, unless VELMORADIN_PHYSICS_NO_GLOBAL_NAMES is defined before including this
// header (done by our own sources and the benchmark, which also see 2.4.1's classes of the
// same names).
#include <bit>
#include <cstdint>
#include <stdexcept>

#include "physics/PhysicsErrors.hpp"

namespace Velmoradin::Physics {

class PhysicsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- math -------------------------------------------------------------------------------

struct b2Vec2 {
    float x;
    float y;
};

// A rotation as its cosine and sine.
struct b2Rot {
    float c;
    float s;
};

// Result of b2ComputeCosSin; converts to a rotation so it can be passed where one is taken.
struct b2CosSin {
    float cosine;
    float sine;
    constexpr operator b2Rot() const { return {cosine, sine}; }
};

struct b2AABB {
    b2Vec2 lowerBound;
    b2Vec2 upperBound;
};

struct b2Transform {
    b2Vec2 p;
    b2Rot q;
};

inline constexpr b2Rot b2Rot_identity{1.0f, 0.0f};
inline constexpr int B2_MAX_POLYGON_VERTICES = 8;
// Same meaning as 2.4.1's b2_linearSlop; hulls weld and drop points against it.
inline constexpr float B2_LINEAR_SLOP = 0.005f;
// Largest |coordinate| the layer takes for body positions, shape points, radii and joint
// anchors (larger ones throw kErrorTooLarge). 2.4.1's distance and time-of-impact code
// multiplies four coordinate differences together, which overflows a float for shapes a
// few 1e9 across and trips its assertions; at 1e8 that product stays a thousand times
// below the float limit, and a world this wide is already far past where float positions
// keep contact precision.
inline constexpr float kMaxCoordinate = 1.0e8f;
// Largest linear (units per second) and angular (radians per second) speed the layer
// takes (faster throws kErrorTooLarge). 2.4.1's contact solver multiplies speeds by
// masses and by its block solver's inverse, and near the float limit those products
// overflow into NaN that spreads to every body a contact touches, static ones included;
// 2.4.1 moves a body at most 2 units per sub-step anyway.
inline constexpr float kMaxSpeed = 1.0e8f;
// Forces and torques given to a body add up until the next step. A push that takes the
// sum, or the acceleration the sum gives the body, beyond this throws kErrorTooLarge:
// 2.4.1 keeps both in floats, and an infinity there turns the body and what it touches
// into NaN. A torque is also refused when its lever times the force leaves this range.
inline constexpr double kMaxForce = 3.4028234663852886e38 / 4.0;

float b2Atan2(float y, float x);
b2CosSin b2ComputeCosSin(float radians);  // normalized
b2Rot b2MakeRot(float radians);
float b2Rot_GetAngle(b2Rot q);

// ---- ids --------------------------------------------------------------------------------

struct b2WorldId {
    std::uint16_t index1;
    std::uint16_t generation;
    bool operator==(const b2WorldId&) const = default;
};

// Body, shape, chain and joint ids share one layout; index1 0 means none. Eight bytes
// without padding, so ids compare as one word.
#define VELMORADIN_PHYSICS_ID(Name)                                                         \
    struct Name {                                                                           \
        std::int32_t index1;                                                                \
        std::uint16_t world0;                                                               \
        std::uint16_t generation;                                                           \
        constexpr bool operator==(const Name& other) const                                  \
        {                                                                                   \
            return std::bit_cast<std::uint64_t>(*this) == std::bit_cast<std::uint64_t>(other); \
        }                                                                                   \
    };
VELMORADIN_PHYSICS_ID(b2BodyId)
VELMORADIN_PHYSICS_ID(b2ShapeId)
VELMORADIN_PHYSICS_ID(b2ChainId)
VELMORADIN_PHYSICS_ID(b2JointId)
#undef VELMORADIN_PHYSICS_ID

// Packed keys: index in bits 32..63, world number in bits 16..31, generation in 0..15.
template <typename Id>
constexpr std::uint64_t b2StoreId(Id id)
{
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.index1)) << 32) |
           (static_cast<std::uint64_t>(id.world0) << 16) | id.generation;
}
template <typename Id>
constexpr Id b2LoadId(std::uint64_t x)
{
    return {static_cast<std::int32_t>(x >> 32), static_cast<std::uint16_t>(x >> 16),
        static_cast<std::uint16_t>(x)};
}
inline constexpr std::uint64_t b2StoreBodyId(b2BodyId id) { return b2StoreId(id); }
inline constexpr b2BodyId b2LoadBodyId(std::uint64_t x) { return b2LoadId<b2BodyId>(x); }
inline constexpr std::uint64_t b2StoreShapeId(b2ShapeId id) { return b2StoreId(id); }
inline constexpr b2ShapeId b2LoadShapeId(std::uint64_t x) { return b2LoadId<b2ShapeId>(x); }
inline constexpr std::uint64_t b2StoreChainId(b2ChainId id) { return b2StoreId(id); }
inline constexpr b2ChainId b2LoadChainId(std::uint64_t x) { return b2LoadId<b2ChainId>(x); }
inline constexpr std::uint64_t b2StoreJointId(b2JointId id) { return b2StoreId(id); }
inline constexpr b2JointId b2LoadJointId(std::uint64_t x) { return b2LoadId<b2JointId>(x); }

inline constexpr b2WorldId b2_nullWorldId{};
inline constexpr b2BodyId b2_nullBodyId{};
inline constexpr b2ShapeId b2_nullShapeId{};
inline constexpr b2ChainId b2_nullChainId{};
inline constexpr b2JointId b2_nullJointId{};

#ifndef B2_IS_NULL
#define B2_IS_NULL(id) ((id).index1 == 0)
#define B2_IS_NON_NULL(id) ((id).index1 != 0)
#define B2_ID_EQUALS(a, b) ((a) == (b))
#endif

// ---- numbering (these values go on the wire) --------------------------------------------

enum b2BodyType { b2_staticBody = 0, b2_kinematicBody = 1, b2_dynamicBody = 2, b2_bodyTypeCount };

enum b2ShapeType {
    b2_circleShape = 0,
    b2_capsuleShape = 1,  // never created here; kept for the numbering
    b2_segmentShape = 2,
    b2_polygonShape = 3,
    b2_chainSegmentShape = 4,
    b2_shapeTypeCount
};

// Only distance, prismatic, revolute and weld joints can be created; the rest keep the
// numbering.
enum b2JointType {
    b2_distanceJoint = 0,
    b2_filterJoint = 1,
    b2_motorJoint = 2,
    b2_mouseJoint = 3,
    b2_prismaticJoint = 4,
    b2_revoluteJoint = 5,
    b2_weldJoint = 6,
    b2_wheelJoint = 7,
};

// ---- geometry ---------------------------------------------------------------------------

struct b2Circle {
    b2Vec2 center;
    float radius;
};

struct b2Segment {
    b2Vec2 point1;
    b2Vec2 point2;
};

// One edge of a chain: collides on its right side, ghosts smooth the joins.
struct b2ChainSegment {
    b2Vec2 ghost1;
    b2Segment segment;
    b2Vec2 ghost2;
    int chainId;
};

// Convex, counter-clockwise. Only radius 0 can be created (2.4.1 has no rounded polygons).
struct b2Polygon {
    b2Vec2 vertices[B2_MAX_POLYGON_VERTICES];
    b2Vec2 normals[B2_MAX_POLYGON_VERTICES];
    b2Vec2 centroid;
    float radius;
    int count;
};

struct b2Hull {
    b2Vec2 points[B2_MAX_POLYGON_VERTICES];
    int count;
};

// Count 0 when the points are fewer than 3, more than 8, not finite, or collapse (after
// welding close points and dropping collinear ones) to fewer than 3.
b2Hull b2ComputeHull(const b2Vec2* points, int count);
// Count 0 when the hull has fewer than 3 points.
b2Polygon b2MakePolygon(const b2Hull* hull, float radius);
b2Polygon b2MakeBox(float halfWidth, float halfHeight);
b2Polygon b2MakeOffsetBox(float halfWidth, float halfHeight, b2Vec2 center, b2Rot rotation);

// ---- filters ----------------------------------------------------------------------------

// Two shapes collide when they share a non-zero group (positive: always, negative: never),
// otherwise when each one's mask has a bit of the other's category.
struct b2Filter {
    std::uint64_t categoryBits;
    std::uint64_t maskBits;
    std::int32_t groupIndex;
};
b2Filter b2DefaultFilter();  // category 1, mask all ones, group 0

// A query reaches a shape when the shape's category meets the query's mask and the
// shape's mask meets the query's category.
struct b2QueryFilter {
    std::uint64_t categoryBits;
    std::uint64_t maskBits;
};
b2QueryFilter b2DefaultQueryFilter();  // category 1, mask all ones

// ---- definitions ------------------------------------------------------------------------

struct b2WorldDef {
    b2Vec2 gravity;         // (0, -10)
    bool enableSleep;       // true
    bool enableContinuous;  // true
    int workerCount;        // accepted and ignored: stepping is single-threaded
};
b2WorldDef b2DefaultWorldDef();

struct b2BodyDef {
    b2BodyType type;  // static
    b2Vec2 position;
    b2Rot rotation;  // identity
    b2Vec2 linearVelocity;
    float angularVelocity;
    float linearDamping;
    float angularDamping;
    float gravityScale;  // 1
    void* userData;
    bool enableSleep;  // true
    bool isAwake;      // true
    bool fixedRotation;
    bool isBullet;
    bool isEnabled;  // true
};
b2BodyDef b2DefaultBodyDef();

struct b2SurfaceMaterial {
    float friction;     // 0.6
    float restitution;  // 0
};

struct b2ShapeDef {
    b2SurfaceMaterial material;
    float density;  // 1
    b2Filter filter;
    bool isSensor;
    bool enableSensorEvents;   // false: a sensor sees this shape only when set
    bool enableContactEvents;  // true
};
b2ShapeDef b2DefaultShapeDef();

// An open chain of n points makes n - 3 segments (the end points are only ghosts); a loop
// makes n. At least 4 points.
struct b2ChainDef {
    const b2Vec2* points;
    int count;
    b2Filter filter;
    bool isLoop;
    bool enableSensorEvents;  // false
};
b2ChainDef b2DefaultChainDef();

// Rigid unless `enableSpring`; limits apply only to a spring; a spring with hertz 0 is free
// between its limits. The spring's stiffness follows the body masses (fixed rotation
// aside); a spring so stiff that its terms overflow the solver is held rigid instead.
struct b2DistanceJointDef {
    b2BodyId bodyIdA;
    b2BodyId bodyIdB;
    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float length;  // 1
    bool enableSpring;
    float hertz;
    float dampingRatio;
    bool enableLimit;
    float minLength;  // 0
    float maxLength;  // B2_HUGE
    bool collideConnected;
    void* userData;
};
b2DistanceJointDef b2DefaultDistanceJointDef();

// 2.4.1 welds are always rigid along the line: `linearHertz` and `linearDampingRatio` are
// accepted and have no effect. The angular spring follows the bodies' inertia about their
// centres of mass as their shapes give it, whether or not their rotation is fixed; one so
// stiff that its terms overflow the solver is held rigid instead.
struct b2WeldJointDef {
    b2BodyId bodyIdA;
    b2BodyId bodyIdB;
    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float referenceAngle;
    float linearHertz;
    float angularHertz;
    float linearDampingRatio;
    float angularDampingRatio;
    bool collideConnected;
    void* userData;
};
b2WeldJointDef b2DefaultWeldJointDef();

struct b2PrismaticJointDef {
    b2BodyId bodyIdA;
    b2BodyId bodyIdB;
    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    b2Vec2 localAxisA;  // (1, 0); normalized on creation
    float referenceAngle;
    bool enableLimit;
    float lowerTranslation;
    float upperTranslation;
    bool enableMotor;
    float maxMotorForce;
    float motorSpeed;
    bool collideConnected;
    void* userData;
};
b2PrismaticJointDef b2DefaultPrismaticJointDef();

struct b2RevoluteJointDef {
    b2BodyId bodyIdA;
    b2BodyId bodyIdB;
    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float referenceAngle;
    bool enableLimit;
    float lowerAngle;  // clamped to [-pi, pi]
    float upperAngle;
    bool enableMotor;
    float maxMotorTorque;
    float motorSpeed;
    bool collideConnected;
    void* userData;
};
b2RevoluteJointDef b2DefaultRevoluteJointDef();

inline constexpr float B2_HUGE = 100000.0f;

// ---- events and queries -----------------------------------------------------------------

struct b2ManifoldPoint {
    b2Vec2 point;    // world coordinates, between the two surfaces
    b2Vec2 anchorA;  // point relative to body A's centre of mass
    b2Vec2 anchorB;
    float separation;  // negative when overlapping
    float normalImpulse;
    float tangentImpulse;
    float normalVelocity;  // relative velocity of B against A along the normal; < 0 approaching
    std::uint32_t id;
    bool persisted;
};

struct b2Manifold {
    b2Vec2 normal;  // from shape A to shape B
    b2ManifoldPoint points[2];
    int pointCount;
};

struct b2ContactBeginTouchEvent {
    b2ShapeId shapeIdA;
    b2ShapeId shapeIdB;
    b2Manifold manifold;
};

// The ids may already be invalid (the shape was destroyed).
struct b2ContactEndTouchEvent {
    b2ShapeId shapeIdA;
    b2ShapeId shapeIdB;
};

// Valid until the world is next stepped or destroyed.
struct b2ContactEvents {
    const b2ContactBeginTouchEvent* beginEvents;
    const b2ContactEndTouchEvent* endEvents;
    int beginCount;
    int endCount;
};

struct b2SensorBeginTouchEvent {
    b2ShapeId sensorShapeId;
    b2ShapeId visitorShapeId;
};

struct b2SensorEndTouchEvent {
    b2ShapeId sensorShapeId;
    b2ShapeId visitorShapeId;
};

struct b2SensorEvents {
    const b2SensorBeginTouchEvent* beginEvents;
    const b2SensorEndTouchEvent* endEvents;
    int beginCount;
    int endCount;
};

struct b2ContactData {
    b2ShapeId shapeIdA;
    b2ShapeId shapeIdB;
    b2Manifold manifold;
};

// World coordinates: the ray runs from origin to origin + translation × maxFraction.
struct b2RayCastInput {
    b2Vec2 origin;
    b2Vec2 translation;
    float maxFraction;
};

struct b2CastOutput {
    b2Vec2 normal;
    b2Vec2 point;
    float fraction;
    int iterations;
    bool hit;
};

// One contact starting (`begin`) or stopping to touch. The ids may since have become
// invalid (the shape was destroyed).
struct b2TouchLogEntry {
    b2ShapeId shapeIdA;
    b2ShapeId shapeIdB;
    bool begin;
};

// Valid until the log is next cleared or the world is destroyed.
struct b2TouchLog {
    const b2TouchLogEntry* entries;
    int count;
};

// Return false to stop the query.
using b2OverlapResultFcn = bool(b2ShapeId shapeId, void* context);

// A body that may have moved, with its pose (see b2World_TakeMovedBodies).
struct b2BodyMove {
    b2BodyId bodyId;
    void* userData;
    b2Transform transform;
};

// Called with each move; it must not change the world.
using b2BodyMoveFcn = void(const b2BodyMove& move, void* context);

// ---- world ------------------------------------------------------------------------------

// Null id when every world slot is taken.
b2WorldId b2CreateWorld(const b2WorldDef* def);
void b2DestroyWorld(b2WorldId worldId);
bool b2World_IsValid(b2WorldId worldId);
// dt 0 only clears the events; sub-steps are clamped to [1, 64]. Each sub-step is a full
// 2.4.1 step of dt / subStepCount, the solver iterations being shared out among them.
void b2World_Step(b2WorldId worldId, float timeStep, int subStepCount);
b2ContactEvents b2World_GetContactEvents(b2WorldId worldId);
b2SensorEvents b2World_GetSensorEvents(b2WorldId worldId);
// Our own addition: every contact that starts or stops touching, whatever the shapes'
// `enableContactEvents`, in the order it happened, during steps and between them (shapes
// destroyed, bodies disabled). Unlike the events it is not reset by a step: entries stay
// until the reader clears them, so a reader that keeps touch state never misses one.
// Off (and empty) until enabled.
void b2World_EnableTouchLog(b2WorldId worldId, bool flag);
b2TouchLog b2World_GetTouchLog(b2WorldId worldId);
void b2World_ClearTouchLog(b2WorldId worldId);
// Our own addition: every body that may have moved since the last call, each once, with
// its pose now: awake in a step (also one that fell asleep in it), made, or placed with
// b2Body_SetTransform. Bodies destroyed since are left out. A world at rest gives none, so
// a reader of every step's moves touches only what moved. Each move is handed to `visit`
// as the walk finds it rather than gathered first, so the world keeps no list as long as
// the most bodies it has held.
void b2World_TakeMovedBodies(b2WorldId worldId, b2BodyMoveFcn* visit, void* context);
// Our own addition: gives back the room the per-step lists (events, the touch log) grew
// to beyond what they hold now. Their size follows the busiest step, so a burst (thousands
// of bodies made at once, each starting a few touches) would otherwise keep that room for
// the world's life; a caller trims once such a burst is over. What the lists hold stays,
// but arrays served from them before the call (b2World_GetContactEvents,
// b2World_GetSensorEvents, b2World_GetTouchLog) are invalid after it.
void b2World_TrimBuffers(b2WorldId worldId);
// Our own addition: a number that changes whenever something a body's rotation rule
// reads may have changed: a body made, destroyed or retyped, a fixed rotation set, a
// joint made or destroyed, shapes with mass made or destroyed. Unchanged, it tells a
// caller that a rule it applied still holds.
std::uint64_t b2World_GetBodyRevision(b2WorldId worldId);
// Reports shapes of enabled bodies whose tight box overlaps `aabb` and that pass `filter`.
// The callback may change the world.
void b2World_OverlapAABB(b2WorldId worldId, b2AABB aabb, b2QueryFilter filter,
    b2OverlapResultFcn* fcn, void* context);

// ---- bodies -----------------------------------------------------------------------------

b2BodyId b2CreateBody(b2WorldId worldId, const b2BodyDef* def);
// Destroys the body's shapes, chains and joints with it.
void b2DestroyBody(b2BodyId bodyId);
bool b2Body_IsValid(b2BodyId id);
b2BodyType b2Body_GetType(b2BodyId id);
void b2Body_SetType(b2BodyId id, b2BodyType type);
void b2Body_SetUserData(b2BodyId id, void* userData);
void* b2Body_GetUserData(b2BodyId id);
b2Vec2 b2Body_GetPosition(b2BodyId id);  // body origin
b2Rot b2Body_GetRotation(b2BodyId id);
b2Transform b2Body_GetTransform(b2BodyId id);  // origin and rotation in one look-up
// The per-step form: false for a null or stale id (nothing written), else the transform.
bool b2Body_ReadTransform(b2BodyId id, b2Transform& transform);
void b2Body_SetTransform(b2BodyId id, b2Vec2 position, b2Rot rotation);
b2Vec2 b2Body_GetLinearVelocity(b2BodyId id);
void b2Body_SetLinearVelocity(b2BodyId id, b2Vec2 velocity);
float b2Body_GetAngularVelocity(b2BodyId id);
void b2Body_SetAngularVelocity(b2BodyId id, float velocity);
void b2Body_ApplyForce(b2BodyId id, b2Vec2 force, b2Vec2 point, bool wake);
void b2Body_ApplyForceToCenter(b2BodyId id, b2Vec2 force, bool wake);
void b2Body_ApplyTorque(b2BodyId id, float torque, bool wake);
float b2Body_GetMass(b2BodyId id);
float b2Body_GetRotationalInertia(b2BodyId id);  // about the centre of mass
b2Vec2 b2Body_GetWorldCenterOfMass(b2BodyId id);
void b2Body_ApplyMassFromShapes(b2BodyId id);
b2Vec2 b2Body_GetWorldPoint(b2BodyId id, b2Vec2 localPoint);
b2Vec2 b2Body_GetLocalPoint(b2BodyId id, b2Vec2 worldPoint);
b2Vec2 b2Body_GetWorldVector(b2BodyId id, b2Vec2 localVector);
b2Vec2 b2Body_GetLocalVector(b2BodyId id, b2Vec2 worldVector);
bool b2Body_IsAwake(b2BodyId id);
void b2Body_SetAwake(b2BodyId id, bool awake);
bool b2Body_IsEnabled(b2BodyId id);
void b2Body_Enable(b2BodyId id);
void b2Body_Disable(b2BodyId id);
bool b2Body_IsBullet(b2BodyId id);
void b2Body_SetBullet(b2BodyId id, bool flag);
bool b2Body_IsFixedRotation(b2BodyId id);
// A dynamic body whose remaining shapes (after others were destroyed) give an inertia
// too small against their distance from the body origin to be represented stays fixed.
void b2Body_SetFixedRotation(b2BodyId id, bool flag);
// The per-step form, one look-up: a dynamic body gets b2Body_SetFixedRotation(`fix` and
// no joints), changed only when it differs; returns the body's type.
b2BodyType b2Body_FixRotationUnlessJointed(b2BodyId id, bool fix);
// As above, but false for a null or stale id (nothing changed), and the type in `type`.
bool b2Body_TryFixRotationUnlessJointed(b2BodyId id, bool fix, b2BodyType& type);
int b2Body_GetJointCount(b2BodyId id);
int b2Body_GetJoints(b2BodyId id, b2JointId* jointArray, int capacity);  // returns the count written
int b2Body_GetContactCapacity(b2BodyId id);
// Touching contacts only; returns the count written.
int b2Body_GetContactData(b2BodyId id, b2ContactData* contactData, int capacity);

// ---- shapes -----------------------------------------------------------------------------

b2ShapeId b2CreateCircleShape(b2BodyId bodyId, const b2ShapeDef* def, const b2Circle* circle);
b2ShapeId b2CreateSegmentShape(b2BodyId bodyId, const b2ShapeDef* def, const b2Segment* segment);
b2ShapeId b2CreatePolygonShape(b2BodyId bodyId, const b2ShapeDef* def, const b2Polygon* polygon);
// Chain segments are destroyed with their chain only. 2.4.1 always updates the body mass.
void b2DestroyShape(b2ShapeId shapeId, bool updateBodyMass);
bool b2Shape_IsValid(b2ShapeId id);
b2ShapeType b2Shape_GetType(b2ShapeId id);
b2BodyId b2Shape_GetBody(b2ShapeId id);
bool b2Shape_IsSensor(b2ShapeId id);
b2Filter b2Shape_GetFilter(b2ShapeId id);
// Existing contacts are filtered again on the next step.
void b2Shape_SetFilter(b2ShapeId id, b2Filter filter);
b2AABB b2Shape_GetAABB(b2ShapeId id);  // tight world box
// The per-step form: false for a null or stale id (nothing written), else the box.
bool b2Shape_ReadAABB(b2ShapeId id, b2AABB& aabb);
b2CastOutput b2Shape_RayCast(b2ShapeId id, const b2RayCastInput* input);
// Geometry in body coordinates; each throws when the shape is of another type.
b2Circle b2Shape_GetCircle(b2ShapeId id);
b2Segment b2Shape_GetSegment(b2ShapeId id);
b2ChainSegment b2Shape_GetChainSegment(b2ShapeId id);
b2Polygon b2Shape_GetPolygon(b2ShapeId id);
// Overlaps as of the end of the last step; the ids may since have become invalid.
int b2Shape_GetSensorCapacity(b2ShapeId id);
int b2Shape_GetSensorOverlaps(b2ShapeId id, b2ShapeId* overlaps, int capacity);

// ---- chains -----------------------------------------------------------------------------

b2ChainId b2CreateChain(b2BodyId bodyId, const b2ChainDef* def);
void b2DestroyChain(b2ChainId chainId);
bool b2Chain_IsValid(b2ChainId id);
int b2Chain_GetSegmentCount(b2ChainId id);
int b2Chain_GetSegments(b2ChainId id, b2ShapeId* segmentArray, int capacity);

// ---- joints -----------------------------------------------------------------------------

b2JointId b2CreateDistanceJoint(b2WorldId worldId, const b2DistanceJointDef* def);
b2JointId b2CreateWeldJoint(b2WorldId worldId, const b2WeldJointDef* def);
b2JointId b2CreatePrismaticJoint(b2WorldId worldId, const b2PrismaticJointDef* def);
b2JointId b2CreateRevoluteJoint(b2WorldId worldId, const b2RevoluteJointDef* def);
void b2DestroyJoint(b2JointId jointId);
bool b2Joint_IsValid(b2JointId id);
b2JointType b2Joint_GetType(b2JointId id);
b2BodyId b2Joint_GetBodyA(b2JointId id);
b2BodyId b2Joint_GetBodyB(b2JointId id);
void b2Joint_SetUserData(b2JointId id, void* userData);
void* b2Joint_GetUserData(b2JointId id);

}  // namespace Velmoradin::Physics

#ifndef VELMORADIN_PHYSICS_NO_GLOBAL_NAMES
#define VELMORADIN_PHYSICS_GLOBAL_NAMES 1
using namespace Velmoradin::Physics;
#endif
