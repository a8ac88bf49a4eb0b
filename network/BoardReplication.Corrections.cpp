// Mirror smoothing: once per step every mirror is steered toward the transform last
// received for it, through its body's velocities when it has a body and by interpolation
// when it has none; large errors are snapped to. A mirror extrapolates with the received
// velocity for at most 250 ms: a target older than that (the link went silent) is
// snapped to where that velocity took it by then, and the mirror holds still there
// until messages come again. The first state that arrives then places it at once and
// gives its body back the velocities it held: steering it back from where it waited,
// with its velocity lost, would take seconds and overshoot.
#include <algorithm>
#include <cmath>
#include <exception>

#include "network/BoardReplication.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

namespace {

using namespace NetworkProtocol;

constexpr double PositionGainRate = 4.0;
constexpr double DirectionGainRate = 8.0;
constexpr double VelocityGainRate = 10.0;
constexpr std::uint64_t StaleMs = 250;
constexpr float FarSnapDistance = 25.0f;
constexpr float RotationSnap = 0.75f;
constexpr float AngularGain = 8.0f;
constexpr float AngularLimit = 20.0f;
constexpr float PositionVelocityGain = 4.0f;
constexpr float VelocityLimit = 20.0f;
constexpr float TravellingSnapDistance = 2.0f;
constexpr float TravellingDeadZone = 0.35f;

float wrap(float angle) { return BoardReplication::wrapAngleDifference(angle); }

float gain(double rate, double dt) { return static_cast<float>(std::clamp(rate * dt, 0.0, 1.0)); }

b2Vec2 limited(b2Vec2 v, float limit) {
    const float length = std::hypot(v.x, v.y);
    if (length > limit) return {v.x * (limit / length), v.y * (limit / length)};
    return v;
}

void applyTravel(Game::Entity& mirror, const BoardReplication::RemoteBindingCorrectionState& t) {
    if (!(t.changeFlags & Travel)) return;
    mirror.travelAngle = Angle(t.travelAngle);
    mirror.travelSpeed = t.travelSpeed;
    mirror.refreshWaypointTravelActive();
}

// The hold: a body that kept the received velocities would drift on without end.
void snap(Game::Entity& mirror, const BoardReplication::RemoteBindingCorrectionState& t) {
    const bool body = mirror.hasValidBody();
    const float reach = body ? static_cast<float>(StaleMs) / 1000.0f : 0.0f;
    const bool moving = t.changeFlags & LinearVelocity;
    const bool turning = t.changeFlags & AngularVelocity;
    if (t.changeFlags & Position) {
        const Point extrapolated(t.x + (moving ? t.linearVelocityX * reach : 0.0f),
                                 t.y + (moving ? t.linearVelocityY * reach : 0.0f));
        mirror.setPosition(std::isfinite(extrapolated.x) && std::isfinite(extrapolated.y) ? extrapolated : Point(t.x, t.y));
    }
    if (t.changeFlags & Rotation) {
        const float turned = t.rotation + (turning ? t.angularVelocity * reach : 0.0f);
        mirror.setDirection(Angle(std::isfinite(turned) ? turned : t.rotation));
    }
    if (!body) return;
    if (t.changeFlags & (Position | LinearVelocity)) b2Body_SetLinearVelocity(mirror.body, {0.0f, 0.0f});
    if (t.changeFlags & (Rotation | AngularVelocity)) b2Body_SetAngularVelocity(mirror.body, 0.0f);
}

void steerBody(Game::Entity& mirror, const BoardReplication::RemoteBindingCorrectionState& t, bool travelling, float av) {
    const b2BodyId body = mirror.body;
    const b2Vec2 p = b2Body_GetPosition(body);
    const float dx = t.x - p.x;
    const float dy = t.y - p.y;
    const float dist = std::hypot(dx, dy);
    const b2Rot rotation = b2Body_GetRotation(body);
    const float a = b2Atan2(rotation.s, rotation.c);
    const float dA = wrap(t.rotation - a);
    const bool position = t.changeFlags & Position;
    const bool velocity = t.changeFlags & LinearVelocity;
    const float targetAngle = (t.changeFlags & Rotation) ? t.rotation : a;
    if (position && dist > FarSnapDistance) {
        b2Body_SetTransform(body, {t.x, t.y}, b2ComputeCosSin(targetAngle));
        if (velocity) b2Body_SetLinearVelocity(body, {t.linearVelocityX, t.linearVelocityY});
        if (t.changeFlags & AngularVelocity) b2Body_SetAngularVelocity(body, t.angularVelocity);
        return;
    }
    if (t.changeFlags & Rotation) {
        if (std::fabs(dA) > RotationSnap) {
            b2Body_SetTransform(body, p, b2ComputeCosSin(t.rotation));
            b2Body_SetAngularVelocity(body, (t.changeFlags & AngularVelocity) ? t.angularVelocity : 0.0f);
        } else {
            const float w = std::clamp(AngularGain * dA * (travelling ? 0.5f : 1.0f), -AngularLimit, AngularLimit);
            const float omega = b2Body_GetAngularVelocity(body);
            b2Body_SetAngularVelocity(body, travelling ? omega + w * av : omega + (w - omega) * av);
        }
    } else if (t.changeFlags & AngularVelocity) {
        const float omega = b2Body_GetAngularVelocity(body);
        b2Body_SetAngularVelocity(body, omega + (t.angularVelocity - omega) * av);
    }
    const b2Vec2 u = b2Body_GetLinearVelocity(body);
    if (travelling && position) {
        if (dist > TravellingSnapDistance) {
            b2Body_SetTransform(body, {t.x, t.y}, b2ComputeCosSin(targetAngle));
            if (velocity) b2Body_SetLinearVelocity(body, {t.linearVelocityX, t.linearVelocityY});
        } else if (dist > TravellingDeadZone) {
            const b2Vec2 v = limited({2.0f * dx, 2.0f * dy}, VelocityLimit);
            b2Body_SetLinearVelocity(body, {u.x + v.x * av, u.y + v.y * av});
        }
    } else if (position) {
        const b2Vec2 c = limited({PositionVelocityGain * dx, PositionVelocityGain * dy}, VelocityLimit);
        const b2Vec2 base = velocity ? b2Vec2{t.linearVelocityX, t.linearVelocityY} : u;
        const b2Vec2 goal{base.x + c.x, base.y + c.y};
        b2Body_SetLinearVelocity(body, {u.x + (goal.x - u.x) * av, u.y + (goal.y - u.y) * av});
    } else if (velocity) {
        b2Body_SetLinearVelocity(body, {u.x + (t.linearVelocityX - u.x) * av, u.y + (t.linearVelocityY - u.y) * av});
    }
}

}  // namespace

// A copy given away (granted, or yielded to a peer that outranked this board) is steered
// only once a state of its new owner arrives, which in a client-server topology never
// happens: left with its velocities, travel and all, it would drift on without end.
void BoardReplication::holdGivenAwayCopy(Game::Entity& copy) {
    copy.travelSpeed = 0.0f;
    copy.refreshWaypointTravelActive();
    if (!copy.hasValidBody()) return;
    b2Body_SetLinearVelocity(copy.body, {0.0f, 0.0f});
    b2Body_SetAngularVelocity(copy.body, 0.0f);
}

// The velocities a mirror had when the hold stopped it, for the first state after it.
void BoardReplication::holdMirror(const Game::Entity& mirror, std::uint64_t key) {
    HeldMirror& held = heldMirrors[key];
    if (!mirror.hasValidBody()) return;
    const b2Vec2 linear = b2Body_GetLinearVelocity(mirror.body);
    held = {linear.x, linear.y, b2Body_GetAngularVelocity(mirror.body)};
}

// A held mirror is placed on the first target that arrives after the hold, moving with
// the velocities the target carries, or else those it held.
bool BoardReplication::releaseHeldMirror(Game::Entity& mirror, std::uint64_t key, const RemoteBindingCorrectionState& t) {
    if (heldMirrors.empty()) return false;
    const auto found = heldMirrors.find(key);
    if (found == heldMirrors.end()) return false;
    const HeldMirror held = found->second;
    heldMirrors.erase(found);
    if (t.changeFlags & Rotation) mirror.setDirection(Angle(t.rotation));
    if (t.changeFlags & Position) mirror.setPosition(Point(t.x, t.y));
    if (!mirror.hasValidBody()) return true;
    const bool moving = t.changeFlags & LinearVelocity;
    const bool turning = t.changeFlags & AngularVelocity;
    b2Body_SetLinearVelocity(mirror.body, moving ? b2Vec2{t.linearVelocityX, t.linearVelocityY}
                                                 : b2Vec2{held.linearVelocityX, held.linearVelocityY});
    b2Body_SetAngularVelocity(mirror.body, turning ? t.angularVelocity : held.angularVelocity);
    return true;
}

void BoardReplication::applyRemoteBindingCorrections(Simulation& simulation, double dt) {
    if (remoteBindingCorrections.empty() || !(dt > 0.0)) return;
    const float ap = gain(PositionGainRate, dt);
    const float ar = gain(DirectionGainRate, dt);
    const float av = gain(VelocityGainRate, dt);
    const std::uint64_t now = BoardNetwork::currentTimeMs();
    for (auto entry = remoteBindingCorrections.begin(); entry != remoteBindingCorrections.end();) {
        const RemoteBindingCorrectionState& t = entry->second;
        const auto bound = remoteBindingKeys.find(entry->first);
        Game::Entity* mirror = bound != remoteBindingKeys.end() ? simulation.getEntity(bound->second) : nullptr;
        if (!mirror) {
            entry = remoteBindingCorrections.erase(entry);
            continue;
        }
        const bool travelling = mirror->locomotion.enabled && mirror->waypoints.enabled && !mirror->waypoints.queue.empty();
        const bool stale = now > t.receivedMs + StaleMs;
        try {
            if (stale || !travelling) applyTravel(*mirror, t);
            if (stale) {
                holdMirror(*mirror, entry->first);
                snap(*mirror, t);
            } else if (releaseHeldMirror(*mirror, entry->first, t)) {
                // Placed on the news; steered from the next step on.
            } else if (!mirror->hasValidBody()) {
                if (t.changeFlags & Position) mirror->setPosition(Point::lerp(mirror->position, Point(t.x, t.y), ap));
                if (t.changeFlags & Rotation) {
                    const double d = mirror->direction.radians;
                    mirror->setDirection(Angle(d + static_cast<double>(wrap(t.rotation - static_cast<float>(d)) * ar)));
                }
            } else {
                steerBody(*mirror, t, travelling, av);
            }
        } catch (const std::exception&) {
            // The physics layer refused a value (it throws on what it cannot take): this
            // target is given up rather than the whole step.
            entry = remoteBindingCorrections.erase(entry);
            continue;
        }
        entry = stale ? remoteBindingCorrections.erase(entry) : std::next(entry);
    }
}

}  // namespace Velmoradin
