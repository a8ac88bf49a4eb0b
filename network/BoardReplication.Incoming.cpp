// The client side of replication: received entity messages are checked, decoded and
// queued while the endpoint is polled, and applied to mirror entities once per step.
//
// Every message is checked whole on receipt, its blob included: one that is malformed is
// dropped and counted before anything is queued, so no mirror ever sees half of it, and a
// bound replica it was meant for is asked for a full state to repair it.
#include <cmath>
#include <exception>
#include <limits>

#include "network/BoardReplication.hpp"
#include "network/EntityReplicationCodec.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"
#include "simulation/SpawnDescription.hpp"

namespace Velmoradin {

namespace {

using namespace NetworkProtocol;
namespace Codec = EntityReplicationCodec;

template <typename Fields>
bool finiteScalars(const Fields& f) {
    for (const double value : {static_cast<double>(f.originX), static_cast<double>(f.originY), f.x, f.y,
                               static_cast<double>(f.rotation), static_cast<double>(f.linearVelocityX),
                               static_cast<double>(f.linearVelocityY), static_cast<double>(f.angularVelocity),
                               static_cast<double>(f.travelAngle), static_cast<double>(f.travelSpeed)}) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

bool finitePoint(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace

Point BoardReplication::localOrigin() const { return network.hasBoardArea ? network.boardArea.min : Point(); }

// The queues are emptied by every step, so a connection's share of them is counted from
// one step to the next.
bool BoardReplication::queueRoom(std::uint32_t connectionId, std::uint64_t bytes) {
    const std::size_t messages = pendingEntityDeltas.size() + pendingEntityFulls.size() + pendingUnknownDeltas.size() +
                                 pendingFullRequests.size() + pendingRemoteBindingRemovals.size();
    QueueShare& share = queuedPerConnection[connectionId];
    if (messages >= MaxPendingEntityMessages || pendingBytes + bytes > MaxPendingEntityBytes ||
        share.messages >= MaxPendingEntityMessages / ConnectionShareDivisor ||
        share.bytes + bytes > MaxPendingEntityBytes / ConnectionShareDivisor) {
        ++dropped.queueFullMessages;
        return false;
    }
    ++share.messages;
    share.bytes += bytes;
    pendingBytes += bytes;
    return true;
}

// Keys a peer names only join while there is room, in the whole set and in the peer's
// share of it: a flood of deltas for entities that never come must not make the board
// ask, and remember, without end, nor keep another peer's lost mirror from being asked for.
void BoardReplication::awaitFullState(std::uint64_t key) {
    if (contestedKeys.contains(key)) return;  // not applied while this board runs the uid
    if (!awaitingFullState.emplace(key, 0)) ++dropped.queueFullMessages;
}

void BoardReplication::handleEntityPacket(ConnectionState& connection, MessageType type, const std::uint8_t* payload,
                                          std::size_t length) {
    if (!stepsExpected) return;  // a board without replication steps would only hoard them
    const std::span<const std::uint8_t> bytes(payload, payload ? length : 0);
    const auto malformed = [&](std::uint64_t key, bool repair) {
        ++dropped.malformedMessages;
        if (repair && remoteBindingKeys.contains(key)) awaitFullState(key);
    };
    switch (type) {
        case MessageType::EntityDelta: {
            if (connection.incoming) return;
            IncomingDelta delta;
            std::span<const std::uint8_t> blob;
            Codec::DecodedBlob check;
            if (!readEntityDelta(bytes, delta, blob)) return malformed(0, false);
            const std::uint64_t key = bindingKey(connection.id, delta.entityId);
            if (!finiteScalars(delta) || !Codec::decodeComponentBlob(blob, check)) return malformed(key, true);
            if (!queueRoom(connection.id, blob.size())) return;
            delta.connectionId = connection.id;
            delta.arrival = ++entityArrivals;
            delta.blob.assign(blob.begin(), blob.end());
            if (remoteBindingKeys.contains(key)) {
                pendingEntityDeltas.push_back(std::move(delta));
            } else if (auto parked = pendingUnknownDeltas.find(key); parked != pendingUnknownDeltas.end()) {
                releaseQueued(parked->second.blob.size());
                parked->second = std::move(delta);
            } else {
                pendingUnknownDeltas.emplace(key, std::move(delta));
            }
            return;
        }
        case MessageType::EntityDespawn: {
            EntityDespawnFields despawn;
            if (connection.incoming) return;
            if (!readEntityDespawn(bytes, despawn)) return malformed(0, false);
            if (!queueRoom(connection.id, 0)) return;
            const std::uint64_t key = bindingKey(connection.id, despawn.entityId);
            if (despawn.destroyed == 1 && despawn.uid != 0) {
                if (std::uint64_t* uid = destroyedRemoteIncarnations.emplace(key, despawn.uid)) *uid = despawn.uid;
            }
            despawnArrivals[key] = ++entityArrivals;
            awaitingFullState.erase(key);
            contestedKeys.erase(key);  // the sender no longer runs it
            if (auto parked = pendingUnknownDeltas.find(key); parked != pendingUnknownDeltas.end()) {
                releaseQueued(parked->second.blob.size());
                pendingUnknownDeltas.erase(parked);
            }
            pendingRemoteBindingRemovals.push_back({key, despawn.uid, despawn.destroyed == 1});
            return;
        }
        case MessageType::EntityFullRequest: {
            std::uint32_t entityId = 0;
            if (!connection.incoming || !network.authAccepted(connection)) return;
            if (!readEntityFullRequest(bytes, entityId)) return malformed(0, false);
            if (!queueRoom(connection.id, 0)) return;
            pendingFullRequests.push_back({connection.id, entityId});
            return;
        }
        case MessageType::EntityFullState: {
            if (connection.incoming) return;
            IncomingFull full;
            std::string_view scriptType;
            std::span<const std::uint8_t> blob;
            Codec::DecodedBlob check;
            if (!readEntityFullState(bytes, full, scriptType, blob)) return malformed(0, false);
            const std::uint64_t key = bindingKey(connection.id, full.entityId);
            const bool knownBody = full.bodyType <= 2 || full.bodyType == NoBodyType;
            if (!finiteScalars(full) || !knownBody || !Codec::decodeComponentBlob(blob, check)) {
                return malformed(key, true);
            }
            if (!queueRoom(connection.id, static_cast<std::uint64_t>(blob.size()) + scriptType.size())) return;
            full.connectionId = connection.id;
            full.arrival = ++entityArrivals;
            full.scriptType.assign(scriptType);
            full.blob.assign(blob.begin(), blob.end());
            pendingEntityFulls.push_back(std::move(full));
            return;
        }
        default:
            return;
    }
}

// Messages were checked on receipt; should the physics layer still refuse one (it throws
// on values it cannot take), that message is dropped and the others are applied.
template <typename Apply>
void BoardReplication::guarded(Apply apply) {
    try {
        apply();
    } catch (const std::exception&) {
        ++dropped.malformedMessages;
    }
}

bool BoardReplication::despawnedSince(std::uint64_t key, std::uint64_t arrival) const {
    const auto despawn = despawnArrivals.find(key);
    return despawn != despawnArrivals.end() && despawn->second > arrival;
}

// The step's clean-up carried out the despawns received since the last step; a state of
// the same key received before its despawn is stale (its sender stopped sending the
// entity there after it) and is dropped, as it would otherwise bind the key again to a
// copy that its sender will never update.
void BoardReplication::processIncomingReplication(Simulation& simulation) {
    uidIndexBuilt = false;
    std::vector<IncomingFull> fulls;
    fulls.swap(pendingEntityFulls);
    for (const IncomingFull& full : fulls) {
        releaseQueued(full.blob.size() + full.scriptType.size());
        if (despawnedSince(bindingKey(full.connectionId, full.entityId), full.arrival)) continue;
        guarded([&] { applyIncomingFullState(simulation, full); });
    }
    std::vector<IncomingDelta> deltas;
    deltas.swap(pendingEntityDeltas);
    for (const IncomingDelta& delta : deltas) {
        releaseQueued(delta.blob.size());
        if (despawnedSince(bindingKey(delta.connectionId, delta.entityId), delta.arrival)) continue;
        guarded([&] { applyIncomingDelta(simulation, delta); });
    }
    despawnArrivals.clear();
    std::unordered_map<std::uint64_t, IncomingDelta> parked;
    parked.swap(pendingUnknownDeltas);
    for (const auto& [key, delta] : parked) {
        releaseQueued(delta.blob.size());
        const bool bound = remoteBindingKeys.contains(key);
        guarded([&] { applyIncomingDelta(simulation, delta); });
        if (!bound) awaitFullState(key);
    }

    const std::uint64_t now = BoardNetwork::currentTimeMs();
    for (auto& [key, retryAt] : awaitingFullState) {
        ConnectionState* connection = network.findById(keyConnection(key));
        if (!connection || !connection->live() || connection->incoming || now < retryAt) continue;
        if (network.authAccepted(*connection)) sendEntityFullRequestPacket(*connection, keyEntity(key));
        retryAt = now + FullRequestRetryMs;
    }
}

bool BoardReplication::destroyedIncarnation(std::uint64_t key, std::uint64_t uid) {
    const std::uint64_t* destroyed = destroyedRemoteIncarnations.find(key);
    if (!destroyed) return false;
    if (*destroyed == uid) return true;
    destroyedRemoteIncarnations.erase(key);  // a new incarnation
    return false;
}

// Where a uid may be placed: the entity a replica of that uid binds to, and whether an
// entity this board runs carries it. Built once per step at the first placement and kept
// up to date as blobs change identities, so that a burst of new replicas costs one walk
// of the active entities rather than one walk each.
void BoardReplication::indexIdentity(const Game::Entity& entity) {
    if (entity.pendingDestroy || !entity.identity.enabled || entity.identity.uid == 0) return;
    UidCandidates& candidates = uidIndex[entity.identity.uid];
    if (entityAuthorityOverride(entity.id) || entity.owned) {
        candidates.passedOver = true;
        candidates.runner = entity.id;
    } else if (candidates.eligible == 0) {
        candidates.eligible = entity.id;
    }
}

// Binds the key to a local entity carrying the uid that this board neither owns nor holds
// authority over, or to a newly spawned mirror when none carries it. A replica matching
// only entities this board runs is dropped: it is never mirrored over.
BoardReplication::Placement BoardReplication::placeReplica(Simulation& simulation, std::uint64_t key, std::uint64_t uid) {
    if (mirrorsPerConnection[keyConnection(key)] >= MaxMirrorsPerConnection) {
        ++dropped.mirrorLimitMessages;
        return {};
    }
    if (!uidIndexBuilt) {
        uidIndex.clear();
        for (const Game::Entity* entity : simulation.activeEntities()) indexIdentity(*entity);
        uidIndexBuilt = true;
    }
    Game::Entity* match = nullptr;
    bool passedOver = false;
    std::uint32_t runner = 0;
    if (auto found = uidIndex.find(uid); found != uidIndex.end()) {
        passedOver = found->second.passedOver;
        runner = found->second.runner;
        match = simulation.getEntity(found->second.eligible);
        // An entry whose entity changed since it was indexed no longer counts.
        if (match && (match->pendingDestroy || !match->identity.enabled || match->identity.uid != uid || match->owned ||
                      entityAuthorityOverride(match->id))) {
            match = nullptr;
            found->second.eligible = 0;
        }
    }
    if (!match && passedOver) {
        noteContested(key, uid, runner);
        return {};
    }
    contestedKeys.erase(key);
    bool spawned = false;
    if (!match) {
        const std::uint32_t id = simulation.trySpawn();
        if (id == 0) {
            ++dropped.mirrorSpawnFailures;
            return {};
        }
        match = simulation.getEntity(id);
        spawned = true;
    }
    if (const auto older = remoteBoundEntities.find(match->id); older != remoteBoundEntities.end() && older->second != key) {
        const std::uint64_t displaced = older->second;
        unbindKey(displaced);
        clearRemoteBindingState(displaced);
        askAfterDisplacedKey(displaced);
    }
    remoteBoundEntities[match->id] = key;
    bindKey(key, match->id);
    return {match, spawned};
}

// A replica of one uid from two peers at once happens while it changes owner: the
// replica of the old owner may come after the new owner's and take the copy back. The
// peer whose key lost its copy still believes this board holds it, and sends nothing
// more of an entity at rest; so its full state is asked for again. It answers with the
// state while it still replicates the entity, which binds the copy back, or with a
// despawn once it no longer does.
void BoardReplication::askAfterDisplacedKey(std::uint64_t key) {
    const ConnectionState* connection = network.findById(keyConnection(key));
    if (!connection || !connection->live() || connection->incoming) return;
    awaitFullState(key);
}

// The mirror a bound key names when it still carries the uid; the reverse map is brought
// in line with the key. Null for a stale binding.
Game::Entity* BoardReplication::boundMirror(Simulation& simulation, std::uint64_t key, std::uint64_t uid) {
    Game::Entity* mirror = simulation.getEntity(remoteBindingKeys.at(key));
    if (!mirror || uid == 0 || mirror->identity.uid != uid) return nullptr;
    auto& reverse = remoteBoundEntities[mirror->id];
    if (reverse != 0 && reverse != key) {
        unbindKey(reverse);
        clearRemoteBindingState(reverse);
    }
    reverse = key;
    return mirror;
}

void BoardReplication::applyIncomingDelta(Simulation& simulation, const IncomingDelta& d) {
    const std::uint64_t key = bindingKey(d.connectionId, d.entityId);
    if (destroyedIncarnation(key, d.uid)) return;
    Placement placement;
    if (remoteBindingKeys.contains(key)) {
        placement.mirror = boundMirror(simulation, key, d.uid);
        if (!placement.mirror) return awaitFullState(key);
    } else {
        std::uint64_t uid = 0;
        if (!Codec::tryExtractIdentityUidFromBlob(d.blob, uid)) return;
        placement = placeReplica(simulation, key, uid);
    }
    Game::Entity* mirror = placement.mirror;
    if (!mirror || !mirror->active) return;
    if (const auto last = incomingRemoteBindingRevisions.find(key);
        last != incomingRemoteBindingRevisions.end() && last->second >= d.revision) {
        return;
    }
    incomingRemoteBindingRevisions[key] = d.revision;
    const Point origin = localOrigin();
    const Point target = Codec::worldPositionToLocal(d.x, d.y, origin.x, origin.y);
    const bool placeable = finitePoint(target);
    mirror->remoteBound = true;
    mirror->remoteConnectionId = d.connectionId;
    mirror->remoteEntityId = d.entityId;
    if (placement.spawned) {
        mirror->owned = false;
        if ((d.changeFlags & Position) && placeable) mirror->setPosition(target);
        if (d.changeFlags & Rotation) mirror->setDirection(Angle(d.rotation));
        if (!mirror->hasValidBody()) createEntityBody(simulation, *mirror, {b2_dynamicBody, mirror->position, mirror->direction.radians});
        if (mirror->hasValidBody()) {
            if (d.changeFlags & LinearVelocity) b2Body_SetLinearVelocity(mirror->body, {d.linearVelocityX, d.linearVelocityY});
            if (d.changeFlags & AngularVelocity) b2Body_SetAngularVelocity(mirror->body, d.angularVelocity);
        }
    }
    if (d.changeFlags & Travel) {
        mirror->travelAngle = Angle(d.travelAngle);
        mirror->travelSpeed = d.travelSpeed;
    }
    bool waypointsApplied = false;
    bool dataApplied = false;
    if (!Codec::applyComponentBlob(*mirror, d.blob, false, &waypointsApplied, &dataApplied)) {
        ++dropped.malformedMessages;
        return awaitFullState(key);
    }
    if (uidIndexBuilt) indexIdentity(*mirror);
    if (dataApplied && mirror->dataChangedHandler) mirror->dataChangedHandler();
    if (waypointsApplied) {
        Codec::remapWaypointFrame(mirror->waypoints, d.originX, d.originY, origin.x, origin.y);
        mirror->notifyWaypointChanged();
        mirror->refreshWaypointTravelActive();
    } else if (d.changeFlags & Travel) {
        mirror->refreshWaypointTravelActive();
    }
    RemoteBindingCorrectionState correction;
    correction.changeFlags = d.changeFlags & ScalarChangeFlags;
    if (!placeable) correction.changeFlags &= ~static_cast<std::uint32_t>(Position);
    if (correction.changeFlags & Position) {
        correction.x = target.x;
        correction.y = target.y;
    }
    if (d.changeFlags & Rotation) correction.rotation = d.rotation;
    if (d.changeFlags & LinearVelocity) {
        correction.linearVelocityX = d.linearVelocityX;
        correction.linearVelocityY = d.linearVelocityY;
    }
    if (d.changeFlags & AngularVelocity) correction.angularVelocity = d.angularVelocity;
    if (d.changeFlags & Travel) {
        correction.travelAngle = d.travelAngle;
        correction.travelSpeed = d.travelSpeed;
    }
    correction.receivedMs = BoardNetwork::currentTimeMs();
    remoteBindingCorrections[key] = correction;
}

void BoardReplication::applyIncomingFullState(Simulation& simulation, const IncomingFull& f) {
    if (!network.findById(f.connectionId)) return;
    const std::uint64_t key = bindingKey(f.connectionId, f.entityId);
    if (destroyedIncarnation(key, f.uid)) return;
    std::uint64_t blobUid = 0;
    if (!Codec::tryExtractIdentityUidFromBlob(f.blob, blobUid) || f.uid == 0 || blobUid != f.uid) return;
    const Point origin = localOrigin();
    const Point target = Codec::worldPositionToLocal(f.x, f.y, origin.x, origin.y);
    if (!finitePoint(target)) {
        ++dropped.malformedMessages;
        return;
    }
    Placement placement;
    if (remoteBindingKeys.contains(key)) {
        placement.mirror = boundMirror(simulation, key, f.uid);
        if (!placement.mirror) {
            const std::uint32_t stale = remoteBindingKeys.at(key);
            remoteBoundEntities.erase(stale);
            clearRemoteBindingState(key);
            unbindKey(key);
            if (Game::Entity* old = simulation.getEntity(stale); old && !old->owned) {
                simulation.destroyEntity(stale);
                emitEntityDeletedEvent(stale);
            }
        }
    }
    if (!placement.mirror) placement = placeReplica(simulation, key, f.uid);
    Game::Entity* mirror = placement.mirror;
    if (!mirror || !mirror->active) return;
    bool waypointsApplied = false;
    bool dataApplied = false;
    if (!Codec::applyComponentBlob(*mirror, f.blob, true, &waypointsApplied, &dataApplied)) {
        ++dropped.malformedMessages;
        return;
    }
    if (dataApplied && mirror->dataChangedHandler) mirror->dataChangedHandler();
    if (waypointsApplied) {
        Codec::remapWaypointFrame(mirror->waypoints, f.originX, f.originY, origin.x, origin.y);
        mirror->notifyWaypointChanged();
    }
    if (!mirror->active) return;
    const std::uint32_t previousGeneration = applyFullStateBody(simulation, *mirror, f, target, placement.spawned);
    if (uidIndexBuilt) indexIdentity(*mirror);
    incomingRemoteBindingRevisions[key] = f.revision;
    awaitingFullState.erase(key);
    emitEntityCreatedEvent(*mirror);
    if (previousGeneration != mirror->replicationGeneration) {
        emitEntityReplicationResetEvent(*mirror, previousGeneration, simulation.physicsStep, simulation.physicsTime);
    }
}

// The transform, body and projectile state of a full state, from its identity on; the
// result is the mirror's generation before it.
std::uint32_t BoardReplication::applyFullStateBody(Simulation& simulation, Game::Entity& mirror, const IncomingFull& f,
                                          const Point& target, bool spawned) {
    const std::uint64_t key = bindingKey(f.connectionId, f.entityId);
    if (!f.scriptType.empty()) {
        mirror.identity.enabled = true;
        mirror.identity.handle = f.scriptType;
    }
    mirror.remoteBound = true;
    mirror.remoteConnectionId = f.connectionId;
    mirror.remoteEntityId = f.entityId;
    if (spawned) mirror.owned = false;
    const Angle direction(f.rotation);
    mirror.disableBodyOnHit = (f.bodyFlags & 2) != 0;
    const std::uint32_t previousGeneration = mirror.replicationGeneration;
    mirror.replicationGeneration = f.replicationGeneration;
    mirror.travelAngle = Angle(f.travelAngle);
    mirror.travelSpeed = f.travelSpeed;
    mirror.refreshWaypointTravelActive();
    const bool bullet = (f.bodyFlags & 1) != 0;
    bool placed = false;
    if (f.bodyType != NoBodyType) {
        const auto type = static_cast<b2BodyType>(f.bodyType);
        if (!mirror.hasValidBody()) createEntityBody(simulation, mirror, {type, target, f.rotation, bullet});
        if (!mirror.hasValidBody()) {
            mirror.setPosition(target);
            mirror.setDirection(direction);
            placed = true;
        } else {
            b2Body_SetType(mirror.body, type);
            b2Body_SetBullet(mirror.body, bullet);
            if (spawned || bullet) {
                b2Body_SetTransform(mirror.body, {target.x, target.y}, b2ComputeCosSin(f.rotation));
                b2Body_SetLinearVelocity(mirror.body, {f.linearVelocityX, f.linearVelocityY});
                b2Body_SetAngularVelocity(mirror.body, f.angularVelocity);
            }
        }
    }
    if (!placed && (!mirror.hasValidBody() || spawned)) {
        mirror.setPosition(target);
        mirror.setDirection(direction);
    }
    if (bullet) {
        mirror.visible = mirror.replicationGeneration != 0;
        if (mirror.hasValidBody()) {
            if (mirror.replicationGeneration != 0) {
                b2Body_Enable(mirror.body);
            } else {
                b2Body_Disable(mirror.body);
            }
        }
        remoteBindingCorrections.erase(key);
    } else {
        remoteBindingCorrections[key] = {AllChangeFlags, target.x, target.y, f.rotation, f.linearVelocityX,
                                         f.linearVelocityY, f.angularVelocity, f.travelAngle, f.travelSpeed,
                                         BoardNetwork::currentTimeMs()};
    }
    return previousGeneration;
}

}  // namespace Velmoradin
