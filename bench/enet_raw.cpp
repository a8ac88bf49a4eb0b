// The same traffic as the board-to-board message benchmark, sent by a minimal program on
// ENet alone: a client host sends COUNT reliable packets on channel 0, each the bytes of
// one script message with a 64-byte payload, to a server host serviced on a thread of
// its own, as fast as ENet takes them. Prints "raw count=N seconds=S per_s=R".
//
// Build: g++ -O2 -std=c++20 -o enet_raw enet_raw.cpp -lenet -lpthread
#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Header "VQ", version 2, kind 7, payload length; topic and body lengths; topic "m"; body.
std::vector<unsigned char> scriptMessage() {
    const std::size_t body = 64;
    const std::size_t payload = 8 + 1 + body;
    std::vector<unsigned char> bytes(8 + payload, 'x');
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
    };
    bytes[0] = 'V';
    bytes[1] = 'Q';
    bytes[2] = 2;
    bytes[3] = 7;
    put(4, static_cast<std::uint32_t>(payload));
    put(8, 1);
    put(12, static_cast<std::uint32_t>(body));
    bytes[16] = 'm';
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const long count = argc > 1 ? std::atol(argv[1]) : 200000;
    if (enet_initialize() != 0) return 1;
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = 0;
    ENetHost* server = nullptr;
    for (int attempt = 0; attempt < 50 && !server; ++attempt) {
        address.port = static_cast<enet_uint16>(20000 + std::rand() % 40000);
        server = enet_host_create(&address, 4, 3, 0, 0);
    }
    ENetHost* client = enet_host_create(nullptr, 1, 3, 0, 0);
    if (!server || !client) return 1;

    std::atomic<long> received{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        ENetEvent event;
        while (!stop.load()) {
            if (enet_host_service(server, &event, 1) <= 0) continue;
            do {
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    received.fetch_add(1, std::memory_order_relaxed);
                    enet_packet_destroy(event.packet);
                }
            } while (enet_host_service(server, &event, 0) > 0);
        }
    });

    ENetAddress target{};
    enet_address_set_host_ip(&target, "127.0.0.1");
    target.port = address.port;
    ENetPeer* peer = enet_host_connect(client, &target, 3, 0);
    ENetEvent event;
    bool connected = false;
    for (int i = 0; i < 5000 && !connected; ++i) {
        if (enet_host_service(client, &event, 1) > 0 && event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
    }
    if (!connected) return 1;

    const std::vector<unsigned char> bytes = scriptMessage();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
        if (i % 64 == 63) {
            while (enet_host_service(client, &event, 0) > 0) {
            }
        }
    }
    while (received.load() < count) {
        while (enet_host_service(client, &event, 1) > 0) {
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    stop = true;
    receiver.join();
    std::printf("raw count=%ld seconds=%.3f per_s=%.0f\n", count, seconds, count / seconds);
    enet_host_destroy(client);
    enet_host_destroy(server);
    enet_deinitialize();
    return 0;
}
