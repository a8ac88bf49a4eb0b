// Ownership hand-over. The owner offers an entity on every authenticated connection; a
// peer holding a replica of it claims it by acknowledging with that replica, and owns it
// at once; the owner, at its next step, turns its entity into a replica of the claimant's.
//
// Until the owner has verified an acknowledgement it keeps the entity: an acknowledgement
// counts only for an offer this board made on that very connection for that entity and
// uid, that was still open when it arrived, and for an entity it still owns. A claim in
// turn answers only an offer this board received for the replica's own binding, within
// the claim window. A lost acknowledgement, a peer gone mid hand-over or one that answers
// late therefore leave the entity with the board that offered it.
#include <limits>
#include <string>

#include "core/Logger.hpp"
#include "network/BoardReplication.hpp"
#include "network/OldestFirst.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

namespace {

template <typename T>
bool parseDecimal(std::string_view text, std::size_t begin, std::size_t end, T& value) {
    if (begin >= end || end > text.size()) return false;
    T result = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        const T digit = static_cast<T>(c - '0');
        if (result > (std::numeric_limits<T>::max() - digit) / 10) return false;
        result = static_cast<T>(result * 10 + digit);
    }
    value = result;
    return true;
}

}  // namespace

bool parseUnsignedPart(std::string_view text, std::size_t begin, std::size_t end, std::uint32_t& value) {
    return parseDecimal(text, begin, end, value);
}

bool parseUnsignedPart(std::string_view text, std::size_t begin, std::size_t end, std::uint64_t& value) {
    return parseDecimal(text, begin, end, value);
}

bool BoardReplication::sendOwnershipHandoverOfferPacket(ConnectionState& connection, std::uint32_t entityId,
                                                        std::uint64_t uid) {
    static const std::string topic(HandoverOfferTopic);
    return network.sendScriptMessagePacket(connection, topic, std::to_string(entityId) + ":" + std::to_string(uid));
}

bool BoardReplication::sendOwnershipHandoverAckPacket(ConnectionState& connection, std::uint32_t remoteEntityId,
                                                      std::uint64_t uid, std::uint32_t localEntityId) {
    static const std::string topic(HandoverAckTopic);
    return network.sendScriptMessagePacket(
        connection, topic, std::to_string(remoteEntityId) + ":" + std::to_string(uid) + ":" + std::to_string(localEntityId));
}

// The entity itself is not touched: it stays owned here until an acknowledgement is verified.
bool BoardReplication::offerEntityOwnership(std::uint32_t entityId, std::uint64_t uid) {
    if (uid == 0) return false;
    const std::uint64_t expires = BoardNetwork::currentTimeMs() + OwnershipOfferLifetimeMs;
    bool sent = false;
    for (ConnectionState& connection : network.connectionList()) {
        if (!connection.live() || !network.authAccepted(connection)) continue;
        if (!sendOwnershipHandoverOfferPacket(connection, entityId, uid)) continue;
        openOwnershipOffers[bindingKey(connection.id, entityId)] = {uid, expires};
        sent = true;
    }
    return sent;
}

std::vector<BoardNetwork::OwnershipTransferOffer> BoardReplication::consumeOwnershipTransferOffers(std::uint64_t maximum) {
    return takeOldest(ownershipTransferOffers, maximum);
}

void BoardReplication::restoreOwnershipTransferOffers(std::vector<BoardNetwork::OwnershipTransferOffer> offers) {
    putBackOldest(ownershipTransferOffers, std::move(offers));
}

// A full record is swept of offers past the claim window at most once a millisecond, so a
// flood of offers costs one sweep per millisecond rather than one per offer.
bool BoardReplication::rememberReceivedOffer(std::uint64_t key, std::uint64_t uid, std::uint64_t now) {
    if (receivedOwnershipOffers.size() >= MaxOwnershipOffers && !receivedOwnershipOffers.contains(key)) {
        if (now != lastReceivedOfferSweepMs) {
            lastReceivedOfferSweepMs = now;
            std::erase_if(receivedOwnershipOffers,
                          [now](const auto& entry) { return now >= entry.second.arrivedMs + OwnershipClaimWindowMs; });
        }
        if (receivedOwnershipOffers.size() >= MaxOwnershipOffers) return false;
    }
    receivedOwnershipOffers[key] = {uid, now};
    return true;
}

bool BoardReplication::handleOwnershipMessage(ConnectionState& connection, std::string_view topic, std::string_view payload) {
    const bool offer = topic == HandoverOfferTopic;
    if (!offer && topic != HandoverAckTopic) return false;
    const auto drop = [this] {
        ++dropped.ownershipMessages;
        return true;
    };
    if (!network.authAccepted(connection)) return drop();
    const std::uint64_t now = BoardNetwork::currentTimeMs();
    const std::size_t first = payload.find(':');
    if (first == std::string_view::npos) return drop();
    std::uint32_t entityId = 0;
    std::uint64_t uid = 0;
    if (offer) {
        if (!parseUnsignedPart(payload, 0, first, entityId) || !parseUnsignedPart(payload, first + 1, payload.size(), uid)) {
            return drop();
        }
        if (ownershipTransferOffers.size() >= MaxOwnershipOffers) return drop();
        if (!rememberReceivedOffer(bindingKey(connection.id, entityId), uid, now)) return drop();
        ownershipTransferOffers.push_back({connection.id, entityId, uid});
        return true;
    }
    // A board that runs no replication steps (the orchestrator) would only hoard them.
    if (!stepsExpected || pendingOwnershipHandoverAcks.size() >= MaxPendingOwnershipAcks) return drop();
    const std::size_t second = payload.find(':', first + 1);
    std::uint32_t claimantEntityId = 0;
    if (second == std::string_view::npos || !parseUnsignedPart(payload, 0, first, entityId) ||
        !parseUnsignedPart(payload, first + 1, second, uid) ||
        !parseUnsignedPart(payload, second + 1, payload.size(), claimantEntityId)) {
        return drop();
    }
    pendingOwnershipHandoverAcks.push_back({connection.id, entityId, uid, claimantEntityId, now});
    return true;
}

// The claim: the replica must be bound to the connection and the remote entity named, and
// answer an offer received for that binding and uid within the claim window.
bool BoardReplication::acknowledgeEntityOwnershipOffer(Simulation& simulation, std::uint32_t connectionId,
                                                       std::uint32_t remoteEntityId, std::uint64_t uid,
                                                       std::uint32_t localEntityId) {
    if (network.clientOnly || uid == 0) return false;
    ConnectionState* connection = network.findById(connectionId);
    if (!connection || !connection->live() || !network.authAccepted(*connection)) return false;
    Game::Entity* entity = simulation.getEntity(localEntityId);
    if (!entity || !entity->identity.enabled || entity->identity.uid != uid || entity->owned) return false;
    const auto bound = remoteBoundEntities.find(localEntityId);
    if (bound == remoteBoundEntities.end() || !entity->remoteBound) return false;
    const std::uint64_t key = bound->second;
    if (key != bindingKey(connectionId, remoteEntityId)) return false;
    const auto offer = receivedOwnershipOffers.find(key);
    if (offer == receivedOwnershipOffers.end() || offer->second.uid != uid ||
        BoardNetwork::currentTimeMs() >= offer->second.arrivedMs + OwnershipClaimWindowMs) {
        return false;
    }
    if (!sendOwnershipHandoverAckPacket(*connection, remoteEntityId, uid, localEntityId)) return false;

    receivedOwnershipOffers.erase(offer);
    remoteBoundEntities.erase(bound);
    unbindKey(key);
    clearRemoteBindingState(key);
    authorityOverrides.erase(localEntityId);
    pendingUnownedCulls.erase(localEntityId);
    const bool previouslyOwned = entity->owned;
    entity->remoteBound = false;
    entity->remoteConnectionId = 0;
    entity->remoteEntityId = 0;
    entity->owned = true;
    Logger::info("[ownership-debug] event=claim_ack_promote entity=" + std::to_string(localEntityId) +
                 " uid=" + std::to_string(uid) + " conn=" + std::to_string(connectionId) +
                 " remoteEntity=" + std::to_string(remoteEntityId) + " prevOwned=" + (previouslyOwned ? "1" : "0") +
                 " nextOwned=1");
    emitEntityOwnershipChangedEvent(localEntityId, true);
    return true;
}

void BoardReplication::processIncomingOwnershipHandovers(Simulation& simulation) {
    for (const IncomingOwnershipHandoverAck& ack : pendingOwnershipHandoverAcks) {
        if (!applyOwnershipHandoverAck(simulation, ack)) ++dropped.ownershipAcks;
    }
    pendingOwnershipHandoverAcks.clear();
    const std::uint64_t now = BoardNetwork::currentTimeMs();
    std::erase_if(openOwnershipOffers, [&](const auto& entry) {
        if (now < entry.second.expiresMs) return false;
        ++dropped.expiredOwnershipOffers;
        return true;
    });
    std::erase_if(receivedOwnershipOffers,
                  [now](const auto& entry) { return now >= entry.second.arrivedMs + OwnershipClaimWindowMs; });
}

// The offerer's side: the entity becomes a replica of the claimant's, bound to the
// connection the acknowledgement came on.
bool BoardReplication::applyOwnershipHandoverAck(Simulation& simulation, const IncomingOwnershipHandoverAck& ack) {
    const ConnectionState* connection = network.findById(ack.connectionId);
    if (!connection || !connection->live() || !network.authAccepted(*connection)) return false;
    Game::Entity* entity = simulation.getEntity(ack.entityId);
    if (!entity || !entity->identity.enabled || entity->identity.uid == 0 || entity->identity.uid != ack.uid) return false;
    if (!entity->owned || entity->remoteBound || remoteBoundEntities.contains(ack.entityId)) return false;
    const auto offer = openOwnershipOffers.find(bindingKey(ack.connectionId, ack.entityId));
    if (offer == openOwnershipOffers.end() || offer->second.uid != ack.uid || ack.arrivedMs >= offer->second.expiresMs) {
        return false;
    }
    const std::uint64_t key = bindingKey(ack.connectionId, ack.claimantEntityId);
    const auto holder = remoteBindingKeys.find(key);
    if (holder != remoteBindingKeys.end() && holder->second != ack.entityId) return false;

    closeOwnershipOffers(ack.entityId);
    remoteBoundEntities[ack.entityId] = key;
    bindKey(key, ack.entityId);
    authorityOverrides.erase(ack.entityId);
    pendingUnownedCulls.erase(ack.entityId);
    const bool previouslyOwned = entity->owned;
    entity->remoteBound = true;
    entity->remoteConnectionId = ack.connectionId;
    entity->remoteEntityId = ack.claimantEntityId;
    entity->owned = false;
    Logger::info("[ownership-debug] event=handover_ack_demote entity=" + std::to_string(ack.entityId) +
                 " uid=" + std::to_string(ack.uid) + " conn=" + std::to_string(ack.connectionId) +
                 " claimantEntity=" + std::to_string(ack.claimantEntityId) + " prevOwned=" + (previouslyOwned ? "1" : "0") +
                 " nextOwned=0");
    if (previouslyOwned) emitEntityOwnershipChangedEvent(ack.entityId, false);
    return true;
}

void BoardReplication::closeOwnershipOffers(std::uint32_t entityId) {
    if (openOwnershipOffers.empty()) return;
    std::erase_if(openOwnershipOffers, [entityId](const auto& entry) { return keyEntity(entry.first) == entityId; });
}

}  // namespace Velmoradin
