#pragma once
// Two boards in one process on loopback, each a simulation and an endpoint stepped as a
// board's loop steps them: poll and flush, the replication step, update and solve. A is
// the server (it listens), B the client (it connects and sets its focus).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "network/BoardNetwork.hpp"
#include "network/BoardReplication.hpp"
#include "network/NetworkTestSupport.hpp"
#include "simulation/Simulation.hpp"

namespace ReplicationTest {

struct Board {
    Velmoradin::Simulation sim;
    Velmoradin::BoardNetwork net;
    double time = 0.0;

    Board() {
        sim.setServerCodeGate([this](const Game::Entity& e) { return net.shouldRunServerCodeForEntity(e); });
    }
    void step(double dt = 1.0 / 30.0) {
        net.poll(0);
        net.flush();
        net.replication().syncReplication(sim, dt);
        sim.update(dt, time);
        sim.solve(dt);
        time += dt;
        net.flush();
    }
    // The first active entity mirrored from a peer, or null.
    Game::Entity* mirror() const {
        for (Game::Entity* entity : sim.activeEntities()) {
            if (entity->remoteBound) return entity;
        }
        return nullptr;
    }
    Game::Entity& spawnWithBody(Point at, std::uint64_t uid) {
        Game::Entity& entity = *sim.getEntity(sim.spawn());
        b2BodyDef def = b2DefaultBodyDef();
        def.type = b2_dynamicBody;
        def.position = {at.x, at.y};
        entity.createBody(sim.world, def);
        entity.setPosition(at);
        entity.identity.enabled = true;
        entity.identity.uid = uid;
        entity.identity.handle = "ship";
        entity.identity.dirty = true;
        return entity;
    }
};

struct Boards {
    std::unique_ptr<Board> a = std::make_unique<Board>();
    std::unique_ptr<Board> b = std::make_unique<Board>();
    std::uint32_t toA = 0;    // B's outgoing connection
    std::uint32_t fromB = 0;  // A's incoming connection
    std::uint16_t port = 0;   // A's listening port

    // Connects B to A with a focus box (world coordinates) and waits until A holds it.
    // `route` gives the port B dials for A's port (a relay's, say); A's own by default.
    bool open(const AABB& focus, const std::function<std::uint16_t(std::uint16_t)>& route = {}) {
        port = NetworkTest::listenAnywhere(a->net);
        toA = b->net.connect("127.0.0.1", route ? route(port) : port, false);
        if (toA == 0) return false;
        b->net.setFocus(toA, focus);
        return until([&] {
            const auto list = a->net.connections();
            if (list.empty() || !list.back().hasFocus) return false;
            fromB = list.back().id;
            return true;
        });
    }
    // Steps both boards until `done` holds; false when the patience ran out.
    bool until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + NetworkTest::Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            a->step();
            b->step();
            if (done()) return true;
            usleep(1000);
        }
        return false;
    }
};

}  // namespace ReplicationTest
