// Two connected boards that both own one uid: after a partition during a hand-over, each
// may have kept or taken the entity. A board that is sent a replica of a uid it runs
// itself holds the sender's copy: it does not apply it (and does not keep asking for its
// full state); it asks the sender instead, with an owner check carrying its hand-over
// count for the entity and its board token. The sender answers only about an entity it
// sends on that connection, with its own two numbers and whether it holds the asker's copy
// in turn. Only the asker acts, on the answer to its own check: it gives its copy up when
// the sender outranks it (the higher hand-over count, then the lower token) or holds no
// copy of its own to settle by, and binds it to the sender's entity on that connection,
// whose states it already receives. A board never gives an entity up to a peer whose copy
// it does not hold, nor to a count more than one hand-over past its own, so a peer that
// forges these messages can at most have an entity it is sent settled by that rule.
//
// Payload of both topics: the receiver's entity id, the uid, the sender's hand-over count,
// the sender's board token and the sender's entity id, in decimal, colon-separated; a reply
// adds 1 when its sender holds a copy of the receiver's entity, 0 otherwise.
#include <algorithm>
#include <random>
#include <string>

#include "core/Logger.hpp"
#include "network/BoardReplication.hpp"
#include "simulation/Entity.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {

namespace {

// A check that goes unanswered this often (the peer does not run the uid after all) is
// not sent again for that key.
constexpr std::uint32_t MaxOwnerChecks = 5;

bool outranks(std::uint64_t count, std::uint64_t token, std::uint64_t otherCount, std::uint64_t otherToken) {
    return count > otherCount || (count == otherCount && token < otherToken);
}

std::uint64_t freshToken() {
    std::random_device source;
    const std::uint64_t token = (static_cast<std::uint64_t>(source()) << 32) | source();
    return token == 0 ? 1 : token;
}

}  // namespace

BoardReplication::BoardReplication(BoardNetwork& network) : network(network), boardToken(freshToken()) {}

std::uint64_t BoardReplication::handoverCount(std::uint32_t entityId) const {
    const auto found = handoverCounts.find(entityId);
    return found == handoverCounts.end() ? 0 : found->second;
}

void BoardReplication::noteContested(std::uint64_t key, std::uint64_t uid, std::uint32_t localId) {
    awaitingFullState.erase(key);
    if (const auto found = contestedKeys.find(key); found != contestedKeys.end()) {
        if (found->second.uid == uid && found->second.localId == localId) return;
        found->second = {uid, localId, 0, MaxOwnerChecks};
        return;
    }
    if (contestedKeys.size() >= MaxContestedKeys) return;
    contestedKeys.emplace(key, ContestedKey{uid, localId, 0, MaxOwnerChecks});
}

bool BoardReplication::sendOwnerMessage(ConnectionState& connection, std::string_view topic, std::uint32_t peerEntity,
                                        const Game::Entity& entity, std::string_view tail) {
    return network.sendScriptMessagePacket(connection, std::string(topic),
                                           std::to_string(peerEntity) + ":" + std::to_string(entity.identity.uid) + ":" +
                                               std::to_string(handoverCount(entity.id)) + ":" +
                                               std::to_string(boardToken) + ":" + std::to_string(entity.id) +
                                               std::string(tail));
}

// Whether some peer sends this board a copy of the uid that its entity `localId` runs.
bool BoardReplication::holdsContestedCopy(std::uint64_t uid, std::uint32_t localId) const {
    return std::any_of(contestedKeys.begin(), contestedKeys.end(), [&](const auto& entry) {
        return entry.second.uid == uid && entry.second.localId == localId;
    });
}

// Once per step: a key whose local entity no longer runs the uid is a replica like any
// other again (its full state is asked for); the others are checked with their sender.
void BoardReplication::sendOwnerChecks(Simulation& simulation, std::uint64_t now) {
    for (auto entry = contestedKeys.begin(); entry != contestedKeys.end();) {
        const auto [key, contest] = *entry;
        const Game::Entity* local = simulation.getEntity(contest.localId);
        ConnectionState* connection = network.findById(keyConnection(key));
        if (!connection || !connection->live()) {
            entry = contestedKeys.erase(entry);
            continue;
        }
        if (!local || local->pendingDestroy || !local->identity.enabled || local->identity.uid != contest.uid ||
            !runsLocally(*local)) {
            entry = contestedKeys.erase(entry);
            awaitFullState(key);
            continue;
        }
        if (contest.checksLeft > 0 && now >= contest.nextCheckMs && network.authAccepted(*connection) &&
            sendOwnerMessage(*connection, OwnerCheckTopic, keyEntity(key), *local)) {
            entry->second.nextCheckMs = now + OwnerCheckIntervalMs;
            --entry->second.checksLeft;
        }
        ++entry;
    }
}

void BoardReplication::settleContest(Simulation& simulation, const IncomingOwnershipMessage& message) {
    ConnectionState* connection = network.findById(message.connectionId);
    if (!connection || !connection->live() || !network.authAccepted(*connection) || message.board == 0 ||
        message.board == boardToken) {
        return;
    }
    Game::Entity* entity = simulation.getEntity(message.entityId);
    if (!entity || entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid == 0 ||
        entity->identity.uid != message.uid || !runsLocally(*entity)) {
        return;
    }
    const std::uint64_t now = BoardNetwork::currentTimeMs();
    if (message.kind == OwnershipMessageKind::Check) {
        // Only a peer this board sends the entity to can hold its copy and ask.
        if (!replicatesTo(message.connectionId, entity->id)) return;
        const bool holds = holdsContestedCopy(message.uid, entity->id);
        if (sendOwnerMessage(*connection, OwnerReplyTopic, message.claimantEntityId, *entity, holds ? ":1" : ":0") &&
            !holds) {
            ownerPromises[entity->id] = now + OwnerPromiseMs;  // the asker gives its copy up
        }
        return;
    }
    // A reply counts only as the answer to this board's check about the copy it holds.
    const auto contest = contestedKeys.find(bindingKey(message.connectionId, message.claimantEntityId));
    if (contest == contestedKeys.end() || contest->second.uid != message.uid || contest->second.localId != entity->id) {
        return;
    }
    const std::uint64_t count = handoverCount(entity->id);
    if (message.extra > count && message.extra - count > 1) return;  // more hand-overs than one past ours
    if (message.holdsCopy && !outranks(message.extra, message.board, count, boardToken)) return;
    if (const auto promise = ownerPromises.find(entity->id); promise != ownerPromises.end()) {
        if (now < promise->second) {
            // Asked again once the promise ends, should the peer still run the uid.
            contest->second.nextCheckMs = promise->second;
            contest->second.checksLeft = std::max<std::uint32_t>(contest->second.checksLeft, 1);
            return;
        }
        ownerPromises.erase(promise);
    }
    yieldOwnership(*entity, message.connectionId, message.claimantEntityId);
}

// The copy becomes a replica of the winner's entity over the connection, whose states
// this board already receives; should that key be bound to another entity here, the
// entity is kept rather than left without an owner.
void BoardReplication::yieldOwnership(Game::Entity& entity, std::uint32_t connectionId, std::uint32_t peerEntity) {
    const std::uint64_t key = bindingKey(connectionId, peerEntity);
    const auto holder = remoteBindingKeys.find(key);
    if ((holder != remoteBindingKeys.end() && holder->second != entity.id) || remoteBoundEntities.contains(entity.id)) {
        return;
    }
    authorityOverrides.erase(entity.id);
    grantedHandovers.erase(entity.id);
    ownerPromises.erase(entity.id);
    contestedKeys.erase(key);
    entity.owned = false;
    holdGivenAwayCopy(entity);
    remoteBoundEntities[entity.id] = key;
    bindKey(key, entity.id);
    entity.remoteBound = true;
    entity.remoteConnectionId = connectionId;
    entity.remoteEntityId = peerEntity;
    awaitFullState(key);
    ++ownershipYields;
    Logger::info("[ownership-debug] event=contest_yield entity=" + std::to_string(entity.id) +
                 " uid=" + std::to_string(entity.identity.uid) + " conn=" + std::to_string(connectionId) +
                 " remoteEntity=" + std::to_string(peerEntity) + " prevOwned=1 nextOwned=0");
    emitEntityOwnershipChangedEvent(entity.id, false, entity.identity.uid);
}

}  // namespace Velmoradin
