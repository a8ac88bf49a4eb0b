// Framing of outgoing packets and the checks and dispatch of received ones.
#include <enet/enet.h>

#include <cstring>
#include <limits>

#include "core/Logger.hpp"
#include "network/BoardNetwork.hpp"
#include "network/BoardReplication.hpp"

namespace Velmoradin {

using NetworkProtocol::MessageType;

// What need not be reliable goes unsequenced: ENet would otherwise hold an unreliable
// packet back until every reliable one sent before it on the channel had arrived, so one
// lost reliable packet would stall the entity deltas behind it for its retransmissions.
// Receivers order deltas by their revisions.
ENetPacket* BoardNetwork::newPacket(MessageType type, std::size_t payloadLength, bool reliable) {
    // Too long a payload and a failed allocation both give null, which queuePacket accepts as a
    // failure, so callers may pass the result straight on.
    if (payloadLength > NetworkWire::MaxPayloadLength) return nullptr;
    // With null data ENet allocates the buffer but does not fill it. Only the header is written
    // here, so the caller must write every payload byte before queueing, or stray memory goes out.
    ENetPacket* packet = enet_packet_create(nullptr, NetworkWire::HeaderSize + payloadLength,
                                            reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    if (!packet) return nullptr;
    NetworkWire::writeHeader(packet->data, type, static_cast<std::uint32_t>(payloadLength));
    return packet;
}

// Takes over the packet whatever the outcome: ENet owns it after a successful send, and it is
// destroyed here after a failed one. Callers must not touch it afterwards.
bool BoardNetwork::queuePacket(ConnectionState& connection, ENetPacket* packet) {
    if (!packet) return false;
    if (!connection.peer || enet_peer_send(connection.peer, 0, packet) != 0) {
        enet_packet_destroy(packet);
        return false;
    }
    packetsQueued = true;
    return true;
}

bool BoardNetwork::sendPacket(ConnectionState& connection, MessageType type, const std::uint8_t* payload,
                              std::size_t length, bool reliable) {
    // A null payload is allowed only with length zero, for a message that is all header.
    if (!connection.peer || length > NetworkWire::MaxPayloadLength || (!payload && length != 0)) return false;
    ENetPacket* packet = newPacket(type, length, reliable);
    // Skipped for an empty payload, whose pointer may be null; memcpy does not allow null even for
    // zero bytes.
    if (packet && length != 0) std::memcpy(packet->data + NetworkWire::HeaderSize, payload, length);
    return queuePacket(connection, packet);
}

bool BoardNetwork::sendHelloPacket(ConnectionState& connection) {
    if (!connection.peer) return false;
    ENetPacket* packet = newPacket(MessageType::Hello, NetworkWire::HelloPayloadSize, true);
    // The byte is 1 if either this connection or the whole board is client-only. The receiving
    // side stores it in its own connection's clientOnly.
    if (packet) packet->data[NetworkWire::HeaderSize] = (connection.clientOnly || clientOnly) ? 1 : 0;
    return queuePacket(connection, packet);
}

// Sends the focus stored in the connection, which is why setFocus stores the new area first and
// puts the old one back when this returns false.
bool BoardNetwork::sendFocusPacket(ConnectionState& connection) {
    std::uint8_t payload[NetworkWire::FocusPayloadSize];
    NetworkWire::writeFocus(payload, connection.focus);
    return sendPacket(connection, MessageType::Focus, payload, sizeof payload, true);
}

// Lays out the topic length, the payload length, then both texts without terminators: "chat" with
// "hi" becomes 4, 2, "chathi". An empty payload is valid, an empty topic is not.
ENetPacket* BoardNetwork::newScriptMessagePacket(const ConnectionState& connection, const std::string& topic,
                                              const std::string& payload) {
    constexpr std::uint64_t TextLimit = std::numeric_limits<std::uint32_t>::max();
    // Bounding each size first keeps the 64-bit sum below from overflowing and the casts to 32
    // bits from losing anything.
    if (!connection.live() || topic.empty() || topic.size() > TextLimit ||
        payload.size() > TextLimit) {
        return nullptr;
    }
    const std::uint64_t length = NetworkWire::ScriptMessagePrefixSize + static_cast<std::uint64_t>(topic.size()) +
                                 static_cast<std::uint64_t>(payload.size());
    // newPacket checks this limit too, but only after the length has become a size_t, which could
    // cut it short where size_t has 32 bits.
    if (length > NetworkWire::MaxPayloadLength) return nullptr;
    ENetPacket* packet = newPacket(MessageType::ScriptMessage, static_cast<std::size_t>(length), true);
    if (!packet) return nullptr;
    std::uint8_t* out = packet->data + NetworkWire::HeaderSize;
    NetworkWire::writeU32(out, static_cast<std::uint32_t>(topic.size()));
    NetworkWire::writeU32(out + 4, static_cast<std::uint32_t>(payload.size()));
    out += NetworkWire::ScriptMessagePrefixSize;
    std::memcpy(out, topic.data(), topic.size());
    if (!payload.empty()) std::memcpy(out + topic.size(), payload.data(), payload.size());
    return packet;
}

// Does not ask whether the connection is held back, because the challenge and the result must go
// out before acceptance. Callers with ordinary messages check that themselves.
bool BoardNetwork::sendScriptMessagePacket(ConnectionState& connection, const std::string& topic,
                                           const std::string& payload) {
    return queuePacket(connection, newScriptMessagePacket(connection, topic, payload));
}

// The frame is checked before the peer is looked up, so a malformed packet from an unknown peer
// counts as malformed, while an unknown kind is counted only for a known peer.
void BoardNetwork::handleReceive(ENetPeer* peer, const std::uint8_t* data, std::size_t length) {
    NetworkWire::Frame frame;
    const NetworkWire::FrameError error = NetworkWire::decodeFrame(data, length, frame);
    if (error == NetworkWire::FrameError::BadHeader || error == NetworkWire::FrameError::BadLength) {
        ++drops.malformedPackets;
        return;
    }
    ConnectionState* connection = findByPeer(peer);
    if (!connection) {
        ++drops.unknownPeerPackets;
        return;
    }
    if (error == NetworkWire::FrameError::UnknownKind) {
        ++drops.unknownKindPackets;
        return;
    }
    switch (static_cast<MessageType>(frame.kind)) {
        case MessageType::Hello: {
            bool announced = false;
            if (!NetworkWire::decodeHello(frame.payload, frame.payloadLength, announced)) {
                ++drops.malformedPackets;
                return;
            }
            connection->clientOnly = announced;
            return;
        }
        case MessageType::Focus: {
            // Only the side that was connected to takes a focus from its peer; on an outgoing
            // connection the packet is ignored and not counted.
            if (!connection->incoming) return;
            AABB area;
            if (!NetworkWire::decodeFocus(frame.payload, frame.payloadLength, area)) {
                ++drops.malformedPackets;
                return;
            }
            // A client announces its focus once, as it connects: held back until the
            // connection is accepted rather than lost.
            noteActivity(*connection);
            if (heldBack(*connection)) {
                // A later announcement replaces an earlier one. applyHeldFocus makes the last one
                // current, unless setFocus has discarded it by then.
                connection->heldFocus = area;
                connection->hasHeldFocus = true;
                return;
            }
            connection->focus = area;
            connection->hasFocus = true;
            return;
        }
        case MessageType::EntityFullRequest:
            // Of the entity messages only this request counts as activity; the other three enter
            // below and do not.
            noteActivity(*connection);
            [[fallthrough]];
        case MessageType::EntityDelta:
        case MessageType::EntityDespawn:
        case MessageType::EntityFullState:
            replicationLayer->handleEntityPacket(*connection, static_cast<MessageType>(frame.kind), frame.payload,
                                            frame.payloadLength);
            return;
        case MessageType::ScriptMessage: {
            NetworkWire::ScriptMessageView message;
            if (!NetworkWire::decodeScriptMessage(frame.payload, frame.payloadLength, message)) {
                ++drops.malformedPackets;
                return;
            }
            noteActivity(*connection);
            // Guesses at authentication are bounded per connection.
            if (heldBack(*connection) && isAuthTopic(message.topic) && ++connection->authAttempts > MaxAuthAttempts) {
                ++drops.heldBackMessages;
                // With a limit of 5, the sixth attempt closes the connection and a seventh is
                // merely counted, since closeWithResult has set Rejected. Without this test, each
                // further attempt before the disconnect would send another result.
                if (connection->authState != AuthState::Rejected) {
                    closeWithResult(*connection, AuthDeniedPayload, AuthAttemptsCloseCode);
                }
                return;
            }
            // True means that replication has taken the message, so it neither enters the script
            // queue nor counts against its limits.
            if (replicationLayer->handleOwnershipMessage(*connection, message.topic, message.body)) return;
            receiveScriptMessage(*connection, message.topic, message.body);
            return;
        }
    }
}

// The checks run from acceptance through the connection's share to the whole queue, and the
// counters change only once all have passed, so a dropped message leaves the accounting as it was.
void BoardNetwork::receiveScriptMessage(ConnectionState& connection, std::string_view topic, std::string_view body) {
    if (!canProcessIncomingMessage(connection, topic)) {
        ++drops.heldBackMessages;
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(topic.size()) + body.size();
    // Settled once and stored with the message, because the connection may be accepted while the
    // message waits. releaseQueued then takes back exactly what was added here.
    const bool share = heldBack(connection);
    // The share keeps unaccepted peers from filling the common queue. A message that brings the
    // bytes exactly to the limit still fits.
    if (share && (connection.heldBackQueued >= MaxHeldBackMessages ||
                  connection.heldBackQueuedBytes + size > MaxHeldBackBytes)) {
        ++drops.heldBackShareMessages;
        noteDropped(connection, "its queue before acceptance is full");
        return;
    }
    if (scriptMessages.size() >= MaxQueuedMessages || queuedBytes + size > MaxQueuedBytes) {
        ++drops.queueFullMessages;
        noteDropped(connection, "the script-message queue is full");
        return;
    }
    if (share) {
        ++connection.heldBackQueued;
        connection.heldBackQueuedBytes += size;
    }
    queuedBytes += size;
    // The queue outlives this call, so it needs its own copies of the text behind the views.
    scriptMessages.push_back({{connection.id, std::string(topic), std::string(body)}, share});
}

void BoardNetwork::noteDropped(ConnectionState& connection, const char* why) {
    // One flag serves both reasons: a connection already logged for a full share is not logged
    // again when the whole queue is full.
    if (connection.dropLogged) return;
    connection.dropLogged = true;
    Logger::warn("Network: dropping script messages from connection " + std::to_string(connection.id) + ": " + why +
                 " (further drops of this connection are only counted)");
}

void BoardNetwork::releaseQueued(const QueuedMessage& queued) {
    // Must give the same size as receiveScriptMessage and restoreScriptMessages added, or
    // queuedBytes drifts and the limit no longer fits the queue.
    const std::uint64_t size = static_cast<std::uint64_t>(queued.message.topic.size()) + queued.message.payload.size();
    queuedBytes -= size;
    if (!queued.heldBack) return;
    // The connection may be gone while its message still waits. Its share went with it, but the
    // common byte count above must still go down.
    if (ConnectionState* connection = findById(queued.message.connectionId)) {
        --connection->heldBackQueued;
        connection->heldBackQueuedBytes -= size;
    }
}

}  // namespace Velmoradin
