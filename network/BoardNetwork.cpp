// The endpoint itself: ENet's shared initialisation, the host, connecting and
// disconnecting, the poll loop and the connection records.
#include "network/BoardNetwork.hpp"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <system_error>

#include "core/Logger.hpp"
#include "network/BoardReplication.hpp"
#include "network/HostLookup.hpp"
#include "network/PacketArrivalWatcher.hpp"

namespace Velmoradin {
namespace {

std::mutex g_runtimeMutex;
bool g_runtimeInitialized = false;
std::int32_t g_runtimeRefCount = 0;

std::string peerHostText(const ENetPeer* peer) {
    char text[256] = {};
    if (enet_address_get_host_ip(&peer->address, text, sizeof text) != 0) return {};
    return text;
}

}  // namespace

bool BoardNetwork::initializeRuntime() {
    std::lock_guard lock(g_runtimeMutex);
    if (!g_runtimeInitialized) {
        if (enet_initialize() != 0) return false;
        g_runtimeInitialized = true;
    }
    ++g_runtimeRefCount;
    return true;
}

void BoardNetwork::shutdownRuntime() {
    std::lock_guard lock(g_runtimeMutex);
    if (g_runtimeRefCount > 0) --g_runtimeRefCount;
    if (g_runtimeRefCount == 0 && g_runtimeInitialized) {
        enet_deinitialize();
        g_runtimeInitialized = false;
    }
}

BoardNetwork::BoardNetwork() : replicationLayer(std::make_unique<BoardReplication>(*this)) {
    runtimeReady = initializeRuntime();
}

BoardNetwork::~BoardNetwork() {
    // Name lookups still running finish on their own; nobody waits for their answer now.
    lookups.clear();
    disconnectAll(0);
    watcher.reset();
    if (enetHost) enet_host_destroy(enetHost);
    enetHost = nullptr;
    if (runtimeReady) shutdownRuntime();
}

std::uint64_t BoardNetwork::currentTimeMs() {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return static_cast<std::uint64_t>(nanos) / 1'000'000;
}

bool BoardNetwork::ensureHost(bool server) {
    if (!runtimeReady) return false;
    if (enetHost) return server ? hostListening : true;
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = listenPort;
    // Spare peers for handshakes beyond the limit, which is enforced as connections
    // complete (ENet takes at most 4095 peers).
    constexpr std::size_t EnetPeerLimit = 4095;
    const std::size_t spare = maxPeers < EnetPeerLimit ? std::min(maxPeers, EnetPeerLimit - maxPeers) : 0;
    enetHost = enet_host_create(server ? &address : nullptr, maxPeers + spare, channelLimit, 0, 0);
    if (!enetHost) return false;
    setSourceLimits(perSource);
    hostListening = server;
    startWatcher();
    return true;
}

void BoardNetwork::setSourceLimits(const SourceLimits& limits) {
    perSource = limits;
    if (!enetHost) return;
    const bool unlimited = limits.connections == 0 || limits.handshakes == 0;
    enetHost->duplicatePeers = unlimited ? ENET_PROTOCOL_MAXIMUM_PEER_ID
                                         : std::min<std::size_t>(limits.connections + limits.handshakes,
                                                                 ENET_PROTOCOL_MAXIMUM_PEER_ID);
}

bool BoardNetwork::listen(std::uint16_t port, std::size_t maxConnections) {
    if (port == 0) return false;
    if (enetHost) return hostListening && port == listenPort;
    listenPort = port;
    hostListening = true;
    maxPeers = maxConnections == 0 ? 1 : maxConnections;
    return ensureHost(true);
}

std::uint32_t BoardNetwork::connect(const std::string& hostText, std::uint16_t port, bool connectClientOnly) {
    if (hostText.empty() || port == 0 || !runtimeReady) return 0;
    if (!ensureHost(hostListening)) return 0;
    ENetAddress address{};
    if (enet_address_set_host(&address, hostText.c_str()) != 0) return 0;
    return connectTo(hostText, port, connectClientOnly, &address);
}

void BoardNetwork::connectAsync(const std::string& hostText, std::uint16_t port, bool connectClientOnly,
                                std::function<void(std::uint32_t)> done) {
    if (hostText.empty() || port == 0 || !runtimeReady || !ensureHost(hostListening)) return done(0);
    ENetAddress address{};
    if (enet_address_set_host_ip(&address, hostText.c_str()) == 0) {
        return done(connectTo(hostText, port, connectClientOnly, &address));
    }
    if (lookups.size() >= MaxPendingLookups) {
        ++drops.refusedLookups;
        return done(0);
    }
    lookups.push_back({HostLookup::start(hostText), hostText, port, connectClientOnly, std::move(done)});
}

// `address` is an ENetAddress whose host is set; the port is set here.
std::uint32_t BoardNetwork::connectTo(const std::string& hostText, std::uint16_t port, bool connectClientOnly,
                                      const void* resolved) {
    ENetAddress address = *static_cast<const ENetAddress*>(resolved);
    address.port = port;
    ENetPeer* peer = enet_host_connect(enetHost, &address, channelLimit, 0);
    if (!peer) return 0;
    // The attempt itself is bound by the time-outs too; the rest waits for the connect.
    enet_peer_timeout(peer, PeerTimeoutLimit, PeerTimeoutMinimumMs, PeerTimeoutMaximumMs);
    ConnectionState record;
    record.id = nextConnectionId++;
    record.peer = peer;
    record.host = hostText;
    record.port = port;
    record.clientOnly = connectClientOnly;
    connectionStates.push_back(std::move(record));
    registerPeer(peer, connectionStates.back().id);
    return connectionStates.back().id;
}

void BoardNetwork::finishLookups() {
    for (std::size_t i = 0; i < lookups.size();) {
        if (!lookups[i].lookup->ready()) {
            ++i;
            continue;
        }
        PendingLookup finished = std::move(lookups[i]);
        lookups.erase(lookups.begin() + static_cast<std::ptrdiff_t>(i));
        std::uint32_t id = 0;
        if (finished.lookup->succeeded() && enetHost) {
            ENetAddress address{};
            address.host = finished.lookup->address();
            id = connectTo(finished.host, finished.port, finished.clientOnly, &address);
        }
        finished.done(id);
    }
}

void BoardNetwork::dropLookups() {
    std::vector<PendingLookup> dropped = std::move(lookups);
    lookups.clear();
    for (auto& pending : dropped) pending.done(0);
}

void BoardNetwork::setArrivalWake(std::function<void()> wake) {
    watcher.reset();
    arrivalWake = std::move(wake);
    startWatcher();
}

void BoardNetwork::startWatcher() {
    if (!enetHost || !arrivalWake || watcher) return;
    try {
        watcher = std::make_unique<PacketArrivalWatcher>(enetHost->socket, arrivalWake);
    } catch (const std::system_error& error) {
        // Without it packets still arrive, at the loop's next step.
        Logger::warn(std::string("Network: cannot watch for arriving packets: ") + error.what());
    }
}

void BoardNetwork::poll(std::uint32_t timeoutMs) {
    if (!lookups.empty()) finishLookups();
    if (!enetHost) return;
    enforceAuthTimeouts();
    closeIdleConnections();
    shortenHandshakeTimeouts();
    ENetEvent event;
    std::uint32_t wait = timeoutMs;
    std::size_t events = 0;
    // A peer that keeps sending must not hold the board's loop in one poll: past the limit
    // the rest waits in ENet, and the loop is woken to come back at once.
    while (events < MaxEventsPerPoll && enet_host_service(enetHost, &event, wait) > 0) {
        wait = 0;
        ++events;
        switch (event.type) {
            case ENET_EVENT_TYPE_CONNECT:
                handleConnect(event.peer, findByPeer(event.peer) == nullptr);
                break;
            case ENET_EVENT_TYPE_DISCONNECT:
                handleDisconnect(event.peer);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                handleReceive(event.peer, event.packet->data, event.packet->dataLength);
                enet_packet_destroy(event.packet);
                break;
            default:
                break;
        }
    }
    const bool stoppedEarly = events == MaxEventsPerPoll;
    // The last service sent what the handlers queued, unless the loop stopped before one.
    if (!stoppedEarly) packetsQueued = false;
    if (watcher) watcher->rearm();
    if (stoppedEarly && arrivalWake) arrivalWake();
    if (events != 0) shortenHandshakeTimeouts();
    enforceAuthTimeouts();
}

// A peer that connected to this host and has not completed its handshake gets short
// time-outs (at most once a millisecond a walk of the host's peers): a connect that never
// answers the verification holds its ENet peer for a few seconds only. Completed
// connections get the longer ones; this board's own connects keep theirs, so that they
// outlast a server that is full for a moment.
void BoardNetwork::shortenHandshakeTimeouts() {
    const std::uint64_t now = currentTimeMs();
    if (now == lastHandshakeSweepMs) return;
    lastHandshakeSweepMs = now;
    for (std::size_t i = 0; i < enetHost->peerCount; ++i) {
        ENetPeer& peer = enetHost->peers[i];
        const bool handshaking = peer.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT ||
                                 peer.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
        if (handshaking && peer.timeoutMaximum != HandshakeTimeoutMaximumMs) {
            enet_peer_timeout(&peer, PeerTimeoutLimit, HandshakeTimeoutMinimumMs, HandshakeTimeoutMaximumMs);
        }
    }
    dropHandshakesOverSourceLimit();
}

// Handshakes that peers began with this host (their connect answered, the answer not yet
// acknowledged), counted per source address: those past the limit are let go at once
// (the peer is told so, in case it is an honest one), so that one address cannot take the
// spare peers that honest handshakes need.
void BoardNetwork::dropHandshakesOverSourceLimit() {
    if (perSource.handshakes == 0) return;
    handshakesBySource.clear();
    for (std::size_t i = 0; i < enetHost->peerCount; ++i) {
        ENetPeer& peer = enetHost->peers[i];
        if (peer.state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) continue;
        if (++handshakesBySource[peer.address.host] > perSource.handshakes) {
            enet_peer_disconnect_now(&peer, SourceLimitCloseCode);
        }
    }
}

// The limit of connections holds for completed ones: a connection beyond it is closed at
// once, before it gets a record.
bool BoardNetwork::refuseAtCapacity(ENetPeer* peer) {
    std::size_t held = 0;
    for (const auto& connection : connectionStates) held += connection.peer && connection.peer != peer ? 1 : 0;
    if (held < maxPeers) return false;
    enet_peer_disconnect_now(peer, FullCloseCode);
    return true;
}

// A source address holds at most its limit of completed incoming connections; one beyond
// it is closed at once, before it gets a record.
bool BoardNetwork::refuseOverSourceLimit(ENetPeer* peer) {
    if (perSource.connections == 0) return false;
    std::size_t held = 0;
    for (const auto& connection : connectionStates) {
        if (connection.incoming && connection.peer && connection.peer != peer &&
            connection.peer->address.host == peer->address.host) {
            ++held;
        }
    }
    if (held < perSource.connections) return false;
    enet_peer_disconnect_now(peer, SourceLimitCloseCode);
    return true;
}

void BoardNetwork::noteActivity(ConnectionState& connection) {
    if (connection.idleDeadlineMs != 0) connection.idleDeadlineMs = currentTimeMs() + IdleTimeoutMs;
}

// Failed authentications are counted per source address; past the threshold the source
// is refused for a time that doubles with every further failure.
void BoardNetwork::noteAuthFailure(const ConnectionState& connection) {
    if (!connection.incoming || connection.host.empty()) return;
    const std::uint64_t now = currentTimeMs();
    if (!failingSources.contains(connection.host) && failingSources.size() >= MaxTrackedSources) {
        auto oldest = failingSources.begin();
        for (auto it = failingSources.begin(); it != failingSources.end(); ++it) {
            if (it->second.lastFailureMs < oldest->second.lastFailureMs) oldest = it;
        }
        failingSources.erase(oldest);
    }
    FailingSource& source = failingSources[connection.host];
    ++source.failures;
    source.lastFailureMs = now;
    if (source.failures >= SourceFailuresBeforeBackoff) {
        const std::uint32_t doublings = std::min<std::uint32_t>(source.failures - SourceFailuresBeforeBackoff, 16);
        source.backoffUntilMs = now + std::min(SourceBackoffFirstMs << doublings, SourceBackoffMaxMs);
    }
}

bool BoardNetwork::sourceBackedOff(const std::string& source, std::uint64_t now) const {
    const auto found = failingSources.find(source);
    return found != failingSources.end() && now < found->second.backoffUntilMs;
}

void BoardNetwork::flush() {
    if (!enetHost) return;
    enet_host_flush(enetHost);
    packetsQueued = false;
}

BoardNetwork::ConnectionState* BoardNetwork::findById(std::uint32_t id) {
    for (auto& connection : connectionStates) {
        if (connection.id == id) return &connection;
    }
    return nullptr;
}

const BoardNetwork::ConnectionState* BoardNetwork::findById(std::uint32_t id) const {
    return const_cast<BoardNetwork*>(this)->findById(id);
}

BoardNetwork::ConnectionState* BoardNetwork::findByPeer(ENetPeer* peer) {
    const auto found = peerConnections.find(peer);
    return found == peerConnections.end() ? nullptr : findById(found->second);
}

void BoardNetwork::registerPeer(ENetPeer* peer, std::uint32_t id) {
    if (peer) peerConnections[peer] = id;
}

void BoardNetwork::unregisterPeer(ENetPeer* peer) {
    if (peer) peerConnections.erase(peer);
}

// Set on both ends of every connection rather than left to ENet's defaults: dead peers
// are noticed within the stated time-outs, and the packet throttle never drops an
// unreliable packet after ENet took it (the replication counts what it queued as sent and
// bounds each connection's bytes itself), as it would do whenever the round trip grows.
void BoardNetwork::configurePeer(ENetPeer* peer) {
    enet_peer_timeout(peer, PeerTimeoutLimit, PeerTimeoutMinimumMs, PeerTimeoutMaximumMs);
    // Also sent to the peer, which then throttles its own sends to this board alike.
    if (peer->state == ENET_PEER_STATE_CONNECTED) {
        enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
    }
}

void BoardNetwork::handleConnect(ENetPeer* peer, bool incoming) {
    if (incoming && (refuseOverSourceLimit(peer) || refuseAtCapacity(peer))) return;
    if (incoming && authConfig.enabled && sourceBackedOff(peerHostText(peer), currentTimeMs())) {
        enet_peer_disconnect_now(peer, SourceBackoffCloseCode);
        return;
    }
    configurePeer(peer);
    ConnectionState* connection = findByPeer(peer);
    if (connection) {
        connection->connected = true;
        connection->peer = peer;
        if (connection->host.empty()) connection->host = peerHostText(peer);
        if (connection->port == 0) connection->port = peer->address.port;
        connection->incoming = incoming;
    } else {
        ConnectionState record;
        record.id = nextConnectionId++;
        record.peer = peer;
        record.host = peerHostText(peer);
        record.port = peer->address.port;
        record.incoming = incoming;
        record.connected = true;
        connectionStates.push_back(std::move(record));
        connection = &connectionStates.back();
        registerPeer(peer, connection->id);
    }
    if (authConfig.enabled && connection->incoming) {
        connection->authState = AuthState::Pending;
        connection->authRequired = true;
        connection->authDeadlineMs = currentTimeMs() + authConfig.timeoutMs;
    } else {
        connection->authState = AuthState::None;
        connection->authRequired = false;
        connection->authDeadlineMs = 0;
    }
    connection->closeCode = 0;
    connection->idleDeadlineMs = connection->incoming ? currentTimeMs() + IdleTimeoutMs : 0;
    connection->scriptAccepted = false;
    connection->authAttempts = 0;
    sendHelloPacket(*connection);
    if (connection->hasFocus) {
        if (heldBack(*connection)) {
            beginAuthHandshake(*connection);
            return;
        }
        sendFocusPacket(*connection);
    }
    if (connection->authRequired) beginAuthHandshake(*connection);
}

void BoardNetwork::handleDisconnect(ENetPeer* peer) {
    ConnectionState* connection = findByPeer(peer);
    if (!connection) return;
    replicationLayer->connectionDisconnected(connection->id);
    connection->replicationPins.clear();
    connection->connected = false;
    connection->peer = nullptr;
    if (connection->authRequired && connection->authState != AuthState::Accepted) {
        connection->authState = AuthState::Rejected;
    }
    connection->authDeadlineMs = 0;
    connection->idleDeadlineMs = 0;
    connection->hasHeldFocus = false;
    unregisterPeer(peer);
    forgetOldDisconnected();
}

// Closed at once, not gracefully: a peer that shows no purpose need not be waited for, and
// its slot is free for the next one straight away. A connection holding a focus, or that
// the script accepted, has shown its purpose.
void BoardNetwork::closeIdleConnections() {
    const std::uint64_t now = currentTimeMs();
    std::vector<ENetPeer*> idle;
    for (auto& connection : connectionStates) {
        if (!connection.live() || connection.idleDeadlineMs == 0 || connection.idleDeadlineMs > now) continue;
        if (connection.hasFocus || connection.hasHeldFocus || connection.scriptAccepted ||
            connection.authState == AuthState::Accepted) {
            continue;
        }
        connection.closeCode = IdleCloseCode;
        idle.push_back(connection.peer);
    }
    // Handling a disconnect may let old records go, so the list is not walked meanwhile.
    for (ENetPeer* peer : idle) {
        enet_peer_disconnect_now(peer, IdleCloseCode);
        handleDisconnect(peer);
    }
}

// Connect and disconnect churn must not grow the list without end: past the limit the
// oldest disconnected record goes (its messages still queued stay, under its id).
void BoardNetwork::forgetOldDisconnected() {
    std::size_t disconnected = 0;
    for (const auto& connection : connectionStates) {
        if (!connection.peer) ++disconnected;
    }
    while (disconnected > MaxDisconnectedRecords) {
        for (auto it = connectionStates.begin(); it != connectionStates.end(); ++it) {
            if (it->peer) continue;
            connectionStates.erase(it);
            break;
        }
        --disconnected;
        ++drops.forgottenConnections;
    }
}

bool BoardNetwork::disconnect(std::uint32_t id, std::uint32_t code) {
    ConnectionState* connection = findById(id);
    if (!connection || !connection->peer) return false;
    // Once what is queued for the peer has gone out, so a message sent just before
    // still arrives.
    enet_peer_disconnect_later(connection->peer, code);
    return true;
}

void BoardNetwork::disconnectAll(std::uint32_t code) {
    dropLookups();
    for (const auto& connection : connectionStates) {
        if (connection.peer) enet_peer_disconnect(connection.peer, code);
    }
    if (enetHost) poll(0);
    for (auto& connection : connectionStates) {
        if (connection.peer) enet_peer_reset(connection.peer);
        connection.connected = false;
        connection.peer = nullptr;
    }
    peerConnections.clear();
    connectionStates.clear();
    replicationLayer->resetConnections();
    scriptMessages.clear();
    queuedBytes = 0;
}

std::vector<BoardNetwork::ConnectionInfo> BoardNetwork::connections() const {
    std::vector<ConnectionInfo> list;
    list.reserve(connectionStates.size());
    for (const auto& connection : connectionStates) {
        list.push_back({connection.id, connection.host, connection.port, connection.connected, connection.incoming,
                        connection.clientOnly, connection.hasFocus, AABB(connection.focus.min, connection.focus.max),
                        connection.authState, connection.authRequired, connection.authNonce});
    }
    return list;
}

BoardNetwork::SentTotals BoardNetwork::sentTotals() const {
    if (!enetHost) return {};
    return {enetHost->totalSentData, enetHost->totalSentPackets};
}

BoardNetwork::DebugStats BoardNetwork::debugStats() const {
    DebugStats stats;
    stats.connectionSlots = connectionStates.size();
    for (const auto& connection : connectionStates) {
        if (!connection.live()) {
            ++stats.disconnectedConnections;
            continue;
        }
        ++stats.connectedConnections;
        ++(connection.incoming ? stats.connectedIncomingConnections : stats.connectedOutgoingConnections);
        if (!connection.replicationPins.empty()) ++stats.replicationPinConnections;
        stats.replicationPinnedEntities += connection.replicationPins.size();
    }
    stats.pendingScriptMessages = scriptMessages.size();
    replicationLayer->recordDebugStats(stats);
    return stats;
}

}  // namespace Velmoradin
