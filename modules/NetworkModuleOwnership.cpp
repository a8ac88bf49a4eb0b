// "Velmoradin/Network": ownership of entities and its hand-over. Reading ownership,
// offering an owned entity to the peers, claiming an offered one with the local replica
// (which the board owns once the offering board grants the claim), and the received
// offers, drained by the script or raised as "ownershipTransferOffered" events while
// message events are on.
#include <memory>
#include <vector>

#include "boards/BoardRuntime.hpp"
#include "modules/NetworkDispatch.hpp"
#include "modules/NetworkModule.hpp"
#include "network/BoardReplication.hpp"
#include "network/OwnershipRequests.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/EntityCommands.hpp"

namespace Module {
namespace NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Offer = Velmoradin::BoardNetwork::OwnershipTransferOffer;
// The name scripts listen for. It has no switch of its own and is raised under the message event
// setting.
constexpr const char* OfferEvent = "ownershipTransferOffered";

// `connectionId` and `remoteEntityId` are the first two arguments of `ackEntityOwnershipOffer`, so
// a handler can pass them straight on. The entity is named by its remote id, not by an id of this
// board.
qjs::Value offerObject(qjs::Context& ctx, const Offer& offer) {
    qjs::Value object = ctx.newObject();
    object.set("connectionId", outputNumber(ctx, offer.connectionId));
    object.set("remoteEntityId", outputNumber(ctx, offer.remoteEntityId));
    object.set("uid", outputNumber(ctx, static_cast<double>(offer.uid)));
    return object;
}

}  // namespace

// Asks the simulation, while `isEntityRemoteBound` asks the replication. The answers are
// independent, and an entity can be both owned and remote-bound, so neither can be derived from
// the other.
qjs::Value isEntityOwned(const Bound& b) {
    return b.scripting.getContext().newFunction("isEntityOwned", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTaskPostSync([&board = b.board, id] {
            return AsyncResult::success(Velmoradin::entityOwned(board.getSimulation(), id));
        });
    });
}

qjs::Value isEntityRemoteBound(const Bound& b) {
    return b.scripting.getContext().newFunction("isEntityRemoteBound", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTaskPostSync(
            [&board = b.board, id] { return AsyncResult::success(board.getNetwork().replication().isRemoteBoundEntity(id)); });
    });
}

// True means only that the offer was issued. It does not say that a peer has claimed the entity.
qjs::Value offerEntityOwnership(const Bound& b) {
    return b.scripting.getContext().newFunction("offerEntityOwnership", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTaskPostSync([&board = b.board, id] {
            Velmoradin::offerOwnership(board.getSimulation(), board.getNetwork().replication(), id);
            return AsyncResult::success(true);
        });
    });
}

// Takes the two ids from the offer and, as the third argument, the id of the local replica. Mixing
// up the remote and the local id is easy, since both are plain integers.
qjs::Value ackEntityOwnershipOffer(const Bound& b) {
    return b.scripting.getContext().newFunction(
        "ackEntityOwnershipOffer", [b](std::uint32_t connectionId, std::uint32_t remoteEntityId, std::uint32_t id) {
            return b.scripting.enqueueAsyncTaskPostSync([&board = b.board, connectionId, remoteEntityId, id] {
                Velmoradin::claimOwnershipOffer(board.getSimulation(), board.getNetwork().replication(), connectionId, remoteEntityId, id);
                // Reported as soon as the claim has been made, before any grant. A script must
                // check `isEntityOwned` later instead of treating this result as ownership.
                return AsyncResult::success(true);
            });
        });
}

// Takes from the same queue as the dispatch below, and gives `consumeInto` a way to put a batch
// back so that its offers need not be lost.
qjs::Value consumeOwnershipTransferOffers(const Bound& b) {
    return b.scripting.getContext().newFunction("consumeOwnershipTransferOffers", [b](qjs::Value options) {
        return consumeInto<Offer>(
            b, maxOption(options),
            [](Velmoradin::BoardRuntime& board, std::uint32_t max) {
                return board.getNetwork().replication().consumeOwnershipTransferOffers(max);
            },
            [](Velmoradin::BoardRuntime& board, std::vector<Offer> back) {
                board.getNetwork().replication().restoreOwnershipTransferOffers(std::move(back));
            },
            offerObject);
    });
}

}  // namespace NetworkExports

// Offers become events only while message events are on, at most their per-tick maximum.
void DispatchNetworkOwnershipTransferOffers(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board) {
    Velmoradin::BoardNetwork& network = board.getNetwork();
    // Comes before the consuming call, so offers remain available to
    // `consumeOwnershipTransferOffers` while message events are off.
    if (!network.messageEventDispatchEnabled) return;
    // The limit is shared as a setting, not as a budget. With a limit of 64, one call here can
    // take 64 offers in addition to the 64 messages that `DispatchNetworkMessages` may take.
    auto batch = network.replication().consumeOwnershipTransferOffers(network.messageEventDispatchMaxPerTick);
    NetworkExports::raiseEvents(scripting, std::move(batch), "network.dispatchOwnershipTransferOffers",
                                [](Orvek::Scripting& s, const NetworkExports::Offer& offer) {
                                    s.trigger(NetworkExports::OfferEvent, NetworkExports::offerObject(s.getContext(), offer));
                                });
}

}  // namespace Module
