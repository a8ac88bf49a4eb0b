#pragma once
// The replication layer of one board endpoint. So far it holds what the endpoint's own
// rules read (authority and replicated overrides, the remote-bound entities, the pins of
// each connection) and the lifecycle-event dispatch settings; entity messages are not
// decoded yet and are dropped on arrival, and hand-over topics are kept out of the
// script-message queue.
//
// Threads: the board's engine thread only, like its endpoint.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "network/BoardNetwork.hpp"

namespace Velmoradin {

class BoardReplication {
public:
    static constexpr std::string_view HandoverOfferTopic = "__velmoradin:handover_offer";
    static constexpr std::string_view HandoverAckTopic = "__velmoradin:handover_ack";

    explicit BoardReplication(BoardNetwork& network) : network(network) {}

    // Received entity messages (kinds 3 to 6).
    void handleEntityPacket(BoardNetwork::ConnectionState& connection, NetworkProtocol::MessageType type,
                            const std::uint8_t* payload, std::size_t length);
    // True when the topic belongs to the ownership hand-over, which consumes it.
    bool handleOwnershipMessage(BoardNetwork::ConnectionState& connection, std::string_view topic,
                                std::string_view payload);
    void connectionDisconnected(std::uint32_t connectionId);
    void resetConnections();
    void recordDebugStats(BoardNetwork::DebugStats& stats) const;
    void syncReplication(Simulation& simulation, double dt);

    bool shouldRunServerCodeForEntity(const Game::Entity& entity) const;
    bool setConnectionReplicationPins(Simulation& simulation, std::uint32_t connectionId,
                                      const std::vector<std::uint32_t>& ids);
    bool isRemoteBoundEntity(std::uint32_t id) const { return remoteBound.contains(id); }

    void setEntityAuthority(std::uint32_t id, bool authority) { authorityOverrides[id] = authority; }
    void clearEntityAuthority(std::uint32_t id) { authorityOverrides.erase(id); }
    void setEntityReplicated(std::uint32_t id, bool replicated) { replicatedOverrides[id] = replicated; }
    void clearEntityReplicatedOverride(std::uint32_t id) { replicatedOverrides.erase(id); }

    void configureEntityLifecycleEventDispatch(bool enabled, std::size_t maximum);
    bool entityLifecycleEventDispatchEnabled() const { return lifecycleDispatchEnabled; }
    std::size_t entityLifecycleEventDispatchMaxPerTick() const { return lifecycleDispatchMaxPerTick; }

private:
    BoardNetwork& network;
    std::unordered_map<std::uint32_t, bool> authorityOverrides;
    std::unordered_map<std::uint32_t, bool> replicatedOverrides;
    std::unordered_set<std::uint32_t> remoteBound;
    bool lifecycleDispatchEnabled = false;
    std::size_t lifecycleDispatchMaxPerTick = 64;
};

}  // namespace Velmoradin
