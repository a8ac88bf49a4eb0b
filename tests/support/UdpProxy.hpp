#pragma once
// A UDP relay on loopback between one client and one server, to test links that lose or
// slow packets. Every datagram, either way, is dropped with the set probability (drawn
// from a generator with a fixed seed, so that a run can be repeated), and all of them
// while the link (or that direction of it) is blacked out; the ones kept are held for the delay set for their
// direction when they arrive. Datagrams leave in the order they came, per direction, so a
// shorter delay set later never lets one overtake another. The client talks to `port()`;
// the relay answers it from there and speaks to the server from a socket of its own,
// connected to the server so that nothing else can talk through it. Only 127.0.0.1 is
// ever bound or sent to. A relay built with server port 0 drops what comes toward the
// server until `connectServer` names it, so that its own port can be handed to a client
// before the server has chosen its port.
//
// Threads: one relay thread of its own owns the sockets, the generator and the held
// datagrams; it sleeps in poll until a datagram comes, the earliest held one is due, or
// the destructor wakes it through a pipe to stop it. The settings and counters are
// atomics, safe from any thread. `connectServer` may come from another thread while the
// relay runs: `backMutex` orders it with the relay's reads and sends on that socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace TestSupport {

class UdpProxy {
public:
    explicit UdpProxy(std::uint16_t serverPort, double dropRate = 0.0, std::uint32_t seed = 1)
        : random(seed), dropRate(dropRate) {
        front = boundSocket();
        back = boundSocket();
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        if (front < 0 || back < 0 || pipe2(wake, O_CLOEXEC) != 0 || (serverPort != 0 && !connectServer(serverPort)) ||
            getsockname(front, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
            closeAll();
            throw std::runtime_error("UdpProxy: cannot open its sockets");
        }
        frontPort = ntohs(bound.sin_port);
        relay = std::thread([this] { run(); });
    }
    ~UdpProxy() {
        const char stop = 1;
        if (write(wake[1], &stop, 1) != 1) {
            // The relay then stops at its next wake-up; nothing better can be done here.
        }
        relay.join();
        closeAll();
    }
    UdpProxy(const UdpProxy&) = delete;
    UdpProxy& operator=(const UdpProxy&) = delete;

    std::uint16_t port() const { return frontPort; }
    // Names the server (the socket toward it is connected to it from now on).
    bool connectServer(std::uint16_t serverPort) {
        const sockaddr_in server = loopback(serverPort);
        std::lock_guard lock(backMutex);
        return connect(back, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    }
    void setDropRate(double rate) { dropRate = rate; }
    void setBlackout(bool on) { setBlackout(on, on); }
    // Cuts the direction toward the server, toward the client, or both.
    void setBlackout(bool towardServer, bool towardClient) {
        blackout = towardServer;
        blackoutToClient = towardClient;
    }
    // Cuts the server-to-client direction alone; the other keeps going.
    void setBlackoutToClient(bool on) { blackoutToClient = on; }
    // Applies to datagrams that arrive from now on; held ones keep their due time.
    void delayToServer(std::chrono::milliseconds delay) { toServerDelay = delay.count(); }
    void delayToClient(std::chrono::milliseconds delay) { toClientDelay = delay.count(); }
    std::uint64_t forwarded() const { return passed; }
    std::uint64_t dropped() const { return lost; }

private:
    using Clock = std::chrono::steady_clock;
    struct Held {
        Clock::time_point due;
        std::vector<unsigned char> bytes;
    };

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static int boundSocket() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const sockaddr_in address = loopback(0);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void closeAll() {
        for (int* fd : {&front, &back, &wake[0], &wake[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
    bool keep(bool towardServer) {
        if (towardServer ? blackout.load() : blackoutToClient.load()) return false;
        return std::uniform_real_distribution<double>(0.0, 1.0)(random) >= dropRate.load();
    }
    // Keeps or drops a datagram that just came in, holding a kept one until it is due.
    void admit(std::deque<Held>& queue, std::int64_t delayMs, const unsigned char* bytes, ssize_t length) {
        if (!keep(&queue == &toServer)) {
            ++lost;
            return;
        }
        queue.push_back({Clock::now() + std::chrono::milliseconds(delayMs), {bytes, bytes + length}});
    }
    // Sends what is due from the front of a queue; a later datagram never passes an earlier one.
    void release(std::deque<Held>& queue, int fd, const sockaddr_in* to, Clock::time_point now) {
        while (!queue.empty() && queue.front().due <= now) {
            const std::vector<unsigned char>& bytes = queue.front().bytes;
            if (to != nullptr) {
                sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
            } else {
                std::lock_guard lock(backMutex);
                send(fd, bytes.data(), bytes.size(), 0);
            }
            ++passed;
            queue.pop_front();
        }
    }
    // Milliseconds until the earliest held datagram is due (rounded up, so the relay never
    // wakes early and spins), or -1 to sleep until something comes.
    int waitMs(Clock::time_point now) const {
        Clock::time_point next = Clock::time_point::max();
        if (!toServer.empty()) next = toServer.front().due;
        if (!toClient.empty() && toClient.front().due < next) next = toClient.front().due;
        if (next == Clock::time_point::max()) return -1;
        if (next <= now) return 0;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        return wait > 60'000 ? 60'000 : static_cast<int>(wait);
    }
    void run() {
        std::vector<unsigned char> datagram(65536);
        pollfd watched[3] = {{front, POLLIN, 0}, {back, POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (true) {
            if (poll(watched, 3, waitMs(Clock::now())) < 0) continue;
            if (watched[2].revents) return;
            // Any event is read, errors too: a refused send to the server shows up as an
            // error on the connected socket, and reading clears it instead of waking again.
            if (watched[0].revents) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t length = recvfrom(front, datagram.data(), datagram.size(), MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr*>(&from), &size);
                if (length >= 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
                    client = from;
                    haveClient = true;
                    admit(toServer, toServerDelay, datagram.data(), length);
                }
            }
            if (watched[1].revents) {
                ssize_t length = -1;
                {
                    std::lock_guard lock(backMutex);
                    length = recv(back, datagram.data(), datagram.size(), MSG_DONTWAIT);
                }
                if (length >= 0 && haveClient) admit(toClient, toClientDelay, datagram.data(), length);
            }
            const Clock::time_point now = Clock::now();
            release(toServer, back, nullptr, now);
            release(toClient, front, &client, now);
        }
    }

    int front = -1;
    int back = -1;
    std::mutex backMutex;
    int wake[2] = {-1, -1};
    std::uint16_t frontPort = 0;
    sockaddr_in client{};  // the relay thread's own, like everything down to `random`
    bool haveClient = false;
    std::deque<Held> toServer;
    std::deque<Held> toClient;
    std::mt19937 random;
    std::atomic<double> dropRate;
    std::atomic<bool> blackout{false};  // toward the server
    std::atomic<bool> blackoutToClient{false};
    std::atomic<std::int64_t> toServerDelay{0};
    std::atomic<std::int64_t> toClientDelay{0};
    std::atomic<std::uint64_t> passed{0};
    std::atomic<std::uint64_t> lost{0};
    std::thread relay;
};

}  // namespace TestSupport
