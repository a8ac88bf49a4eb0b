// Ownership hand-over in three steps: the owner offers an entity on every authenticated
// connection; a peer holding a replica of it claims it with that replica (the
// "acknowledgement"); the owner answers the first claim it can verify with a grant and
// turns its entity into a replica of the claimant's, and every other claim with a
// refusal. The claimant owns the entity only once the grant arrives, so at no moment do
// two boards own it.
//
// The owner grants a claim only for an offer it made on that very connection for that
// entity and uid, still open when the claim arrived, for an entity it still owns and
// replicates on that connection (so the claimant holds a replica of it there). A claim in
// turn answers only an offer received for the replica's own binding, within the claim
// window. A claimant that cannot take a grant any more answers it with a refusal, and the
// owner takes the entity back; so does an owner whose claimant's connection drops within
// the return window after the grant, from the state it still holds.
#include <enet/enet.h>

#include <algorithm>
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

using Kind = BoardReplication::OwnershipMessageKind;

// The kind of a hand-over topic that carries three numbers; false for any other topic.
bool answerKind(std::string_view topic, Kind& kind) {
    if (topic == BoardReplication::HandoverAckTopic) {
        kind = Kind::Claim;
    } else if (topic == BoardReplication::HandoverGrantTopic) {
        kind = Kind::Grant;
    } else if (topic == BoardReplication::HandoverRefuseTopic) {
        kind = Kind::Refusal;
    } else {
        return false;
    }
    return true;
}

// How long after a grant a dropped connection still gives the entity back: long enough
// for ENet to notice a claimant that died at once.
std::uint64_t returnWindowMs(const BoardNetwork::ConnectionState& connection) {
    constexpr std::uint64_t Longest = 60'000;
    const std::uint64_t deadPeer = connection.peer ? std::min<std::uint64_t>(connection.peer->timeoutMaximum, Longest) : 0;
    return deadPeer + BoardReplication::OwnershipReturnMarginMs;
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

// A grant or refusal repeats the numbers of what it answers.
bool BoardReplication::sendOwnershipAnswer(ConnectionState& connection, std::string_view topic,
                                           const IncomingOwnershipMessage& about) {
    return network.sendScriptMessagePacket(connection, std::string(topic),
                                           std::to_string(about.entityId) + ":" + std::to_string(about.uid) + ":" +
                                               std::to_string(about.claimantEntityId));
}

// The entity itself is not touched: it stays owned here until a claim is granted.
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
    std::vector<BoardNetwork::OwnershipTransferOffer> taken = takeOldest(ownershipTransferOffers, maximum);
    for (const auto& offer : taken) {
        const auto share = queuedOffersPerConnection.find(offer.connectionId);
        if (share != queuedOffersPerConnection.end() && --share->second == 0) queuedOffersPerConnection.erase(share);
    }
    return taken;
}

void BoardReplication::restoreOwnershipTransferOffers(std::vector<BoardNetwork::OwnershipTransferOffer> offers) {
    for (const auto& offer : offers) ++queuedOffersPerConnection[offer.connectionId];
    putBackOldest(ownershipTransferOffers, std::move(offers));
}

// A connection's full record is swept of offers past the claim window at most once a
// millisecond, so a flood of offers costs one sweep per millisecond rather than one per offer.
bool BoardReplication::rememberReceivedOffer(std::uint32_t connectionId, std::uint32_t entityId, std::uint64_t uid,
                                             std::uint64_t now) {
    auto& offers = receivedOwnershipOffers[connectionId];
    if (offers.size() >= MaxOwnershipOffersPerConnection && !offers.contains(entityId)) {
        if (now != lastReceivedOfferSweepMs) {
            lastReceivedOfferSweepMs = now;
            std::erase_if(offers, [now](const auto& entry) { return now >= entry.second.arrivedMs + OwnershipClaimWindowMs; });
        }
        if (offers.size() >= MaxOwnershipOffersPerConnection) return false;
    }
    offers[entityId] = {uid, now};
    return true;
}

bool BoardReplication::handleOwnershipMessage(ConnectionState& connection, std::string_view topic, std::string_view payload) {
    const bool offer = topic == HandoverOfferTopic;
    Kind kind = Kind::Claim;
    if (!offer && !answerKind(topic, kind)) return false;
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
        std::size_t& queued = queuedOffersPerConnection[connection.id];
        if (ownershipTransferOffers.size() >= MaxOwnershipOffers || queued >= MaxOwnershipOffersPerConnection) {
            return drop();
        }
        if (!rememberReceivedOffer(connection.id, entityId, uid, now)) return drop();
        ownershipTransferOffers.push_back({connection.id, entityId, uid});
        ++queued;
        return true;
    }
    // A board that runs no replication steps (the orchestrator) would only hoard them.
    if (!stepsExpected || pendingOwnershipMessages.size() >= MaxPendingOwnershipAcks) return drop();
    const std::size_t second = payload.find(':', first + 1);
    std::uint32_t claimantEntityId = 0;
    if (second == std::string_view::npos || !parseUnsignedPart(payload, 0, first, entityId) ||
        !parseUnsignedPart(payload, first + 1, second, uid) ||
        !parseUnsignedPart(payload, second + 1, payload.size(), claimantEntityId)) {
        return drop();
    }
    pendingOwnershipMessages.push_back({kind, connection.id, entityId, uid, claimantEntityId, now});
    return true;
}

// The claim: the replica must be bound to the connection and the remote entity named, and
// answer an offer received for that binding and uid within the claim window. The replica
// stays a mirror until the grant arrives.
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
    if (bound->second != bindingKey(connectionId, remoteEntityId)) return false;
    const auto offers = receivedOwnershipOffers.find(connectionId);
    if (offers == receivedOwnershipOffers.end()) return false;
    const auto offer = offers->second.find(remoteEntityId);
    if (offer == offers->second.end() || offer->second.uid != uid ||
        BoardNetwork::currentTimeMs() >= offer->second.arrivedMs + OwnershipClaimWindowMs) {
        return false;
    }
    if (!sendOwnershipHandoverAckPacket(*connection, remoteEntityId, uid, localEntityId)) return false;
    offers->second.erase(offer);
    sentOwnershipClaims[localEntityId] = {connectionId, remoteEntityId, uid, BoardNetwork::currentTimeMs()};
    Logger::info("[ownership-debug] event=claim_sent entity=" + std::to_string(localEntityId) + " uid=" +
                 std::to_string(uid) + " conn=" + std::to_string(connectionId) +
                 " remoteEntity=" + std::to_string(remoteEntityId));
    return true;
}

void BoardReplication::processIncomingOwnershipHandovers(Simulation& simulation) {
    std::vector<IncomingOwnershipMessage> messages;
    messages.swap(pendingOwnershipMessages);
    for (const IncomingOwnershipMessage& message : messages) {
        switch (message.kind) {
            case Kind::Claim:
                if (!answerClaim(simulation, message)) ++dropped.ownershipAcks;
                break;
            case Kind::Grant:
                takeGrant(simulation, message);
                break;
            case Kind::Refusal:
                takeRefusal(simulation, message);
                break;
        }
    }
    expireOwnershipState(simulation, BoardNetwork::currentTimeMs());
}

// What lapses: open offers, received offers past the claim window, claims past their
// time-out, and grants past their return window; what a closed connection leaves behind
// goes too, a grant on it giving its entity back while the window is open.
void BoardReplication::expireOwnershipState(Simulation& simulation, std::uint64_t now) {
    const auto live = [this](std::uint32_t connectionId) {
        const ConnectionState* connection = network.findById(connectionId);
        return connection && connection->live();
    };
    std::erase_if(openOwnershipOffers, [&](const auto& entry) {
        if (now < entry.second.expiresMs) return false;
        ++dropped.expiredOwnershipOffers;
        return true;
    });
    for (auto offers = receivedOwnershipOffers.begin(); offers != receivedOwnershipOffers.end();) {
        if (live(offers->first)) {
            std::erase_if(offers->second,
                          [now](const auto& offer) { return now >= offer.second.arrivedMs + OwnershipClaimWindowMs; });
        }
        offers = live(offers->first) && !offers->second.empty() ? std::next(offers) : receivedOwnershipOffers.erase(offers);
    }
    std::erase_if(sentOwnershipClaims, [&](const auto& entry) {
        return !live(entry.second.connectionId) || now >= entry.second.sentMs + OwnershipClaimTimeoutMs;
    });
    for (auto granted = grantedHandovers.begin(); granted != grantedHandovers.end();) {
        if (live(granted->second.connectionId)) {
            granted = now < granted->second.returnUntilMs ? std::next(granted) : grantedHandovers.erase(granted);
            continue;
        }
        if (now < granted->second.returnUntilMs) returnOwnership(simulation, granted->first, granted->second);
        granted = grantedHandovers.erase(granted);
    }
    bool closedShares = false;
    for (auto share = queuedOffersPerConnection.begin(); share != queuedOffersPerConnection.end();) {
        const bool closed = !live(share->first);
        closedShares = closedShares || closed;
        share = closed ? queuedOffersPerConnection.erase(share) : std::next(share);
    }
    // Offers of a connection that closed can no longer be claimed.
    if (closedShares) {
        std::erase_if(ownershipTransferOffers,
                      [&](const auto& offer) { return !queuedOffersPerConnection.contains(offer.connectionId); });
    }
}

bool BoardReplication::replicatesTo(std::uint32_t connectionId, std::uint32_t entityId) const {
    const auto visible = replicaVisibility.find(connectionId);
    return visible != replicaVisibility.end() && visible->second.contains(entityId);
}

// A claim the offering board can grant: its own offer, open when the claim arrived, on
// the claim's connection, for an entity it still owns and replicates there, and a remote
// key not bound to another entity.
bool BoardReplication::grantable(Simulation& simulation, const IncomingOwnershipMessage& claim) const {
    const Game::Entity* entity = simulation.getEntity(claim.entityId);
    if (!entity || entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid == 0 ||
        entity->identity.uid != claim.uid) {
        return false;
    }
    if (!entity->owned || entity->remoteBound || remoteBoundEntities.contains(claim.entityId)) return false;
    const auto offer = openOwnershipOffers.find(bindingKey(claim.connectionId, claim.entityId));
    if (offer == openOwnershipOffers.end() || offer->second.uid != claim.uid || claim.arrivedMs >= offer->second.expiresMs) {
        return false;
    }
    if (!replicatesTo(claim.connectionId, claim.entityId)) return false;
    const auto holder = remoteBindingKeys.find(bindingKey(claim.connectionId, claim.claimantEntityId));
    return holder == remoteBindingKeys.end() || holder->second == claim.entityId;
}

// The offerer's side: the first claim it can verify is granted, and the entity becomes a
// replica of the claimant's, bound to the connection the claim came on; every other claim
// is refused. A grant that cannot be sent leaves the entity owned here.
bool BoardReplication::answerClaim(Simulation& simulation, const IncomingOwnershipMessage& claim) {
    ConnectionState* connection = network.findById(claim.connectionId);
    if (!connection || !connection->live() || !network.authAccepted(*connection)) return false;
    if (!grantable(simulation, claim)) {
        sendOwnershipAnswer(*connection, HandoverRefuseTopic, claim);
        return false;
    }
    if (!sendOwnershipAnswer(*connection, HandoverGrantTopic, claim)) return false;
    Game::Entity& entity = *simulation.getEntity(claim.entityId);
    const std::uint64_t key = bindingKey(claim.connectionId, claim.claimantEntityId);
    closeOwnershipOffers(claim.entityId);
    grantedHandovers[claim.entityId] = {claim.connectionId, claim.claimantEntityId, claim.uid,
                                        BoardNetwork::currentTimeMs() + returnWindowMs(*connection)};
    remoteBoundEntities[claim.entityId] = key;
    bindKey(key, claim.entityId);
    authorityOverrides.erase(claim.entityId);
    pendingUnownedCulls.erase(claim.entityId);
    entity.remoteBound = true;
    entity.remoteConnectionId = claim.connectionId;
    entity.remoteEntityId = claim.claimantEntityId;
    entity.owned = false;
    Logger::info("[ownership-debug] event=handover_grant_demote entity=" + std::to_string(claim.entityId) +
                 " uid=" + std::to_string(claim.uid) + " conn=" + std::to_string(claim.connectionId) +
                 " claimantEntity=" + std::to_string(claim.claimantEntityId) + " prevOwned=1 nextOwned=0");
    emitEntityOwnershipChangedEvent(claim.entityId, false);
    return true;
}

// The claimant's side: a grant for a claim of this board, whose replica is still bound
// to the offering entity over that connection, makes the replica this board's own. Any
// other grant is refused, so that the board that sent it takes its entity back.
void BoardReplication::takeGrant(Simulation& simulation, const IncomingOwnershipMessage& grant) {
    ConnectionState* connection = network.findById(grant.connectionId);
    if (!connection || !connection->live()) return;  // the granting board takes it back itself
    const std::uint64_t key = bindingKey(grant.connectionId, grant.entityId);
    const auto claim = sentOwnershipClaims.find(grant.claimantEntityId);
    const auto bound = remoteBoundEntities.find(grant.claimantEntityId);
    Game::Entity* entity = simulation.getEntity(grant.claimantEntityId);
    const bool claimed = claim != sentOwnershipClaims.end() && claim->second.connectionId == grant.connectionId &&
                         claim->second.entityId == grant.entityId && claim->second.uid == grant.uid;
    if (!claimed || network.clientOnly || !entity || entity->pendingDestroy || !entity->identity.enabled ||
        entity->identity.uid != grant.uid || entity->owned || bound == remoteBoundEntities.end() || bound->second != key) {
        ++dropped.ownershipAnswers;
        sendOwnershipAnswer(*connection, HandoverRefuseTopic, grant);
        return;
    }
    sentOwnershipClaims.erase(claim);
    remoteBoundEntities.erase(bound);
    unbindKey(key);
    clearRemoteBindingState(key);
    authorityOverrides.erase(grant.claimantEntityId);
    pendingUnownedCulls.erase(grant.claimantEntityId);
    entity->remoteBound = false;
    entity->remoteConnectionId = 0;
    entity->remoteEntityId = 0;
    entity->owned = true;
    Logger::info("[ownership-debug] event=grant_promote entity=" + std::to_string(grant.claimantEntityId) +
                 " uid=" + std::to_string(grant.uid) + " conn=" + std::to_string(grant.connectionId) +
                 " remoteEntity=" + std::to_string(grant.entityId) + " prevOwned=0 nextOwned=1");
    emitEntityOwnershipChangedEvent(grant.claimantEntityId, true);
}

// A refusal answers either a grant of this board (the claimant could not take it: the
// entity comes back) or a claim of this board (it stays a mirror; the claim is closed).
void BoardReplication::takeRefusal(Simulation& simulation, const IncomingOwnershipMessage& refusal) {
    if (const auto granted = grantedHandovers.find(refusal.entityId);
        granted != grantedHandovers.end() && granted->second.connectionId == refusal.connectionId &&
        granted->second.claimantEntityId == refusal.claimantEntityId && granted->second.uid == refusal.uid) {
        const GrantedHandover grant = granted->second;
        grantedHandovers.erase(granted);
        returnOwnership(simulation, refusal.entityId, grant);
        return;
    }
    if (const auto claim = sentOwnershipClaims.find(refusal.claimantEntityId);
        claim != sentOwnershipClaims.end() && claim->second.connectionId == refusal.connectionId &&
        claim->second.entityId == refusal.entityId && claim->second.uid == refusal.uid) {
        sentOwnershipClaims.erase(claim);
        return;
    }
    ++dropped.ownershipAnswers;
}

// The former owner takes a granted entity back from the state it holds: only while it is
// still the replica of that grant, or was detached from it when the connection closed.
bool BoardReplication::returnOwnership(Simulation& simulation, std::uint32_t entityId, const GrantedHandover& grant) {
    Game::Entity* entity = simulation.getEntity(entityId);
    if (!entity || entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid != grant.uid ||
        entity->owned) {
        return false;
    }
    const std::uint64_t key = bindingKey(grant.connectionId, grant.claimantEntityId);
    if (const auto bound = remoteBoundEntities.find(entityId); bound != remoteBoundEntities.end()) {
        if (bound->second != key) return false;
        remoteBoundEntities.erase(bound);
        unbindKey(key);
        clearRemoteBindingState(key);
    }
    pendingUnownedCulls.erase(entityId);
    entity->remoteBound = false;
    entity->remoteConnectionId = 0;
    entity->remoteEntityId = 0;
    entity->owned = true;
    ++ownershipReturns;
    Logger::info("[ownership-debug] event=handover_return entity=" + std::to_string(entityId) +
                 " uid=" + std::to_string(grant.uid) + " conn=" + std::to_string(grant.connectionId) +
                 " claimantEntity=" + std::to_string(grant.claimantEntityId) + " prevOwned=0 nextOwned=1");
    emitEntityOwnershipChangedEvent(entityId, true);
    return true;
}

void BoardReplication::closeOwnershipOffers(std::uint32_t entityId) {
    if (openOwnershipOffers.empty()) return;
    std::erase_if(openOwnershipOffers, [entityId](const auto& entry) { return keyEntity(entry.first) == entityId; });
}

void BoardReplication::resetOwnership() {
    pendingOwnershipMessages.clear();
    ownershipTransferOffers.clear();
    queuedOffersPerConnection.clear();
    openOwnershipOffers.clear();
    receivedOwnershipOffers.clear();
    sentOwnershipClaims.clear();
    grantedHandovers.clear();
}

}  // namespace Velmoradin
