// "Velmoradin/Network": a board's script over its network endpoint. Every export converts
// its arguments on the script thread and returns a promise at once; the work runs as a
// task on the board's engine thread, which polls the endpoint every pass of its loop.
// This file holds the frame, the connection exports and the registration of all 44
// exports in their order.
#include <cmath>
#include <limits>
#include <memory>

#include "boards/BoardRuntime.hpp"
#include "modules/Modules.hpp"
#include "modules/NetworkModule.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardNetwork;

constexpr const char* PortOutOfRange = "Port must be within 1-65535";
constexpr const char* HostEmpty = "Host cannot be empty";
constexpr const char* ListenFailed = "Failed to start ENet listener";
constexpr const char* ConnectFailed = "Failed to connect ENet peer";
constexpr const char* ConnectionNotFound = "Connection not found";
// Used by listen when "maxConnections" is absent or falsy, so passing 0 also gives 64.
constexpr std::uint32_t DefaultMaxConnections = 64;

// An id of 0 stands for a failed connection. Both the immediate and the late answer of connect
// pass through here, so the script sees the same outcome either way.
AsyncResult connectResult(std::uint32_t id) {
    return id != 0 ? AsyncResult::success(id) : AsyncResult::failure(ConnectFailed);
}

// Options become plain numbers before the task is queued, so the engine thread handles no script
// value. Bad ports and a failed start reject the promise.
qjs::Value listen(const Bound& b) {
    return b.scripting.getContext().newFunction("listen", [b](std::uint32_t port, qjs::Value options) {
        std::uint32_t maxConnections = DefaultMaxConnections;
        if (qjs::Value value = truthyOption(options, "maxConnections"); !value.isUndefined()) {
            maxConnections = value.as<std::uint32_t>();
        }
        // Each limit keeps its SourceLimits default unless its option is truthy; a 0 from the
        // script therefore changes nothing.
        BoardNetwork::SourceLimits perAddress;
        if (qjs::Value value = truthyOption(options, "maxConnectionsPerAddress"); !value.isUndefined()) {
            perAddress.connections = value.as<std::uint32_t>();
        }
        if (qjs::Value value = truthyOption(options, "maxHandshakesPerAddress"); !value.isUndefined()) {
            perAddress.handshakes = value.as<std::uint32_t>();
        }
        return b.scripting.enqueueAsyncTask([&board = b.board, port, maxConnections, perAddress] {
            // The port stays 32 bits wide up to this test, because narrowing first would turn
            // 65537 into the valid port 1.
            if (port == 0 || port > 65535) return AsyncResult::failure(PortOutOfRange);
            if (!board.getNetwork().listen(static_cast<std::uint16_t>(port), maxConnections)) {
                return AsyncResult::failure(ListenFailed);
            }
            // Set only after the listener has started, so a failed call leaves the earlier limits
            // in place.
            board.getNetwork().setSourceLimits(perAddress);
            return AsyncResult::success(true);
        });
    });
}

// A host name is looked up off the engine thread: the promise then settles when a later
// poll has the address (or gives up), not when the task returns.
qjs::Value connect(const Bound& b) {
    return b.scripting.getContext().newFunction("connect", [b](std::string host, std::uint32_t port, qjs::Value options) {
        const bool clientOnly = options.truthy() && options.get("clientOnly").truthy();
        Orvek::Scripting& scripting = b.scripting;
        std::uint64_t promiseId = 0;
        // Created before the task is queued, because the answer may come after the task has ended;
        // the id lets either path settle this same promise.
        qjs::Value promise = scripting.createPendingPromise(&promiseId);
        // Set by the task when no answer has come yet, and read by complete to tell that empty
        // success from a real result.
        auto deferred = std::make_shared<bool>(false);
        auto later = scripting.promiseCompletion(promiseId, nullptr);
        auto task = [&board = b.board, host = std::move(host), port, clientOnly, deferred, later] {
            if (host.empty()) return AsyncResult::failure(HostEmpty);
            if (port == 0 || port > 65535) return AsyncResult::failure(PortOutOfRange);
            // Sorts out when the callback ran. An answer that comes while connectAsync is still
            // running is kept in given and id for the task to return; returned marks that later
            // answers must settle the promise themselves.
            struct Answer {
                bool returned = false;
                bool given = false;
                std::uint32_t id = 0;
            };
            auto answer = std::make_shared<Answer>();
            board.getNetwork().connectAsync(host, static_cast<std::uint16_t>(port), clientOnly, [answer, later](std::uint32_t id) {
                // Before the call has returned, the answer is only recorded, since settling here
                // as well as through the task's result would answer twice.
                if (answer->returned) return later(connectResult(id));
                answer->given = true;
                answer->id = id;
            });
            // Must follow connectAsync and precede the test of given. If the callback delivered id
            // 7 during the call, the task returns 7 and complete settles the promise; otherwise
            // the promise waits for the callback.
            answer->returned = true;
            if (answer->given) return connectResult(answer->id);
            *deferred = true;
            // Only a placeholder: complete ignores it because deferred is set, and the promise
            // stays pending.
            return AsyncResult::success();
        };
        // Settles the promise unless the answer comes later through `later`.
        auto complete = [deferred](Orvek::Scripting& s, std::uint64_t id, const AsyncResult& result) {
            // Failures settle at once, among them an empty host or a bad port, which return before
            // deferred is set.
            if (*deferred && result.ok) return;
            s.settlePendingPromise(id, result, {});
        };
        // Queued under the id of the existing promise, so this call makes no second one; the
        // script gets the promise created above.
        scripting.enqueueAsyncFor(promiseId, std::move(task), {}, std::move(complete));
        return promise;
    });
}

qjs::Value disconnect(const Bound& b) {
    return b.scripting.getContext().newFunction("disconnect", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTask([&board = b.board, id] {
            // An id the endpoint does not accept rejects the promise, whereas disconnectAll below
            // has no failure case.
            if (!board.getNetwork().disconnect(id, 0)) return AsyncResult::failure(ConnectionNotFound);
            return AsyncResult::success(true);
        });
    });
}

// Resolves with true whether or not there was a connection to close.
qjs::Value disconnectAll(const Bound& b) {
    return b.scripting.getContext().newFunction("disconnectAll", [b] {
        return b.scripting.enqueueAsyncTask([&board = b.board] {
            board.getNetwork().disconnectAll(0);
            return AsyncResult::success(true);
        });
    });
}

// Builds the script's view of one connection, run by arrayOf for each entry of the list.
qjs::Value connectionObject(qjs::Context& ctx, const BoardNetwork::ConnectionInfo& info) {
    qjs::Value object = ctx.newObject();
    object.set("id", info.id);
    object.set("host", info.host);
    object.set("port", static_cast<std::uint32_t>(info.port));
    object.set("connected", info.connected);
    object.set("incoming", info.incoming);
    object.set("clientOnly", info.clientOnly);
    object.set("authState", authStateText(info.authState));
    object.set("authRequired", info.authRequired);
    // The "focus" key is set in both cases, with null for no focus, so scripts can read it without
    // a presence test. "authNonce" below differs: its key is missing when there is none.
    if (info.hasFocus) {
        qjs::Value focus = ctx.newObject();
        focus.set("min", pointObject(ctx, info.focus.min));
        focus.set("max", pointObject(ctx, info.focus.max));
        object.set("focus", focus);
    } else {
        object.set("focus", ctx.null());
    }
    // Only on a connection that was sent a challenge: what the peer's answer may be bound to.
    if (!info.authNonce.empty()) object.set("authNonce", info.authNonce);
    return object;
}

qjs::Value listConnections(const Bound& b) {
    return b.scripting.getContext().newFunction("listConnections", [b] {
        // Carries a copy of the connection list from the engine thread to the script thread. The
        // script gets a snapshot, which may be out of date by the time the promise settles.
        auto list = std::make_shared<std::vector<BoardNetwork::ConnectionInfo>>();
        return b.scripting.enqueueAsyncTask(
            [&board = b.board, list] {
                *list = board.getNetwork().connections();
                return AsyncResult::success();
            },
            [list](Orvek::Scripting& s, const AsyncResult&) { return arrayOf(s, *list, connectionObject); });
    });
}

}  // namespace

// Coordinates pass through outputNumber, so 3.0 arrives as the integer 3 and 3.5 as a double.
qjs::Value pointObject(qjs::Context& ctx, const Point& point) {
    qjs::Value object = ctx.newObject();
    object.set("x", outputNumber(ctx, point.x));
    object.set("y", outputNumber(ctx, point.y));
    return object;
}

const char* authStateText(BoardNetwork::AuthState state) {
    switch (state) {
        case BoardNetwork::AuthState::Pending:
            return "pending";
        case BoardNetwork::AuthState::Accepted:
            return "accepted";
        case BoardNetwork::AuthState::Rejected:
            return "rejected";
        // Catches every state not named above, so the result is never null.
        default:
            return "disabled";
    }
}

// Tests presence, not value: a key set to false or 0 counts here, while truthyOption treats it as
// absent.
bool hasOption(const qjs::Value& options, const char* key) {
    return options.truthy() && options.isObject() && options.has(key);
}

qjs::Value truthyOption(const qjs::Value& options, const char* key) {
    // Undefined needs a context to belong to, and the options value supplies it even when it is
    // itself undefined or null.
    if (!options.truthy()) return qjs::Value(options.context(), JS_UNDEFINED);
    qjs::Value value = options.get(key);
    // Folds false, 0, NaN, null and the empty string into undefined, so callers need only one
    // isUndefined test.
    return value.truthy() ? value : qjs::Value(options.context(), JS_UNDEFINED);
}

// An explicit 0 and a missing "max" give the same result, 0.
std::uint32_t maxOption(const qjs::Value& options) {
    qjs::Value value = truthyOption(options, "max");
    return value.isUndefined() ? 0 : value.as<std::uint32_t>();
}

qjs::Value outputNumber(qjs::Context& context, double value) {
    // The range is tested before the cast, which would be undefined for a value outside 32 bits.
    // NaN fails the first comparison and stays a double, as does 4000000000. Negative zero passes
    // and comes out as the integer 0.
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max() &&
        value == std::trunc(value)) {
        return context.newValue(static_cast<std::int32_t>(value));
    }
    return context.newValue(value);
}

}  // namespace NetworkExports

void Network(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board) {
    using namespace NetworkExports;
    // The makers copy this pair of references into their function objects, so b itself may go when
    // this function returns, but scripting and board must outlive the module's functions.
    const Bound b{scripting, board};
    qjs::Module& module = scripting.getContext().addModule("Velmoradin/Network");
    // Each maker runs once, here, and the string is the name scripts import; renaming a C++ maker
    // does not change the export.
    module.add("listen", listen(b));
    module.add("connect", connect(b));
    module.add("disconnect", disconnect(b));
    module.add("disconnectAll", disconnectAll(b));
    module.add("send", send(b));
    module.add("broadcast", broadcast(b));
    module.add("setFocus", setFocus(b));
    module.add("clearFocus", clearFocus(b));
    module.add("setConnectionReplicationPins", setConnectionReplicationPins(b));
    module.add("setAuthConfig", setAuthConfig(b));
    module.add("getAuthConfig", getAuthConfig(b));
    module.add("acceptConnection", acceptConnection(b));
    module.add("denyConnection", denyConnection(b));
    module.add("getConnectionAuthState", getConnectionAuthState(b));
    module.add("setBoardArea", setBoardArea(b));
    module.add("clearBoardArea", clearBoardArea(b));
    module.add("setClientOnly", setClientOnly(b));
    module.add("isClientOnly", isClientOnly(b));
    module.add("setReplicationRate", setReplicationRate(b));
    module.add("getReplicationRate", getReplicationRate(b));
    module.add("ownsPoint", ownsPoint(b));
    module.add("isEntityOwned", isEntityOwned(b));
    module.add("isEntityRemoteBound", isEntityRemoteBound(b));
    module.add("offerEntityOwnership", offerEntityOwnership(b));
    module.add("ackEntityOwnershipOffer", ackEntityOwnershipOffer(b));
    module.add("setEntityAuthority", setEntityAuthority(b));
    module.add("clearEntityAuthority", clearEntityAuthority(b));
    module.add("setEntityReplicated", setEntityReplicated(b));
    module.add("publishEntityFullState", publishEntityFullState(b));
    module.add("clearEntityReplicatedOverride", clearEntityReplicatedOverride(b));
    module.add("setEntityReplicationMask", setEntityReplicationMask(b));
    module.add("getEntityReplicationMask", getEntityReplicationMask(b));
    module.add("clearEntityReplicationMask", clearEntityReplicationMask(b));
    // The one export whose script name differs from its maker's.
    module.add("destroy", destroyReplicated(b));
    module.add("listConnections", listConnections(b));
    module.add("consumeEntityLifecycleEvents", consumeEntityLifecycleEvents(b));
    module.add("consumeMessages", consumeMessages(b));
    module.add("consumeOwnershipTransferOffers", consumeOwnershipTransferOffers(b));
    module.add("setEventDispatch", setEventDispatch(b));
    module.add("getEventDispatch", getEventDispatch(b));
    module.add("getDebugStats", getDebugStats(b));
    module.add("getBoardArea", getBoardArea(b));
    module.add("localToWorld", localToWorld(b));
    module.add("worldToLocal", worldToLocal(b));
}

}  // namespace Module
