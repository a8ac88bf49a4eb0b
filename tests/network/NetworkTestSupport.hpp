#pragma once
// Real ENet on 127.0.0.1 for the endpoint tests: free ports, a bare ENet client, frames
// built byte by byte, a peer that ENet never connected, and bounded pumping.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "network/BoardNetwork.hpp"
#include "network/NetworkWire.hpp"
#include "network/ReplicationWire.hpp"

namespace NetworkTest {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds Patience{8000};  // only catches hangs

// A UDP port that was free a moment ago (the kernel's pick for port 0).
inline std::uint16_t freeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(address.sin_port);
}

// Listens on a free port, trying again when another test took the one just probed.
inline std::uint16_t listenAnywhere(Velmoradin::BoardNetwork& network, std::size_t peers = 8) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const std::uint16_t port = freeUdpPort();
        if (port != 0 && network.listen(port, peers)) return port;
    }
    ADD_FAILURE() << "no free port to listen on";
    return 0;
}

// Polls the endpoints (and calls `extra`) until `done` holds or the patience runs out.
inline bool pumpUntil(std::vector<Velmoradin::BoardNetwork*> endpoints, const std::function<bool()>& done,
                      const std::function<void()>& extra = {}) {
    const auto deadline = Clock::now() + Patience;
    while (Clock::now() < deadline) {
        for (auto* endpoint : endpoints) {
            endpoint->poll(0);
            endpoint->flush();
        }
        if (extra) extra();
        if (done()) return true;
        usleep(1000);
    }
    return false;
}

// One framed packet, its length field taken from the payload unless given.
inline std::vector<std::uint8_t> frame(std::uint8_t kind, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> bytes(Velmoradin::NetworkWire::HeaderSize + payload.size());
    Velmoradin::NetworkWire::writeHeader(bytes.data(), static_cast<Velmoradin::NetworkProtocol::MessageType>(kind),
                                         static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), bytes.begin() + Velmoradin::NetworkWire::HeaderSize);
    return bytes;
}

// A ScriptMessage payload with its two length fields as given (they may lie).
inline std::vector<std::uint8_t> scriptPayload(const std::string& topic, const std::string& body, std::uint32_t topicLength,
                                               std::uint32_t bodyLength) {
    std::vector<std::uint8_t> bytes(8);
    Velmoradin::NetworkWire::writeU32(bytes.data(), topicLength);
    Velmoradin::NetworkWire::writeU32(bytes.data() + 4, bodyLength);
    bytes.insert(bytes.end(), topic.begin(), topic.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

inline std::vector<std::uint8_t> scriptFrame(const std::string& topic, const std::string& body) {
    return frame(7, scriptPayload(topic, body, static_cast<std::uint32_t>(topic.size()),
                                  static_cast<std::uint32_t>(body.size())));
}

// A peer record ENet never connected: sends to it fail, and resetting it is harmless.
struct DetachedPeer {
    ENetPeer peer{};
    DetachedPeer() {
        for (ENetList* list : {&peer.acknowledgements, &peer.sentReliableCommands, &peer.sentUnreliableCommands,
                               &peer.outgoingCommands, &peer.dispatchedCommands}) {
            enet_list_clear(list);
        }
    }
};

// A bare ENet client speaking to an endpoint, as another program would.
class RawClient {
public:
    RawClient() { host = enet_host_create(nullptr, 1, 3, 0, 0); }
    ~RawClient() {
        if (host) enet_host_destroy(host);
    }
    bool connect(std::uint16_t port) {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = port;
        peer = host ? enet_host_connect(host, &address, 3, 0) : nullptr;
        return peer != nullptr;
    }
    void send(const std::vector<std::uint8_t>& bytes) {
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
    }
    // Handles what arrived: connect and disconnect events, and every script message.
    void service() {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                connected = false;
                disconnected = true;
                disconnectData = event.data;
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                Velmoradin::NetworkWire::Frame received;
                Velmoradin::NetworkWire::ScriptMessageView message;
                const bool framed = Velmoradin::NetworkWire::decodeFrame(event.packet->data, event.packet->dataLength,
                                                                         received) == Velmoradin::NetworkWire::FrameError::None;
                if (framed) ++kinds[received.kind];
                Velmoradin::NetworkProtocol::EntityFullStateFields full;
                std::string_view scriptType;
                std::span<const std::uint8_t> blob;
                if (framed && received.kind == 6 &&
                    Velmoradin::NetworkProtocol::readEntityFullState({received.payload, received.payloadLength}, full,
                                                                     scriptType, blob)) {
                    fullStates[full.entityId] = full.uid;
                }
                if (framed && received.kind == 7 &&
                    Velmoradin::NetworkWire::decodeScriptMessage(received.payload, received.payloadLength, message)) {
                    messages.push_back(std::string(message.topic) + " " + std::string(message.body));
                }
                enet_packet_destroy(event.packet);
            }
        }
    }

    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    bool disconnected = false;
    std::uint32_t disconnectData = 0;
    std::vector<std::string> messages;
    std::map<int, int> kinds;  // packets received, by message kind
    std::map<std::uint32_t, std::uint64_t> fullStates;  // uid by sender's entity, from the full states received
};

}  // namespace NetworkTest
