#pragma once
// Delivery of network events to a board's scripts. Boards have no connections yet, so
// there is nothing to deliver; the engine hooks already call these at their places.
namespace Orvek {
class Scripting;
}
namespace Velmoradin {
class BoardRuntime;
}

namespace Module {

inline void DispatchNetworkMessages(Orvek::Scripting&, Velmoradin::BoardRuntime&) {}
inline void DispatchNetworkEntityLifecycleEvents(Orvek::Scripting&, Velmoradin::BoardRuntime&) {}
inline void DispatchNetworkOwnershipTransferOffers(Orvek::Scripting&, Velmoradin::BoardRuntime&) {}

}  // namespace Module
