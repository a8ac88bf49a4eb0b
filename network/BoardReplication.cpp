#include "network/BoardReplication.hpp"

#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

// Entity messages are read once replication is built; until then they go unread.
void BoardReplication::handleEntityPacket(BoardNetwork::ConnectionState&, NetworkProtocol::MessageType,
                                          const std::uint8_t*, std::size_t) {}

bool BoardReplication::handleOwnershipMessage(BoardNetwork::ConnectionState&, std::string_view topic, std::string_view) {
    return topic == HandoverOfferTopic || topic == HandoverAckTopic;
}

void BoardReplication::connectionDisconnected(std::uint32_t) {}

void BoardReplication::resetConnections() {}

void BoardReplication::recordDebugStats(BoardNetwork::DebugStats& stats) const {
    stats.authorityOverrideEntities = authorityOverrides.size();
    stats.replicationOverrideEntities = replicatedOverrides.size();
    stats.mappedRemoteBoundEntities = remoteBound.size();
}

void BoardReplication::syncReplication(Simulation&, double) {}

// An authority override decides first, unless the board is client-only; otherwise the
// entity must be this board's own and not a replica of one owned elsewhere.
bool BoardReplication::shouldRunServerCodeForEntity(const Game::Entity& entity) const {
    if (const auto found = authorityOverrides.find(entity.id); found != authorityOverrides.end()) {
        return !network.clientOnly && found->second;
    }
    if (!entity.owned || entity.remoteBound || isRemoteBoundEntity(entity.id)) return false;
    return !network.clientOnly;
}

bool BoardReplication::setConnectionReplicationPins(Simulation& simulation, std::uint32_t connectionId,
                                                    const std::vector<std::uint32_t>& ids) {
    BoardNetwork::ConnectionState* connection = network.findById(connectionId);
    if (!connection || !connection->connected || !connection->peer || !connection->incoming ||
        !network.authAccepted(*connection)) {
        return false;
    }
    std::unordered_map<std::uint32_t, std::uint64_t> pins;
    pins.reserve(ids.size());
    for (const std::uint32_t id : ids) {
        const Game::Entity* entity = simulation.getEntity(id);
        if (!entity || entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid == 0) continue;
        if (!shouldRunServerCodeForEntity(*entity)) continue;
        if (const auto found = replicatedOverrides.find(id); found != replicatedOverrides.end() && !found->second) continue;
        pins.emplace(id, entity->identity.uid);
    }
    connection->replicationPins = std::move(pins);
    return true;
}

void BoardReplication::configureEntityLifecycleEventDispatch(bool enabled, std::size_t maximum) {
    lifecycleDispatchEnabled = enabled;
    lifecycleDispatchMaxPerTick = maximum == 0 ? 1 : maximum;
}

}  // namespace Velmoradin
