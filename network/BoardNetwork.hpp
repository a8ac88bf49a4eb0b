#pragma once
// One board's network endpoint over ENet: at most one host, which may listen and also
// connect out; one record per connection; the queue of received script messages; the
// authentication settings; the board area; and the board's replication layer.
//
// Threads: everything runs on the board's engine thread (the main thread for the
// orchestrator) and takes no lock. Shared with other threads are only ENet's process-wide
// initialisation (reference-counted under a mutex of its own), the helper threads that
// resolve host names for `connectAsync` (they hand back an address and touch nothing
// else), and the arrival watcher, which wakes the engine loop when a datagram arrives.
//
// Everything a remote peer can fill is bounded (see the limits below); what is dropped
// is counted in `dropStats()`, and a queue that overflows is logged once per connection.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Point.hpp"
#include "network/NetworkWire.hpp"

typedef struct _ENetHost ENetHost;
typedef struct _ENetPeer ENetPeer;
typedef struct _ENetPacket ENetPacket;

namespace Game {
class Entity;
}

namespace Velmoradin {

class BoardReplication;
class HostLookup;
class PacketArrivalWatcher;
class Simulation;

class BoardNetwork {
public:
    enum class AuthState : std::uint8_t { None = 0, Pending = 1, Accepted = 2, Rejected = 3 };
    enum class ScriptMessageAudience : std::uint8_t { All = 0, Incoming = 1, IncomingClientOnly = 2 };
    // What `setFocus` did: stored (and sent when it could go out now), nothing (no such
    // connection), or nothing because ENet refused the packet.
    enum class FocusResult : std::uint8_t { Done, NotFound, SendFailed };

    struct AuthConfig {
        bool enabled = false;
        std::uint32_t timeoutMs = 5000;
        bool allowUnauthenticatedMessages = false;
    };

    struct ScriptMessage {
        std::uint32_t connectionId = 0;
        std::string topic;
        std::string payload;
    };

    struct ConnectionState {
        std::uint32_t id = 0;
        ENetPeer* peer = nullptr;
        std::string host;
        std::uint16_t port = 0;
        bool connected = false;
        bool incoming = false;
        bool clientOnly = false;
        bool hasFocus = false;
        AABB focus;
        std::unordered_map<std::uint32_t, std::uint64_t> replicationPins;
        AuthState authState = AuthState::None;
        bool authRequired = false;
        std::uint64_t authDeadlineMs = 0;
        std::uint32_t closeCode = 0;
        // The challenge's nonce while authentication asks this connection to prove itself.
        std::string authNonce;
        // A focus the peer sent before it was accepted: applied on acceptance.
        bool hasHeldFocus = false;
        AABB heldFocus;
        // An incoming connection must show what it is there for by then (0: outgoing).
        std::uint64_t idleDeadlineMs = 0;
        bool scriptAccepted = false;  // the script accepted it with authentication off
        std::uint32_t authAttempts = 0;  // authentication messages while pending
        // Messages of this connection in the queue that arrived before it was accepted.
        std::uint32_t heldBackQueued = 0;
        std::uint64_t heldBackQueuedBytes = 0;
        bool dropLogged = false;  // a dropped message of this connection has been logged

        // Connected, with a peer to send to.
        bool live() const { return connected && peer; }
    };

    struct ConnectionInfo {
        std::uint32_t id = 0;
        std::string host;
        std::uint16_t port = 0;
        bool connected = false;
        bool incoming = false;
        bool clientOnly = false;
        bool hasFocus = false;
        AABB focus;
        AuthState authState = AuthState::None;
        bool authRequired = false;
        std::string authNonce;  // empty unless the connection was sent a challenge
    };

    // What the replication may send one incoming connection: how many entities it mirrors
    // at most, and how many bytes of entity messages a second (with a burst of one
    // second's worth). Beyond them the rest waits: entities past the count are not sent,
    // and once the bytes of a pass are spent the next pass carries on where it stopped.
    // 0 lifts either limit.
    struct ReplicationBudget {
        std::size_t entitiesPerConnection = 1024;
        std::uint64_t bytesPerSecond = 512u << 10;
    };

    // What one source address (the peer's IPv4 address, whatever its port) may hold of
    // this endpoint's incoming side: completed connections, and handshakes in progress. A
    // connection beyond the first limit is closed with SourceLimitCloseCode as it
    // completes; a handshake beyond the second is dropped without an answer. ENet itself
    // drops a connect from an address that already holds both limits together of its
    // peers (peers this board connected to at that address count there too). 0 lifts a
    // limit. The defaults let a few boards on one machine connect to each other.
    struct SourceLimits {
        std::size_t connections = 8;
        std::size_t handshakes = 8;
    };

    struct DebugStats {
        std::uint64_t connectionSlots = 0;
        std::uint64_t connectedConnections = 0;
        std::uint64_t disconnectedConnections = 0;
        std::uint64_t connectedIncomingConnections = 0;
        std::uint64_t connectedOutgoingConnections = 0;
        std::uint64_t replicaVisibilityConnectionSets = 0;
        std::uint64_t replicationPinConnections = 0;
        std::uint64_t replicationPinnedEntities = 0;
        std::uint64_t outgoingRevisionEntities = 0;
        std::uint64_t authorityOverrideEntities = 0;
        std::uint64_t replicationOverrideEntities = 0;
        std::uint64_t mappedRemoteBindingKeys = 0;
        std::uint64_t mappedRemoteBoundEntities = 0;
        std::uint64_t incomingRemoteBindingRevisions = 0;
        std::uint64_t remoteBindingCorrections = 0;
        std::uint64_t pendingEntityDeltas = 0;
        std::uint64_t pendingEntityFulls = 0;
        std::uint64_t pendingFullRequests = 0;
        std::uint64_t pendingUnknownDeltas = 0;
        std::uint64_t destroyedRemoteIncarnations = 0;
        std::uint64_t awaitingFullState = 0;
        std::uint64_t pendingRemoteBindingRemovals = 0;
        std::uint64_t pendingUnownedCullEntities = 0;
        std::uint64_t pendingEntityLifecycleEvents = 0;
        std::uint64_t pendingScriptMessages = 0;
        std::uint64_t uidCollisionReapsLastTick = 0;
        std::uint64_t unownedOrphanCullsLastTick = 0;
    };

    // Which channels of an entity may go out in its deltas; full states carry everything.
    struct EntityReplicationMask {
        bool position = true;
        bool rotation = true;
        bool linearVelocity = true;
        bool angularVelocity = true;
        bool travel = true;
        bool identity = true;
        bool logic = true;
        bool data = true;
        bool locomotion = true;
        bool waypoint = true;
        bool operator==(const EntityReplicationMask&) const = default;
    };

    enum class EntityLifecycleEventKind : std::uint8_t {
        Created = 1,
        Deleted = 2,
        OwnershipChanged = 3,
        ReplicationReset = 4,
        OwnershipRefused = 5,  // a claim of this board was refused or lapsed
    };

    // One lifecycle event for scripts; fields a kind does not fill stay zero or empty.
    struct EntityLifecycleEvent {
        EntityLifecycleEventKind kind = EntityLifecycleEventKind::Created;
        std::uint32_t localEntityId = 0;
        std::uint64_t uid = 0;
        std::uint32_t replicationGeneration = 0;
        std::uint32_t previousReplicationGeneration = 0;
        bool owned = false;
        std::string scriptType;
        Point position;
        float direction = 0.0f;  // degrees
        Point linearVelocity;
        Point bodyPosition;
        float bodyDirection = 0.0f;  // radians
        float angularVelocity = 0.0f;
        bool hasBody = false;
        bool bodyEnabled = false;
        bool renderEnabled = false;
        std::uint64_t physicsStep = 0;
        double physicsTime = 0.0;
    };

    // One ownership offer received from a peer: the connection it came on, the offering
    // board's entity id and the entity's uid.
    struct OwnershipTransferOffer {
        std::uint32_t connectionId = 0;
        std::uint32_t remoteEntityId = 0;
        std::uint64_t uid = 0;
    };

    // Everything this endpoint dropped since it was built.
    struct DropStats {
        std::uint64_t malformedPackets = 0;    // bad header or length, or a payload of the wrong shape
        std::uint64_t unknownKindPackets = 0;  // a kind the protocol does not define
        std::uint64_t unknownPeerPackets = 0;  // from a peer without a connection record
        std::uint64_t heldBackMessages = 0;    // kept out by authentication
        std::uint64_t queueFullMessages = 0;   // the script-message queue was full
        std::uint64_t heldBackShareMessages = 0;  // a connection not yet accepted used up its share
        std::uint64_t forgottenConnections = 0;   // old disconnected records let go
        std::uint64_t refusedLookups = 0;         // name lookups beyond the limit
    };

    // What remote peers can make the endpoint hold. A message beyond a limit is dropped.
    static constexpr std::size_t MaxQueuedMessages = 65'536;
    static constexpr std::uint64_t MaxQueuedBytes = 64ull << 20;
    // Share of the queue of a connection that authentication still holds back.
    static constexpr std::uint32_t MaxHeldBackMessages = 16;
    static constexpr std::uint64_t MaxHeldBackBytes = 64u << 10;
    // Disconnected records kept for scripts to read; older ones are let go.
    static constexpr std::size_t MaxDisconnectedRecords = 1024;
    static constexpr std::size_t MaxPendingLookups = 16;
    // ENet events one `poll` handles; the rest wait for the next one.
    static constexpr std::size_t MaxEventsPerPoll = 4096;

    static constexpr std::uint32_t AuthTimeoutCloseCode = 4001;
    // An incoming connection must show what it is there for within this time of its
    // connect, and again within this time of its last sign, unless it holds a focus or
    // the script accepted it: a focus, a script message, a full-state request or an
    // authentication message each count; a hello does not. Otherwise it is closed with
    // this code, so that peers that only connect cannot hold the slots.
    static constexpr std::uint64_t IdleTimeoutMs = 5000;
    static constexpr std::uint32_t IdleCloseCode = 4002;
    // A connection that completes while the board already holds its limit of connections
    // is closed at once with this code. The host keeps as many spare ENet peers again,
    // so that handshakes that never complete cannot keep honest peers from connecting.
    static constexpr std::uint32_t FullCloseCode = 4003;
    // A connection that completes while its source address holds its limit (SourceLimits).
    static constexpr std::uint32_t SourceLimitCloseCode = 4006;
    // Authentication: a pending connection may send this many authentication messages;
    // one more closes it with this code (after the denied result).
    static constexpr std::uint32_t MaxAuthAttempts = 8;
    static constexpr std::uint32_t AuthAttemptsCloseCode = 4004;
    // A source address whose connections failed authentication this often in a row is
    // refused for a while, the while doubling with each further failure up to the cap;
    // its connections are closed with this code as they complete. An accepted connection
    // clears its record.
    static constexpr std::uint32_t SourceFailuresBeforeBackoff = 5;
    static constexpr std::uint64_t SourceBackoffFirstMs = 5000;
    static constexpr std::uint64_t SourceBackoffMaxMs = 60000;
    static constexpr std::size_t MaxTrackedSources = 1024;
    static constexpr std::uint32_t SourceBackoffCloseCode = 4005;
    // ENet's time-outs for every connected peer: a peer that leaves reliable packets
    // unanswered is dropped once PeerTimeoutMinimumMs passed since the first of them timed
    // out and its retransmissions have backed off PeerTimeoutLimit-fold, and after
    // PeerTimeoutMaximumMs in any case. As ENet doubles the wait between retransmissions,
    // the first one after a silence may come up to about the silence's length later; a
    // blackout of up to LongestSurvivedBlackoutMs therefore leaves the connection standing.
    static constexpr std::uint32_t PeerTimeoutLimit = 32;
    static constexpr std::uint32_t PeerTimeoutMinimumMs = 10000;
    static constexpr std::uint32_t PeerTimeoutMaximumMs = 10000;
    static constexpr std::uint32_t LongestSurvivedBlackoutMs = 4000;
    // A peer still handshaking (its connect not yet complete) gets these instead.
    static constexpr std::uint32_t HandshakeTimeoutMinimumMs = 2000;
    static constexpr std::uint32_t HandshakeTimeoutMaximumMs = 3000;
    static constexpr std::uint32_t MinAuthTimeoutMs = 1000;
    static constexpr std::uint32_t MaxAuthTimeoutMs = 60000;
    static constexpr const char* AuthPrefix = "auth:";
    static constexpr const char* AuthChallengeTopic = "auth:challenge";
    static constexpr const char* AuthResultTopic = "auth:result";
    static constexpr const char* AuthAcceptedPayload = "{\"status\":\"accepted\"}";
    static constexpr const char* AuthDeniedPayload = "{\"status\":\"denied\"}";
    static constexpr const char* AuthTimeoutPayload = "{\"status\":\"timeout\"}";

    static bool initializeRuntime();
    static void shutdownRuntime();

    BoardNetwork();
    ~BoardNetwork();
    BoardNetwork(const BoardNetwork&) = delete;
    BoardNetwork& operator=(const BoardNetwork&) = delete;

    // ---- endpoint (BoardNetwork.cpp) ----
    bool listen(std::uint16_t port, std::size_t maxConnections);
    // Resolves a host name on the calling thread: scripts use `connectAsync`.
    std::uint32_t connect(const std::string& hostText, std::uint16_t port, bool clientOnly);
    // As `connect`, but a host name is looked up on a helper thread and connected by a
    // later `poll`. `done` gets the connection id (0 on failure) on this thread, at once
    // for a numeric address, later for a name (with 0 when `disconnectAll` drops the lookup).
    void connectAsync(const std::string& hostText, std::uint16_t port, bool clientOnly,
                      std::function<void(std::uint32_t)> done);
    bool ensureHost(bool server);
    // Takes effect for connections and handshakes from now on.
    void setSourceLimits(const SourceLimits& limits);
    const SourceLimits& sourceLimits() const { return perSource; }
    void poll(std::uint32_t timeoutMs);
    void flush();
    // Packets were queued since the last flush or service.
    bool hasQueuedPackets() const { return packetsQueued; }
    bool disconnect(std::uint32_t id, std::uint32_t code);
    void disconnectAll(std::uint32_t code);
    std::vector<ConnectionInfo> connections() const;
    DebugStats debugStats() const;
    const DropStats& dropStats() const { return drops; }
    ConnectionState* findById(std::uint32_t id);
    // The connection records in creation order, for the replication to walk.
    std::vector<ConnectionState>& connectionList() { return connectionStates; }
    const ConnectionState* findById(std::uint32_t id) const;
    ConnectionState* findByPeer(ENetPeer* peer);
    void registerPeer(ENetPeer* peer, std::uint32_t id);
    void unregisterPeer(ENetPeer* peer);
    void handleConnect(ENetPeer* peer, bool incoming);
    void handleDisconnect(ENetPeer* peer);
    static std::uint64_t currentTimeMs();
    // Called on a helper thread whenever a datagram arrives while the loop may sleep, and
    // by `poll` when it left events for the next poll; set on the engine thread, and
    // cleared there before whatever it wakes goes away.
    void setArrivalWake(std::function<void()> wake);

    // ---- wire (BoardNetwork.Wire.cpp) ----
    bool sendPacket(ConnectionState& connection, NetworkProtocol::MessageType type, const std::uint8_t* payload,
                    std::size_t length, bool reliable);
    void handleReceive(ENetPeer* peer, const std::uint8_t* data, std::size_t length);
    bool sendHelloPacket(ConnectionState& connection);
    bool sendFocusPacket(ConnectionState& connection);
    bool sendScriptMessagePacket(ConnectionState& connection, const std::string& topic, const std::string& payload);

    // ---- authentication and script messages (BoardNetwork.Messages.cpp) ----
    void configureAuth(const AuthConfig& config);
    bool acceptConnection(std::uint32_t id);
    bool denyConnection(std::uint32_t id, std::uint32_t code);
    AuthState getConnectionAuthState(std::uint32_t id) const;
    bool authAccepted(const ConnectionState& connection) const;
    static bool isAuthTopic(std::string_view topic);
    bool canProcessIncomingMessage(const ConnectionState& connection, std::string_view topic) const;
    bool beginAuthHandshake(ConnectionState& connection);
    // The challenge's payload: {"status":"pending","nonce":"<32 hex digits>"}.
    static std::string authChallengePayload(const std::string& nonce);
    void enforceAuthTimeouts();
    bool sendScriptMessage(std::uint32_t id, const std::string& topic, const std::string& payload);
    std::size_t broadcastScriptMessage(const std::string& topic, const std::string& payload,
                                       ScriptMessageAudience audience);
    std::vector<ScriptMessage> consumeScriptMessages(std::size_t maximum);
    // Puts messages taken by `consumeScriptMessages` back at the front of the queue, in
    // their order, when the script could not be given them.
    void restoreScriptMessages(std::vector<ScriptMessage> messages);
    void configureMessageEventDispatch(bool enabled, std::size_t maximum);

    // ---- focus, board area and gates (BoardNetwork.Areas.cpp) ----
    FocusResult setFocus(std::uint32_t id, const AABB& area);
    bool clearFocus(std::uint32_t id);
    void setBoardArea(const AABB& area);
    void clearBoardArea();
    Point localToWorld(Point point) const;
    Point worldToLocal(Point point) const;
    bool shouldRunServerCode(Point local) const;
    bool shouldRunServerCodeForEntity(const Game::Entity& entity) const;
    bool isClientOnly() const { return clientOnly; }

    // ---- replication ----
    // The board's replication layer: scripts, the board's step and tests call its
    // operations directly.
    BoardReplication& replication() { return *replicationLayer; }
    const BoardReplication& replication() const { return *replicationLayer; }

    // What ENet has sent from this endpoint's host: UDP payload bytes and datagrams (both
    // 0 without a host).
    struct SentTotals {
        std::uint64_t bytes = 0;
        std::uint64_t datagrams = 0;
    };
    SentTotals sentTotals() const;

    // Read and written directly by the network script module.
    bool clientOnly = false;
    bool hasBoardArea = false;
    AABB boardArea{0, 0, 0, 0};
    bool messageEventDispatchEnabled = false;
    std::size_t messageEventDispatchMaxPerTick = 64;
    AuthConfig authConfig;

private:
    struct QueuedMessage {
        ScriptMessage message;
        bool heldBack = false;  // counted in its connection's share
    };
    struct PendingLookup {
        std::shared_ptr<HostLookup> lookup;
        std::string host;
        std::uint16_t port = 0;
        bool clientOnly = false;
        std::function<void(std::uint32_t)> done;
    };

    // Framing: a packet with the header written and room for the payload.
    ENetPacket* newPacket(NetworkProtocol::MessageType type, std::size_t payloadLength, bool reliable);
    ENetPacket* newScriptMessagePacket(const ConnectionState& connection, const std::string& topic,
                                       const std::string& payload);
    bool queuePacket(ConnectionState& connection, ENetPacket* packet);
    std::uint32_t connectTo(const std::string& hostText, std::uint16_t port, bool clientOnly, const void* address);
    void finishLookups();
    void dropLookups();
    void startWatcher();
    void receiveScriptMessage(ConnectionState& connection, std::string_view topic, std::string_view body);
    void noteDropped(ConnectionState& connection, const char* what);
    void releaseQueued(const QueuedMessage& queued);
    void forgetOldDisconnected();
    void closeWithResult(ConnectionState& connection, const char* payload, std::uint32_t code);
    void configurePeer(ENetPeer* peer);
    void applyHeldFocus(ConnectionState& connection);
    void closeIdleConnections();
    void shortenHandshakeTimeouts();
    bool refuseAtCapacity(ENetPeer* peer);
    bool refuseOverSourceLimit(ENetPeer* peer);
    void dropHandshakesOverSourceLimit();
    void noteActivity(ConnectionState& connection);
    void noteAuthFailure(const ConnectionState& connection);
    bool sourceBackedOff(const std::string& source, std::uint64_t now) const;
    bool heldBack(const ConnectionState& connection) const;

    bool runtimeReady = false;
    ENetHost* enetHost = nullptr;
    bool hostListening = false;
    std::uint16_t listenPort = 0;
    std::size_t maxPeers = 64;
    std::uint8_t channelLimit = 3;
    std::vector<ConnectionState> connectionStates;
    std::unordered_map<ENetPeer*, std::uint32_t> peerConnections;
    std::uint32_t nextConnectionId = 1;
    std::deque<QueuedMessage> scriptMessages;
    std::unique_ptr<BoardReplication> replicationLayer;

    std::uint64_t queuedBytes = 0;
    bool packetsQueued = false;
    DropStats drops;
    std::vector<PendingLookup> lookups;
    std::function<void()> arrivalWake;
    std::unique_ptr<PacketArrivalWatcher> watcher;
    std::uint64_t lastHandshakeSweepMs = 0;
    SourceLimits perSource;
    std::unordered_map<std::uint32_t, std::size_t> handshakesBySource;  // scratch of the sweep
    struct FailingSource {
        std::uint32_t failures = 0;
        std::uint64_t backoffUntilMs = 0;
        std::uint64_t lastFailureMs = 0;
    };
    std::unordered_map<std::string, FailingSource> failingSources;
};

}  // namespace Velmoradin
