// Two connected boards that both own one uid: after a partition during a hand-over, each
// may have kept or taken the entity. A board that is sent a replica of a uid it runs
// itself does not apply it (and does not keep asking for its full state); it asks the
// sender instead, with an owner check carrying its hand-over count for the entity and its
// board token. The sender answers with its own two numbers, and both settle it by the same
// rule: the higher hand-over count keeps the entity, equal counts go to the lower token.
// The other board gives its copy up and binds it to the winner's entity on that
// connection, as after a grant.
//
// Payload of both topics: the receiver's entity id, the uid, the sender's hand-over count,
// the sender's board token and the sender's entity id, in decimal, colon-separated.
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
                                        const Game::Entity& entity) {
    return network.sendScriptMessagePacket(connection, std::string(topic),
                                           std::to_string(peerEntity) + ":" + std::to_string(entity.identity.uid) + ":" +
                                               std::to_string(handoverCount(entity.id)) + ":" +
                                               std::to_string(boardToken) + ":" + std::to_string(entity.id));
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
    if (!connection || !connection->live() || !network.authAccepted(*connection) || message.board == boardToken) return;
    Game::Entity* entity = simulation.getEntity(message.entityId);
    if (!entity || entity->pendingDestroy || !entity->identity.enabled || entity->identity.uid == 0 ||
        entity->identity.uid != message.uid || !runsLocally(*entity)) {
        return;
    }
    if (message.kind == OwnershipMessageKind::Check) {
        sendOwnerMessage(*connection, OwnerReplyTopic, message.claimantEntityId, *entity);
    }
    if (outranks(message.extra, message.board, handoverCount(entity->id), boardToken)) {
        yieldOwnership(*entity, message.connectionId, message.claimantEntityId);
    }
}

// The copy becomes a replica of the winner's entity over the connection; when that key is
// already bound here, it is only given up (and culled as an orphan a second later).
void BoardReplication::yieldOwnership(Game::Entity& entity, std::uint32_t connectionId, std::uint32_t peerEntity) {
    const std::uint64_t key = bindingKey(connectionId, peerEntity);
    const auto holder = remoteBindingKeys.find(key);
    const bool bind = (holder == remoteBindingKeys.end() || holder->second == entity.id) &&
                      !remoteBoundEntities.contains(entity.id);
    authorityOverrides.erase(entity.id);
    grantedHandovers.erase(entity.id);
    contestedKeys.erase(key);
    entity.owned = false;
    holdGivenAwayCopy(entity);
    if (bind) {
        remoteBoundEntities[entity.id] = key;
        bindKey(key, entity.id);
        entity.remoteBound = true;
        entity.remoteConnectionId = connectionId;
        entity.remoteEntityId = peerEntity;
        const ConnectionState* connection = network.findById(connectionId);
        if (connection && !connection->incoming) awaitFullState(key);
    }
    ++ownershipYields;
    Logger::info("[ownership-debug] event=contest_yield entity=" + std::to_string(entity.id) +
                 " uid=" + std::to_string(entity.identity.uid) + " conn=" + std::to_string(connectionId) +
                 " remoteEntity=" + std::to_string(peerEntity) + " prevOwned=1 nextOwned=0");
    emitEntityOwnershipChangedEvent(entity.id, false, entity.identity.uid);
}

}  // namespace Velmoradin
