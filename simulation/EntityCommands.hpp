#pragma once
// Commands on one entity of a simulation, reached by entity id: travel, transform, the
// identity, logic and locomotion settings, data fields, waypoints, handlers, hit options
// and renderable slots. Scripts, plug-ins and tests call these alike; the texts they fail
// with are what scripts see. Reads go through `entityState` and `activeEntityState`, which
// hand out the entity for reading only, so every write keeps the rules below.
//
// Commands that act on an entry whatever its state (the settings, data and waypoint ones,
// `setTravel*`, the update handlers) throw std::out_of_range (EntityIdOutsidePool) beyond
// the pool and mark an idle entry as written, so that its next spawn starts clean.
//
// Threads: as the simulation's (see Simulation.hpp).
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "core/Point.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

inline constexpr const char* TravelSpeedNotFinite = "Travel speed must be finite";
inline constexpr const char* TransformNotFinite = "Transform must be finite";
// The smallest distance at which a waypoint counts as reached.
inline constexpr float MinCloseEnoughDistance = 0.001f;

// ---- reads ----
// The pool entry of an id whatever its state; throws std::out_of_range beyond the pool.
const Game::Entity& entityState(Simulation& simulation, std::uint32_t id);
// The active entity with this id, or null.
const Game::Entity* activeEntityState(const Simulation& simulation, std::uint32_t id);
// Calls `visit` with each active entity, in id order.
template <typename Visit>
void forEachActiveEntity(const Simulation& simulation, Visit&& visit) {
    for (const Game::Entity* entity : simulation.activeEntities()) visit(*entity);
}
// Whether the entity is active and owned by this board: an id whose entity is gone owns
// nothing, whatever its pool entry still says. Throws std::out_of_range beyond the pool.
bool entityOwned(Simulation& simulation, std::uint32_t id);

// ---- travel and transform ----
// A zero vector stops the entity (its travel speed becomes 0, the heading stays); any
// other sets the heading only.
void setTravelVector(Simulation& simulation, std::uint32_t id, const Point& vector);
void setTravelAngle(Simulation& simulation, std::uint32_t id, const Angle& angle);
// Throws SimulationError (TravelSpeedNotFinite) for a speed that is not finite, whatever the id.
void setTravelSpeed(Simulation& simulation, std::uint32_t id, float speed);
// False when the entity is not active; throws SimulationError (TransformNotFinite) for a
// pose that is not finite, whatever the id.
bool setTransform(Simulation& simulation, std::uint32_t id, const Point& position, float degrees);

// ---- settings: an absent value leaves its field as it was, but `enabled` defaults to true ----
struct LocomotionSettings {
    std::optional<bool> enabled;
    // Negative values and NaN are stored as 0; there is no upper bound.
    std::optional<float> maxSpeed, adjust, turn, arriveDistance, shortAdjustDistance;
    std::optional<bool> faceTravelDirection, directWaypointThrust, directTravel;
};
void setLocomotion(Simulation& simulation, std::uint32_t id, const LocomotionSettings& settings);

struct IdentitySettings {
    std::optional<bool> enabled;
    // Whole, non-negative values below 2^64 are stored (their integer part); anything else
    // leaves the field as it was.
    std::optional<double> uid, faction;
    std::optional<std::uint32_t> category;
    std::optional<std::string> handle, label;
};
void setIdentity(Simulation& simulation, std::uint32_t id, const IdentitySettings& settings);

struct LogicSettings {
    std::optional<bool> enabled;
    std::optional<double> minIntervalSeconds;  // negative and NaN are stored as 0
};
void setLogic(Simulation& simulation, std::uint32_t id, const LogicSettings& settings);

// ---- data fields (false where the entity's own operation refuses) ----
bool defineDataField(Simulation& simulation, std::uint32_t id, const std::string& name, Game::DataType type);
bool removeDataField(Simulation& simulation, std::uint32_t id, const std::string& name);
bool setDataValue(Simulation& simulation, std::uint32_t id, const std::string& name, std::uint64_t index,
                  const std::string& text);

// ---- waypoints ----
using WaypointEntry = Game::Entity::WaypointComponent::Entry;
// The distance is raised to MinCloseEnoughDistance.
void setWaypointOptions(Simulation& simulation, std::uint32_t id, std::optional<bool> enabled,
                        std::optional<float> closeEnoughDistance);
void enqueueWaypoint(Simulation& simulation, std::uint32_t id, const WaypointEntry& entry);
void setWaypoints(Simulation& simulation, std::uint32_t id, std::deque<WaypointEntry> entries);
bool popWaypoint(Simulation& simulation, std::uint32_t id);
void clearWaypoints(Simulation& simulation, std::uint32_t id);

// ---- handlers and update scheduling ----
// The next update of the entry falls due at once (an idle entry is not marked).
void interruptUpdate(Simulation& simulation, std::uint32_t id);
// As `interruptUpdate`, but only while the id still names the activation `sequence`.
void bringUpdateForward(Simulation& simulation, std::uint32_t id, std::uint64_t sequence);
// Installs the update handler and enables the logic that calls it.
void installUpdateHandler(Simulation& simulation, std::uint32_t id, Game::Entity::UpdateHandler handler);
void installLocalUpdateHandler(Simulation& simulation, std::uint32_t id, Game::Entity::UpdateHandler handler);
enum class EntityNotification { WaypointChanged, DataChanged };
// These throw SimulationError (EntityNotActive) for an entity that is not active.
void installHitHandler(Simulation& simulation, std::uint32_t id, Game::Entity::HitHandler handler);
void installNotification(Simulation& simulation, std::uint32_t id, EntityNotification kind,
                         Game::Entity::Notification handler);
// Nothing to clear, and no failure, for an entity that is not active.
void clearNotification(Simulation& simulation, std::uint32_t id, EntityNotification kind);
// Whether a hit stops the entity and disables its body; throws SimulationError (EntityNotActive).
void setDisableBodyOnHit(Simulation& simulation, std::uint32_t id, bool disable);

// ---- renderable slots ----
enum class SlotCommit { Placed, NotActive, ActivationChanged, Full };
// Puts `renderable` into slot `index` of the active entity, or into a new slot at the end
// (while fewer than `maxSlots`) without one, giving its index in `placedAt`; only while the
// id still names the activation `sequence`. An unlaunched projectile stays hidden until
// it is activated.
SlotCommit commitRenderableSlot(Simulation& simulation, std::uint32_t id, std::uint64_t sequence,
                                std::optional<std::size_t> index, std::size_t maxSlots,
                                Game::RenderableSlots::Slot renderable, std::size_t& placedAt);
// Takes the renderable out of slot `index` of the active entity (null when there is none).
Game::RenderableSlots::Slot takeRenderableSlot(Simulation& simulation, std::uint32_t id, std::size_t index);

}  // namespace Velmoradin
