/*
 * Changes one pool entry per call, picked by id. How a command reaches the entry decides what an
 * inactive id means: `writableEntry` accepts it and marks the entry, `activeEntry` throws, and a
 * plain `getEntity` lookup lets the command report it or do nothing. Floating-point settings are
 * clamped or filtered before they are stored, and the dirty flag and the entity's travel refresh
 * follow the stores, so that both reflect the new values. Commands that take an activation
 * sequence compare it first, so that work begun for one activation cannot land on a later one with
 * the same id.
 */
#include "simulation/EntityCommands.hpp"

#include <cmath>
#include <utility>

#include "simulation/BodyCommands.hpp"
#include "simulation/Projectile.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {
namespace {

// 180 / pi. Dividing degrees by it gives radians: 90 / 57.29578 is about 1.5708.
constexpr double DegreesPerRadian = 57.29577951308232;
// 2^64: the first double an unsigned 64-bit field cannot hold.
constexpr double Uint64Limit = 18446744073709551616.0;

// The entry for a write: an idle one is marked, so that its next spawn starts clean
// rather than inheriting what was written.
Game::Entity& writableEntry(Simulation& simulation, std::uint32_t id) {
    // The lookup throws for an id beyond the pool, so nothing has been marked when it fails.
    Game::Entity& entity = entityEntry(simulation, id);
    if (!entity.active) entity.writtenWhileIdle = true;
    return entity;
}

// For commands that make sense only on a living entity: unlike `writableEntry` it leaves an idle
// entry untouched and unmarked.
Game::Entity& activeEntry(Simulation& simulation, std::uint32_t id) {
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) throw SimulationError(EntityNotActive);
    return *entity;
}

// The comparison is false for NaN, so NaN becomes 0 just as -3 does; writing it as `value < 0 ? 0
// : value` would let NaN through.
float nonNegative(float value) { return value > 0.0f ? value : 0.0f; }

// The range is tested before the cast because converting a double that does not fit the integer
// type is undefined behaviour. 41.9 is stored as 41; -1, NaN and 2^64 itself leave `field` alone.
void storeUnsigned(const std::optional<double>& value, std::uint64_t& field) {
    if (value && std::isfinite(*value) && *value >= 0.0 && *value < Uint64Limit) field = static_cast<std::uint64_t>(*value);
}

// Returns a pointer to member, so that installing and clearing a handler share one mapping from
// kind to field. A new kind needs its own case here, or it falls through to the data handler.
Game::Entity::Notification Game::Entity::*notificationSlot(EntityNotification kind) {
    return kind == EntityNotification::WaypointChanged ? &Game::Entity::waypointChangedHandler
                                                       : &Game::Entity::dataChangedHandler;
}

}  // namespace

const Game::Entity& entityState(Simulation& simulation, std::uint32_t id) { return entityEntry(simulation, id); }

const Game::Entity* activeEntityState(const Simulation& simulation, std::uint32_t id) { return simulation.getEntity(id); }

bool entityOwned(Simulation& simulation, std::uint32_t id) {
    const Game::Entity& entity = entityEntry(simulation, id);
    return entity.active && entity.owned;
}

void setTravelVector(Simulation& simulation, std::uint32_t id, const Point& vector) {
    Game::Entity& entity = writableEntry(simulation, id);
    // Exact comparison: only a true zero (of either sign) stops the entity, while a tiny vector
    // still counts as a direction.
    if (vector.x == 0.0f && vector.y == 0.0f) {
        entity.travelSpeed = 0.0f;
    } else {
        // The bearing is taken from the origin, so the vector's length is dropped: (3, 4) and (6,
        // 8) give the same heading and leave `travelSpeed` as it was.
        entity.travelAngle = Point().bearingTo(vector);
    }
    // Comes after the speed is written, as in `setTravelSpeed`; a command that changes the speed,
    // locomotion or waypoint options must end with this call.
    entity.refreshWaypointTravelActive();
}

void setTravelAngle(Simulation& simulation, std::uint32_t id, const Angle& angle) {
    writableEntry(simulation, id).travelAngle = angle;
}

void setTravelSpeed(Simulation& simulation, std::uint32_t id, float speed) {
    // Tested before the entry is reached, so a rejected speed does not mark an idle entry as
    // written.
    if (!std::isfinite(speed)) throw SimulationError(TravelSpeedNotFinite);
    Game::Entity& entity = writableEntry(simulation, id);
    entity.travelSpeed = speed;
    entity.refreshWaypointTravelActive();
}

bool setTransform(Simulation& simulation, std::uint32_t id, const Point& position, float degrees) {
    if (!finitePoint(position) || !std::isfinite(degrees)) throw SimulationError(TransformNotFinite);
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) return false;
    entity->setTransform(position, Angle(static_cast<double>(degrees) / DegreesPerRadian));
    return true;
}

void setLocomotion(Simulation& simulation, std::uint32_t id, const LocomotionSettings& settings) {
    Game::Entity& entity = writableEntry(simulation, id);
    auto& locomotion = entity.locomotion;
    // Absent means true, not unchanged: a call that sets only `maxSpeed` on disabled locomotion
    // also switches it on. Pass false explicitly to keep it off.
    locomotion.enabled = settings.enabled.value_or(true);
    const auto store = [](const std::optional<float>& value, float& field) {
        if (value) field = nonNegative(*value);
    };
    store(settings.maxSpeed, locomotion.maxSpeed);
    store(settings.adjust, locomotion.adjust);
    store(settings.turn, locomotion.turn);
    store(settings.arriveDistance, locomotion.arriveDistance);
    store(settings.shortAdjustDistance, locomotion.shortAdjustDistance);
    if (settings.faceTravelDirection) locomotion.faceTravelDirection = *settings.faceTravelDirection;
    if (settings.directWaypointThrust) locomotion.directWaypointThrust = *settings.directWaypointThrust;
    if (settings.directTravel) locomotion.directTravel = *settings.directTravel;
    // Raised on every call, even when no value differs from the one stored.
    locomotion.dirty = true;
    entity.refreshWaypointTravelActive();
}

void setIdentity(Simulation& simulation, std::uint32_t id, const IdentitySettings& settings) {
    // Bound by reference, since the stores below must reach the entry and not a copy.
    auto& identity = writableEntry(simulation, id).identity;
    identity.enabled = settings.enabled.value_or(true);
    storeUnsigned(settings.uid, identity.uid);
    storeUnsigned(settings.faction, identity.faction);
    if (settings.category) identity.category = *settings.category;
    if (settings.handle) identity.handle = *settings.handle;
    if (settings.label) identity.label = *settings.label;
    identity.dirty = true;
}

void setLogic(Simulation& simulation, std::uint32_t id, const LogicSettings& settings) {
    auto& logic = writableEntry(simulation, id).logic;
    logic.enabled = settings.enabled.value_or(true);
    if (settings.minIntervalSeconds) {
        // NaN fails the comparison and so ends up as 0 too.
        logic.minIntervalSeconds = *settings.minIntervalSeconds > 0.0 ? *settings.minIntervalSeconds : 0.0;
    }
    logic.dirty = true;
}

bool defineDataField(Simulation& simulation, std::uint32_t id, const std::string& name, Game::DataType type) {
    // The entry is marked before the entity decides, so an idle one stays marked even when this
    // returns false. The same holds for the other forwarding commands.
    return writableEntry(simulation, id).defineDataField(name, type);
}

bool removeDataField(Simulation& simulation, std::uint32_t id, const std::string& name) {
    return writableEntry(simulation, id).removeDataField(name);
}

bool setDataValue(Simulation& simulation, std::uint32_t id, const std::string& name, std::uint64_t index,
                  const std::string& text) {
    return writableEntry(simulation, id).setDataValueFromString(name, index, text);
}

void setWaypointOptions(Simulation& simulation, std::uint32_t id, std::optional<bool> enabled,
                        std::optional<float> closeEnoughDistance) {
    Game::Entity& entity = writableEntry(simulation, id);
    entity.waypoints.enabled = enabled.value_or(true);
    if (closeEnoughDistance) {
        // 0.0005 becomes 0.001, and so does NaN, because its comparison is false.
        entity.waypoints.closeEnoughDistance =
            *closeEnoughDistance > MinCloseEnoughDistance ? *closeEnoughDistance : MinCloseEnoughDistance;
    }
    entity.waypoints.dirty = true;
    // Notified only after the options and the dirty flag are set, so code run from here reads the
    // new values; the refresh comes last.
    entity.notifyWaypointChanged();
    entity.refreshWaypointTravelActive();
}

void enqueueWaypoint(Simulation& simulation, std::uint32_t id, const WaypointEntry& entry) {
    writableEntry(simulation, id).enqueueWaypoint(entry.point, entry.type);
}

void setWaypoints(Simulation& simulation, std::uint32_t id, std::deque<WaypointEntry> entries) {
    // `entries` is this function's own copy, so it is moved on instead of being copied a second
    // time.
    writableEntry(simulation, id).setWaypoints(std::move(entries));
}

bool popWaypoint(Simulation& simulation, std::uint32_t id) { return writableEntry(simulation, id).popWaypoint(); }

void clearWaypoints(Simulation& simulation, std::uint32_t id) { writableEntry(simulation, id).clearWaypoints(); }

// Goes through `entityEntry`, not `writableEntry`, as only the due time changes.
void interruptUpdate(Simulation& simulation, std::uint32_t id) { entityEntry(simulation, id).nextUpdateTime = 0.0; }

void bringUpdateForward(Simulation& simulation, std::uint32_t id, std::uint64_t sequence) {
    Game::Entity* entity = simulation.getEntity(id);
    // The sequence tells two uses of one id apart: a wake-up requested for activation 7 does
    // nothing once the id has moved on to activation 8.
    if (entity != nullptr && entity->activationSequence == sequence) entity->nextUpdateTime = 0.0;
}

void installUpdateHandler(Simulation& simulation, std::uint32_t id, Game::Entity::UpdateHandler handler) {
    Game::Entity& entity = writableEntry(simulation, id);
    entity.logic.enabled = true;
    entity.logic.dirty = true;
    entity.updateHandler = std::move(handler);
}

void installLocalUpdateHandler(Simulation& simulation, std::uint32_t id, Game::Entity::UpdateHandler handler) {
    Game::Entity& entity = writableEntry(simulation, id);
    // Unlike `installUpdateHandler`, this raises no dirty flag; the local logic is switched on
    // separately from `logic`.
    entity.localLogic.enabled = true;
    entity.localUpdateHandler = std::move(handler);
}

void installHitHandler(Simulation& simulation, std::uint32_t id, Game::Entity::HitHandler handler) {
    activeEntry(simulation, id).hitHandler = std::move(handler);
}

void installNotification(Simulation& simulation, std::uint32_t id, EntityNotification kind,
                         Game::Entity::Notification handler) {
    // The call binds tighter than `.*`, so the slot is chosen first and then applied to the
    // entity.
    activeEntry(simulation, id).*notificationSlot(kind) = std::move(handler);
}

void clearNotification(Simulation& simulation, std::uint32_t id, EntityNotification kind) {
    if (Game::Entity* entity = simulation.getEntity(id)) entity->*notificationSlot(kind) = nullptr;
}

void setDisableBodyOnHit(Simulation& simulation, std::uint32_t id, bool disable) {
    activeEntry(simulation, id).disableBodyOnHit = disable;
}

SlotCommit commitRenderableSlot(Simulation& simulation, std::uint32_t id, std::uint64_t sequence,
                                std::optional<std::size_t> index, std::size_t maxSlots,
                                Game::RenderableSlots::Slot renderable, std::size_t& placedAt) {
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) return SlotCommit::NotActive;
    // Needs the null check above, as the sequence is read from the entity. A caller that prepared
    // the renderable earlier learns here that its entity has been replaced.
    if (entity->activationSequence != sequence) return SlotCommit::ActivationChanged;
    auto& slots = entity->renderables;
    // A given index bypasses both the `maxSlots` limit and the hiding below; those apply to
    // appending only.
    if (index) {
        slots.set(*index, std::move(renderable));
        placedAt = *index;
        return SlotCommit::Placed;
    }
    // With `maxSlots` 8, a size of 7 still appends at index 7 and a size of 8 is refused.
    // Returning here leaves the visibility and `placedAt` untouched.
    if (slots.size() >= maxSlots) return SlotCommit::Full;
    if (isUnlaunchedProjectile(*entity)) entity->visible = false;
    slots.push_back(std::move(renderable));
    // Read after the push, so the last index is the new slot's.
    placedAt = slots.size() - 1;
    return SlotCommit::Placed;
}

Game::RenderableSlots::Slot takeRenderableSlot(Simulation& simulation, std::uint32_t id, std::size_t index) {
    Game::Entity* entity = simulation.getEntity(id);
    return entity ? entity->renderables.take(index) : nullptr;
}

}  // namespace Velmoradin
