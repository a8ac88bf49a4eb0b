// Locomotion: following the waypoint queue, the speed profile, and turning travel into
// motion of a body or of a bodiless entity.
//
// Headings are bearings: θ points along (sin θ, −cos θ), θ = 0 towards negative y.
#include <algorithm>
#include <cmath>

#include "simulation/Entity.hpp"

namespace Game {
namespace {

constexpr float PiF = 3.1415927f;
constexpr float TwoPiF = 6.2831855f;
// Serves as the speed at or below which travel counts as stopped, and as the dead band around
// speed comparisons, so rounding noise neither starts thrust nor triggers braking.
constexpr float ActiveSpeed = 0.03f;
constexpr float MinLength = 0.0001f;

// Into [−π, π]. Far-off values are folded first: repeated subtraction alone would never
// end for a large float. Non-finite values come back unchanged for the caller to refuse.
float wrapPi(float diff) {
    if (!std::isfinite(diff)) return diff;
    // fmod keeps the sign and leaves a value within one turn of zero, so 20 becomes about 1.15 and
    // −20 about −1.15; the loops below then need one step at most.
    if (std::fabs(diff) > 4.0f * PiF) diff = std::fmod(diff, TwoPiF);
    while (diff > PiF) diff -= TwoPiF;
    while (diff < -PiF) diff += TwoPiF;
    return diff;
}

bool finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

Point limitLength(const Point& x, float limit) {
    const float length = x.length();
    // A NaN length fails the comparison and the vector comes back as it was, so finiteness is
    // tested after the limiting, as in `steerBody`.
    if (length > limit && length > MinLength) return x * (limit / length);
    return x;
}

Point headingVector(const Angle& heading) { return Point(0.0f, -1.0f).rotate(heading); }

float lengthSquared(const Point& p) { return p.x * p.x + p.y * p.y; }

// Script-set numbers have no upper bound: a push, spin or speed the physics layer
// refuses (not finite, or beyond what its sums hold) is dropped rather than thrown in the
// middle of a step.
template <typename Call>
void unlessRefused(Call&& call) {
    try {
        call();
    } catch (const Velmoradin::Physics::PhysicsError&) {
    }
}

void pushBody(b2BodyId body, const Point& acceleration) {
    const float mass = b2Body_GetMass(body);
    // Multiplying by the mass makes heavy and light bodies gain speed alike. The product is
    // tested, not the input, since a finite acceleration can overflow here.
    const Point force = acceleration * mass;
    if (mass > 0.0f && finite(force)) unlessRefused([&] { b2Body_ApplyForceToCenter(body, {force.x, force.y}, true); });
}

void setBodyVelocity(b2BodyId body, const Point& velocity) {
    if (finite(velocity)) unlessRefused([&] { b2Body_SetLinearVelocity(body, {velocity.x, velocity.y}); });
}

}  // namespace

void Entity::setTravelActive(bool value) {
    if (value == waypointTravelActive) return;
    // Stored before the handler runs, so a handler that reads the flag sees the new state.
    waypointTravelActive = value;
    if (waypointChangedHandler) waypointChangedHandler();
}

void Entity::refreshWaypointTravelActive() {
    // The speed is part of the test, so a queue given to an entity at rest is reported active only
    // once a step has set a speed.
    setTravelActive(locomotion.enabled && waypoints.enabled && !waypoints.queue.empty() && travelSpeed > ActiveSpeed);
}

void Entity::notifyWaypointChanged() {
    if (waypointChangedHandler) waypointChangedHandler();
}

bool Entity::enqueueWaypoint(const Point& point, WaypointComponent::PointType type) {
    waypoints.enabled = true;
    // The anchor is where the current leg starts. Appending to a running queue must leave it
    // alone, or the test for passing a waypoint would measure from the wrong place.
    if (waypoints.queue.empty()) {
        waypoints.anchor = position;
        waypoints.anchorValid = true;
    }
    waypoints.queue.push_back({point, type});
    waypoints.dirty = true;
    notifyWaypointChanged();
    refreshWaypointTravelActive();
    return true;
}

void Entity::setWaypoints(std::deque<WaypointComponent::Entry> entries) {
    waypoints.enabled = true;
    waypoints.queue = std::move(entries);
    // The whole route is replaced, so the first leg starts from where the entity stands now.
    waypoints.anchor = position;
    waypoints.anchorValid = !waypoints.queue.empty();
    waypoints.dirty = true;
    notifyWaypointChanged();
    refreshWaypointTravelActive();
}

bool Entity::popWaypoint() {
    if (waypoints.queue.empty()) return false;
    // The dropped point becomes the start of the next leg, even if the entity never reached it.
    waypoints.anchor = waypoints.queue.front().point;
    waypoints.queue.pop_front();
    waypoints.anchorValid = !waypoints.queue.empty();
    waypoints.dirty = true;
    notifyWaypointChanged();
    refreshWaypointTravelActive();
    return true;
}

void Entity::clearWaypoints() {
    if (waypoints.queue.empty()) return;
    waypoints.queue.clear();
    waypoints.anchorValid = false;
    waypoints.dirty = true;
    notifyWaypointChanged();
    refreshWaypointTravelActive();
}

void Entity::stepLocomotion(const double dt) {
    // Both flags describe one step only. `followWaypoints` sets them again where they apply, and
    // `preSolve` and `steerBody` read them later in the same step.
    thrustHeadingValid = false;
    speedReduced = false;
    if (dt <= 0.0) {
        refreshWaypointTravelActive();
        return;
    }
    if (locomotion.enabled) {
        if (waypoints.enabled && !waypoints.queue.empty()) {
            followWaypoints(dt);
            return;
        }
        // With nothing left to follow, leftover speed is cancelled unless `directTravel` lets the
        // speed stand without waypoints.
        if (!locomotion.directTravel && travelSpeed > 0.0f) {
            travelSpeed = 0.0f;
            speedReduced = true;
        }
    }
    setTravelActive(false);
}

void Entity::followWaypoints(const double dt) {
    auto& queue = waypoints.queue;
    // Written so that a zero, negative or NaN distance also falls back to 0.001.
    const float close = waypoints.closeEnoughDistance > 0.001f ? waypoints.closeEnoughDistance : 0.001f;
    if (!waypoints.anchorValid) {
        waypoints.anchor = position;
        waypoints.anchorValid = true;
    }
    Point target = queue.front().point;
    Point toTarget = target - position;
    float dist = toTarget.length();

    // Several waypoints may be consumed in one step.
    for (;;) {
        const std::size_t n = queue.size();
        const Point leg = target - waypoints.anchor;
        // A waypoint also counts as reached once the entity crosses the line through it at right
        // angles to the leg. From anchor (0, 0) to target (10, 0), position (11, 3) gives 1·10 +
        // 3·0 = 10, so it is passed although over 3 away. The last waypoint is excluded and must
        // be reached within `close`. The leg is compared squared, so legs of 0.01 or less have no
        // usable direction.
        const bool passed = n >= 2 && lengthSquared(leg) > MinLength && (position - target).dot(leg) >= 0.0;
        if (!(dist <= close || passed)) break;
        queue.pop_front();
        waypoints.dirty = true;
        notifyWaypointChanged();
        if (queue.empty()) {
            waypoints.anchorValid = false;
            travelSpeed = 0.0f;
            speedReduced = true;
            setTravelActive(false);
            return;
        }
        // The next leg runs from waypoint to waypoint, not from the entity, so several can be
        // tested in turn without moving.
        waypoints.anchor = target;
        target = queue.front().point;
        toTarget = target - position;
        dist = toTarget.length();
    }

    const std::size_t n = queue.size();
    const Angle heading = Point().bearingTo(toTarget);
    // There are two headings: the thrust heading points straight at the target, while
    // `travelAngle` turns towards it at a limited rate. On a short last leg `travelAngle` is left
    // as it is.
    bool turnTravel = true;
    if (locomotion.shortAdjustDistance > 0.0f && dist <= locomotion.shortAdjustDistance) {
        thrustHeadingValid = true;
        thrustHeadingRadians = heading.radians;
        turnTravel = n != 1;  // on the last leg the thrust alone homes in
    } else if (locomotion.directWaypointThrust) {
        thrustHeadingValid = true;
        thrustHeadingRadians = heading.radians;
    }

    if (turnTravel) {
        // Wrapping picks the shorter way round: from 3.0 to −3.0 the raw difference is −6, which
        // becomes about +0.28.
        float diff = wrapPi(static_cast<float>(heading.radians) - static_cast<float>(travelAngle.radians));
        const float maxTurn = static_cast<float>(dt) * std::max(locomotion.turn, 0.0f);
        if (!std::isfinite(diff)) {
            travelAngle = heading;  // a non-finite heading set by a script snaps back onto the path
        } else {
            // A `turn` of 2 with a dt of 0.05 allows 0.1 radians in this step. A `turn` of zero or
            // less means no limit, and the whole difference is taken at once.
            if (maxTurn > 0.0f) diff = std::clamp(diff, -maxTurn, maxTurn);
            travelAngle = Angle(travelAngle.radians + static_cast<double>(diff));
        }
    }

    if (locomotion.faceTravelDirection && !hasValidBody()) previousDirection = direction = travelAngle;

    const float maxS = std::max(locomotion.maxSpeed, 0.0f);
    const float adjust = locomotion.adjust;
    const float braking = std::max(dist - close, 0.0f);
    float v = maxS;
    if (n == 1) {
        // The speed from which a steady deceleration of `adjust` stops within the braking
        // distance, v² = 2as: `adjust` 2 over a distance of 4 gives 4. It is recomputed each step,
        // so the speed falls as the target nears.
        if (adjust > 0.0f) v = std::min(std::sqrt(2.0f * adjust * braking), maxS);
        if (locomotion.arriveDistance > 0.0f && dist < locomotion.arriveDistance)
            v = std::min(v, maxS * std::clamp(dist / locomotion.arriveDistance, 0.0f, 1.0f));
    } else {
        const Point nextLeg = queue[1].point - target;
        const float nextLength = nextLeg.length();
        float cornerSpeed = 0.0f;
        if (dist > MinLength && nextLength > MinLength) {
            // c is the cosine of the angle between the two legs. Straight on (1) keeps full speed,
            // a right angle (0) gives half and a reversal (−1) gives zero. A leg too short to have
            // a direction also leaves zero.
            const float c = static_cast<float>(toTarget.dot(nextLeg)) / (dist * nextLength);
            cornerSpeed = maxS * std::clamp((c + 1.0f) * 0.5f, 0.0f, 1.0f);
        }
        // The same braking rule, but ending at the corner speed instead of at rest.
        if (adjust > 0.0f) v = std::min(std::sqrt(2.0f * adjust * braking + cornerSpeed * cornerSpeed), maxS);
    }

    // Must come before `travelSpeed` is overwritten. The comparison with `maxS` keeps the flag up
    // through the whole slow-down, not just in steps where the speed falls.
    speedReduced = travelSpeed - ActiveSpeed > v || maxS - ActiveSpeed > v;
    travelSpeed = v;
    refreshWaypointTravelActive();
}

// Assumes that bodies may have changed, so the rotation rule is applied again every time.
void Entity::preSolve(const double dt) { preSolve(dt, true); }

void Entity::preSolve(const double dt, const bool bodiesChanged) {
    keepPreviousPose();
    stepLocomotion(dt);
    locomotionThrust = Point();
    const auto heading = [this] { return thrustHeadingValid ? Angle(thrustHeadingRadians) : travelAngle; };

    // Without joints or steering, a dynamic entity body never spins from collisions. The
    // rule changes nothing until bodies, joints or the steering change.
    const bool face = locomotion.enabled && locomotion.faceTravelDirection;
    if (bodiesChanged || face != rotationFace) {
        b2BodyType type = b2_staticBody;
        const bool valid = B2_IS_NON_NULL(body) && b2Body_TryFixRotationUnlessJointed(body, !face, type);
        // The body type is kept for later steps. Passing `bodiesChanged` as false after a body was
        // replaced would steer by the old type.
        rotationType = valid ? static_cast<std::uint8_t>(type) : NoRuleBody;
        rotationFace = face;
    }
    if (rotationType == NoRuleBody) {
        if (travelSpeed > 0.0f) {
            // Travel stops at the edge of the range of positions, as setting one would.
            const Point step = Point(0.0f, -travelSpeed).rotate(heading()) * static_cast<float>(dt);
            setPosition(clampToPositionRange(position + step));
        }
        // Does not ask for `locomotion.enabled`, so a bodiless entity takes on `travelAngle` even
        // with locomotion off.
        if (locomotion.faceTravelDirection) previousDirection = direction = travelAngle;
        return;
    }
    // A body without locomotion and without travel speed is left to the physics.
    if (locomotion.enabled || travelSpeed > 0.0f) steerBody(dt, heading(), static_cast<b2BodyType>(rotationType));
}

// Script-set numbers may be infinite, or finite and overflow once multiplied by the mass;
// such a push is dropped (see `unlessRefused`).
void Entity::steerBody(const double dt, const Angle& heading, b2BodyType type) {
    const bool face = locomotion.enabled && locomotion.faceTravelDirection;

    if (!locomotion.enabled) {
        if (travelSpeed <= 0.0f) return;
        // Without locomotion `travelSpeed` acts as an acceleration: at 2 and a dt of 0.05, a
        // kinematic body gains 0.1 of speed in each step.
        const Point u = headingVector(heading) * travelSpeed;
        if (!finite(u)) return;
        if (type == b2_dynamicBody) {
            pushBody(body, u);
        } else if (type == b2_kinematicBody && dt > 0.0) {
            const b2Vec2 vel = b2Body_GetLinearVelocity(body);
            setBodyVelocity(body, Point(vel.x, vel.y) + u * static_cast<float>(dt));
        }
        locomotionThrust = u;
        return;
    }

    const float dtf = dt > 0.0 ? static_cast<float>(dt) : 0.0f;
    const float a = std::max(locomotion.adjust, 0.0f);
    const Point d = headingVector(heading);
    const b2Vec2 rawVel = b2Body_GetLinearVelocity(body);
    const Point vel(rawVel.x, rawVel.y);
    Point thrust;
    if (a <= 0.0f) {
        thrust = Point();
    } else if (travelSpeed <= ActiveSpeed) {
        // No travel wanted: the velocity is damped with a time constant of 0.45 seconds, so a
        // speed of 0.9 asks for a deceleration of 2, limited to `adjust`.
        thrust = limitLength(vel * (-1.0f / 0.45f), a);
    } else {
        const float along = static_cast<float>(vel.dot(d));
        const float deficit = travelSpeed - along;
        Point forward;
        if (deficit > ActiveSpeed) {
            // Thrust shrinks with the missing share of the speed: full from rest, a quarter when
            // moving at 3 of a wanted 4.
            forward = d * (a * std::clamp(deficit / std::max(travelSpeed, ActiveSpeed), 0.0f, 1.0f));
        } else if (speedReduced && deficit < -ActiveSpeed) {
            // Aims to remove the excess within one step, limited to `adjust`; an excess of 0.1 at
            // a dt of 0.05 asks for −2. Without `speedReduced`, a body that is too fast gets no
            // braking along its heading.
            forward = d * std::max(deficit / std::max(dtf, 1.0f / 120.0f), -a);  // active braking
        }
        const Point lateral = limitLength((vel - d * along) * (-1.0f / 0.65f), a);
        // Forward and sideways correction share one budget, so the sum is limited again.
        thrust = limitLength(forward + lateral, a);
    }
    if (!finite(thrust)) thrust = Point();

    if (type == b2_dynamicBody) {
        if (thrust.length() > MinLength) pushBody(body, thrust);
    } else if (type == b2_kinematicBody && dtf > 0.0f) {
        setBodyVelocity(body, vel + thrust * dtf);
    }
    locomotionThrust = thrust;
    // Also wakes a body whose thrust was too small or was dropped.
    b2Body_SetAwake(body, true);

    if (face) faceBody(dt);
}

// Turns the body towards the travel heading as fast as it can while still able to stop
// on target with the angular deceleration A.
void Entity::faceBody(const double dt) {
    const float target = static_cast<float>(travelAngle.radians);
    const b2Rot rotation = b2Body_GetRotation(body);
    const float diff = wrapPi(target - b2Atan2(rotation.s, rotation.c));
    if (!std::isfinite(diff)) return;
    const float omega = b2Body_GetAngularVelocity(body);
    const float turn = locomotion.turn;
    // Full turn rate is reached in 0.35 seconds: a `turn` of 3.5 gives 10.
    const float accel = turn > 0.0f ? turn / 0.35f : 22.857143f;
    const float dtc = std::max(static_cast<float>(dt), 1.0f / 120.0f);

    // Close enough and slow enough: the spin is zeroed outright, so the body does not keep
    // swinging around the target.
    if (std::fabs(diff) <= 0.02f && std::fabs(omega) <= 0.05f) {
        b2Body_SetAngularVelocity(body, 0.0f);
        return;
    }
    float desired = 0.0f;
    if (std::fabs(diff) > 0.02f) {
        const float ad = accel * dtc;
        // Solves ω·dtc + ω²/(2·accel) = |diff|: one step at speed ω plus the stopping distance
        // just uses up the angle. With accel 10, dtc 0.05 and diff 0.3, that is √(0.25 + 6) − 0.5
        // = 2, and 0.1 + 0.2 = 0.3.
        desired = std::copysign(std::sqrt(ad * ad + 2.0f * accel * std::fabs(diff)) - ad, diff);
        if (turn > 0.0f) desired = std::clamp(desired, -turn, turn);
    }
    const float alpha = std::clamp((desired - omega) / dtc, -accel, accel);
    if (!std::isfinite(alpha)) return;
    const b2BodyType type = b2Body_GetType(body);
    if (type == b2_dynamicBody) {
        const float inertia = b2Body_GetRotationalInertia(body);
        const float torque = inertia * alpha;
        if (inertia > 0.0f && std::isfinite(torque)) {
            unlessRefused([&] { b2Body_ApplyTorque(body, torque, true); });
            b2Body_SetAwake(body, true);
        }
    } else if (type == b2_kinematicBody && dt > 0.0) {
        // A kinematic body does not respond to torque, so its new spin is set directly.
        const float spin = omega + alpha * static_cast<float>(dt);
        if (std::isfinite(spin)) unlessRefused([&] { b2Body_SetAngularVelocity(body, spin); });
    }
}

}  // namespace Game
