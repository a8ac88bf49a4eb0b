#include "network/DeliveryReceipt.hpp"

#include <enet/enet.h>

namespace Velmoradin {
namespace {

// ENet sets the sent flag of a reliable packet only when its last acknowledgement came
// in; a packet dropped from the queues of a peer that went away is released without it.
void releaseReceipt(ENetPacket* packet) {
    auto* holder = static_cast<std::shared_ptr<DeliveryReceipt>*>(packet->userData);
    if (!holder) return;
    (*holder)->released = true;
    (*holder)->acknowledged = (packet->flags & ENET_PACKET_FLAG_SENT) != 0;
    packet->userData = nullptr;
    delete holder;
}

}  // namespace

std::shared_ptr<DeliveryReceipt> DeliveryReceipt::attach(ENetPacket* packet) {
    auto receipt = std::make_shared<DeliveryReceipt>();
    packet->userData = new std::shared_ptr<DeliveryReceipt>(receipt);
    packet->freeCallback = releaseReceipt;
    return receipt;
}

}  // namespace Velmoradin
