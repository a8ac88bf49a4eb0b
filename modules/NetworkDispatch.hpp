#pragma once
// Delivery of network events to a board's scripts, called by the engine hooks at their
// places in the loop: received script messages become "networkMessage" events, entity
// lifecycle events "entityCreated", "entityDeleted", "entityOwnershipChanged" and
// "entityReplicationReset", and ownership offers "ownershipTransferOffered".
namespace Orvek {
class Scripting;
}
namespace Velmoradin {
class BoardRuntime;
}

namespace Module {

// Engine thread: moves up to the per-tick maximum of received messages to one script task.
void DispatchNetworkMessages(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board);
// Engine thread, inside the simulation lock after the replication step: up to the
// lifecycle per-tick maximum of entity lifecycle events, while lifecycle events are on.
void DispatchNetworkEntityLifecycleEvents(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board);
// Engine thread, after the message pump: up to the message per-tick maximum of received
// ownership offers, while message events are on.
void DispatchNetworkOwnershipTransferOffers(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board);

}  // namespace Module
