#pragma once
// A UDP relay on 127.0.0.1 between one client and a server that holds every datagram for
// a delay set per direction, changeable while it runs: the two ENet ends see a slow link.
// Datagrams leave in the order they came, per direction, so a shorter delay set later
// never lets one overtake another.
//
// Threads: one worker owns the sockets and the held datagrams; the test thread only sets
// the two delays (atomics) and stops it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <thread>
#include <vector>

namespace NetworkTest {

class DelayingUdpProxy {
public:
    explicit DelayingUdpProxy(std::uint16_t serverPort) {
        clientSide = socket(AF_INET, SOCK_DGRAM, 0);
        serverSide = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        const sockaddr_in server = loopback(serverPort);
        if (clientSide < 0 || serverSide < 0 || bind(clientSide, reinterpret_cast<const sockaddr*>(&address), size) != 0 ||
            getsockname(clientSide, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            connect(serverSide, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            return;
        }
        listenPort = ntohs(address.sin_port);
        worker = std::thread([this] { run(); });
    }
    ~DelayingUdpProxy() {
        stopping = true;
        if (worker.joinable()) worker.join();
        if (clientSide >= 0) close(clientSide);
        if (serverSide >= 0) close(serverSide);
    }
    DelayingUdpProxy(const DelayingUdpProxy&) = delete;
    DelayingUdpProxy& operator=(const DelayingUdpProxy&) = delete;

    // The port the client connects to; 0 when the relay could not be set up.
    std::uint16_t port() const { return listenPort; }
    void delayToServer(std::chrono::milliseconds delay) { toServerMs = static_cast<int>(delay.count()); }
    void delayToClient(std::chrono::milliseconds delay) { toClientMs = static_cast<int>(delay.count()); }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    void run() {
        std::vector<std::uint8_t> buffer(65536);
        while (!stopping) {
            pollfd fds[2] = {{clientSide, POLLIN, 0}, {serverSide, POLLIN, 0}};
            poll(fds, 2, 2);
            const auto now = Clock::now();
            if (fds[0].revents & POLLIN) {
                socklen_t size = sizeof client;
                const ssize_t got = recvfrom(clientSide, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&client), &size);
                if (got > 0) {
                    haveClient = true;
                    toServer.push_back({now + std::chrono::milliseconds(toServerMs.load()), {buffer.begin(), buffer.begin() + got}});
                }
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t got = recv(serverSide, buffer.data(), buffer.size(), 0);
                if (got > 0) {
                    toClient.push_back({now + std::chrono::milliseconds(toClientMs.load()), {buffer.begin(), buffer.begin() + got}});
                }
            }
            while (!toServer.empty() && toServer.front().due <= now) {
                send(serverSide, toServer.front().bytes.data(), toServer.front().bytes.size(), 0);
                toServer.pop_front();
            }
            while (haveClient && !toClient.empty() && toClient.front().due <= now) {
                sendto(clientSide, toClient.front().bytes.data(), toClient.front().bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&client), sizeof client);
                toClient.pop_front();
            }
        }
    }

    int clientSide = -1;
    int serverSide = -1;
    std::uint16_t listenPort = 0;
    sockaddr_in client{};
    bool haveClient = false;
    std::atomic<int> toServerMs{0};
    std::atomic<int> toClientMs{0};
    std::atomic<bool> stopping{false};
    std::deque<Held> toServer;
    std::deque<Held> toClient;
    std::thread worker;
};

}  // namespace NetworkTest
