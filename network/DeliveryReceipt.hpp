#pragma once
// Whether the peer acknowledged one reliable packet. ENet releases a reliable packet
// either when the peer acknowledged it (and then marks it sent) or when the peer's queues
// are reset because the connection ended; the receipt records which of the two happened.
//
// Threads: written by ENet's release of the packet and read by the owner of the receipt,
// both on the engine thread that services the host.
#include <memory>

typedef struct _ENetPacket ENetPacket;

namespace Velmoradin {

struct DeliveryReceipt {
    bool released = false;      // ENet let the packet go
    bool acknowledged = false;  // ... because the peer acknowledged it

    // Ties a new receipt to `packet` (whose free callback and user data must be unset).
    static std::shared_ptr<DeliveryReceipt> attach(ENetPacket* packet);
};

}  // namespace Velmoradin
