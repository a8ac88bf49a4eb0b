#pragma once
// What the files of "Velmoradin/Network" share: NetworkModule.cpp (the frame, the
// connection exports and the registration in order), NetworkModuleMessages.cpp (script
// messages, event dispatch, authentication), NetworkModuleAreas.cpp (focus, pins,
// board area and coordinates), NetworkModuleReplication.cpp (replication control),
// NetworkModuleOwnership.cpp (ownership hand-over and offer events) and
// NetworkModuleEvents.cpp (entity lifecycle events and the debug statistics). Each
// function below makes one export's function object.
//
// Threads: the makers and the exports run on the board's script thread; every export's
// task runs on the board's engine thread, the only one that touches the endpoint.
#include <memory>
#include <vector>

#include "network/BoardNetwork.hpp"
#include "scripting/Binding.hpp"
#include "scripting/Scripting.hpp"

namespace Velmoradin {
class BoardRuntime;
}

namespace Module::NetworkExports {

struct Bound {
    Orvek::Scripting& scripting;
    Velmoradin::BoardRuntime& board;
};

// Options read by presence: a truthy object on which the has-property test finds the key.
bool hasOption(const qjs::Value& options, const char* key);
// Options read by truthiness: the key's value when both it and the options are truthy.
qjs::Value truthyOption(const qjs::Value& options, const char* key);
// A number as scripts get it: an integer when it is one that fits 32 bits, else a double.
qjs::Value outputNumber(qjs::Context& context, double value);
// {"x", "y"} with output numbers.
qjs::Value pointObject(qjs::Context& context, const Point& point);
// One object per item, made by `object(context, item)`; when the engine cannot make the
// array, its error is printed and the result is undefined.
template <typename T, typename Make>
qjs::Value arrayOf(Orvek::Scripting& scripting, const std::vector<T>& items, Make object) {
    qjs::Context& ctx = scripting.getContext();
    qjs::Value array;
    try {
        array = ctx.newArray();
    } catch (const qjs::exception&) {
        Orvek::Scripting::printJSException(scripting.getJSContext());
        return ctx.undefined();
    }
    for (std::uint32_t i = 0; i < items.size(); ++i) array.set(i, object(ctx, items[i]));
    return array;
}
// The "max" option of the consume exports, read by truthiness: 0 (all) when absent.
std::uint32_t maxOption(const qjs::Value& options);
// A consume export's promise: the task drains items with `take(board, max)` on the engine
// thread and the converter makes the array of `object`s. Items the script cannot be given
// (the engine failed to build the array) go back to the front of their queue through
// `restore(board, items)` on the engine thread instead of being lost.
template <typename T, typename Take, typename Restore, typename Make>
qjs::Value consumeInto(const Bound& b, std::uint32_t max, Take take, Restore restore, Make object) {
    auto items = std::make_shared<std::vector<T>>();
    return b.scripting.enqueueAsyncTask(
        [&board = b.board, max, items, take] {
            *items = take(board, max);
            return Orvek::Scripting::AsyncResult::success();
        },
        [items, &board = b.board, restore, object](Orvek::Scripting& s, const Orvek::Scripting::AsyncResult&) {
            const auto giveBack = [&] {
                s.enqueueMainThreadTask(
                    [&board, restore, back = std::move(*items)]() mutable { restore(board, std::move(back)); });
            };
            try {
                qjs::Value array = arrayOf(s, *items, object);
                if (array.isUndefined() && !items->empty()) giveBack();
                return array;
            } catch (...) {
                giveBack();
                throw;
            }
        });
}
// A pump's delivery: one script task that calls `raise(scripting, item)` for each item of
// the batch in order; a listener that throws is printed and the rest still run. Nothing
// is queued for an empty batch.
template <typename T, typename Raise>
void raiseEvents(Orvek::Scripting& scripting, std::vector<T> batch, const char* label, Raise raise) {
    if (batch.empty()) return;
    scripting.enqueueScriptThreadTask(
        [batch = std::move(batch), raise](Orvek::Scripting& s) {
            for (const T& item : batch) {
                try {
                    raise(s, item);
                } catch (const qjs::exception&) {
                    Orvek::Scripting::printJSException(s.getJSContext());
                }
            }
        },
        label, false);
}
// "disabled", "pending", "accepted" or "rejected".
const char* authStateText(Velmoradin::BoardNetwork::AuthState state);

qjs::Value send(const Bound& bound);
qjs::Value broadcast(const Bound& bound);
qjs::Value consumeMessages(const Bound& bound);
qjs::Value setEventDispatch(const Bound& bound);
qjs::Value getEventDispatch(const Bound& bound);
qjs::Value setAuthConfig(const Bound& bound);
qjs::Value getAuthConfig(const Bound& bound);
qjs::Value acceptConnection(const Bound& bound);
qjs::Value denyConnection(const Bound& bound);
qjs::Value getConnectionAuthState(const Bound& bound);

qjs::Value setFocus(const Bound& bound);
qjs::Value clearFocus(const Bound& bound);
qjs::Value setConnectionReplicationPins(const Bound& bound);
qjs::Value setBoardArea(const Bound& bound);
qjs::Value clearBoardArea(const Bound& bound);
qjs::Value getBoardArea(const Bound& bound);
qjs::Value setClientOnly(const Bound& bound);
qjs::Value isClientOnly(const Bound& bound);
qjs::Value ownsPoint(const Bound& bound);
qjs::Value localToWorld(const Bound& bound);
qjs::Value worldToLocal(const Bound& bound);

qjs::Value setReplicationRate(const Bound& bound);
qjs::Value getReplicationRate(const Bound& bound);
qjs::Value setEntityAuthority(const Bound& bound);
qjs::Value clearEntityAuthority(const Bound& bound);
qjs::Value setEntityReplicated(const Bound& bound);
qjs::Value clearEntityReplicatedOverride(const Bound& bound);
qjs::Value publishEntityFullState(const Bound& bound);
qjs::Value setEntityReplicationMask(const Bound& bound);
qjs::Value getEntityReplicationMask(const Bound& bound);
qjs::Value clearEntityReplicationMask(const Bound& bound);
qjs::Value destroyReplicated(const Bound& bound);

qjs::Value isEntityOwned(const Bound& bound);
qjs::Value isEntityRemoteBound(const Bound& bound);
qjs::Value offerEntityOwnership(const Bound& bound);
qjs::Value ackEntityOwnershipOffer(const Bound& bound);
qjs::Value consumeOwnershipTransferOffers(const Bound& bound);

qjs::Value consumeEntityLifecycleEvents(const Bound& bound);
qjs::Value getDebugStats(const Bound& bound);

}  // namespace Module::NetworkExports
