#pragma once
// One pooled world object of a board's simulation.
//
// Entities are built once by their simulation and reused: spawning activates one,
// destroying marks it, and the end of the next update reaps it back to a spawn-ready
// state. Anything that keeps an entity id across steps must also keep `activationSequence`
// (or an `EntityRef`) and compare it, because a reaped id is handed out again.
//
// Threads: an entity belongs to its simulation and keeps the simulation's rule
// (Simulation.hpp): it is changed only under the simulation's world lock. Every handler
// is called inline, under the hold of the operation that calls it.
//
// Physics: every body of the simulation's world is made through `createBody`, so a body's
// user data is always null or the owning entity. An entity's shapes and body go only
// through `destroyShapes` and `reap`, which drop its touches with them.
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <vector>

#include "core/Point.hpp"
#include "physics/Physics.hpp"
#include "simulation/EntityContacts.hpp"
#include "simulation/EntityData.hpp"
#include "simulation/LazyDeque.hpp"
#include "simulation/LazyFunction.hpp"
#include "simulation/LazyMap.hpp"
#include "simulation/LazyString.hpp"
#include "simulation/RenderItem.hpp"
#include "simulation/RenderableSlots.hpp"

namespace Orvek {
class Renderable;
}

namespace Game {

// Spelled out so that this header also builds where the physics names are not global.
using Velmoradin::Physics::b2BodyDef;
using Velmoradin::Physics::b2BodyId;
using Velmoradin::Physics::b2BodyType;
using Velmoradin::Physics::b2ChainDef;
using Velmoradin::Physics::b2ChainId;
using Velmoradin::Physics::b2Circle;
using Velmoradin::Physics::b2Polygon;
using Velmoradin::Physics::b2Rot;
using Velmoradin::Physics::b2Segment;
using Velmoradin::Physics::b2ShapeDef;
using Velmoradin::Physics::b2ShapeId;
using Velmoradin::Physics::b2Transform;
using Velmoradin::Physics::b2WorldId;

// Cache-line aligned, so that the members every step touches share as few lines as can be.
class alignas(64) Entity {
public:
    // Members of the components are ordered by size, so that they pack without holes.
    struct IdentityComponent {
        std::uint64_t uid = 0;
        std::uint64_t faction = 0;
        LazyString handle;  // allocates when set
        LazyString label;
        std::uint32_t category = 0;
        bool enabled = false;
        bool dirty = false;
    };

    struct LogicComponent {
        double minIntervalSeconds = 0.0;
        bool enabled = false;
        bool dirty = false;
    };

    using DataType = Game::DataType;
    using DataField = Game::DataField;

    struct DataComponent {
        LazyMap<std::string, DataField> fields;  // allocates on first use
        bool enabled = false;
        bool dirty = false;
    };

    struct LocomotionComponent {
        bool enabled = false;
        float maxSpeed = 0.0f;
        float adjust = 18.0f;
        float turn = 8.0f;
        float arriveDistance = 0.65f;
        float shortAdjustDistance = 1.0f;
        bool faceTravelDirection = false;
        bool directWaypointThrust = false;
        bool directTravel = false;
        bool dirty = false;
    };

    struct WaypointComponent {
        enum class PointType : std::uint8_t { User = 0, System = 1 };
        struct Entry {
            Point point;
            PointType type = PointType::User;
        };
        LazyDeque<Entry> queue;  // allocates on first use
        Point anchor;
        float closeEnoughDistance = 0.65f;
        bool enabled = false;
        bool anchorValid = false;
        bool dirty = false;
    };

    struct LocalLogic {
        double minIntervalSeconds = 0.0;
        bool enabled = false;
    };

    // 24 bytes: an entity's usual single shape fits a 32-byte heap block.
    struct PhysicsShape {
        enum Kind : std::uint8_t { Circle = 0, Segment = 1, Polygon = 2, ChainSegment = 3 };
        b2ShapeId shapeId{};
        b2ChainId chainId{};
        int fixtureIndex = -1;
        std::uint8_t kind = Circle;
        bool sensor = false;
    };

    using Touch = EntityContacts::Touch;

    struct HitEvent {
        std::uint32_t entityId = 0;
        std::uint32_t otherEntityId = 0;
        std::uint64_t uid = 0;
        std::uint64_t otherUid = 0;
        Point position;
        Point normal;
        float approachSpeed = 0.0f;
        int fixtureIndex = -1;
        int otherFixtureIndex = -1;
    };

    // Handlers keep a captureless function as a pointer and box anything else.
    using UpdateHandler = LazyFunction<double(const double dt, const double time)>;
    using HitHandler = LazyFunction<void(const HitEvent&)>;
    using Notification = LazyFunction<void()>;

    explicit Entity(std::uint32_t id);
    Entity(Entity&&) = default;  // only for building the pool; the pool never moves
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;
    Entity& operator=(Entity&&) = delete;

    // ---- lifecycle and scheduling (Entity.cpp) ----
    void activate();
    void destroy();
    void reap();
    void update(const double dt, const double time, bool allowed);
    void localUpdate(const double dt, const double time, bool allowed);

    // ---- transform ----
    Point& getPosition() { return position; }
    Angle& getDirection() { return direction; }
    Point getInterpolatedPosition(double alpha) const;
    Angle getInterpolatedDirection(double alpha) const;
    // The shortest signed turn from the previous to the current direction, in [-pi, pi),
    // and the direction at `alpha` along it: one turn serves several alphas.
    float directionTurn() const;
    Angle interpolatedDirection(float turn, double alpha) const;
    void setPosition(const Point& point);
    void setDirection(const Angle& angle);
    void setTransform(const Point& point, const Angle& angle);
    void clearComponentDirty();

    // ---- typed data fields ----
    static std::optional<DataType> parseDataType(const std::string& name) { return Game::parseDataType(name); }
    static const char* dataTypeName(DataType type) { return Game::dataTypeName(type); }
    bool defineDataField(const std::string& name, DataType type);
    bool removeDataField(const std::string& name);
    std::optional<DataType> getDataType(const std::string& name) const;
    bool setDataValueFromString(const std::string& name, std::uint64_t index, const std::string& text);
    bool getDataValueAsString(const std::string& name, std::uint64_t index, std::string& out) const;

    // ---- body, shapes and hits (EntityBody.cpp) ----
    bool hasValidBody() const;
    b2BodyId createBody(b2WorldId worldId, b2BodyDef& def);
    b2ShapeId createCircleShape(const b2ShapeDef& def, const b2Circle& circle);
    b2ShapeId createSegmentShape(const b2ShapeDef& def, const b2Segment& segment);
    b2ShapeId createPolygonShape(const b2ShapeDef& def, const b2Polygon& polygon);
    b2ChainId createChain(const b2ChainDef& def);
    int physicsFixtureIndex(b2ShapeId shape) const;
    // Destroys the shapes (and their touches); the body stays.
    void destroyShapes();
    // Swaps every shape for those `build` makes (numbered from fixture 0) when it returns
    // true; otherwise removes what it made and keeps the shapes and numbering as they were.
    bool replaceShapes(const std::function<bool(Entity&)>& build);
    void reportHit(const HitEvent& hit);
    // The contacts and sensor overlaps of the last step, then the body's pose.
    void postSolve(const double dt);
    // The two halves of `postSolve`, for a simulation that reads the poses of the bodies
    // that moved in one pass: the contacts (of an entity with touches or sensor shapes) and
    // the pose. The touches' share costs nothing per touch: they are kept as they begin
    // and end (`contacts`).
    void recordContacts();
    // The sensor half of `recordContacts`.
    void recordSensorContacts();
    void takePose(const b2Transform& pose) {
        position = Point(pose.p.x, pose.p.y);
        // A body that has not turned since keeps its direction: no arctangent. Equal bits are
        // equal values, so most steps settle it with two words; only the rest compare values.
        const bool sameBits = std::bit_cast<std::uint64_t>(pose.q) == std::bit_cast<std::uint64_t>(directionSource) &&
                              std::bit_cast<std::uint64_t>(direction.radians) ==
                                  std::bit_cast<std::uint64_t>(directionFromSource);
        if (sameBits && direction.valid == 1) return;
        if (pose.q.c != directionSource.c || pose.q.s != directionSource.s || direction.radians != directionFromSource ||
            direction.valid != 1)
            takeTurn(pose.q);
    }
    void solve(const double dt);
    // Zero velocities and disable the body, as a projectile that has struck something.
    void stopAndDisableBody();

    // ---- locomotion and waypoints (EntityLocomotion.cpp) ----
    void preSolve(const double dt);
    // As above, but the rotation rule is applied only when `bodiesChanged` (the world's
    // bodies or joints changed since the last pass) or the entity's steering did; else
    // what it found the last time still holds, and no look-up of the body is needed.
    void preSolve(const double dt, const bool bodiesChanged);
    static constexpr std::uint8_t NoRuleBody = 0xFF;
    // Whether `preSolve` without a change of bodies would only keep the pose as the previous
    // one (`keepPreviousPose`): no locomotion or travel, nothing left of the last step's
    // steering, and a body under the rotation rule or no wish to face the travel heading.
    // The thrust is compared bit for bit, so that a negative zero is still cleared.
    bool restsInPreSolve() const {
        return !locomotion.enabled && !(travelSpeed > 0.0f) && !thrustHeadingValid && !speedReduced &&
               !waypointTravelActive && !rotationFace && std::bit_cast<std::uint64_t>(locomotionThrust) == 0 &&
               (rotationType != NoRuleBody || !locomotion.faceTravelDirection);
    }
    void keepPreviousPose() {
        previousPosition = position;
        previousDirection = direction;
    }
    void stepLocomotion(const double dt);
    bool enqueueWaypoint(const Point& point, WaypointComponent::PointType type);
    void setWaypoints(std::deque<WaypointComponent::Entry> entries);
    bool popWaypoint();
    void clearWaypoints();
    void notifyWaypointChanged();
    void refreshWaypointTravelActive();

    // ---- members ----
    // What every pass of every step reads or writes comes first, so that a pass over the
    // active entities loads a few neighbouring cache lines of each rather than a dozen.
    const std::uint32_t id;
    bool active = false;
    bool pendingDestroy = false;
    bool thrustHeadingValid = false;
    bool speedReduced = false;
    bool waypointTravelActive = false;
    bool hasSensorShape = false;  // spares the post-solve a look at every shape
    // What `preSolve` found when it last applied the rotation rule: the steering it applied
    // it for, and the body's type (NoRuleBody: no valid body).
    bool rotationFace = false;
    std::uint8_t rotationType = NoRuleBody;
    float travelSpeed = 0.0f;
    LogicComponent logic;
    LocalLogic localLogic;
    double nextUpdateTime = 0.0;
    double nextLocalUpdateTime = 0.0;
    b2BodyId body{};
    // What touched or sensed this entity since its update last ran, and the touches going
    // on now, kept by the simulation from the world's touch log. The touches end with the
    // shapes and on reap.
    EntityContacts contacts;
    Point previousPosition;
    Point position;
    Angle previousDirection;
    Angle direction;
    // The body rotation `direction` was last read from and the angle it gave: the
    // post-solve of a body that has not turned since needs no arctangent.
    b2Rot directionSource{2.0f, 0.0f};  // no rotation: read the next one
    double directionFromSource = 0.0;
    Point locomotionThrust;
    Angle travelAngle;
    // The heading of this step's thrust when `thrustHeadingValid`.
    double thrustHeadingRadians = 0.0;
    LocomotionComponent locomotion;

    // Colder members, packed by size. Whatever most entities never use allocates on
    // first use (data fields, waypoints, handlers other than captureless lambdas).
    bool visible = true;
    bool owned = true;
    // A mirror of another board's entity: the connection and the other board's entity id
    // of that binding (both 0 when unbound), written together with `remoteBound`.
    bool remoteBound = false;
    bool disableBodyOnHit = false;
    // Renderable slots, with the copy the board last published of them.
    RenderableSlots renderables;
    std::uint32_t remoteConnectionId = 0;
    std::uint32_t remoteEntityId = 0;
    std::uint64_t activationSequence = 0;
    std::uint32_t replicationGeneration = 0;
    int fixtureIndex = -1;
    b2WorldId world{};
    // Set when a script writes to this entry while it is idle: the next activation starts
    // from the reaped state rather than inheriting what was written (handlers included).
    bool writtenWhileIdle = false;
    std::vector<PhysicsShape> shapes;
    IdentityComponent identity;
    DataComponent data;
    WaypointComponent waypoints;
    UpdateHandler updateHandler = [](const double, const double) { return 1.0; };
    UpdateHandler localUpdateHandler = [](const double, const double) { return 0.0; };
    HitHandler hitHandler;
    Notification dataChangedHandler;
    Notification waypointChangedHandler;

private:
    void setTravelActive(bool value);
    void followWaypoints(const double dt);
    void steerBody(const double dt, const Angle& heading, b2BodyType type);
    void faceBody(const double dt);
    void takeTurn(const b2Rot& rotation);
    void recordShape(b2ShapeId shape, b2ChainId chain, std::uint8_t kind, bool sensor = false);
    void markData(DataField& field);
};

// Throws the physics layer's too-large error for a point outside the range of body
// positions (|x|, |y| <= kMaxCoordinate; NaN and infinities are outside too).
void requirePositionInRange(const Point& point);
// The nearest point within that range.
Point clampToPositionRange(const Point& point);

// An entity id with the activation it was taken from; stale once the id is reused.
struct EntityRef {
    std::uint32_t id = 0;
    std::uint64_t activationSequence = 0;
    bool operator==(const EntityRef&) const = default;
};

// The entity that owns a body (or a shape) of the simulation's world, or null.
Entity* entityOfBody(b2BodyId body);
Entity* entityOfShape(b2ShapeId shape);

}  // namespace Game
