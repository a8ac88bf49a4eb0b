#pragma once
// A board's own requests into the ownership hand-over (BoardReplication.Ownership.cpp):
// the checks on the local entity before the replication offers it or claims an offer with
// it. The texts they fail with are what scripts see.
//
// Threads: the simulation's (see simulation/Simulation.hpp).
#include <cstdint>

namespace Velmoradin {

class BoardReplication;
class Simulation;

inline constexpr const char* OfferNeedsUid = "Entity requires identity.uid before offering ownership";
inline constexpr const char* AckNeedsUid = "Entity requires identity.uid before acknowledging ownership";
inline constexpr const char* OfferNotOwned = "Only owned entities can offer ownership";
inline constexpr const char* NoPeersForOffer = "No eligible connected peers for ownership offer";
inline constexpr const char* AckFailed = "Failed to acknowledge ownership offer";

// Offers the active, owned entity `id` with an enabled uid to the peers; throws
// SimulationError (EntityNotActive) or std::runtime_error (the texts above) otherwise.
void offerOwnership(Simulation& simulation, BoardReplication& replication, std::uint32_t id);
// Claims the offer of `remoteEntityId` received on `connectionId` with the active entity
// `id`, which needs an enabled uid; throws as `offerOwnership`.
void claimOwnershipOffer(Simulation& simulation, BoardReplication& replication, std::uint32_t connectionId,
                         std::uint32_t remoteEntityId, std::uint32_t id);

}  // namespace Velmoradin
