#include "simulation/Entity.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace Game {
namespace {

constexpr float TwoPiF = 6.2831855f;

// The handler's wish, never below the minimum; NaN, negative or infinite wishes give the
// minimum.
double nextInterval(const Entity::UpdateHandler& handler, double minimum, double dt, double time) {
    double interval = minimum;
    if (handler) {
        const double wish = handler(dt, time);
        if (!std::isnan(wish) && wish > minimum) interval = wish;
    }
    if (!std::isfinite(interval) || interval < 0.0) interval = minimum;
    return interval;
}

}  // namespace

// A pool block holds an entry for each of its ids, used or not: eight cache lines at most.
static_assert(sizeof(Entity) <= 512, "an entity grew past 512 bytes: move what most entities never use out of it");

Entity::Entity(std::uint32_t entityId) : id(entityId) {}

void Entity::activate() {
    if (active) return;
    if (writtenWhileIdle) {
        reap();
        writtenWhileIdle = false;
    }
    ++activationSequence;
    pendingDestroy = false;
    active = true;
    thrustHeadingValid = false;
    thrustHeadingRadians = 0.0;
    waypointTravelActive = false;
    nextUpdateTime = 0.0;
    nextLocalUpdateTime = 0.0;
}

void Entity::destroy() {
    if (active) pendingDestroy = true;
}

void Entity::reap() {
    if (hasValidBody()) b2DestroyBody(body);
    // Cleared even when the body is already gone, so no stale id reaches the next spawn.
    body = b2BodyId{};
    world = b2WorldId{};
    rotationType = NoRuleBody;
    shapes.clear();
    hasSensorShape = false;
    contacts.forgetTouches();
    travelSpeed = 0.0f;
    travelAngle = Angle();
    updateHandler = nullptr;
    localUpdateHandler = nullptr;
    hitHandler = nullptr;
    dataChangedHandler = nullptr;
    waypointChangedHandler = nullptr;
    disableBodyOnHit = false;
    owned = true;
    remoteBound = false;
    remoteConnectionId = 0;
    remoteEntityId = 0;
    waypointTravelActive = false;
    replicationGeneration = 0;
    active = false;
    identity = IdentityComponent{};
    logic = LogicComponent{};
    localLogic = LocalLogic{};
    data.enabled = false;
    data.fields.clear();  // keeps the buckets for the next spawn
    data.dirty = false;
    locomotion = LocomotionComponent{};
    waypoints.enabled = false;
    waypoints.queue.clear();
    waypoints.closeEnoughDistance = 0.65f;
    waypoints.anchor = Point();
    waypoints.anchorValid = false;
    waypoints.dirty = false;
    fixtureIndex = -1;
    renderables.clear();
    visible = true;
    contacts.clear();
    thrustHeadingValid = false;
    thrustHeadingRadians = 0.0;
    nextUpdateTime = 0.0;
    nextLocalUpdateTime = 0.0;
    // The pose and the last step's thrust belong to the dead entity: the next spawn of
    // this slot starts at the origin rather than where the old one died.
    previousPosition = position = Point();
    previousDirection = direction = Angle();
    locomotionThrust = Point();
    speedReduced = false;
}

void Entity::update(const double dt, const double time, bool allowed) {
    if (!allowed || !logic.enabled) {
        contacts.clear();
        return;
    }
    if (nextUpdateTime > time) return;
    nextUpdateTime = time + nextInterval(updateHandler, logic.minIntervalSeconds, dt, time);
    contacts.clear();
}

void Entity::localUpdate(const double dt, const double time, bool allowed) {
    if (!allowed || !localLogic.enabled) return;
    if (nextLocalUpdateTime > time) return;
    nextLocalUpdateTime = time + nextInterval(localUpdateHandler, localLogic.minIntervalSeconds, dt, time);
}

Point Entity::getInterpolatedPosition(double alpha) const {
    return Point::lerp(previousPosition, position, static_cast<float>(alpha));
}

float Entity::directionTurn() const {
    const float d = static_cast<float>(direction.radians) - static_cast<float>(previousDirection.radians);
    const float b = std::fmod(d, TwoPiF);
    return std::fmod(2.0f * b, TwoPiF) - b;
}

Angle Entity::getInterpolatedDirection(double alpha) const { return interpolatedDirection(directionTurn(), alpha); }

Angle Entity::interpolatedDirection(float turn, double alpha) const {
    return Angle(previousDirection.radians + static_cast<double>(turn * static_cast<float>(alpha)));
}

// A bodiless entity keeps to the range of body positions, so that what scripts read of
// any entity is a position the physics could hold.
void requirePositionInRange(const Point& point) {
    using Velmoradin::Physics::kMaxCoordinate;
    const bool within = std::fabs(point.x) <= kMaxCoordinate && std::fabs(point.y) <= kMaxCoordinate;
    if (!within) throw Velmoradin::Physics::PhysicsError(std::string(Velmoradin::Physics::kErrorTooLarge) + "entity position");
}

Point clampToPositionRange(const Point& point) {
    using Velmoradin::Physics::kMaxCoordinate;
    return Point(std::clamp(point.x, -kMaxCoordinate, kMaxCoordinate), std::clamp(point.y, -kMaxCoordinate, kMaxCoordinate));
}

// The body is moved first: the adapter refuses poses out of its range, and then the
// entity must keep its old pose too.
void Entity::setPosition(const Point& point) {
    if (hasValidBody()) {
        b2Body_SetTransform(body, {point.x, point.y}, b2ComputeCosSin(static_cast<float>(direction.radians)));
    } else {
        requirePositionInRange(point);
    }
    previousPosition = point;
    position = point;
}

void Entity::setDirection(const Angle& angle) {
    if (hasValidBody()) b2Body_SetTransform(body, b2Body_GetPosition(body), b2ComputeCosSin(static_cast<float>(angle.radians)));
    previousDirection = angle;
    direction = angle;
}

void Entity::setTransform(const Point& point, const Angle& angle) {
    if (hasValidBody()) {
        b2Body_SetTransform(body, {point.x, point.y}, b2ComputeCosSin(static_cast<float>(angle.radians)));
        b2Body_SetAwake(body, true);
    } else {
        requirePositionInRange(point);
    }
    previousPosition = position = point;
    previousDirection = direction = angle;
}

void Entity::clearComponentDirty() {
    identity.dirty = false;
    logic.dirty = false;
    data.dirty = false;
    locomotion.dirty = false;
    waypoints.dirty = false;
    for (auto& [name, field] : data.fields) field.dirty = false;
}

// ---- typed data fields ----

void Entity::markData(DataField& field) {
    field.dirty = true;
    data.enabled = true;
    data.dirty = true;
}

bool Entity::defineDataField(const std::string& name, DataType type) {
    if (name.empty()) return false;
    data.enabled = true;
    DataField& field = data.fields[name];
    field.type = type;
    field.values = emptyDataValues(type);
    markData(field);
    return true;
}

bool Entity::removeDataField(const std::string& name) {
    if (name.empty() || data.fields.erase(name) == 0) return false;
    data.dirty = true;
    return true;
}

std::optional<DataType> Entity::getDataType(const std::string& name) const {
    const auto found = data.fields.find(name);
    if (found == data.fields.end()) return std::nullopt;
    return found->second.type;
}

bool Entity::setDataValueFromString(const std::string& name, std::uint64_t index, const std::string& text) {
    const auto found = data.fields.find(name);
    if (found == data.fields.end()) return false;
    switch (writeDataValue(found->second, index, text)) {
    case DataWrite::Refused: return false;
    case DataWrite::Unchanged: return true;
    case DataWrite::Changed: markData(found->second); return true;
    }
    return false;
}

bool Entity::getDataValueAsString(const std::string& name, std::uint64_t index, std::string& out) const {
    const auto found = data.fields.find(name);
    if (found == data.fields.end()) return false;
    return readDataValue(found->second, index, out);
}

}  // namespace Game
