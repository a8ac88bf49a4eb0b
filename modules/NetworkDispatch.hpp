#pragma once
// Delivery of network events to a board's scripts, called by the engine hooks at their
// places in the loop. Received script messages become "networkMessage" events; entity
// lifecycle events and ownership offers have nothing to deliver yet.
namespace Orvek {
class Scripting;
}
namespace Velmoradin {
class BoardRuntime;
}

namespace Module {

// Engine thread: moves up to the per-tick maximum of received messages to one script task.
void DispatchNetworkMessages(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board);
inline void DispatchNetworkEntityLifecycleEvents(Orvek::Scripting&, Velmoradin::BoardRuntime&) {}
inline void DispatchNetworkOwnershipTransferOffers(Orvek::Scripting&, Velmoradin::BoardRuntime&) {}

}  // namespace Module
