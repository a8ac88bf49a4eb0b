// Peer authentication (carried as "auth:" script messages) and the script messages.
#include <enet/enet.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "network/BoardNetwork.hpp"

namespace Velmoradin {

// Decides which incoming connections have passed authentication and moves script messages in and
// out accordingly. heldBack is the test behind both: it is true while authentication is on, the
// connection needs it and its state is anything but Accepted, so Pending and Rejected hold alike.
// configureAuth challenges the live incoming connections and starts their timers, and an accept, a
// denial or a timeout then settles each. Received messages wait in one queue shared by the
// connections, which consumeScriptMessages takes from the front and restoreScriptMessages refills
// at the front.
bool BoardNetwork::heldBack(const ConnectionState& connection) const {
    return authConfig.enabled && connection.authRequired && connection.authState != AuthState::Accepted;
}

// Also true when authentication is off or not required of this connection, so it does not show
// that the peer has proved anything.
bool BoardNetwork::authAccepted(const ConnectionState& connection) const { return !heldBack(connection); }

// The match is case-sensitive, and a topic equal to the bare prefix counts too.
bool BoardNetwork::isAuthTopic(std::string_view topic) {
    const std::size_t prefix = std::strlen(AuthPrefix);
    return topic.size() >= prefix && topic.compare(0, prefix, AuthPrefix) == 0;
}

// One of the three grounds is enough. Auth topics must pass while the connection is held back, or
// the peer could never answer its challenge. sendScriptMessage and broadcastScriptMessage apply
// the same rule to outgoing messages.
bool BoardNetwork::canProcessIncomingMessage(const ConnectionState& connection, std::string_view topic) const {
    return authAccepted(connection) || authConfig.allowUnauthenticatedMessages || isAuthTopic(topic);
}

namespace {

// 128 bits from the system's random source, as 32 lowercase hex digits.
std::string freshNonce() {
    static constexpr char Digits[] = "0123456789abcdef";
    std::random_device source;
    std::string nonce;
    nonce.reserve(32);
    for (int word = 0; word < 4; ++word) {
        const std::uint32_t bits = source();
        // Takes the highest four bits first, so the word 0x1A2B3C4D adds "1a2b3c4d"; four words of
        // eight digits give the 32. The shift must stay signed, because the loop ends when it
        // falls below zero.
        for (int shift = 28; shift >= 0; shift -= 4) nonce.push_back(Digits[(bits >> shift) & 0xF]);
    }
    return nonce;
}

}  // namespace

std::string BoardNetwork::authChallengePayload(const std::string& nonce) {
    // The nonce goes into the JSON unescaped, which holds only because freshNonce yields nothing
    // but hex digits.
    return "{\"status\":\"pending\",\"nonce\":\"" + nonce + "\"}";
}

// Every challenge carries a nonce of its own, so that a script can ask the peer to answer
// with something bound to it: an answer recorded on one connection is then worth nothing
// on the next.
bool BoardNetwork::beginAuthHandshake(ConnectionState& connection) {
    connection.authNonce = freshNonce();
    return sendScriptMessagePacket(connection, AuthChallengeTopic, authChallengePayload(connection.authNonce));
}

// May be called while connections exist, and resets them all. With authentication on, an incoming
// connection that was already accepted goes back to Pending and is challenged again.
void BoardNetwork::configureAuth(const AuthConfig& config) {
    authConfig.enabled = config.enabled;
    authConfig.allowUnauthenticatedMessages = config.allowUnauthenticatedMessages;
    authConfig.timeoutMs = std::clamp(config.timeoutMs, MinAuthTimeoutMs, MaxAuthTimeoutMs);
    const std::uint64_t now = currentTimeMs();
    for (auto& connection : connectionStates) {
        connection.closeCode = 0;
        if (!authConfig.enabled || !connection.incoming) {
            connection.authRequired = false;
            connection.authState = AuthState::None;
            connection.authDeadlineMs = 0;
            connection.authNonce.clear();
            // Nothing holds this connection back any more, so a focus that was waiting for
            // acceptance takes effect now.
            applyHeldFocus(connection);
            continue;
        }
        connection.authRequired = true;
        connection.authState = AuthState::Pending;
        if (connection.live()) {
            connection.authDeadlineMs = now + authConfig.timeoutMs;
            beginAuthHandshake(connection);
        } else {
            // A deadline of zero means that no timer runs: enforceAuthTimeouts passes over such a
            // connection.
            connection.authDeadlineMs = 0;
        }
    }
}

// A connection is accepted only once the peer can learn it: when the result cannot be
// queued, nothing changes and the caller hears of the failure.
bool BoardNetwork::acceptConnection(std::uint32_t id) {
    ConnectionState* connection = findById(id);
    if (!connection || !connection->live() || !connection->incoming) return false;
    // Without authentication there is no result to send, so acceptance is only recorded and cannot
    // fail for want of a packet.
    if (!authConfig.enabled) {
        connection->authDeadlineMs = 0;
        connection->authState = AuthState::None;
        connection->authRequired = false;
        connection->scriptAccepted = true;
        applyHeldFocus(*connection);
        return true;
    }
    // Keeps the old values for the way back at the end, which restores the four fields changed
    // before the send. The held focus and failingSources are touched only after the result is
    // queued, so they need no undoing.
    const ConnectionState before = *connection;
    connection->authDeadlineMs = 0;
    connection->authState = AuthState::Accepted;
    connection->authRequired = true;
    connection->closeCode = 0;
    if (sendScriptMessagePacket(*connection, AuthResultTopic, AuthAcceptedPayload)) {
        applyHeldFocus(*connection);
        failingSources.erase(connection->host);
        return true;
    }
    connection->authDeadlineMs = before.authDeadlineMs;
    connection->authState = before.authState;
    connection->authRequired = before.authRequired;
    connection->closeCode = before.closeCode;
    return false;
}

// Works on an accepted connection as well, which is then closed like a pending one. The return
// value says that the close was started, not that the peer received the result.
bool BoardNetwork::denyConnection(std::uint32_t id, std::uint32_t code) {
    ConnectionState* connection = findById(id);
    if (!connection || !connection->live() || !connection->incoming) return false;
    closeWithResult(*connection, AuthDeniedPayload, code);
    return true;
}

// The result goes out before the disconnect: ENet drops what is still queued for a peer
// it disconnects at once, so the close waits until the queue has been sent.
void BoardNetwork::closeWithResult(ConnectionState& connection, const char* payload, std::uint32_t code) {
    // Must come before the state changes: once it is Rejected, an accepted connection that is
    // being closed would also be counted as a failed authentication.
    if (connection.authRequired && connection.authState != AuthState::Accepted) noteAuthFailure(connection);
    connection.authState = AuthState::Rejected;
    connection.closeCode = code;
    connection.authDeadlineMs = 0;
    sendScriptMessagePacket(connection, AuthResultTopic, payload);
    enet_peer_disconnect_later(connection.peer, code);
}

// The focus a peer announced while it was held back takes effect once it is trusted.
void BoardNetwork::applyHeldFocus(ConnectionState& connection) {
    if (!connection.hasHeldFocus) return;
    connection.focus = connection.heldFocus;
    connection.hasFocus = true;
    connection.hasHeldFocus = false;
}

// None is returned for an unknown id as well as for a connection without authentication, so
// callers cannot tell the two apart here.
BoardNetwork::AuthState BoardNetwork::getConnectionAuthState(std::uint32_t id) const {
    const ConnectionState* connection = findById(id);
    return connection ? connection->authState : AuthState::None;
}

void BoardNetwork::enforceAuthTimeouts() {
    if (!authConfig.enabled) return;
    const std::uint64_t now = currentTimeMs();
    for (auto& connection : connectionStates) {
        // A deadline equal to the current time has expired: one of 5000 fires at 5000 but not at
        // 4999. closeWithResult clears the deadline and leaves Pending, so the next call does not
        // close the connection again.
        if (!connection.live() || !connection.authRequired ||
            connection.authState != AuthState::Pending || connection.authDeadlineMs == 0 ||
            connection.authDeadlineMs > now) {
            continue;
        }
        closeWithResult(connection, AuthTimeoutPayload, AuthTimeoutCloseCode);
    }
}

// True means that ENet has queued the message, not that it has arrived.
bool BoardNetwork::sendScriptMessage(std::uint32_t id, const std::string& topic, const std::string& payload) {
    ConnectionState* connection = findById(id);
    if (!connection || !connection->live()) return false;
    if (heldBack(*connection) && !authConfig.allowUnauthenticatedMessages && !isAuthTopic(topic)) return false;
    return sendScriptMessagePacket(*connection, topic, payload);
}

std::size_t BoardNetwork::broadcastScriptMessage(const std::string& topic, const std::string& payload,
                                                 ScriptMessageAudience audience) {
    if (topic.empty()) return 0;
    std::size_t sent = 0;
    for (auto& connection : connectionStates) {
        if (!connection.live()) continue;
        if (audience == ScriptMessageAudience::Incoming && !connection.incoming) continue;
        // For an incoming connection clientOnly follows the peer's Hello, so this audience depends
        // on what the peer announced about itself.
        if (audience == ScriptMessageAudience::IncomingClientOnly && !(connection.incoming && connection.clientOnly)) {
            continue;
        }
        if (heldBack(connection) && !authConfig.allowUnauthenticatedMessages && !isAuthTopic(topic)) continue;
        if (sendScriptMessagePacket(connection, topic, payload)) ++sent;
    }
    return sent;
}

std::vector<BoardNetwork::ScriptMessage> BoardNetwork::consumeScriptMessages(std::size_t maximum) {
    // A maximum of zero takes the whole queue.
    const std::size_t count = maximum == 0 ? scriptMessages.size() : std::min(maximum, scriptMessages.size());
    std::vector<ScriptMessage> taken;
    taken.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        QueuedMessage& queued = scriptMessages.front();
        // Must run before the move, since it works out the bytes to give back from the topic and
        // payload, which the move may leave empty.
        releaseQueued(queued);
        taken.push_back(std::move(queued.message));
        scriptMessages.pop_front();
    }
    return taken;
}

void BoardNetwork::restoreScriptMessages(std::vector<ScriptMessage> messages) {
    // They were in the queue a moment ago, so they go back even past its limits.
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        queuedBytes += static_cast<std::uint64_t>(message->topic.size()) + message->payload.size();
        // Walking backwards while pushing to the front keeps the order: a, b put back before c
        // gives a, b, c. The flag is false because releaseQueued already gave back the
        // connection's share when the message was taken; true would subtract it a second time.
        scriptMessages.push_front({std::move(*message), false});
    }
}

void BoardNetwork::configureMessageEventDispatch(bool enabled, std::size_t maximum) {
    messageEventDispatchEnabled = enabled;
    // Zero becomes one here, whereas consumeScriptMessages reads zero as no limit.
    messageEventDispatchMaxPerTick = maximum == 0 ? 1 : maximum;
}

}  // namespace Velmoradin
