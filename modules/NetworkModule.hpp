#pragma once
// What the files of "Velmoradin/Network" share: NetworkModule.cpp (the frame, the
// connection exports and the registration in order), NetworkModuleMessages.cpp (script
// messages, event dispatch, authentication), NetworkModuleAreas.cpp (focus, pins,
// board area and coordinates) and NetworkModuleReplication.cpp (replication control). Each function below makes one export's function object.
//
// Threads: the makers and the exports run on the board's script thread; every export's
// task runs on the board's engine thread, the only one that touches the endpoint.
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

}  // namespace Module::NetworkExports
