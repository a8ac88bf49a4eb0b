#pragma once
// The replication layer of one board endpoint. On incoming connections the board is the
// server: it sends full states, deltas and despawns of the entities it is authoritative
// for and answers full-state requests (BoardReplication.Outgoing.cpp). On outgoing
// connections it is a client: it decodes and queues what arrives, and once per update
// step binds, spawns and updates mirror entities and asks for the full states it lacks
// (BoardReplication.Incoming.cpp), steering mirrors toward the received transforms
// (BoardReplication.Corrections.cpp). This file's .cpp holds overrides, masks, pins,
// lifecycle events, removal and publication; BoardReplication.Tick.cpp the per-step
// order and its clean-up; BoardReplication.Ownership.cpp the hand-over of ownership.
//
// A binding key names one replica received from a peer: the connection id in the high
// 32 bits, the sender's entity id in the low 32 bits.
//
// Everything a peer can fill is bounded: queued entity messages (count and bytes), the
// mirrors one connection may hold, the keys awaiting a full state, the destroyed
// incarnations remembered, the lifecycle-event queue, and the ownership offers and
// hand-over messages received (offers with a share per connection); a mirror that cannot
// be spawned drops its message. Drops are counted in `drops()`.
//
// Threads: the board's engine thread only, like its endpoint; no lock of its own. What
// takes a simulation keeps its rule (Simulation.hpp): the caller holds its world lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "network/BoardNetwork.hpp"
#include "network/ConnectionShareMap.hpp"
#include "network/ReplicationWire.hpp"
#include "network/UidSlotTable.hpp"

namespace Velmoradin {

// One number of a hand-over payload: true only when text[begin, end) is non-empty, all
// decimal digits, and its value fits; `value` is then that value.
bool parseUnsignedPart(std::string_view text, std::size_t begin, std::size_t end, std::uint32_t& value);
bool parseUnsignedPart(std::string_view text, std::size_t begin, std::size_t end, std::uint64_t& value);

class BoardReplication {
public:
    using ConnectionState = BoardNetwork::ConnectionState;
    using EntityReplicationMask = BoardNetwork::EntityReplicationMask;
    using EntityLifecycleEvent = BoardNetwork::EntityLifecycleEvent;
    using EntityLifecycleEventKind = BoardNetwork::EntityLifecycleEventKind;

    static constexpr std::string_view HandoverOfferTopic = "__velmoradin:handover_offer";
    static constexpr std::string_view HandoverAckTopic = "__velmoradin:handover_ack";  // the claim
    static constexpr std::string_view HandoverGrantTopic = "__velmoradin:handover_grant";
    static constexpr std::string_view HandoverRefuseTopic = "__velmoradin:handover_refuse";
    // The claimant took the grant: its former owner no longer takes the entity back.
    static constexpr std::string_view HandoverTakenTopic = "__velmoradin:handover_taken";
    // Two connected boards that both own one uid compare their hand-over counts.
    static constexpr std::string_view OwnerCheckTopic = "__velmoradin:owner_check";
    static constexpr std::string_view OwnerReplyTopic = "__velmoradin:owner_reply";

    static constexpr double DefaultReplicationInterval = 0.05;
    static constexpr std::uint64_t FullRequestRetryMs = 250;
    static constexpr std::uint64_t UnownedGraceMs = 1000;
    // What peers can make this layer hold.
    static constexpr std::size_t MaxPendingEntityMessages = 65'536;
    static constexpr std::uint64_t MaxPendingEntityBytes = 64ull << 20;
    static constexpr std::size_t MaxMirrorsPerConnection = 4096;
    static constexpr std::size_t MaxLifecycleEvents = 65'536;
    static constexpr std::size_t MaxAwaitingFullStates = 16'384;
    static constexpr std::size_t MaxDestroyedIncarnations = 65'536;
    static constexpr std::size_t MaxOwnershipOffers = 4096;  // queued for scripts
    // What one connection may hold of the offers queued for scripts, and of those
    // remembered for claims, so that one peer cannot take the others' room.
    static constexpr std::size_t MaxOwnershipOffersPerConnection = MaxOwnershipOffers / 8;
    static constexpr std::size_t MaxPendingOwnershipAcks = 4096;  // hand-over answers and claims waiting for a step
    // One connection may fill at most this fraction of each bound above that keeps what
    // peers name (the awaited keys, the destroyed incarnations, the queued entity
    // messages), so a hostile peer cannot starve the others.
    static constexpr std::size_t ConnectionShareDivisor = 4;
    // An offer this board made stays open this long; an acknowledgement arriving later is
    // ignored and the entity stays owned here. A received offer may be claimed for half
    // that time after it arrived, so that an acknowledgement sent in time also arrives
    // in time over any sane link.
    static constexpr std::uint64_t OwnershipOfferLifetimeMs = 5000;
    static constexpr std::uint64_t OwnershipClaimWindowMs = OwnershipOfferLifetimeMs / 2;
    // A claim this board sent waits this long for its grant or refusal before its script
    // hears that it lapsed; a grant arriving later is refused, which gives the entity back.
    static constexpr std::uint64_t OwnershipClaimTimeoutMs = 2 * OwnershipOfferLifetimeMs;
    // A grant this board sent that its claimant has neither confirmed nor refused within
    // this long is taken back: a reliable message can be retransmitted for longer than
    // the connection's time-out while other traffic keeps the connection up. The
    // claimant took the grant, if at all, within the claim time-out, which leaves its
    // confirmation as long again to come.
    static constexpr std::uint64_t OwnershipGrantWindowMs = 2 * OwnershipClaimTimeoutMs;
    // A board that owns a uid a peer replicates to it asks that peer at most this often.
    static constexpr std::uint64_t OwnerCheckIntervalMs = 1000;
    // A board that told a peer it holds no copy of the peer's entity (so that the peer,
    // which holds this board's copy, gives its own up) does not give that entity up to a
    // contest for this long: longer than a reply can travel before its connection ends.
    static constexpr std::uint64_t OwnerPromiseMs = 4 * BoardNetwork::PeerTimeoutMaximumMs;
    static constexpr std::size_t MaxContestedKeys = 4096;
    // No honest run of hand-overs reaches this count; a grant carrying more is refused.
    static constexpr std::uint64_t MaxHandoverCount = std::uint64_t{1} << 62;

    struct OutgoingReplicationSnapshot {
        float x = 0.0f;
        float y = 0.0f;
        float rotation = 0.0f;
        float linearVelocityX = 0.0f;
        float linearVelocityY = 0.0f;
        float angularVelocity = 0.0f;
        float travelAngle = 0.0f;
        float travelSpeed = 0.0f;
        bool settled = false;           // the last send carried this state whole and reliably
        std::uint8_t passesSettled = 0;  // passes since then, counted up to 8
        std::uint32_t firstFullRevision = 0;  // of the first full state sent on the connection
    };

    struct PendingFullRequest {
        std::uint32_t connectionId = 0;
        std::uint32_t entityId = 0;
    };

    struct PendingRemoteBindingRemoval {
        std::uint64_t bindingKey = 0;
        std::uint64_t uid = 0;
        bool destroyed = false;
    };

    struct IncomingDelta : NetworkProtocol::EntityDeltaFields {
        std::uint32_t connectionId = 0;
        std::uint64_t arrival = 0;  // order of receipt among the entity messages
        std::vector<std::uint8_t> blob;
    };

    struct IncomingFull : NetworkProtocol::EntityFullStateFields {
        std::uint32_t connectionId = 0;
        std::uint64_t arrival = 0;
        std::string scriptType;
        std::vector<std::uint8_t> blob;
    };

    struct RemoteBindingCorrectionState {
        std::uint32_t changeFlags = 0;
        float x = 0.0f;
        float y = 0.0f;
        float rotation = 0.0f;
        float linearVelocityX = 0.0f;
        float linearVelocityY = 0.0f;
        float angularVelocity = 0.0f;
        float travelAngle = 0.0f;
        float travelSpeed = 0.0f;
        std::uint64_t receivedMs = 0;
    };

    // What this layer dropped since it was built.
    struct Drops {
        std::uint64_t malformedMessages = 0;  // wrong shape, lengths past the end, non-finite numbers, bad blob
        std::uint64_t queueFullMessages = 0;  // the pending entity messages were at their bound
        std::uint64_t mirrorSpawnFailures = 0;  // the entity pool was exhausted
        std::uint64_t mirrorLimitMessages = 0;  // the connection already holds its share of mirrors
        std::uint64_t lifecycleEvents = 0;      // oldest events let go at the queue's bound
        std::uint64_t ownershipMessages = 0;    // hand-over messages malformed, unauthenticated or past a bound
        std::uint64_t ownershipAcks = 0;        // claims refused: no open offer matched, the claimant holds no replica, or the entity was not ours to give
        std::uint64_t ownershipAnswers = 0;     // grants this board could not take, refusals matching nothing of its own
        std::uint64_t expiredOwnershipOffers = 0;  // offers of this board that closed unanswered
    };

    // An offer this board made on one connection, open until `expiresMs`.
    struct OpenOwnershipOffer {
        std::uint64_t uid = 0;
        std::uint64_t expiresMs = 0;
    };

    // A claim, grant, refusal or confirmation as received; all four name the offering
    // board's entity, the uid and the claimant's replica. A check or reply of two owners
    // names the receiver's entity, the uid and the sender's entity.
    enum class OwnershipMessageKind : std::uint8_t { Claim, Grant, Refusal, Taken, Check, Reply };
    struct IncomingOwnershipMessage {
        OwnershipMessageKind kind = OwnershipMessageKind::Claim;
        std::uint32_t connectionId = 0;
        std::uint32_t entityId = 0;  // on the offering board (the receiver, for a check)
        std::uint64_t uid = 0;
        std::uint32_t claimantEntityId = 0;  // the claimant's replica (the sender's entity, for a check)
        std::uint64_t arrivedMs = 0;
        // Claim: the revision the claimant last applied. Grant: the hand-over count after
        // it; refusal or confirmation of a grant: that count (0 for the refusal of a
        // claim). Check and reply: the sender's hand-over count.
        std::uint64_t extra = 0;
        std::uint64_t board = 0;  // check and reply: the sender's board token
        bool holdsCopy = false;   // reply: the sender holds a copy of the receiver's entity
    };

    // An angle difference wrapped into [-pi, pi] by whole turns (single precision). Values
    // far outside are first reduced with a remainder, as stepping them turn by turn would
    // never end once a turn is below their precision; a non-finite one gives 0.
    static float wrapAngleDifference(float difference);

    static std::uint64_t bindingKey(std::uint32_t connectionId, std::uint32_t entityId) {
        return (static_cast<std::uint64_t>(connectionId) << 32) | entityId;
    }
    static std::uint32_t keyConnection(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
    static std::uint32_t keyEntity(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

    explicit BoardReplication(BoardNetwork& network);

    // ---- configuration, overrides, pins, events (BoardReplication.cpp) ----
    void configureEntityLifecycleEventDispatch(bool enabled, std::uint64_t maxPerTick);
    bool entityLifecycleEventDispatchEnabled() const { return lifecycleEventsEnabled; }
    std::uint64_t entityLifecycleEventDispatchMaxPerTick() const { return maxLifecycleEventsPerTick; }
    void setReplicationRateHz(float hz);
    float replicationRateHz() const;
    void setReplicationBudget(const BoardNetwork::ReplicationBudget& perConnection) { budget = perConnection; }
    const BoardNetwork::ReplicationBudget& replicationBudget() const { return budget; }

    void setEntityAuthority(std::uint32_t id, bool authority) { authorityOverrides[id] = authority; }
    void clearEntityAuthority(std::uint32_t id) { authorityOverrides.erase(id); }
    bool hasEntityAuthorityOverride(std::uint32_t id) const { return authorityOverrides.contains(id); }
    bool entityAuthorityOverride(std::uint32_t id) const;
    void setEntityReplicated(std::uint32_t id, bool replicated) { replicatedOverrides[id] = replicated; }
    void clearEntityReplicatedOverride(std::uint32_t id) { replicatedOverrides.erase(id); }
    bool hasEntityReplicatedOverride(std::uint32_t id) const { return replicatedOverrides.contains(id); }
    bool entityReplicatedOverride(std::uint32_t id) const;
    void setEntityReplicationMask(std::uint32_t id, const EntityReplicationMask& mask);
    void clearEntityReplicationMask(std::uint32_t id);
    EntityReplicationMask entityReplicationMask(std::uint32_t id) const;
    bool isRemoteBoundEntity(std::uint32_t id) const { return remoteBoundEntities.contains(id); }
    bool shouldRunServerCodeForEntity(const Game::Entity& entity) const;
    bool setConnectionReplicationPins(Simulation& simulation, std::uint32_t connectionId,
                                      const std::vector<std::uint32_t>& ids);

    void emitEntityCreatedEvent(const Game::Entity& entity);
    void emitEntityDeletedEvent(std::uint32_t id);
    void emitEntityOwnershipChangedEvent(std::uint32_t id, bool owned, std::uint64_t uid);
    // A claim of this board was refused, or lapsed unanswered: the replica stays a mirror.
    void emitEntityOwnershipRefusedEvent(std::uint32_t id, std::uint64_t uid);
    void emitEntityReplicationResetEvent(const Game::Entity& entity, std::uint32_t previousGeneration,
                                         std::uint64_t physicsStep, double physicsTime);
    std::vector<EntityLifecycleEvent> consumeEntityLifecycleEvents(std::uint64_t maximum);
    void restoreEntityLifecycleEvents(std::vector<EntityLifecycleEvent> events);

    void suppressReplicationForEntity(std::uint32_t id);
    void clearRemoteBindingState(std::uint64_t key);
    void destroyReplicatedEntity(Simulation& simulation, std::uint32_t id);
    bool publishEntityFullState(Simulation& simulation, std::uint32_t id);

    void connectionDisconnected(std::uint32_t connectionId);
    void resetConnections();
    void recordDebugStats(BoardNetwork::DebugStats& stats) const;
    const Drops& drops() const { return dropped; }

    // ---- ownership hand-over (BoardReplication.Ownership.cpp) ----
    bool offerEntityOwnership(std::uint32_t entityId, std::uint64_t uid);
    std::vector<BoardNetwork::OwnershipTransferOffer> consumeOwnershipTransferOffers(std::uint64_t maximum);
    void restoreOwnershipTransferOffers(std::vector<BoardNetwork::OwnershipTransferOffer> offers);
    bool acknowledgeEntityOwnershipOffer(Simulation& simulation, std::uint32_t connectionId, std::uint32_t remoteEntityId,
                                         std::uint64_t uid, std::uint32_t localEntityId);
    // True when the topic belongs to the ownership hand-over, which consumes it.
    bool handleOwnershipMessage(ConnectionState& connection, std::string_view topic, std::string_view payload);
    void processIncomingOwnershipHandovers(Simulation& simulation);
    bool sendOwnershipHandoverOfferPacket(ConnectionState& connection, std::uint32_t entityId, std::uint64_t uid);
    bool sendOwnershipHandoverAckPacket(ConnectionState& connection, std::uint32_t remoteEntityId, std::uint64_t uid,
                                        std::uint32_t localEntityId);
    // Offers of this board still open, one per (connection, entity).
    std::size_t openOwnershipOfferCount() const { return openOwnershipOffers.size(); }
    // Claims of this board waiting for their answer; hand-overs this board granted that
    // its claimant has not confirmed yet (taken back on a refusal, when the claimant's
    // connection ends, or once the grant window closes); entities taken back.
    std::size_t pendingOwnershipClaimCount() const;
    std::size_t returnableOwnershipGrantCount() const { return grantedHandovers.size(); }
    std::uint64_t returnedOwnerships() const { return ownershipReturns; }
    // Entities this board gave up because a peer that also owned them outranked it.
    std::uint64_t yieldedOwnerships() const { return ownershipYields; }
    std::size_t contestedKeyCount() const { return contestedKeys.size(); }

    // ---- the per-step order and its clean-up (BoardReplication.Tick.cpp) ----
    void syncReplication(Simulation& simulation, double dt);
    void expectReplicationSteps() { stepsExpected = true; }

    // ---- server side (BoardReplication.Outgoing.cpp) ----
    OutgoingReplicationSnapshot captureReplicationSnapshot(const Game::Entity& entity) const;
    bool shouldReplicateToConnection(const ConnectionState& connection, const Game::Entity& entity) const;
    bool sendEntityFullStatePacket(ConnectionState& connection, const Game::Entity& entity, std::uint32_t revision);
    bool sendEntityDeltaPacket(ConnectionState& connection, const Game::Entity& entity, std::uint32_t revision);
    bool sendEntityDespawnPacket(ConnectionState& connection, std::uint32_t entityId, std::uint64_t uid, bool destroyed);
    bool sendEntityFullRequestPacket(ConnectionState& connection, std::uint32_t entityId);
    void processPendingFullRequests(Simulation& simulation);
    void sendOutgoingReplication(Simulation& simulation);

    // ---- client side (BoardReplication.Incoming.cpp, BoardReplication.Corrections.cpp) ----
    void handleEntityPacket(ConnectionState& connection, NetworkProtocol::MessageType type,
                            const std::uint8_t* payload, std::size_t length);
    void processIncomingReplication(Simulation& simulation);
    void applyRemoteBindingCorrections(Simulation& simulation, double dt);

private:
    struct UidCandidates {
        std::uint32_t eligible = 0;  // the entity a replica of the uid binds to
        bool passedOver = false;     // an entity this board runs carries the uid
        std::uint32_t runner = 0;    // ... that one
    };
    struct Placement {
        Game::Entity* mirror = nullptr;  // null: the message is dropped
        bool spawned = false;
    };

    // Tick.
    void cleanupReplicationState(Simulation& simulation);
    void carryOutBindingRemovals(Simulation& simulation);
    void reapDuplicateUids(Simulation& simulation);
    int duplicateUidScore(const Game::Entity& entity) const;
    void scheduleUnownedCulls(Simulation& simulation, std::uint64_t now);
    bool runsLocally(const Game::Entity& entity) const;
    bool isOrphan(const Game::Entity& entity) const;
    // Ownership.
    struct SentOwnershipClaim {
        std::uint32_t connectionId = 0;
        std::uint32_t entityId = 0;  // on the offering board
        std::uint64_t uid = 0;
        std::uint64_t sentMs = 0;
    };
    struct GrantedHandover {
        std::uint32_t connectionId = 0;
        std::uint32_t claimantEntityId = 0;
        std::uint64_t uid = 0;
        std::uint64_t count = 0;  // the hand-over count the grant carried
        std::uint64_t sentMs = 0;
    };
    // A peer replicates a uid that an entity this board runs carries.
    struct ContestedKey {
        std::uint64_t uid = 0;
        std::uint32_t localId = 0;
        std::uint64_t nextCheckMs = 0;
        std::uint32_t checksLeft = 0;
    };
    struct ReceivedOwnershipOffer {
        std::uint64_t uid = 0;
        std::uint64_t arrivedMs = 0;
    };
    bool grantable(Simulation& simulation, const IncomingOwnershipMessage& claim) const;
    bool answerClaim(Simulation& simulation, const IncomingOwnershipMessage& claim);
    void takeGrant(Simulation& simulation, const IncomingOwnershipMessage& grant);
    void takeRefusal(Simulation& simulation, const IncomingOwnershipMessage& refusal);
    void takeConfirmation(const IncomingOwnershipMessage& confirmation);
    bool returnOwnership(Simulation& simulation, std::uint32_t entityId, const GrantedHandover& grant);
    bool stillGranted(Simulation& simulation, std::uint32_t entityId, const GrantedHandover& grant) const;
    bool sendOwnershipAnswer(ConnectionState& connection, std::string_view topic, const IncomingOwnershipMessage& about);
    static std::string answerPayload(const IncomingOwnershipMessage& about);
    bool sentRevision(std::uint32_t connectionId, std::uint32_t entityId, std::uint64_t revision) const;
    std::uint64_t handoverCount(std::uint32_t entityId) const;
    // Two owners (BoardReplication.Contest.cpp).
    void noteContested(std::uint64_t key, std::uint64_t uid, std::uint32_t localId);
    void sendOwnerChecks(Simulation& simulation, std::uint64_t now);
    bool sendOwnerMessage(ConnectionState& connection, std::string_view topic, std::uint32_t peerEntity,
                          const Game::Entity& entity, std::string_view tail = {});
    bool holdsContestedCopy(std::uint64_t uid, std::uint32_t localId) const;
    void settleContest(Simulation& simulation, const IncomingOwnershipMessage& message);
    void yieldOwnership(Game::Entity& entity, std::uint32_t connectionId, std::uint32_t peerEntity);
    void expireOwnershipState(Simulation& simulation, std::uint64_t now);
    void closeOwnershipOffers(std::uint32_t entityId);
    bool rememberReceivedOffer(std::uint32_t connectionId, std::uint32_t entityId, std::uint64_t uid, std::uint64_t now);
    bool replicatesTo(std::uint32_t connectionId, std::uint32_t entityId) const;
    void resetOwnership();
    // Incoming.
    template <typename Apply>
    void guarded(Apply apply);
    void applyIncomingDelta(Simulation& simulation, const IncomingDelta& delta);
    void applyIncomingFullState(Simulation& simulation, const IncomingFull& full);
    std::uint32_t applyFullStateBody(Simulation& simulation, Game::Entity& mirror, const IncomingFull& full,
                                     const Point& target, bool spawned);
    Placement placeReplica(Simulation& simulation, std::uint64_t key, std::uint64_t uid);
    void askAfterDisplacedKey(std::uint64_t key);
    void indexIdentity(const Game::Entity& entity);
    Game::Entity* boundMirror(Simulation& simulation, std::uint64_t key, std::uint64_t uid);
    bool destroyedIncarnation(std::uint64_t key, std::uint64_t uid);
    void awaitFullState(std::uint64_t key);
    Point localOrigin() const;
    bool queueRoom(std::uint32_t connectionId, std::uint64_t bytes);
    void releaseQueued(std::uint64_t bytes) { pendingBytes -= bytes; }
    // Binding maps: every change of `remoteBindingKeys` goes through these two, which keep
    // the count of mirrors per connection.
    void bindKey(std::uint64_t key, std::uint32_t localId);
    void unbindKey(std::uint64_t key);
    // Corrections. A copy this board gave away holds still until its new owner's state
    // reaches it.
    static void holdGivenAwayCopy(Game::Entity& copy);
    // A mirror the link's silence stopped: its body's velocities then.
    struct HeldMirror {
        float linearVelocityX = 0.0f;
        float linearVelocityY = 0.0f;
        float angularVelocity = 0.0f;
    };
    void holdMirror(const Game::Entity& mirror, std::uint64_t key);
    bool releaseHeldMirror(Game::Entity& mirror, std::uint64_t key, const RemoteBindingCorrectionState& t);
    // Outgoing.
    std::uint32_t revisionForSend(std::uint32_t id);
    std::uint32_t& revisionEntry(std::uint32_t id);
    struct SendAllowance {
        double bytes = 0.0;       // may go below 0 by the last packet sent
        std::size_t cursor = 0;   // where the next pass starts in the connection's list
    };
    SendAllowance& allowanceFor(std::uint32_t connectionId);
    void selectForConnection(Simulation& simulation, const ConnectionState& connection,
                             const std::unordered_set<std::uint32_t>& previous);
    void pushLifecycleEvent(EntityLifecycleEvent event);

    BoardNetwork& network;
    std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, OutgoingReplicationSnapshot>> outgoingSnapshots;
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> replicaVisibility;
    std::unordered_map<std::uint32_t, std::uint32_t> outgoingRevisions;
    std::unordered_map<std::uint32_t, bool> authorityOverrides;
    std::unordered_map<std::uint32_t, bool> replicatedOverrides;
    std::unordered_map<std::uint32_t, EntityReplicationMask> replicationMasks;
    std::unordered_map<std::uint64_t, std::uint32_t> remoteBindingKeys;
    std::unordered_map<std::uint32_t, std::uint64_t> remoteBoundEntities;
    std::unordered_map<std::uint64_t, std::uint32_t> incomingRemoteBindingRevisions;
    std::unordered_map<std::uint64_t, RemoteBindingCorrectionState> remoteBindingCorrections;
    std::unordered_map<std::uint64_t, HeldMirror> heldMirrors;  // by key, until news comes
    std::vector<IncomingDelta> pendingEntityDeltas;
    std::vector<IncomingFull> pendingEntityFulls;
    std::vector<IncomingOwnershipMessage> pendingOwnershipMessages;
    std::deque<BoardNetwork::OwnershipTransferOffer> ownershipTransferOffers;
    std::vector<PendingFullRequest> pendingFullRequests;
    std::unordered_map<std::uint64_t, IncomingDelta> pendingUnknownDeltas;
    // Uid of the destroyed incarnation, by key.
    ConnectionShareMap<std::uint64_t> destroyedRemoteIncarnations{MaxDestroyedIncarnations,
                                                                  MaxDestroyedIncarnations / ConnectionShareDivisor};
    // Keys waiting for a full state, with the time the next request may go (0: at once).
    ConnectionShareMap<std::uint64_t> awaitingFullState{MaxAwaitingFullStates, MaxAwaitingFullStates / ConnectionShareDivisor};
    std::vector<PendingRemoteBindingRemoval> pendingRemoteBindingRemovals;
    // Despawns are carried out before the states queued with them are applied: a state
    // that came ahead of its key's despawn is dropped rather than bind the key again. The
    // arrival of each key's last despawn since the last step, by key.
    std::uint64_t entityArrivals = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> despawnArrivals;
    bool despawnedSince(std::uint64_t key, std::uint64_t arrival) const;
    std::unordered_map<std::uint32_t, std::uint64_t> pendingUnownedCulls;
    std::deque<EntityLifecycleEvent> lifecycleEvents;
    std::unordered_set<std::uint32_t> lifecycleTrackedEntities;
    std::unordered_map<std::uint32_t, bool> lifecycleOwnedState;
    bool lifecycleEventsEnabled = false;
    std::uint64_t maxLifecycleEventsPerTick = 64;
    std::uint64_t uidCollisionReapsLastTick = 0;
    std::uint64_t unownedOrphanCullsLastTick = 0;
    double replicationInterval = DefaultReplicationInterval;
    double replicationAccumulator = 0.0;

    // Bounds and scratch of this implementation.
    std::unordered_map<std::uint32_t, std::size_t> mirrorsPerConnection;
    std::uint64_t pendingBytes = 0;
    struct QueueShare {
        std::size_t messages = 0;
        std::uint64_t bytes = 0;
    };
    std::unordered_map<std::uint32_t, QueueShare> queuedPerConnection;  // since the last step
    // Entity messages and acknowledgements are kept only on a board that runs replication
    // steps (the orchestrator never does): set by its runtime before the loop starts, so
    // that a full state arriving ahead of the first step is not lost, or by a first step.
    bool stepsExpected = false;
    Drops dropped;
    std::vector<std::uint8_t> blobScratch;
    std::vector<std::uint8_t> payloadScratch;
    std::unordered_set<std::uint32_t> replicatedThisPass;
    std::unordered_set<std::uint32_t> visibleScratch;
    std::vector<Game::Entity*> passScratch;
    std::vector<Game::Entity*> freshScratch;
    std::size_t lastQueuedBytes = 0;  // framed size of the last full state or delta queued
    BoardNetwork::ReplicationBudget budget;
    std::unordered_map<std::uint32_t, SendAllowance> sendAllowances;
    std::unordered_set<std::uint32_t> keepDirty;
    std::unordered_set<std::uint64_t> answeredRequests;
    std::unordered_map<std::uint64_t, UidCandidates> uidIndex;
    bool uidIndexBuilt = false;
    UidSlotTable uidHolders;  // the clean-up's uid index
    // Offers this board made, by binding key (the connection it went on, the entity).
    std::unordered_map<std::uint64_t, OpenOwnershipOffer> openOwnershipOffers;
    // Offers received, by connection and offering board's entity: uid and arrival time,
    // so that a claim answers an offer that was made, and in time.
    std::unordered_map<std::uint32_t, std::unordered_map<std::uint32_t, ReceivedOwnershipOffer>> receivedOwnershipOffers;
    std::uint64_t lastReceivedOfferSweepMs = 0;
    std::unordered_map<std::uint32_t, std::size_t> queuedOffersPerConnection;
    // Claims this board sent, by its replica's id, until their grant or refusal.
    std::unordered_map<std::uint32_t, SentOwnershipClaim> sentOwnershipClaims;
    // Entities this board granted, by id, until the claimant confirms it took them.
    std::unordered_map<std::uint32_t, GrantedHandover> grantedHandovers;
    std::uint64_t ownershipReturns = 0;
    // Hand-overs each entity went through here (absent: none), carried by grants.
    std::unordered_map<std::uint32_t, std::uint64_t> handoverCounts;
    // Keys whose replica this board does not apply as it runs their uid, by key.
    std::unordered_map<std::uint64_t, ContestedKey> contestedKeys;
    // This board's tie-breaker between equal hand-over counts, random per endpoint.
    std::uint64_t boardToken = 0;
    // Entities this board promised a peer not to give up to a contest, until when.
    std::unordered_map<std::uint32_t, std::uint64_t> ownerPromises;
    std::uint64_t ownershipYields = 0;
    std::minstd_rand revisionSource{std::random_device{}()};
};

}  // namespace Velmoradin
