/*
 * Checks the local entity, then passes a hand-over request to the replication. Either request
 * stops with an exception at the first check that fails, so the replication is reached only with a
 * non-zero uid. A false result from it is thrown as well.
 */
#include "network/OwnershipRequests.hpp"

#include <stdexcept>

#include "network/BoardReplication.hpp"
#include "simulation/BodyCommands.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {
namespace {

const Game::Entity& activeEntity(const Simulation& simulation, std::uint32_t id) {
    const Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) throw SimulationError(EntityNotActive);
    return *entity;
}

// The uid an entity takes part in a hand-over with: 0 without an enabled identity.
std::uint64_t handoverUid(const Game::Entity& entity) { return entity.identity.enabled ? entity.identity.uid : 0; }

}  // namespace

void offerOwnership(Simulation& simulation, BoardReplication& replication, std::uint32_t id) {
    const Game::Entity& entity = activeEntity(simulation, id);
    const std::uint64_t uid = handoverUid(entity);
    // A disabled identity counts as no uid: one holding uid 42 still gives 0 and stops here,
    // before ownership is looked at.
    if (uid == 0) throw std::runtime_error(OfferNeedsUid);
    if (!entity.owned) throw std::runtime_error(OfferNotOwned);
    if (!replication.offerEntityOwnership(id, uid)) throw std::runtime_error(NoPeersForOffer);
}

void claimOwnershipOffer(Simulation& simulation, BoardReplication& replication, std::uint32_t connectionId,
                         std::uint32_t remoteEntityId, std::uint32_t id) {
    // Ownership is not checked here, unlike in an offer.
    const std::uint64_t uid = handoverUid(activeEntity(simulation, id));
    if (uid == 0) throw std::runtime_error(AckNeedsUid);
    if (!replication.acknowledgeEntityOwnershipOffer(simulation, connectionId, remoteEntityId, uid, id)) {
        throw std::runtime_error(AckFailed);
    }
}

}  // namespace Velmoradin
