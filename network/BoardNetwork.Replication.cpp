// The endpoint's replication operations: each forwards to its BoardReplication.
#include <enet/enet.h>

#include "network/BoardNetwork.hpp"
#include "network/BoardReplication.hpp"

namespace Velmoradin {

// Passes replication calls on to the object behind replication, with arguments and results
// unchanged, so the rules about ids, limits and authority are kept there and a change in behaviour
// belongs there. Operations that work on the simulation receive it from the caller on each call.
// Only sentTotals does work of its own, reading the counters of the ENet host.
void BoardNetwork::syncReplication(Simulation& simulation, double dt) { replication->syncReplication(simulation, dt); }

void BoardNetwork::expectReplicationSteps() { replication->expectReplicationSteps(); }

bool BoardNetwork::setConnectionReplicationPins(Simulation& simulation, std::uint32_t id,
                                                const std::vector<std::uint32_t>& ids) {
    return replication->setConnectionReplicationPins(simulation, id, ids);
}

void BoardNetwork::configureEntityLifecycleEventDispatch(bool enabled, std::size_t maximum) {
    replication->configureEntityLifecycleEventDispatch(enabled, maximum);
}

bool BoardNetwork::entityLifecycleEventDispatchEnabled() const { return replication->entityLifecycleEventDispatchEnabled(); }

std::size_t BoardNetwork::entityLifecycleEventDispatchMaxPerTick() const {
    return replication->entityLifecycleEventDispatchMaxPerTick();
}

bool BoardNetwork::isRemoteBoundEntity(std::uint32_t id) const { return replication->isRemoteBoundEntity(id); }

std::vector<BoardNetwork::EntityLifecycleEvent> BoardNetwork::consumeEntityLifecycleEvents(std::size_t maximum) {
    return replication->consumeEntityLifecycleEvents(maximum);
}

// Takes the vector by value and moves it on, so a caller that has finished with its events can
// hand them over with std::move and avoid copying them.
void BoardNetwork::restoreEntityLifecycleEvents(std::vector<EntityLifecycleEvent> events) {
    replication->restoreEntityLifecycleEvents(std::move(events));
}

// The connection or entity number is 32 bits wide and uid is 64: swapped arguments would still
// compile and silently cut the uid short.
bool BoardNetwork::offerEntityOwnership(std::uint32_t id, std::uint64_t uid) {
    return replication->offerEntityOwnership(id, uid);
}

std::vector<BoardNetwork::OwnershipTransferOffer> BoardNetwork::consumeOwnershipTransferOffers(std::size_t maximum) {
    return replication->consumeOwnershipTransferOffers(maximum);
}

void BoardNetwork::restoreOwnershipTransferOffers(std::vector<OwnershipTransferOffer> offers) {
    replication->restoreOwnershipTransferOffers(std::move(offers));
}

// The four numbers convert into one another without an error, and remoteEntityId and entityId even
// share a type, so check the order at each call: connection, remote entity, uid, then entity.
bool BoardNetwork::acknowledgeEntityOwnershipOffer(Simulation& simulation, std::uint32_t connectionId,
                                                   std::uint32_t remoteEntityId, std::uint64_t uid, std::uint32_t entityId) {
    return replication->acknowledgeEntityOwnershipOffer(simulation, connectionId, remoteEntityId, uid, entityId);
}

void BoardNetwork::setReplicationRateHz(float hz) { replication->setReplicationRateHz(hz); }

float BoardNetwork::replicationRateHz() const { return replication->replicationRateHz(); }

void BoardNetwork::setReplicationBudget(const ReplicationBudget& perConnection) {
    replication->setReplicationBudget(perConnection);
}

// Returns a reference, not a snapshot: a caller that needs the old figures after
// setReplicationBudget must copy them first.
const BoardNetwork::ReplicationBudget& BoardNetwork::replicationBudget() const { return replication->replicationBudget(); }

void BoardNetwork::setEntityAuthority(std::uint32_t id, bool authority) { replication->setEntityAuthority(id, authority); }

void BoardNetwork::clearEntityAuthority(std::uint32_t id) { replication->clearEntityAuthority(id); }

void BoardNetwork::setEntityReplicated(std::uint32_t id, bool replicated) {
    replication->setEntityReplicated(id, replicated);
}

void BoardNetwork::clearEntityReplicatedOverride(std::uint32_t id) { replication->clearEntityReplicatedOverride(id); }

void BoardNetwork::setEntityReplicationMask(std::uint32_t id, const EntityReplicationMask& mask) {
    replication->setEntityReplicationMask(id, mask);
}

void BoardNetwork::clearEntityReplicationMask(std::uint32_t id) { replication->clearEntityReplicationMask(id); }

BoardNetwork::EntityReplicationMask BoardNetwork::entityReplicationMask(std::uint32_t id) const {
    return replication->entityReplicationMask(id);
}

bool BoardNetwork::publishEntityFullState(Simulation& simulation, std::uint32_t id) {
    return replication->publishEntityFullState(simulation, id);
}

void BoardNetwork::destroyReplicatedEntity(Simulation& simulation, std::uint32_t id) {
    replication->destroyReplicatedEntity(simulation, id);
}

BoardNetwork::SentTotals BoardNetwork::sentTotals() const {
    // Before the host exists, both totals read as zero instead of the call failing.
    if (!enetHost) return {};
    // The order is bytes, then packets, matched to SentTotals by position alone. ENet keeps both
    // as 32-bit counters that wrap: 100 bytes sent after 4294967290 leave 94. For a rate, subtract
    // successive readings as unsigned 32-bit values instead of comparing totals.
    return {enetHost->totalSentData, enetHost->totalSentPackets};
}

}  // namespace Velmoradin
