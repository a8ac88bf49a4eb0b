// The replication step of one board update, and the clean-up it starts with: bindings
// are brought in line with the simulation and the connections, despawned replicas are
// detached or destroyed, of two live entities sharing a uid the weaker goes, and unowned
// entities that carry a uid are culled after a grace time. The step first settles the
// ownership hand-overs (claims, grants, refusals, lost claimants), then answers full-state
// requests, applies what arrived, steers mirrors and, at the replication interval, runs
// the outgoing pass.
#include "network/BoardReplication.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

void BoardReplication::syncReplication(Simulation& simulation, double dt) {
    stepsExpected = true;
    // Hand-over answers first: the despawn that follows a grant on the wire must not
    // detach the claimant's replica before the grant makes it the claimant's own.
    processIncomingOwnershipHandovers(simulation);
    cleanupReplicationState(simulation);
    processPendingFullRequests(simulation);
    processIncomingReplication(simulation);
    queuedPerConnection.clear();  // the entity queues are empty now
    applyRemoteBindingCorrections(simulation, dt);
    if (replicationInterval > 0.0) {
        if (dt > 0.0) replicationAccumulator += dt;
        if (replicationAccumulator < replicationInterval) return;
        while (replicationAccumulator >= replicationInterval) replicationAccumulator -= replicationInterval;
    }
    sendOutgoingReplication(simulation);
}

void BoardReplication::cleanupReplicationState(Simulation& simulation) {
    uidCollisionReapsLastTick = 0;
    unownedOrphanCullsLastTick = 0;
    const std::uint64_t now = BoardNetwork::currentTimeMs();

    std::vector<std::uint32_t> gone;
    for (const std::uint32_t id : lifecycleTrackedEntities) {
        if (!simulation.isEntityActive(id)) gone.push_back(id);
    }
    for (const std::uint32_t id : gone) emitEntityDeletedEvent(id);

    std::vector<std::uint64_t> staleKeys;
    for (const auto& [key, localId] : remoteBindingKeys) {
        const auto reverse = remoteBoundEntities.find(localId);
        if (reverse == remoteBoundEntities.end() || reverse->second != key) {
            staleKeys.push_back(key);
        } else if (!simulation.isEntityActive(localId)) {
            remoteBoundEntities.erase(reverse);
            staleKeys.push_back(key);
        }
    }
    for (const std::uint64_t key : staleKeys) {
        clearRemoteBindingState(key);
        unbindKey(key);
    }
    std::erase_if(remoteBoundEntities, [&](const auto& entry) {
        const auto forward = remoteBindingKeys.find(entry.second);
        if (forward == remoteBindingKeys.end() || forward->second != entry.first) return true;
        return false;  // inactive ones lost their forward entry above
    });

    carryOutBindingRemovals(simulation);
    reapDuplicateUids(simulation);
    scheduleUnownedCulls(simulation, now);

    std::erase_if(outgoingRevisions, [&](const auto& entry) { return !simulation.isEntityActive(entry.first); });
    std::erase_if(handoverCounts, [&](const auto& entry) { return !simulation.isEntityActive(entry.first); });
    std::erase_if(authorityOverrides, [&](const auto& entry) { return !simulation.isEntityActive(entry.first); });
    std::erase_if(replicatedOverrides, [&](const auto& entry) { return !simulation.isEntityActive(entry.first); });
    std::erase_if(replicaVisibility, [&](const auto& entry) {
        const ConnectionState* connection = network.findById(entry.first);
        return !connection || !connection->live() || !connection->incoming;
    });
    for (Game::Entity* entity : simulation.activeEntities()) {
        const auto bound = remoteBoundEntities.find(entity->id);
        entity->remoteBound = bound != remoteBoundEntities.end();
        entity->remoteConnectionId = entity->remoteBound ? keyConnection(bound->second) : 0;
        entity->remoteEntityId = entity->remoteBound ? keyEntity(bound->second) : 0;
    }
    std::erase_if(pendingFullRequests, [&](const PendingFullRequest& request) {
        const ConnectionState* connection = network.findById(request.connectionId);
        return !connection || !connection->live() || !connection->incoming ||
               !network.authAccepted(*connection);
    });
}

// A removal whose uid no longer matches the bound entity belongs to an older incarnation
// and leaves the binding alone.
void BoardReplication::carryOutBindingRemovals(Simulation& simulation) {
    std::vector<PendingRemoteBindingRemoval> removals;
    removals.swap(pendingRemoteBindingRemovals);
    for (const PendingRemoteBindingRemoval& removal : removals) {
        const auto bound = remoteBindingKeys.find(removal.bindingKey);
        if (bound == remoteBindingKeys.end()) continue;
        const std::uint32_t localId = bound->second;
        Game::Entity* entity = simulation.getEntity(localId);
        if (!entity) continue;
        if (removal.uid != 0 && entity->identity.enabled && entity->identity.uid != removal.uid) continue;
        remoteBoundEntities.erase(localId);
        clearRemoteBindingState(removal.bindingKey);
        unbindKey(removal.bindingKey);
        if (removal.destroyed && !entity->owned) {
            simulation.destroyEntity(localId);
            emitEntityDeletedEvent(localId);
        } else {
            entity->remoteBound = false;
            entity->remoteConnectionId = 0;
            entity->remoteEntityId = 0;
        }
    }
}

// Server code outranks a mirror, a mirror a bare local entity; a body and a script type
// break the remaining ties.
int BoardReplication::duplicateUidScore(const Game::Entity& entity) const {
    return (shouldRunServerCodeForEntity(entity) ? 8 : 0) + (remoteBoundEntities.contains(entity.id) ? 4 : 0) +
           (entity.hasValidBody() ? 2 : 0) + (entity.identity.handle.empty() ? 0 : 1);
}

// Of two live entities with one uid the lower score goes, on a tie the higher id.
void BoardReplication::reapDuplicateUids(Simulation& simulation) {
    uidHolders.begin();
    for (Game::Entity* entity : simulation.activeEntities()) {
        if (entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid == 0) continue;
        bool first = false;
        std::uint32_t& holder = uidHolders.holder(entity->identity.uid, entity->id, first);
        if (first) continue;
        const Game::Entity* held = simulation.getEntity(holder);
        if (!held) {
            holder = entity->id;
            continue;
        }
        const int heldScore = duplicateUidScore(*held);
        const int score = duplicateUidScore(*entity);
        const bool newcomerStays = score > heldScore || (score == heldScore && entity->id < held->id);
        const std::uint32_t loser = newcomerStays ? held->id : entity->id;
        if (newcomerStays) holder = entity->id;
        suppressReplicationForEntity(loser);
        simulation.destroyEntity(loser);
        emitEntityDeletedEvent(loser);
        ++uidCollisionReapsLastTick;
    }
}

// An entity carrying a uid that is neither mirrored nor run by this board. A client-only
// board runs no server code, yet the entities it made itself are its own, not orphans;
// nor is the copy of an entity this board granted, kept until the claimant confirms it.
bool BoardReplication::isOrphan(const Game::Entity& entity) const {
    return entity.identity.enabled && entity.identity.uid != 0 && !remoteBoundEntities.contains(entity.id) &&
           !runsLocally(entity) && !grantedHandovers.contains(entity.id);
}

// An orphan lives about a second longer; the deadline is never renewed.
void BoardReplication::scheduleUnownedCulls(Simulation& simulation, std::uint64_t now) {
    for (auto entry = pendingUnownedCulls.begin(); entry != pendingUnownedCulls.end();) {
        const std::uint32_t id = entry->first;
        const Game::Entity* entity = simulation.getEntity(id);
        if (!entity || !isOrphan(*entity)) {
            entry = pendingUnownedCulls.erase(entry);
        } else if (now < entry->second) {
            ++entry;
        } else {
            entry = pendingUnownedCulls.erase(entry);
            suppressReplicationForEntity(id);
            simulation.destroyEntity(id);
            emitEntityDeletedEvent(id);
            ++unownedOrphanCullsLastTick;
        }
    }
    for (const Game::Entity* entity : simulation.activeEntities()) {
        if (isOrphan(*entity)) pendingUnownedCulls.try_emplace(entity->id, now + UnownedGraceMs);
    }
}

}  // namespace Velmoradin
