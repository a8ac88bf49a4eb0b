#include "simulation/Simulation.hpp"

namespace Velmoradin {

void Simulation::update(double, double) {}
void Simulation::solve(double) {}
void Simulation::cleanUp() {}

void Simulation::setServerCodeGate(EntityGate gate) { serverCodeGate = std::move(gate); }
void Simulation::setLocalUpdateGate(EntityGate gate) { localUpdateGate = std::move(gate); }
void Simulation::setRenderGate(EntityGate gate) { renderGate = std::move(gate); }

}  // namespace Velmoradin
