// Ownership hand-over in three steps: the owner offers an entity on every authenticated
// connection; a peer holding a replica of it claims it with that replica (the
// "acknowledgement"); the owner answers the first claim it can verify with a grant and
// turns its entity into a replica of the claimant's, and every other claim with a
// refusal. The claimant owns the entity only once the grant arrives, so at no moment do
// two boards own it.
//
// A claim carries a fourth number, the revision of the entity the claimant last applied,
// which must be one this board sent on that connection since its first full state there;
// a grant carries the entity's hand-over count after the hand-over (see
// BoardReplication.Contest.cpp for what the count settles).
//
// The owner grants a claim only for an offer it made on that very connection for that
// entity and uid, still open when the claim arrived, for an entity it still owns and
// replicates on that connection (so the claimant holds a replica of it there). A claim in
// turn answers only an offer received for the replica's own binding, within the claim
// window. A claimant that takes a grant confirms it; one that cannot take it any more (its
// claim timed out, or its replica is gone) answers it with a refusal, and the owner takes
// the entity back. The owner also takes it back, unconfirmed, when the claimant's
// connection ends or the grant window closes: a refusal lost on the way, or stuck in
// retransmission, must not leave the entity with no owner. Should the claimant have taken
// it after all (its confirmation lost), the take-back counts as one more hand-over and
// outranks the claimant once the two meet (BoardReplication.Contest.cpp).
#include <enet/enet.h>

#include <algorithm>
#include <climits>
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

// The kind of a hand-over topic that carries three or more numbers; false for any other topic.
bool answerKind(std::string_view topic, Kind& kind) {
    if (topic == BoardReplication::HandoverAckTopic) {
        kind = Kind::Claim;
    } else if (topic == BoardReplication::HandoverGrantTopic) {
        kind = Kind::Grant;
    } else if (topic == BoardReplication::HandoverRefuseTopic) {
        kind = Kind::Refusal;
    } else if (topic == BoardReplication::HandoverTakenTopic) {
        kind = Kind::Taken;
    } else if (topic == BoardReplication::OwnerCheckTopic) {
        kind = Kind::Check;
    } else if (topic == BoardReplication::OwnerReplyTopic) {
        kind = Kind::Reply;
    } else {
        return false;
    }
    return true;
}

// Up to six colon-separated decimal numbers (u64 each); the count, or 0 when the text
// is not such a list.
std::size_t splitNumbers(std::string_view text, std::uint64_t (&numbers)[6]) {
    std::size_t count = 0;
    std::size_t begin = 0;
    while (true) {
        const std::size_t end = std::min(text.find(':', begin), text.size());
        if (count == 6 || !parseDecimal(text, begin, end, numbers[count])) return 0;
        ++count;
        if (end == text.size()) return count;
        begin = end + 1;
    }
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
    const auto revision = incomingRemoteBindingRevisions.find(bindingKey(connection.id, remoteEntityId));
    return network.sendScriptMessagePacket(
        connection, topic,
        std::to_string(remoteEntityId) + ":" + std::to_string(uid) + ":" + std::to_string(localEntityId) + ":" +
            std::to_string(revision == incomingRemoteBindingRevisions.end() ? 0 : revision->second));
}

// A refusal repeats the numbers of what it answers.
bool BoardReplication::sendOwnershipAnswer(ConnectionState& connection, std::string_view topic,
                                           const IncomingOwnershipMessage& about) {
    return network.sendScriptMessagePacket(connection, std::string(topic), answerPayload(about));
}

std::string BoardReplication::answerPayload(const IncomingOwnershipMessage& about) {
    return std::to_string(about.entityId) + ":" + std::to_string(about.uid) + ":" + std::to_string(about.claimantEntityId);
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
    if (offer) {
        const std::size_t first = payload.find(':');
        std::uint32_t entityId = 0;
        std::uint64_t uid = 0;
        if (first == std::string_view::npos || !parseUnsignedPart(payload, 0, first, entityId) ||
            !parseUnsignedPart(payload, first + 1, payload.size(), uid)) {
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
    std::uint64_t numbers[6] = {};
    const std::size_t count = splitNumbers(payload, numbers);
    const bool owners = kind == Kind::Check || kind == Kind::Reply;
    // A refusal of a claim repeats its three numbers; that of a grant adds the grant's count.
    const bool shaped = kind == Kind::Refusal ? count == 3 || count == 4
                                              : count == (kind == Kind::Check ? 5 : (kind == Kind::Reply ? 6 : 4));
    if (!shaped || numbers[0] > UINT32_MAX || (!owners && numbers[2] > UINT32_MAX) || (owners && numbers[4] > UINT32_MAX) ||
        (kind == Kind::Reply && numbers[5] > 1)) {
        return drop();
    }
    IncomingOwnershipMessage message{kind, connection.id, static_cast<std::uint32_t>(numbers[0]), numbers[1], 0, now};
    if (owners) {
        // target entity : uid : hand-over count : board : sender's entity [: holds a copy]
        message.extra = numbers[2];
        message.board = numbers[3];
        message.claimantEntityId = static_cast<std::uint32_t>(numbers[4]);
        message.holdsCopy = numbers[5] == 1;
    } else {
        message.claimantEntityId = static_cast<std::uint32_t>(numbers[2]);
        message.extra = numbers[3];
    }
    pendingOwnershipMessages.push_back(message);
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
            case Kind::Taken:
                takeConfirmation(message);
                break;
            case Kind::Check:
            case Kind::Reply:
                settleContest(simulation, message);
                break;
        }
    }
    const std::uint64_t now = BoardNetwork::currentTimeMs();
    expireOwnershipState(simulation, now);
    if (!contestedKeys.empty()) sendOwnerChecks(simulation, now);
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
    // A claim unanswered for long, or whose replica or connection is gone, is reported to
    // the script and closed: a grant arriving later is refused.
    for (auto entry = sentOwnershipClaims.begin(); entry != sentOwnershipClaims.end();) {
        const SentOwnershipClaim& claim = entry->second;
        const auto bound = remoteBoundEntities.find(entry->first);
        const bool open = live(claim.connectionId) && bound != remoteBoundEntities.end() &&
                          bound->second == bindingKey(claim.connectionId, claim.entityId) &&
                          now < claim.sentMs + OwnershipClaimTimeoutMs;
        if (open) {
            ++entry;
            continue;
        }
        emitEntityOwnershipRefusedEvent(entry->first, claim.uid);
        entry = sentOwnershipClaims.erase(entry);
    }
    // A grant stays answerable by a refusal while the entity here is still a copy this
    // board does not run (bound to whichever peer's replica), the connection lives and the
    // grant window is open. A grant unconfirmed when the connection ends or the window
    // closes is taken back: the claimant may have refused it (the refusal lost or still on
    // its way), or taken it (its confirmation lost), in which case the return, one more
    // hand-over, outranks it once the two meet.
    for (auto granted = grantedHandovers.begin(); granted != grantedHandovers.end();) {
        const GrantedHandover& grant = granted->second;
        if (live(grant.connectionId) && now < grant.sentMs + OwnershipGrantWindowMs) {
            granted = stillGranted(simulation, granted->first, grant) ? std::next(granted) : grantedHandovers.erase(granted);
            continue;
        }
        // Without an answer, a copy that another peer's replica holds over a live
        // connection stays with it: that peer sends the uid, so some board runs it.
        const auto bound = remoteBoundEntities.find(granted->first);
        const bool heldElsewhere = bound != remoteBoundEntities.end() &&
                                   bound->second != bindingKey(grant.connectionId, grant.claimantEntityId) &&
                                   live(keyConnection(bound->second));
        if (!heldElsewhere) returnOwnership(simulation, granted->first, grant);
        granted = grantedHandovers.erase(granted);
    }
    std::erase_if(ownerPromises, [now](const auto& entry) { return now >= entry.second; });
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
    if (!replicatesTo(claim.connectionId, claim.entityId) || !sentRevision(claim.connectionId, claim.entityId, claim.extra)) {
        return false;
    }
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
    const std::uint64_t count = handoverCount(claim.entityId) + 1;
    static const std::string grantTopic(HandoverGrantTopic);
    if (!network.sendScriptMessagePacket(*connection, grantTopic, answerPayload(claim) + ":" + std::to_string(count))) {
        return false;
    }
    Game::Entity& entity = *simulation.getEntity(claim.entityId);
    const std::uint64_t key = bindingKey(claim.connectionId, claim.claimantEntityId);
    closeOwnershipOffers(claim.entityId);
    handoverCounts[claim.entityId] = count;
    grantedHandovers[claim.entityId] = {claim.connectionId, claim.claimantEntityId, claim.uid, count,
                                        BoardNetwork::currentTimeMs()};
    remoteBoundEntities[claim.entityId] = key;
    bindKey(key, claim.entityId);
    authorityOverrides.erase(claim.entityId);
    pendingUnownedCulls.erase(claim.entityId);
    entity.remoteBound = true;
    entity.remoteConnectionId = claim.connectionId;
    entity.remoteEntityId = claim.claimantEntityId;
    entity.owned = false;
    holdGivenAwayCopy(entity);
    Logger::info("[ownership-debug] event=handover_grant_demote entity=" + std::to_string(claim.entityId) +
                 " uid=" + std::to_string(claim.uid) + " conn=" + std::to_string(claim.connectionId) +
                 " claimantEntity=" + std::to_string(claim.claimantEntityId) + " prevOwned=1 nextOwned=0");
    emitEntityOwnershipChangedEvent(claim.entityId, false, claim.uid);
    return true;
}

// The claimant's side: a grant for an open claim of this board, arriving within the claim
// time-out while its replica is still bound to the offering entity over that connection,
// makes the replica this board's own, and is confirmed. Any other grant is refused,
// naming its count, so that the board that sent it takes its entity back. Counts go up by
// one per hand-over; one that could not have been reached is refused too. A grant that
// comes after its connection ended is left alone: its sender takes it back by itself.
void BoardReplication::takeGrant(Simulation& simulation, const IncomingOwnershipMessage& grant) {
    ConnectionState* connection = network.findById(grant.connectionId);
    if (!connection || !connection->live()) return;  // the granting board takes it back itself
    const std::uint64_t key = bindingKey(grant.connectionId, grant.entityId);
    const auto claim = sentOwnershipClaims.find(grant.claimantEntityId);
    const auto bound = remoteBoundEntities.find(grant.claimantEntityId);
    Game::Entity* entity = simulation.getEntity(grant.claimantEntityId);
    const bool claimed = claim != sentOwnershipClaims.end() && claim->second.connectionId == grant.connectionId &&
                         claim->second.entityId == grant.entityId && claim->second.uid == grant.uid &&
                         grant.arrivedMs < claim->second.sentMs + OwnershipClaimTimeoutMs;
    if (!claimed || network.clientOnly || !entity || entity->pendingDestroy || !entity->identity.enabled ||
        entity->identity.uid != grant.uid || entity->owned || bound == remoteBoundEntities.end() || bound->second != key ||
        grant.extra == 0 || grant.extra > MaxHandoverCount) {
        ++dropped.ownershipAnswers;
        network.sendScriptMessagePacket(*connection, std::string(HandoverRefuseTopic),
                                        answerPayload(grant) + ":" + std::to_string(grant.extra));
        Logger::info("[ownership-debug] event=grant_refused entity=" + std::to_string(grant.claimantEntityId) +
                     " uid=" + std::to_string(grant.uid) + " conn=" + std::to_string(grant.connectionId) +
                     " remoteEntity=" + std::to_string(grant.entityId));
        return;
    }
    network.sendScriptMessagePacket(*connection, std::string(HandoverTakenTopic),
                                    answerPayload(grant) + ":" + std::to_string(grant.extra));
    sentOwnershipClaims.erase(claim);
    handoverCounts[grant.claimantEntityId] = grant.extra;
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
    emitEntityOwnershipChangedEvent(grant.claimantEntityId, true, grant.uid);
}

// A refusal answers either a grant of this board, naming its count (the claimant could not
// take it: the entity comes back, unless it was granted again since), or a claim of this
// board (it stays a mirror; the claim is closed).
void BoardReplication::takeRefusal(Simulation& simulation, const IncomingOwnershipMessage& refusal) {
    if (const auto granted = grantedHandovers.find(refusal.entityId);
        refusal.extra != 0 && granted != grantedHandovers.end() && granted->second.connectionId == refusal.connectionId &&
        granted->second.claimantEntityId == refusal.claimantEntityId && granted->second.uid == refusal.uid &&
        granted->second.count == refusal.extra) {
        const GrantedHandover grant = granted->second;
        grantedHandovers.erase(granted);
        returnOwnership(simulation, refusal.entityId, grant);
        return;
    }
    if (const auto claim = sentOwnershipClaims.find(refusal.claimantEntityId);
        refusal.extra == 0 && claim != sentOwnershipClaims.end() && claim->second.connectionId == refusal.connectionId &&
        claim->second.entityId == refusal.entityId && claim->second.uid == refusal.uid) {
        emitEntityOwnershipRefusedEvent(refusal.claimantEntityId, refusal.uid);
        sentOwnershipClaims.erase(claim);
        return;
    }
    ++dropped.ownershipAnswers;
}

// The claimant took this board's current grant of the entity: it is no longer taken back.
// The connection may have ended since the confirmation arrived; it still counts. One that
// matches no open grant (settled otherwise, or taken back already) changes nothing.
void BoardReplication::takeConfirmation(const IncomingOwnershipMessage& confirmation) {
    const auto granted = grantedHandovers.find(confirmation.entityId);
    if (granted != grantedHandovers.end() && granted->second.connectionId == confirmation.connectionId &&
        granted->second.claimantEntityId == confirmation.claimantEntityId && granted->second.uid == confirmation.uid &&
        granted->second.count == confirmation.extra) {
        grantedHandovers.erase(granted);
    }
}

// Whether the entity is still a copy of the uid this board does not run, so that taking
// it back is sound. Whatever it is bound to by now does not count: a replica of the uid
// from another peer may have taken the copy over since the grant, and may be a former
// owner's state that came late, which says nothing of who owns the entity now.
bool BoardReplication::stillGranted(Simulation& simulation, std::uint32_t entityId, const GrantedHandover& grant) const {
    const Game::Entity* entity = simulation.getEntity(entityId);
    return entity && !entity->pendingDestroy && entity->identity.enabled && entity->identity.uid == grant.uid &&
           !entity->owned;
}

// The former owner takes a granted entity back from the state it holds, as one more
// hand-over. A peer whose replica the copy was bound to in the meantime is asked for it
// again: should it run the uid, the two settle as two owners do; if not, it answers with
// a despawn.
bool BoardReplication::returnOwnership(Simulation& simulation, std::uint32_t entityId, const GrantedHandover& grant) {
    Game::Entity* entity = simulation.getEntity(entityId);
    if (!entity || !stillGranted(simulation, entityId, grant)) return false;
    if (const auto bound = remoteBoundEntities.find(entityId); bound != remoteBoundEntities.end()) {
        const std::uint64_t key = bound->second;
        remoteBoundEntities.erase(bound);
        unbindKey(key);
        clearRemoteBindingState(key);
        if (key != bindingKey(grant.connectionId, grant.claimantEntityId)) askAfterDisplacedKey(key);
    }
    pendingUnownedCulls.erase(entityId);
    handoverCounts[entityId] = grant.count + 1;
    entity->remoteBound = false;
    entity->remoteConnectionId = 0;
    entity->remoteEntityId = 0;
    entity->owned = true;
    ++ownershipReturns;
    Logger::info("[ownership-debug] event=handover_return entity=" + std::to_string(entityId) +
                 " uid=" + std::to_string(grant.uid) + " conn=" + std::to_string(grant.connectionId) +
                 " claimantEntity=" + std::to_string(grant.claimantEntityId) + " prevOwned=0 nextOwned=1");
    emitEntityOwnershipChangedEvent(entityId, true, grant.uid);
    return true;
}

std::size_t BoardReplication::pendingOwnershipClaimCount() const { return sentOwnershipClaims.size(); }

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
    contestedKeys.clear();
    ownerPromises.clear();
}

}  // namespace Velmoradin
