// "Velmoradin/Network": focus areas and replication pins of connections, the board's area
// in the shared world, the client-only flag and coordinate conversion.
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "boards/BoardRuntime.hpp"
#include "modules/NetworkModule.hpp"
#include "network/BoardReplication.hpp"
#include "scripting/GeometryTraits.hpp"
#include "scripting/Scripting.hpp"

namespace Module::NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardNetwork;

// A failed task hands these texts to the script, so changing the wording can break a script that
// compares them.
constexpr const char* ConnectionNotFound = "Connection not found";
constexpr const char* FocusNotSent = "Failed to send focus area";
constexpr const char* PinsNotArray = "Entity IDs must be an array";
constexpr const char* PinsNotIds = "Entity IDs must contain non-negative integer IDs";
constexpr const char* NoAuthenticatedIncoming = "Authenticated incoming connection not found";

// Holds one of two states: `error` is set and `ids` is empty, or `error` is null and `ids` holds
// distinct ids in the order they first appeared. `error` points at a string constant, so nobody
// owns it and it is still valid when the task reads it later.
struct PinList {
    std::vector<std::uint32_t> ids;
    const char* error = nullptr;
};

// Reads the ids on the script thread; a fault is carried into the task as its text.
PinList readPins(const qjs::Value& value) {
    PinList pins;
    if (!value.isArray()) {
        pins.error = PinsNotArray;
        return pins;
    }
    // The length is read as a double first, so that it can be compared with the limit before it is
    // narrowed to a signed 32-bit loop bound.
    const qjs::Value lengthValue = value.get("length");
    const double claimed = lengthValue.as<double>();
    // An array over the limit is raised at once through the script engine instead of being stored
    // in `error`, so no element is read and no task is queued.
    if (claimed > qjs::MaxScriptArrayLength) {
        qjs::detail::throwArrayTooLong(value.context(), claimed);
        qjs::detail::throwPending(value.context());
    }
    const std::int32_t length = lengthValue.as<std::int32_t>();
    std::unordered_set<std::uint32_t> seen;
    for (std::int32_t i = 0; i < length; ++i) {
        const double id = value.get(static_cast<std::uint32_t>(i)).as<double>();
        // This test has to come before the cast, because converting a NaN, negative or too large
        // double to an unsigned 32-bit integer is undefined. 4294967295 passes, while 4294967296,
        // -1 and 2.5 are refused.
        if (!std::isfinite(id) || id < 0 || id > 4294967295.0 || id != std::trunc(id)) {
            // One bad id rejects the whole list. The ids gathered so far are dropped so that a
            // partial list cannot be taken for a valid one.
            pins.ids.clear();
            pins.error = PinsNotIds;
            return pins;
        }
        const auto entity = static_cast<std::uint32_t>(id);
        // Repeated ids are dropped and the first position is kept: [7, 3, 7] gives [7, 3]. An
        // empty array gives an empty list without an error.
        if (seen.insert(entity).second) pins.ids.push_back(entity);
    }
    return pins;
}

// `localToWorld` and `worldToLocal`: the converted point, read back through a holder.
template <typename Convert>
qjs::Value convertedPoint(const Bound& b, const char* name, Convert convert) {
    return b.scripting.getContext().newFunction(name, [b, convert](Point point) {
        // A new holder is made for each call, so overlapping calls cannot overwrite each other's
        // point. Both lambdas share it, which keeps it alive from the conversion until the script
        // object is built.
        auto result = std::make_shared<Point>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), point, result, convert] {
                *result = convert(network, point);
                return AsyncResult::success();
            },
            [result](Orvek::Scripting& s, const AsyncResult&) { return pointObject(s.getContext(), *result); });
    });
}

}  // namespace

// The task refers to the network instead of copying it, so the board must outlive the tasks queued
// here. The same holds for the other exports that capture a network or board reference.
qjs::Value setFocus(const Bound& b) {
    return b.scripting.getContext().newFunction("setFocus", [b](std::uint32_t id, AABB area) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), id, area] {
            switch (network.setFocus(id, area)) {
                case BoardNetwork::FocusResult::Done:
                    return AsyncResult::success(true);
                case BoardNetwork::FocusResult::NotFound:
                    return AsyncResult::failure(ConnectionNotFound);
                // Any result other than Done and NotFound is reported as a send failure, including
                // one added to the enum later.
                default:
                    return AsyncResult::failure(FocusNotSent);
            }
        });
    });
}

// The network answers with a plain bool, so false has a single meaning here, an unknown
// connection, where `setFocus` tells two failures apart.
qjs::Value clearFocus(const Bound& b) {
    return b.scripting.getContext().newFunction("clearFocus", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), id] {
            return network.clearFocus(id) ? AsyncResult::success(true) : AsyncResult::failure(ConnectionNotFound);
        });
    });
}

qjs::Value setConnectionReplicationPins(const Bound& b) {
    return b.scripting.getContext().newFunction("setConnectionReplicationPins", [b](std::uint32_t id, qjs::Value value) {
        // The script array is read now and only plain integers go into the task, which therefore
        // never touches a script value.
        auto pins = std::make_shared<PinList>(readPins(value));
        return b.scripting.enqueueAsyncTask([&board = b.board, id, pins] {
            // A fault found by `readPins` fails the task before the replication state is touched,
            // so existing pins stay as they were.
            if (pins->error) return AsyncResult::failure(pins->error);
            if (!board.getNetwork().replication().setConnectionReplicationPins(board.getSimulation(), id, pins->ids)) {
                return AsyncResult::failure(NoAuthenticatedIncoming);
            }
            return AsyncResult::success(true);
        });
    });
}

// The area replaces the setting of the network as a whole, and the task reports success once the
// call has returned. `getBoardArea` is the way to read back what is in force.
qjs::Value setBoardArea(const Bound& b) {
    return b.scripting.getContext().newFunction("setBoardArea", [b](AABB area) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), area] {
            network.setBoardArea(area);
            return AsyncResult::success(true);
        });
    });
}

qjs::Value clearBoardArea(const Bound& b) {
    return b.scripting.getContext().newFunction("clearBoardArea", [b] {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork()] {
            network.clearBoardArea();
            return AsyncResult::success(true);
        });
    });
}

// The first lambda copies the area out of the network, and the second turns the copy into script
// objects. The optional stays empty when the board has no area, and the script then receives null.
qjs::Value getBoardArea(const Bound& b) {
    return b.scripting.getContext().newFunction("getBoardArea", [b] {
        auto area = std::make_shared<std::optional<AABB>>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), area] {
                // `boardArea` is only meaningful while `hasBoardArea` is set, so the flag is
                // tested before the value is copied.
                if (network.hasBoardArea) *area = network.boardArea;
                return AsyncResult::success();
            },
            [area](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Context& ctx = s.getContext();
                if (!*area) return ctx.null();
                qjs::Value object = ctx.newObject();
                object.set("min", pointObject(ctx, (*area)->min));
                object.set("max", pointObject(ctx, (*area)->max));
                return object;
            });
    });
}

// Writes the flag of the network directly, without a method call that could react to the change.
qjs::Value setClientOnly(const Bound& b) {
    return b.scripting.getContext().newFunction("setClientOnly", [b](bool clientOnly) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), clientOnly] {
            network.clientOnly = clientOnly;
            return AsyncResult::success(true);
        });
    });
}

qjs::Value isClientOnly(const Bound& b) {
    return b.scripting.getContext().newFunction("isClientOnly", [b] {
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork()] { return AsyncResult::success(network.clientOnly); });
    });
}

// The answer comes from the network's own test for running server code at a point, so scripts and
// native code that use that test agree on it.
qjs::Value ownsPoint(const Bound& b) {
    return b.scripting.getContext().newFunction("ownsPoint", [b](Point point) {
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), point] { return AsyncResult::success(network.shouldRunServerCode(point)); });
    });
}

// This and `worldToLocal` differ only in the network method they pass on. The lambda captures
// nothing, so `convertedPoint` can copy it freely into the task.
qjs::Value localToWorld(const Bound& b) {
    return convertedPoint(b, "localToWorld", [](const BoardNetwork& network, Point p) { return network.localToWorld(p); });
}

qjs::Value worldToLocal(const Bound& b) {
    return convertedPoint(b, "worldToLocal", [](const BoardNetwork& network, Point p) { return network.worldToLocal(p); });
}

}  // namespace Module::NetworkExports
