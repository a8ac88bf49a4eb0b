#pragma once
// One board's network endpoint. Until boards can connect, it is an endpoint with no
// host and no peers: polling, flushing and disconnecting do nothing.
//
// Threads: used on the board's engine thread.
#include <cstdint>

namespace Game {
class Entity;
}

namespace Velmoradin {

class Simulation;

class BoardNetwork {
public:
    void poll(std::uint32_t timeoutMs) { (void)timeoutMs; }
    void flush() {}
    void disconnectAll(std::uint32_t code) { (void)code; }
    void syncReplication(Simulation&, double) {}
    // Without connections every entity is this endpoint's own.
    bool shouldRunServerCodeForEntity(const Game::Entity&) const { return true; }
    bool isClientOnly() const { return false; }
};

}  // namespace Velmoradin
