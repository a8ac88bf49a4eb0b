// Script messages with 64-byte payloads from one endpoint to another over ENet on
// 127.0.0.1, against the same packets sent by ENet alone, in one process and the same
// shape: the sender queues on this thread and services its host every 64 messages, the
// receiver services its host on a thread of its own, waiting at most 1 ms at a time, and
// takes the messages out of its queue. A round ends when the receiver has the last one.
//
// The script-level figure, where every `send` is a promise settled through the board's
// engine thread, is row 9 of bench/peers.sh; this one is the endpoint without scripts.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "network/BoardNetwork.hpp"

namespace {

using Velmoradin::BoardNetwork;

constexpr long Messages = 100'000;
constexpr int ServiceEvery = 64;
const std::string Topic = "m";
const std::string Payload(64, 'p');

std::uint16_t somePort(std::mt19937& rng) { return static_cast<std::uint16_t>(20000 + rng() % 40000); }

// A receiver gives up after this long, so a lost message cannot hang the run.
bool pastPatience(std::chrono::steady_clock::time_point start) {
    return std::chrono::steady_clock::now() - start > std::chrono::seconds(30);
}

// Services both sides until `done` holds; false after five seconds.
template <typename Service, typename Done>
bool serviceUntil(Service service, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        service();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// The bytes the endpoint sends for one script message: header, the two lengths, topic, body.
std::vector<std::uint8_t> framedMessage() {
    std::vector<std::uint8_t> bytes(Velmoradin::NetworkWire::HeaderSize + 8 + Topic.size() + Payload.size());
    Velmoradin::NetworkWire::writeHeader(bytes.data(), Velmoradin::NetworkProtocol::MessageType::ScriptMessage,
                                         static_cast<std::uint32_t>(bytes.size() - Velmoradin::NetworkWire::HeaderSize));
    std::uint8_t* out = bytes.data() + Velmoradin::NetworkWire::HeaderSize;
    Velmoradin::NetworkWire::writeU32(out, static_cast<std::uint32_t>(Topic.size()));
    Velmoradin::NetworkWire::writeU32(out + 4, static_cast<std::uint32_t>(Payload.size()));
    std::copy(Topic.begin(), Topic.end(), out + 8);
    std::copy(Payload.begin(), Payload.end(), out + 8 + Topic.size());
    return bytes;
}

}  // namespace

static void NetworkMessagesRawENet(benchmark::State& state) {
    if (enet_initialize() != 0) return state.SkipWithError("ENet cannot start");
    std::mt19937 rng(std::random_device{}());
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    ENetHost* server = nullptr;
    for (int attempt = 0; attempt < 50 && !server; ++attempt) {
        address.port = somePort(rng);
        server = enet_host_create(&address, 4, 3, 0, 0);
    }
    ENetHost* client = enet_host_create(nullptr, 1, 3, 0, 0);
    ENetAddress target{};
    enet_address_set_host_ip(&target, "127.0.0.1");
    target.port = address.port;
    ENetPeer* peer = client && server ? enet_host_connect(client, &target, 3, 0) : nullptr;
    bool connected = false;
    ENetEvent event;
    const bool ready = peer && serviceUntil(
                                   [&] {
                                       while (enet_host_service(server, &event, 0) > 0) {
                                       }
                                       while (enet_host_service(client, &event, 0) > 0) {
                                           if (event.type == ENET_EVENT_TYPE_CONNECT) connected = true;
                                       }
                                   },
                                   [&] { return connected; });
    if (!ready) {
        state.SkipWithError("no connection");
    } else {
        const std::vector<std::uint8_t> bytes = framedMessage();
        for (auto _ : state) {
            std::atomic<bool> stop{false};
            long received = 0;
            std::thread receiver([&] {
                ENetEvent in;
                const auto start = std::chrono::steady_clock::now();
                while (received < Messages && !pastPatience(start)) {
                    if (enet_host_service(server, &in, 1) <= 0) continue;
                    do {
                        if (in.type == ENET_EVENT_TYPE_RECEIVE) {
                            ++received;
                            enet_packet_destroy(in.packet);
                        }
                    } while (enet_host_service(server, &in, 0) > 0);
                }
                stop = true;
            });
            for (long i = 0; i < Messages; ++i) {
                ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
                if (enet_peer_send(peer, 0, packet) != 0) enet_packet_destroy(packet);
                if (i % ServiceEvery == ServiceEvery - 1) {
                    while (enet_host_service(client, &event, 0) > 0) {
                    }
                }
            }
            while (!stop.load()) {
                while (enet_host_service(client, &event, 1) > 0) {
                }
            }
            receiver.join();
            if (received < Messages) {
                state.SkipWithError("messages lost");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * Messages);
    }
    if (client) enet_host_destroy(client);
    if (server) enet_host_destroy(server);
    enet_deinitialize();
}
BENCHMARK(NetworkMessagesRawENet)->Unit(benchmark::kMillisecond)->UseRealTime();

static void NetworkMessagesEndpoint(benchmark::State& state) {
    std::mt19937 rng(std::random_device{}());
    BoardNetwork a;
    BoardNetwork b;
    bool listening = false;
    std::uint16_t port = 0;
    for (int attempt = 0; attempt < 50 && !listening; ++attempt) listening = a.listen(port = somePort(rng), 4);
    const std::uint32_t toA = listening ? b.connect("127.0.0.1", port, false) : 0;
    const auto service = [&] {
        for (BoardNetwork* side : {&a, &b}) {
            side->poll(0);
            side->flush();
        }
    };
    const bool ready = toA != 0 && serviceUntil(service, [&] {
        const auto list = b.connections();
        return !list.empty() && list.front().connected && !a.connections().empty();
    });
    if (!ready) return state.SkipWithError("no connection");
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        long received = 0;
        // The receiver owns `a` while it runs; this thread takes it back after the join.
        std::thread receiver([&] {
            const auto start = std::chrono::steady_clock::now();
            while (received < Messages && !pastPatience(start)) {
                a.poll(1);
                received += static_cast<long>(a.consumeScriptMessages(0).size());
            }
            stop = true;
        });
        for (long i = 0; i < Messages; ++i) {
            b.sendScriptMessage(toA, Topic, Payload);
            if (i % ServiceEvery == ServiceEvery - 1) b.poll(0);
        }
        while (!stop.load()) b.poll(1);
        receiver.join();
        if (received < Messages) {
            const auto& drops = a.dropStats();
            state.SkipWithError(("messages lost: " + std::to_string(Messages - received) + " (" +
                                 std::to_string(drops.queueFullMessages) + " dropped, queue full)")
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * Messages);
}
BENCHMARK(NetworkMessagesEndpoint)->Unit(benchmark::kMillisecond)->UseRealTime();
