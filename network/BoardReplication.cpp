// Replication settings, per-entity overrides and masks, pins, the server-code gate,
// lifecycle events, and the removal, destruction and publication of replicated entities.
#include "network/BoardReplication.hpp"
#include "network/OldestFirst.hpp"

#include <algorithm>
#include <cmath>

#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

namespace {
// Bounds in seconds between two outgoing passes. setReplicationRateHz clamps to them, so the
// interval it stores lies between about 8.3 ms and one second.
constexpr double MinInterval = 1.0 / 120.0;
constexpr double MaxInterval = 1.0;
constexpr double DegreesPerRadian = 57.29577951308232;
}  // namespace

void BoardReplication::configureEntityLifecycleEventDispatch(bool enabled, std::uint64_t maxPerTick) {
    lifecycleEventsEnabled = enabled;
    // A limit of 0 is stored as 1, so the stored limit is at least one event per tick.
    maxLifecycleEventsPerTick = maxPerTick == 0 ? 1 : maxPerTick;
}

void BoardReplication::setReplicationRateHz(float hz) {
    // NaN, infinity, zero and negative rates leave the current interval as it was. NaN has to be
    // caught here, because it would fail both range comparisons below and end up in the division.
    if (!std::isfinite(hz) || !(hz > 0.0f)) return;
    if (hz < 1.0f) {
        replicationInterval = MaxInterval;
    } else if (hz > 120.0f) {
        replicationInterval = MinInterval;
    } else {
        replicationInterval = 1.0 / static_cast<double>(hz);
    }
    // Time saved up under a longer interval is cut to one new interval, which leaves exactly one
    // pass due. With 0.4 s accumulated at 1 Hz, a change to 10 Hz cuts it to 0.1 s; a step of
    // 0.016 s then makes 0.116 s, runs the pass and carries 0.016 s over.
    if (replicationAccumulator > replicationInterval) replicationAccumulator = replicationInterval;
}

// Reports the clamped rate, not the requested one: after a request for 500 Hz this returns 120. An
// interval of zero reads as 0, and syncReplication then runs the outgoing pass on every step.
float BoardReplication::replicationRateHz() const {
    return replicationInterval > 0.0 ? static_cast<float>(1.0 / replicationInterval) : 0.0f;
}

// False means either an explicit refusal or no entry at all. runsLocally needs to tell the two
// apart, since without an entry ownership decides, and therefore looks in the map itself.
bool BoardReplication::entityAuthorityOverride(std::uint32_t id) const {
    const auto found = authorityOverrides.find(id);
    return found != authorityOverrides.end() && found->second;
}

// The default is the reverse of the authority override: without an entry an entity counts as
// replicated, and only a stored false turns that off.
bool BoardReplication::entityReplicatedOverride(std::uint32_t id) const {
    const auto found = replicatedOverrides.find(id);
    return found == replicatedOverrides.end() || found->second;
}

// Dropping the id from every replica set makes the next pass send it in full again.
void BoardReplication::setEntityReplicationMask(std::uint32_t id, const EntityReplicationMask& mask) {
    if (id == 0) return;
    replicationMasks[id] = mask;
    for (auto& [connectionId, visible] : replicaVisibility) visible.erase(id);
}

void BoardReplication::clearEntityReplicationMask(std::uint32_t id) {
    replicationMasks.erase(id);
    // Going back to the default mask may widen what a peer should see, so the replica records are
    // dropped here just as when a mask is set.
    for (auto& [connectionId, visible] : replicaVisibility) visible.erase(id);
}

// An entity without an entry gets a default-constructed mask; the lookup adds nothing to the map.
BoardReplication::EntityReplicationMask BoardReplication::entityReplicationMask(std::uint32_t id) const {
    const auto found = replicationMasks.find(id);
    return found != replicationMasks.end() ? found->second : EntityReplicationMask{};
}

// An authority override decides first; otherwise the entity must be this board's own and
// not a replica of one owned elsewhere. A client-only board runs no server code at all.
bool BoardReplication::shouldRunServerCodeForEntity(const Game::Entity& entity) const {
    // The client-only test comes before the authority override, so even an override of true can't
    // make such a board run server code. isOrphan calls runsLocally instead, to keep a client-only
    // board's own entities from being culled.
    return !network.clientOnly && runsLocally(entity);
}

// The gate as it would answer were the board not client-only.
bool BoardReplication::runsLocally(const Game::Entity& entity) const {
    if (const auto found = authorityOverrides.find(entity.id); found != authorityOverrides.end()) return found->second;
    // The entity's flag is rewritten in cleanupReplicationState and can lag behind the binding
    // tables in between. After suppressReplicationForEntity drops a binding, for example, the flag
    // stays set and the entity still counts as a mirror until the next clean-up. Both tests must
    // pass.
    return entity.owned && !entity.remoteBound && !isRemoteBoundEntity(entity.id);
}

// Replaces the connection's whole pin set, so an empty list clears it. False means the connection
// is gone, not live, not incoming or not authenticated, and its old pins stay untouched. Ids that
// don't qualify are skipped silently and the result is still true.
bool BoardReplication::setConnectionReplicationPins(Simulation& simulation, std::uint32_t connectionId,
                                                    const std::vector<std::uint32_t>& ids) {
    ConnectionState* connection = network.findById(connectionId);
    if (!connection || !connection->live() || !connection->incoming ||
        !network.authAccepted(*connection)) {
        return false;
    }
    std::unordered_map<std::uint32_t, std::uint64_t> pins;
    pins.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        const Game::Entity* entity = simulation.getEntity(id);
        if (!entity || entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid == 0) continue;
        // Only entities this board runs and replicates can be pinned; a mirror of another board's
        // entity is passed over.
        if (!shouldRunServerCodeForEntity(*entity) || !entityReplicatedOverride(id)) continue;
        // The uid is kept beside the local id, recording which entity was meant. An id listed
        // twice yields one pin.
        pins.emplace(id, entity->identity.uid);
    }
    connection->replicationPins = std::move(pins);
    return true;
}

// ---- lifecycle events ----

// At the bound the oldest event goes: scripts that never consume must not grow the board.
void BoardReplication::pushLifecycleEvent(EntityLifecycleEvent event) {
    if (lifecycleEvents.size() >= MaxLifecycleEvents) {
        lifecycleEvents.pop_front();
        ++dropped.lifecycleEvents;
    }
    lifecycleEvents.push_back(std::move(event));
}

void BoardReplication::emitEntityCreatedEvent(const Game::Entity& entity) {
    // The tracked set doubles as the duplicate guard: a second call for the same id queues
    // nothing. It also gates the later events, as an id that was never announced gets neither a
    // Deleted nor an OwnershipChanged event.
    if (!lifecycleTrackedEntities.insert(entity.id).second) return;
    EntityLifecycleEvent event;
    event.kind = EntityLifecycleEventKind::Created;
    event.localEntityId = entity.id;
    event.uid = entity.identity.uid;
    event.replicationGeneration = entity.replicationGeneration;
    event.owned = entity.owned;
    event.scriptType = entity.identity.handle;
    // Baseline for emitEntityOwnershipChangedEvent, which stays silent while the state equals this
    // record.
    lifecycleOwnedState[entity.id] = entity.owned;
    pushLifecycleEvent(std::move(event));
}

// Works from the id and the recorded state alone, because callers destroy the entity first and it
// can no longer be asked who owned it. Repeated calls are harmless: the first one untracks the id,
// so the later ones queue nothing.
void BoardReplication::emitEntityDeletedEvent(std::uint32_t id) {
    const bool tracked = lifecycleTrackedEntities.erase(id) != 0;
    const auto recorded = lifecycleOwnedState.find(id);
    const bool owned = recorded != lifecycleOwnedState.end() && recorded->second;
    if (recorded != lifecycleOwnedState.end()) lifecycleOwnedState.erase(recorded);
    // The ownership record is erased before this return, so an untracked id leaves no stale entry
    // behind.
    if (!tracked) return;
    EntityLifecycleEvent event;
    event.kind = EntityLifecycleEventKind::Deleted;
    event.localEntityId = id;
    event.owned = owned;
    pushLifecycleEvent(std::move(event));
}

void BoardReplication::emitEntityOwnershipChangedEvent(std::uint32_t id, bool owned, std::uint64_t uid) {
    if (!lifecycleTrackedEntities.contains(id)) return;
    const auto recorded = lifecycleOwnedState.find(id);
    // Only a real flip is reported: owned, owned, not owned gives one event, for the last call. A
    // tracked id without a record is reported as changed.
    if (recorded != lifecycleOwnedState.end() && recorded->second == owned) return;
    lifecycleOwnedState[id] = owned;
    EntityLifecycleEvent event;
    event.kind = EntityLifecycleEventKind::OwnershipChanged;
    event.localEntityId = id;
    event.uid = uid;
    event.owned = owned;
    pushLifecycleEvent(std::move(event));
}

// Queued whether or not the replica was announced: the script that claimed it waits for
// an answer either way.
void BoardReplication::emitEntityOwnershipRefusedEvent(std::uint32_t id, std::uint64_t uid) {
    EntityLifecycleEvent event;
    event.kind = EntityLifecycleEventKind::OwnershipRefused;
    event.localEntityId = id;
    event.uid = uid;
    pushLifecycleEvent(std::move(event));
}

// Copies the state at the moment of the reset into the event, so a script that consumes it later
// sees those values even if the entity has moved on or is gone. The previous generation comes from
// the caller, as the entity already carries the new one.
void BoardReplication::emitEntityReplicationResetEvent(const Game::Entity& entity, std::uint32_t previousGeneration,
                                                       std::uint64_t physicsStep, double physicsTime) {
    EntityLifecycleEvent event;
    event.kind = EntityLifecycleEventKind::ReplicationReset;
    event.localEntityId = entity.id;
    event.uid = entity.identity.uid;
    event.replicationGeneration = entity.replicationGeneration;
    event.previousReplicationGeneration = previousGeneration;
    event.owned = entity.owned;
    event.scriptType = entity.identity.handle;
    event.position = entity.position;
    // The entity's direction goes out in degrees, so a quarter turn of about 1.5708 becomes 90.
    // The body direction below stays in radians, as b2Atan2 returns it.
    event.direction = static_cast<float>(entity.direction.radians * DegreesPerRadian);
    event.renderEnabled = entity.visible;
    event.physicsStep = physicsStep;
    event.physicsTime = physicsTime;
    // Box2D accepts these queries only for a valid body id, so the body fields are filled in only
    // behind this check.
    if (entity.hasValidBody()) {
        const auto velocity = b2Body_GetLinearVelocity(entity.body);
        const auto position = b2Body_GetPosition(entity.body);
        const auto rotation = b2Body_GetRotation(entity.body);
        event.hasBody = true;
        event.linearVelocity = Point(velocity.x, velocity.y);
        event.bodyPosition = Point(position.x, position.y);
        event.bodyDirection = b2Atan2(rotation.s, rotation.c);
        event.angularVelocity = b2Body_GetAngularVelocity(entity.body);
        event.bodyEnabled = b2Body_IsEnabled(entity.body);
    }
    pushLifecycleEvent(std::move(event));
}

std::vector<BoardReplication::EntityLifecycleEvent> BoardReplication::consumeEntityLifecycleEvents(std::uint64_t maximum) {
    return takeOldest(lifecycleEvents, maximum);
}

void BoardReplication::restoreEntityLifecycleEvents(std::vector<EntityLifecycleEvent> events) {
    putBackOldest(lifecycleEvents, std::move(events));
}

// ---- removal, destruction, publication ----

void BoardReplication::bindKey(std::uint64_t key, std::uint32_t localId) {
    // Only a new key raises the connection's mirror count; pointing a known key at another local
    // id leaves it alone. This writes the forward table only: the matching remoteBoundEntities
    // entry is the caller's job, and the clean-up step discards a pair whose two directions
    // disagree.
    if (remoteBindingKeys.insert_or_assign(key, localId).second) ++mirrorsPerConnection[keyConnection(key)];
}

void BoardReplication::unbindKey(std::uint64_t key) {
    // An unknown key returns before the count is touched, so unbinding twice can't lower it twice.
    if (remoteBindingKeys.erase(key) == 0) return;
    const auto count = mirrorsPerConnection.find(keyConnection(key));
    // The entry goes when its count reaches zero, so a connection without mirrors takes no room in
    // the map.
    if (count != mirrorsPerConnection.end() && --count->second == 0) mirrorsPerConnection.erase(count);
}

// Forgets what is kept under the local id, then the binding and the state kept under its remote
// key. It neither destroys the entity nor tells any peer. Since it empties the replica sets,
// despawn packets must be sent before this call.
void BoardReplication::suppressReplicationForEntity(std::uint32_t id) {
    outgoingRevisions.erase(id);
    authorityOverrides.erase(id);
    replicatedOverrides.erase(id);
    replicationMasks.erase(id);
    pendingUnownedCulls.erase(id);
    for (auto& [connectionId, visible] : replicaVisibility) visible.erase(id);
    for (auto& [connectionId, snapshots] : outgoingSnapshots) snapshots.erase(id);
    for (ConnectionState& connection : network.connectionList()) connection.replicationPins.erase(id);
    closeOwnershipOffers(id);
    const auto bound = remoteBoundEntities.find(id);
    if (bound == remoteBoundEntities.end()) return;
    // The key is copied first because the erase below invalidates the iterator, and the two calls
    // after it still need the key.
    const std::uint64_t key = bound->second;
    remoteBoundEntities.erase(bound);
    unbindKey(key);
    clearRemoteBindingState(key);
}

// Clears the state attached to a binding but not the binding itself, so callers pair it with
// unbindKey.
void BoardReplication::clearRemoteBindingState(std::uint64_t key) {
    incomingRemoteBindingRevisions.erase(key);
    remoteBindingCorrections.erase(key);
    heldMirrors.erase(key);
    awaitingFullState.erase(key);
    if (const auto parked = pendingUnknownDeltas.find(key); parked != pendingUnknownDeltas.end()) {
        // The parked message's bytes are given back before the erase, since its size can't be read
        // afterwards.
        releaseQueued(parked->second.blob.size());
        pendingUnknownDeltas.erase(parked);
    }
}

void BoardReplication::destroyReplicatedEntity(Simulation& simulation, std::uint32_t id) {
    const Game::Entity* entity = simulation.getEntity(id);
    // Read before the entity is destroyed, because the despawn packets carry it. If the entity is
    // already gone, uid 0 is sent.
    const std::uint64_t uid = entity ? entity->identity.uid : 0;
    for (ConnectionState& connection : network.connectionList()) {
        if (!connection.live() || !connection.incoming) continue;
        auto& visible = replicaVisibility[connection.id];
        // The erase doubles as the test: only a peer that held a replica is told, and it is told
        // once.
        if (visible.erase(id) != 0) sendEntityDespawnPacket(connection, id, uid, true);
    }
    // A full-state request still waiting for this id is dropped, because
    // suppressReplicationForEntity doesn't touch that queue.
    std::erase_if(pendingFullRequests, [id](const PendingFullRequest& request) { return request.entityId == id; });
    suppressReplicationForEntity(id);
    simulation.destroyEntity(id);
    emitEntityDeletedEvent(id);
}

// Sends the full state at once instead of waiting for the next outgoing pass. True means at least
// one connection got it; false covers a missing or dying entity as well as no eligible peer.
bool BoardReplication::publishEntityFullState(Simulation& simulation, std::uint32_t id) {
    const Game::Entity* entity = simulation.getEntity(id);
    if (!entity || entity->pendingDestroy) return false;
    // Set before the loop, and it outlasts the call: an entity switched off earlier stays
    // replicated from here on, even if nothing could be sent now.
    replicatedOverrides[id] = true;
    // Raised once and shared, so each peer reached by this call receives the same revision.
    const std::uint32_t revision = ++revisionEntry(id);
    bool sent = false;
    for (ConnectionState& connection : network.connectionList()) {
        if (!shouldReplicateToConnection(connection, *entity)) continue;
        if (!sendEntityFullStatePacket(connection, *entity, revision)) continue;
        // Recorded only after a successful send, so a failed one doesn't mark the peer as holding
        // the replica.
        replicaVisibility[connection.id].insert(id);
        sent = true;
    }
    return sent;
}

// ---- connections ----

// Everything the peer named goes with it: its bindings are released at the next step,
// and its awaited keys, destroyed incarnations, parked and queued messages at once, so
// that none of them holds a share another peer may need.
void BoardReplication::connectionDisconnected(std::uint32_t connectionId) {
    replicaVisibility.erase(connectionId);
    outgoingSnapshots.erase(connectionId);
    sendAllowances.erase(connectionId);
    for (const auto& [key, localId] : remoteBindingKeys) {
        // Queued, not carried out, since unbinding here would change the map being walked. Uid 0
        // skips the incarnation check, and false detaches the entity instead of destroying it. If
        // it is then an orphan, the same clean-up step starts its grace time.
        if (keyConnection(key) == connectionId) pendingRemoteBindingRemovals.push_back({key, 0, false});
    }
    awaitingFullState.eraseConnection(connectionId);
    destroyedRemoteIncarnations.eraseConnection(connectionId);
    std::erase_if(contestedKeys, [connectionId](const auto& entry) { return keyConnection(entry.first) == connectionId; });
    const auto fromConnection = [connectionId](const auto& message) { return message.connectionId == connectionId; };
    for (const IncomingDelta& delta : pendingEntityDeltas) {
        // Bytes are released before the messages are erased below, as the sizes come from the
        // messages themselves.
        if (fromConnection(delta)) releaseQueued(delta.blob.size());
    }
    for (const IncomingFull& full : pendingEntityFulls) {
        // A full state is accounted with its script type: a blob of 300 bytes and a type name of
        // 12 give back 312.
        if (fromConnection(full)) releaseQueued(full.blob.size() + full.scriptType.size());
    }
    std::erase_if(pendingEntityDeltas, fromConnection);
    std::erase_if(pendingEntityFulls, fromConnection);
    for (auto parked = pendingUnknownDeltas.begin(); parked != pendingUnknownDeltas.end();) {
        if (keyConnection(parked->first) != connectionId) {
            ++parked;
            continue;
        }
        releaseQueued(parked->second.blob.size());
        parked = pendingUnknownDeltas.erase(parked);
    }
    queuedPerConnection.erase(connectionId);
}

// Forgets connections, bindings and queues without touching the simulation's entities. Authority
// and replication overrides, masks, the replication rate and the lifecycle settings aren't cleared
// here.
void BoardReplication::resetConnections() {
    outgoingSnapshots.clear();
    replicaVisibility.clear();
    outgoingRevisions.clear();
    remoteBindingKeys.clear();
    mirrorsPerConnection.clear();
    remoteBoundEntities.clear();
    incomingRemoteBindingRevisions.clear();
    remoteBindingCorrections.clear();
    heldMirrors.clear();
    pendingEntityDeltas.clear();
    pendingEntityFulls.clear();
    resetOwnership();
    pendingFullRequests.clear();
    pendingUnknownDeltas.clear();
    // The queues were emptied without releaseQueued, so the total has to be zeroed by hand or it
    // would keep counting bytes that are gone.
    pendingBytes = 0;
    queuedPerConnection.clear();
    sendAllowances.clear();
    destroyedRemoteIncarnations.clear();
    awaitingFullState.clear();
    pendingRemoteBindingRemovals.clear();
    despawnArrivals.clear();
    pendingUnownedCulls.clear();
    lifecycleEvents.clear();
    // With tracking cleared, an entity that lives on can be announced as created again. Events
    // still queued are discarded, not delivered.
    lifecycleTrackedEntities.clear();
    lifecycleOwnedState.clear();
    uidCollisionReapsLastTick = 0;
    unownedOrphanCullsLastTick = 0;
    // The next outgoing pass comes a full interval after the reset.
    replicationAccumulator = 0.0;
}

void BoardReplication::recordDebugStats(BoardNetwork::DebugStats& stats) const {
    stats.replicaVisibilityConnectionSets = replicaVisibility.size();
    stats.outgoingRevisionEntities = outgoingRevisions.size();
    stats.authorityOverrideEntities = authorityOverrides.size();
    stats.replicationOverrideEntities = replicatedOverrides.size();
    stats.mappedRemoteBindingKeys = remoteBindingKeys.size();
    stats.mappedRemoteBoundEntities = remoteBoundEntities.size();
    stats.incomingRemoteBindingRevisions = incomingRemoteBindingRevisions.size();
    stats.remoteBindingCorrections = remoteBindingCorrections.size();
    stats.pendingEntityDeltas = pendingEntityDeltas.size();
    stats.pendingEntityFulls = pendingEntityFulls.size();
    stats.pendingFullRequests = pendingFullRequests.size();
    stats.pendingUnknownDeltas = pendingUnknownDeltas.size();
    stats.destroyedRemoteIncarnations = destroyedRemoteIncarnations.size();
    stats.awaitingFullState = awaitingFullState.size();
    stats.pendingRemoteBindingRemovals = pendingRemoteBindingRemovals.size();
    stats.pendingUnownedCullEntities = pendingUnownedCulls.size();
    stats.pendingEntityLifecycleEvents = lifecycleEvents.size();
    // These two counters cover the latest clean-up only, which zeroes them as it starts; the other
    // figures are container sizes at the time of the call.
    stats.uidCollisionReapsLastTick = uidCollisionReapsLastTick;
    stats.unownedOrphanCullsLastTick = unownedOrphanCullsLastTick;
}

}  // namespace Velmoradin
