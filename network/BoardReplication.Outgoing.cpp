// The server side of replication: relevance, the four message writers, the outgoing pass
// and the answers to full-state requests.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "network/BoardReplication.hpp"
#include "network/EntityReplicationCodec.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

namespace {

using namespace NetworkProtocol;

constexpr float PositionThreshold = 0.05f;
constexpr float AngleThreshold = 0.01f;
constexpr float VelocityThreshold = 0.05f;
constexpr float SpeedThreshold = 0.05f;
constexpr std::uint64_t LengthLimit = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint8_t SettledEchoLastPass = 8;

bool serverFacing(const BoardNetwork::ConnectionState& connection) {
    return connection.live() && connection.incoming;
}

// The scalar channels that changed past their thresholds since `last`, within `mask`.
std::uint32_t changedChannels(const BoardReplication::OutgoingReplicationSnapshot& now,
                              const BoardReplication::OutgoingReplicationSnapshot& last,
                              const BoardNetwork::EntityReplicationMask& mask) {
    std::uint32_t flags = 0;
    if (mask.position && std::hypot(now.x - last.x, now.y - last.y) > PositionThreshold) flags |= Position;
    if (mask.rotation && std::fabs(BoardReplication::wrapAngleDifference(now.rotation - last.rotation)) > AngleThreshold) flags |= Rotation;
    if (mask.linearVelocity &&
        std::hypot(now.linearVelocityX - last.linearVelocityX, now.linearVelocityY - last.linearVelocityY) > VelocityThreshold) {
        flags |= LinearVelocity;
    }
    if (mask.angularVelocity && std::fabs(now.angularVelocity - last.angularVelocity) > VelocityThreshold) {
        flags |= AngularVelocity;
    }
    if (mask.travel && (std::fabs(BoardReplication::wrapAngleDifference(now.travelAngle - last.travelAngle)) > AngleThreshold ||
                        std::fabs(now.travelSpeed - last.travelSpeed) > SpeedThreshold)) {
        flags |= Travel;
    }
    return flags;
}

std::uint32_t maskedChannels(const BoardNetwork::EntityReplicationMask& mask) {
    const auto on = [](bool allowed, std::uint32_t flag) { return allowed ? flag : 0u; };
    return on(mask.position, Position) | on(mask.rotation, Rotation) | on(mask.linearVelocity, LinearVelocity) |
           on(mask.angularVelocity, AngularVelocity) | on(mask.travel, Travel);
}

std::uint32_t dirtyComponents(const Game::Entity& entity, const BoardNetwork::EntityReplicationMask& mask) {
    const auto on = [](bool send, std::uint32_t flag) { return send ? flag : 0u; };
    return on(mask.identity && entity.identity.dirty, Identity) | on(mask.logic && entity.logic.dirty, Logic) |
           on(mask.data && entity.data.dirty, Data) | on(mask.locomotion && entity.locomotion.dirty, Locomotion) |
           on(mask.waypoint && entity.waypoints.dirty, Waypoint);
}

void overwriteSent(BoardReplication::OutgoingReplicationSnapshot& last,
                   const BoardReplication::OutgoingReplicationSnapshot& now, std::uint32_t flags) {
    if (flags & Position) {
        last.x = now.x;
        last.y = now.y;
    }
    if (flags & Rotation) last.rotation = now.rotation;
    if (flags & LinearVelocity) {
        last.linearVelocityX = now.linearVelocityX;
        last.linearVelocityY = now.linearVelocityY;
    }
    if (flags & AngularVelocity) last.angularVelocity = now.angularVelocity;
    if (flags & Travel) {
        last.travelAngle = now.travelAngle;
        last.travelSpeed = now.travelSpeed;
    }
}

}  // namespace

float BoardReplication::wrapAngleDifference(float difference) {
    constexpr float Pi = 3.1415927f;
    constexpr float TwoPi = 6.2831855f;
    if (!std::isfinite(difference)) return 0.0f;
    if (std::fabs(difference) > 4.0f * TwoPi) difference = std::remainder(difference, TwoPi);
    while (difference > Pi) difference -= TwoPi;
    while (difference < -Pi) difference += TwoPi;
    return difference;
}

BoardReplication::OutgoingReplicationSnapshot BoardReplication::captureReplicationSnapshot(const Game::Entity& entity) const {
    OutgoingReplicationSnapshot snapshot;
    snapshot.x = entity.position.x;
    snapshot.y = entity.position.y;
    snapshot.rotation = static_cast<float>(entity.direction.radians);
    if (entity.hasValidBody()) {
        const auto velocity = b2Body_GetLinearVelocity(entity.body);
        snapshot.linearVelocityX = velocity.x;
        snapshot.linearVelocityY = velocity.y;
        snapshot.angularVelocity = b2Body_GetAngularVelocity(entity.body);
    }
    snapshot.travelAngle = static_cast<float>(entity.travelAngle.radians);
    snapshot.travelSpeed = entity.travelSpeed;
    return snapshot;
}

bool BoardReplication::shouldReplicateToConnection(const ConnectionState& connection, const Game::Entity& entity) const {
    if (!serverFacing(connection) || entity.pendingDestroy || !network.authAccepted(connection)) return false;
    if (!entityReplicatedOverride(entity.id) || !shouldRunServerCodeForEntity(entity)) return false;
    if (const auto pin = connection.replicationPins.find(entity.id);
        pin != connection.replicationPins.end() && entity.identity.enabled && pin->second == entity.identity.uid) {
        return true;
    }
    if (!connection.hasFocus) return false;
    const Point world = network.localToWorld(entity.position);
    const AABB& focus = connection.focus;
    return focus.min.x <= world.x && world.x < focus.max.x && focus.min.y <= world.y && world.y < focus.max.y;
}

bool BoardReplication::sendEntityFullStatePacket(ConnectionState& connection, const Game::Entity& entity,
                                                 std::uint32_t revision) {
    if (!serverFacing(connection)) return false;
    if (!EntityReplicationCodec::serializeComponentBlob(entity, false, AllChangeFlags, blobScratch)) return false;
    if (blobScratch.size() > LengthLimit || entity.identity.handle.size() > LengthLimit) return false;
    const OutgoingReplicationSnapshot snapshot = captureReplicationSnapshot(entity);
    EntityFullStateFields fields;
    if (entity.hasValidBody()) {
        fields.bodyType = static_cast<std::uint8_t>(b2Body_GetType(entity.body));
        fields.bodyFlags = static_cast<std::uint8_t>((b2Body_IsBullet(entity.body) ? 1 : 0) | (entity.disableBodyOnHit ? 2 : 0));
    }
    const Point origin = localOrigin();
    fields.entityId = entity.id;
    fields.uid = entity.identity.uid;
    fields.revision = revision;
    fields.replicationGeneration = entity.replicationGeneration;
    fields.originX = origin.x;
    fields.originY = origin.y;
    fields.x = static_cast<double>(snapshot.x) + origin.x;
    fields.y = static_cast<double>(snapshot.y) + origin.y;
    fields.rotation = snapshot.rotation;
    fields.linearVelocityX = snapshot.linearVelocityX;
    fields.linearVelocityY = snapshot.linearVelocityY;
    fields.angularVelocity = snapshot.angularVelocity;
    fields.travelAngle = snapshot.travelAngle;
    fields.travelSpeed = snapshot.travelSpeed;
    writeEntityFullState(payloadScratch, fields, entity.identity.handle.str(), blobScratch);
    const bool sent = network.sendPacket(connection, MessageType::EntityFullState, payloadScratch.data(),
                                         payloadScratch.size(), true);
    if (!sent) return false;
    lastQueuedBytes = NetworkWire::HeaderSize + payloadScratch.size();
    OutgoingReplicationSnapshot& kept = outgoingSnapshots[connection.id][entity.id];
    const std::uint32_t firstFull = kept.firstFullRevision != 0 ? kept.firstFullRevision : revision;
    kept = snapshot;
    kept.firstFullRevision = firstFull;
    kept.settled = true;
    kept.passesSettled = SettledEchoLastPass;  // a full state is not echoed
    return true;
}

// A delta whose scalar channels go out unreliably may be lost, and a mirror must not stay
// where a lost delta left it: once the entity has stopped changing (no channel moved past
// its threshold since the last send), its exact current state goes out once, reliably,
// on every channel its mask allows. As ENet may take a while to resend a lost reliable
// packet, the same state also goes out unreliably 1, 2, 4 and 8 passes later, so that
// on a lossy link the mirror is most likely there long before. Moving entities keep
// their unreliable deltas.
bool BoardReplication::sendEntityDeltaPacket(ConnectionState& connection, const Game::Entity& entity,
                                             std::uint32_t revision) {
    if (!serverFacing(connection)) return false;
    const EntityReplicationMask mask = entityReplicationMask(entity.id);
    const OutgoingReplicationSnapshot snapshot = captureReplicationSnapshot(entity);
    auto& snapshots = outgoingSnapshots[connection.id];
    const auto last = snapshots.find(entity.id);
    std::uint32_t flags = last != snapshots.end() ? changedChannels(snapshot, last->second, mask) : maskedChannels(mask);
    const bool resting = flags == 0 && last != snapshots.end();
    const bool settle = resting && !last->second.settled;
    bool echo = false;
    if (resting && !settle && last->second.passesSettled < SettledEchoLastPass) {
        const std::uint8_t pass = ++last->second.passesSettled;
        echo = (pass & (pass - 1)) == 0;  // 1, 2, 4, 8
    }
    if (settle || echo) flags = maskedChannels(mask);
    flags |= dirtyComponents(entity, mask);
    if (flags == 0) {
        if (settle) last->second.settled = true;
        return true;
    }
    if (!EntityReplicationCodec::serializeComponentBlob(entity, true, flags, blobScratch)) return false;
    if (blobScratch.size() > LengthLimit) return false;
    const Point origin = localOrigin();
    EntityDeltaFields fields;
    fields.entityId = entity.id;
    fields.uid = entity.identity.uid;
    fields.revision = revision;
    fields.changeFlags = flags;
    fields.originX = origin.x;
    fields.originY = origin.y;
    if (flags & Position) {
        fields.x = static_cast<double>(snapshot.x) + origin.x;
        fields.y = static_cast<double>(snapshot.y) + origin.y;
    }
    if (flags & Rotation) fields.rotation = snapshot.rotation;
    if (flags & LinearVelocity) {
        fields.linearVelocityX = snapshot.linearVelocityX;
        fields.linearVelocityY = snapshot.linearVelocityY;
    }
    if (flags & AngularVelocity) fields.angularVelocity = snapshot.angularVelocity;
    if (flags & Travel) {
        fields.travelAngle = snapshot.travelAngle;
        fields.travelSpeed = snapshot.travelSpeed;
    }
    writeEntityDelta(payloadScratch, fields, blobScratch);
    const bool sent = network.sendPacket(connection, MessageType::EntityDelta, payloadScratch.data(),
                                         payloadScratch.size(), settle || !blobScratch.empty());
    if (!sent) return false;
    lastQueuedBytes = NetworkWire::HeaderSize + payloadScratch.size();
    OutgoingReplicationSnapshot& kept = last != snapshots.end() ? last->second : snapshots[entity.id];
    if (last != snapshots.end()) {
        overwriteSent(kept, snapshot, flags);
    } else {
        kept = snapshot;
    }
    if (settle) {
        kept.settled = true;
        kept.passesSettled = 0;
    } else if ((flags & ScalarChangeFlags) && !echo) {
        kept.settled = false;
    }
    return true;
}

// A revision this board sent the entity on the connection since the first full state
// of it there: what a peer holding a mirror of it names when it claims it.
bool BoardReplication::sentRevision(std::uint32_t connectionId, std::uint32_t entityId, std::uint64_t revision) const {
    const auto snapshots = outgoingSnapshots.find(connectionId);
    if (snapshots == outgoingSnapshots.end()) return false;
    const auto kept = snapshots->second.find(entityId);
    const auto current = outgoingRevisions.find(entityId);
    return kept != snapshots->second.end() && current != outgoingRevisions.end() && kept->second.firstFullRevision != 0 &&
           kept->second.firstFullRevision <= revision && revision <= current->second;
}

bool BoardReplication::sendEntityDespawnPacket(ConnectionState& connection, std::uint32_t entityId, std::uint64_t uid,
                                               bool destroyed) {
    if (!serverFacing(connection)) return false;
    std::uint8_t payload[EntityDespawnSize];
    writeEntityDespawn(payload, {entityId, uid, static_cast<std::uint8_t>(destroyed ? 1 : 0)});
    return network.sendPacket(connection, MessageType::EntityDespawn, payload, sizeof payload, true);
}

bool BoardReplication::sendEntityFullRequestPacket(ConnectionState& connection, std::uint32_t entityId) {
    if (!connection.live() || connection.incoming) return false;
    std::uint8_t payload[EntityFullRequestSize];
    writeEntityFullRequest(payload, entityId);
    return network.sendPacket(connection, MessageType::EntityFullRequest, payload, sizeof payload, true);
}

// An entity's revisions start at a random point below 2^30 rather than at 1: a claim for
// it must name one it was sent (see `sentRevision`), which a peer that never read the
// entity's messages cannot guess. Counting on from there, 20 a second, they would take
// over three years to wrap.
std::uint32_t& BoardReplication::revisionEntry(std::uint32_t id) {
    std::uint32_t& revision = outgoingRevisions[id];
    if (revision == 0) revision = std::uniform_int_distribution<std::uint32_t>(1, 1u << 30)(revisionSource);
    return revision;
}

std::uint32_t BoardReplication::revisionForSend(std::uint32_t id) { return revisionEntry(id); }

// The connection's allowance of bytes: a new connection starts with one second's worth,
// each pass adds the share of the time it stands for, up to that again.
BoardReplication::SendAllowance& BoardReplication::allowanceFor(std::uint32_t connectionId) {
    const double cap = static_cast<double>(budget.bytesPerSecond);
    return sendAllowances.try_emplace(connectionId, SendAllowance{cap, 0}).first->second;
}

// The entities the connection gets this pass, at most its budget of them: those it holds
// already first, so that a crowded focus does not swap them in and out, then new ones, in
// the simulation's order.
void BoardReplication::selectForConnection(Simulation& simulation, const ConnectionState& connection,
                                           const std::unordered_set<std::uint32_t>& previous) {
    passScratch.clear();
    freshScratch.clear();
    for (Game::Entity* entity : simulation.activeEntities()) {
        if (!entity || entity->pendingDestroy || !shouldReplicateToConnection(connection, *entity)) continue;
        (previous.contains(entity->id) ? passScratch : freshScratch).push_back(entity);
    }
    const std::size_t limit = budget.entitiesPerConnection == 0 ? passScratch.size() + freshScratch.size()
                                                                : budget.entitiesPerConnection;
    if (passScratch.size() > limit) passScratch.resize(limit);
    for (std::size_t i = 0; i < freshScratch.size() && passScratch.size() < limit; ++i) {
        passScratch.push_back(freshScratch[i]);
    }
}

// Component dirty flags are cleared once every connection had its look, for the entities
// that were relevant to one. An entity whose delta or full state did not go out on some
// connection (a failed send, or the connection's bytes spent for this pass) keeps them,
// as its snapshot there stays, so the change goes out again on the next pass; connections
// that did get it merely receive it twice. A connection whose allowance runs out takes up
// the next pass where this one stopped, so every entity gets its turn.
void BoardReplication::sendOutgoingReplication(Simulation& simulation) {
    replicatedThisPass.clear();
    keepDirty.clear();
    const bool limitedBytes = budget.bytesPerSecond != 0;
    const double topUp = static_cast<double>(budget.bytesPerSecond) * replicationInterval;
    for (ConnectionState& connection : network.connectionList()) {
        if (!connection.live()) continue;
        if (!connection.incoming) {
            replicaVisibility.erase(connection.id);
            outgoingSnapshots.erase(connection.id);
            continue;
        }
        auto& previous = replicaVisibility[connection.id];
        SendAllowance& allowance = allowanceFor(connection.id);
        allowance.bytes = limitedBytes ? std::min(allowance.bytes + topUp, static_cast<double>(budget.bytesPerSecond))
                                       : std::numeric_limits<double>::infinity();
        selectForConnection(simulation, connection, previous);
        visibleScratch.clear();
        const std::size_t count = passScratch.size();
        const std::size_t start = count == 0 ? 0 : allowance.cursor % count;
        std::size_t handled = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Game::Entity* entity = passScratch[(start + i) % count];
            const bool known = previous.contains(entity->id);
            replicatedThisPass.insert(entity->id);
            if (allowance.bytes <= 0.0) {
                if (known) visibleScratch.insert(entity->id);
                keepDirty.insert(entity->id);
                continue;
            }
            ++handled;
            lastQueuedBytes = 0;
            bool sent = false;
            if (!known) {
                sent = sendEntityFullStatePacket(connection, *entity, revisionForSend(entity->id));
            } else {
                sent = sendEntityDeltaPacket(connection, *entity, ++outgoingRevisions[entity->id]);
            }
            allowance.bytes -= static_cast<double>(lastQueuedBytes);
            if (known || sent) visibleScratch.insert(entity->id);
            if (!sent) keepDirty.insert(entity->id);
        }
        allowance.cursor = start + handled;
        for (const std::uint32_t id : previous) {
            if (visibleScratch.contains(id)) continue;
            const Game::Entity* gone = simulation.getEntity(id);
            sendEntityDespawnPacket(connection, id, gone ? gone->identity.uid : 0, false);
            if (auto snapshots = outgoingSnapshots.find(connection.id); snapshots != outgoingSnapshots.end()) {
                snapshots->second.erase(id);
            }
        }
        previous.swap(visibleScratch);
    }
    for (const std::uint32_t id : replicatedThisPass) {
        if (keepDirty.contains(id)) continue;
        if (Game::Entity* entity = simulation.getEntity(id)) entity->clearComponentDirty();
    }
}

// A request repeated within one step is answered once: a client asking for the same
// entity over and over gets one full state per step, not one per request. Answers are
// paid from the connection's allowance; once it is spent, the rest wait for the client's
// next request.
void BoardReplication::processPendingFullRequests(Simulation& simulation) {
    answeredRequests.clear();
    for (const PendingFullRequest& request : pendingFullRequests) {
        ConnectionState* connection = network.findById(request.connectionId);
        if (!connection || !serverFacing(*connection)) continue;
        if (!answeredRequests.insert(bindingKey(request.connectionId, request.entityId)).second) continue;
        SendAllowance& allowance = allowanceFor(connection->id);
        if (budget.bytesPerSecond != 0 && allowance.bytes <= 0.0) continue;
        const Game::Entity* entity = simulation.getEntity(request.entityId);
        if (entity && !entity->pendingDestroy) {
            if (shouldReplicateToConnection(*connection, *entity)) {
                lastQueuedBytes = 0;
                sendEntityFullStatePacket(*connection, *entity, revisionForSend(entity->id));
                allowance.bytes -= static_cast<double>(lastQueuedBytes);
            } else {
                sendEntityDespawnPacket(*connection, request.entityId, 0, false);
            }
        } else {
            sendEntityDespawnPacket(*connection, request.entityId, entity ? entity->identity.uid : 0, true);
        }
    }
    pendingFullRequests.clear();
}

}  // namespace Velmoradin
