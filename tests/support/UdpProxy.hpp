#pragma once
// A UDP relay on loopback between one client and one server, to test links that lose
// packets: every datagram, either way, is dropped with the set probability (drawn from a
// generator with a fixed seed, so that a run can be repeated), and all of them while the
// link is blacked out. The client talks to `port()`; the relay answers it from there and
// speaks to the server from a socket of its own. Only 127.0.0.1 is ever bound or sent to.
//
// Threads: one relay thread of its own, stopped and joined by the destructor (woken by a
// pipe, it never polls); the settings and counters are atomics, safe from any thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>

namespace TestSupport {

class UdpProxy {
public:
    UdpProxy(std::uint16_t serverPort, double dropRate, std::uint32_t seed) : dropRate(dropRate), random(seed) {
        front = boundSocket(0);
        back = boundSocket(0);
        if (front < 0 || back < 0 || pipe2(wake, O_CLOEXEC) != 0) {
            closeAll();
            throw std::runtime_error("UdpProxy: cannot open its sockets");
        }
        server = loopback(serverPort);
        sockaddr_in bound{};
        socklen_t size = sizeof bound;
        getsockname(front, reinterpret_cast<sockaddr*>(&bound), &size);
        frontPort = ntohs(bound.sin_port);
        relay = std::thread([this] { run(); });
    }
    ~UdpProxy() {
        const char stop = 1;
        if (write(wake[1], &stop, 1) != 1) {
            // The relay then stops at its next datagram; nothing better can be done here.
        }
        relay.join();
        closeAll();
    }
    UdpProxy(const UdpProxy&) = delete;
    UdpProxy& operator=(const UdpProxy&) = delete;

    std::uint16_t port() const { return frontPort; }
    void setDropRate(double rate) { dropRate = rate; }
    void setBlackout(bool on) { blackout = on; }
    std::uint64_t forwarded() const { return passed; }
    std::uint64_t dropped() const { return lost; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }
    static int boundSocket(std::uint16_t port) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const sockaddr_in address = loopback(port);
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
    bool keep() {
        if (blackout) return false;
        return std::uniform_real_distribution<double>(0.0, 1.0)(random) >= dropRate.load();
    }
    void run() {
        unsigned char datagram[65536];
        pollfd watched[3] = {{front, POLLIN, 0}, {back, POLLIN, 0}, {wake[0], POLLIN, 0}};
        while (true) {
            if (poll(watched, 3, -1) < 0) continue;
            if (watched[2].revents) return;
            if (watched[0].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t size = sizeof from;
                const ssize_t length = recvfrom(front, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &size);
                if (length >= 0 && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
                    client = from;
                    haveClient = true;
                    pass(back, datagram, length, server);
                }
            }
            if (watched[1].revents & POLLIN) {
                const ssize_t length = recv(back, datagram, sizeof datagram, 0);
                if (length >= 0 && haveClient) pass(front, datagram, length, client);
            }
        }
    }
    void pass(int fd, const unsigned char* datagram, ssize_t length, const sockaddr_in& to) {
        if (!keep()) {
            ++lost;
            return;
        }
        sendto(fd, datagram, static_cast<std::size_t>(length), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ++passed;
    }

    int front = -1;
    int back = -1;
    int wake[2] = {-1, -1};
    std::uint16_t frontPort = 0;
    sockaddr_in server{};
    sockaddr_in client{};  // the relay thread's own
    bool haveClient = false;
    std::atomic<double> dropRate;
    std::atomic<bool> blackout{false};
    std::atomic<std::uint64_t> passed{0};
    std::atomic<std::uint64_t> lost{0};
    std::mt19937 random;  // the relay thread's own
    std::thread relay;
};

}  // namespace TestSupport
