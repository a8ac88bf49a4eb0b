#pragma once
// The world of one board: its entities and physics, stepped by the board's engine.
//
// Threads: owned by a BoardRuntime; `update`, `solve` and `cleanUp` run on the board's
// engine thread under the board's simulation lock.
#include <cstdint>
#include <functional>

namespace Orvek {
class Engine;
}
namespace Game {
class Entity;
}

namespace Velmoradin {

class Simulation {
public:
    using EntityGate = std::function<bool(const Game::Entity&)>;

    Simulation() = default;
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    void update(double dt, double time);
    void solve(double dt);
    void cleanUp();

    // Gates decide per entity whether server code, local updates and rendering apply.
    // Installing an empty function restores the default (always true).
    void setServerCodeGate(EntityGate gate);
    void setLocalUpdateGate(EntityGate gate);
    void setRenderGate(EntityGate gate);

    // The engine whose run state scripts set through the simulation module.
    Orvek::Engine* engine = nullptr;

private:
    EntityGate serverCodeGate;
    EntityGate localUpdateGate;
    EntityGate renderGate;
};

}  // namespace Velmoradin
