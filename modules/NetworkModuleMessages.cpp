// "Velmoradin/Network": script messages, their delivery as "networkMessage" events, and
// the authentication exports.
#include <memory>
#include <optional>
#include <vector>

#include "boards/BoardRuntime.hpp"
#include "modules/NetworkDispatch.hpp"
#include "modules/NetworkModule.hpp"
#include "modules/NetworkSendBatch.hpp"
#include "network/BoardReplication.hpp"
#include "scripting/Scripting.hpp"

namespace Module {
namespace NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardNetwork;

// The failure texts below are seen by scripts. The event name is what a script must listen for, so
// it has to stay the same.
constexpr const char* UnknownAudience = "Unknown audience (expected 'all', 'incoming', or 'incomingClientOnly')";
constexpr const char* AcceptFailed = "Failed to accept connection";
constexpr const char* DenyFailed = "Failed to deny connection";
constexpr const char* MessageEvent = "networkMessage";

// Carries the dispatch settings from the task to the script object. `fillDispatch` overwrites each
// field, so the defaults here do not decide the settings of the network.
struct EventDispatchConfigSnapshot {
    bool messageEvents = false;
    bool entityLifecycleEvents = false;
    std::uint32_t maxMessagesPerTick = 64;
    std::uint32_t maxEntityLifecycleEventsPerTick = 64;
};

// Plays the same part for the authentication settings, filled by `fillAuth` and read by
// `authObject`.
struct AuthConfigSnapshot {
    bool enabled = false;
    std::uint32_t timeoutMs = 5000;
    bool allowUnauthenticatedMessages = false;
};

// Keeps "not given" apart from "given as false". An option `messageEvents: false` yields an
// optional holding false, which switches the events off, while a missing key yields an empty
// optional and the current value stays.
std::optional<bool> presentFlag(const qjs::Value& options, const char* key) {
    if (!hasOption(options, key)) return std::nullopt;
    return options.get(key).as<bool>();
}

// The same distinction for numbers: a given 0 is a value and is passed on, and only a missing key
// leaves the choice to the caller.
std::optional<std::uint32_t> presentCount(const qjs::Value& options, const char* key) {
    if (!hasOption(options, key)) return std::nullopt;
    return options.get(key).as<std::uint32_t>();
}

// Matches without regard to case, so "IncomingClientOnly" is found as "incomingclientonly". The
// text is taken by value because it is lowered in place. On an unknown word `audience` is left
// unchanged and only the return value tells the caller.
bool audienceFromText(std::string text, BoardNetwork::ScriptMessageAudience& audience) {
    for (char& c : text) {
        // Lowers ASCII letters only, which keeps the result independent of the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (text == "all") {
        audience = BoardNetwork::ScriptMessageAudience::All;
    } else if (text == "incoming") {
        audience = BoardNetwork::ScriptMessageAudience::Incoming;
    } else if (text == "incomingclientonly" || text == "incomingclients" || text == "clientonly") {
        audience = BoardNetwork::ScriptMessageAudience::IncomingClientOnly;
    } else {
        return false;
    }
    return true;
}

qjs::Value messageObject(qjs::Context& ctx, const BoardNetwork::ScriptMessage& message) {
    qjs::Value object = ctx.newObject();
    object.set("connectionId", message.connectionId);
    object.set("topic", message.topic);
    object.set("payload", message.payload);
    return object;
}

// Reads the settings from their two owners, the network for messages and its replication for
// lifecycle events. Both the setter and the getter use it, so they report the same fields.
void fillDispatch(EventDispatchConfigSnapshot& snapshot, const BoardNetwork& network) {
    snapshot.messageEvents = network.messageEventDispatchEnabled;
    snapshot.entityLifecycleEvents = network.replication().entityLifecycleEventDispatchEnabled();
    snapshot.maxMessagesPerTick = static_cast<std::uint32_t>(network.messageEventDispatchMaxPerTick);
    snapshot.maxEntityLifecycleEventsPerTick = static_cast<std::uint32_t>(network.replication().entityLifecycleEventDispatchMaxPerTick());
}

// The keys are the ones `setEventDispatch` reads, so a script can change the object it got and
// pass it back.
qjs::Value dispatchObject(Orvek::Scripting& s, const EventDispatchConfigSnapshot& snapshot) {
    qjs::Value object = s.getContext().newObject();
    object.set("messageEvents", snapshot.messageEvents);
    object.set("entityLifecycleEvents", snapshot.entityLifecycleEvents);
    object.set("maxMessagesPerTick", snapshot.maxMessagesPerTick);
    object.set("maxEntityLifecycleEventsPerTick", snapshot.maxEntityLifecycleEventsPerTick);
    return object;
}

// The keys match those read by `setAuthConfig`, which lets a script hand the object back after a
// change.
qjs::Value authObject(Orvek::Scripting& s, const AuthConfigSnapshot& snapshot) {
    qjs::Value object = s.getContext().newObject();
    object.set("enabled", snapshot.enabled);
    object.set("timeoutMs", snapshot.timeoutMs);
    object.set("allowUnauthenticatedMessages", snapshot.allowUnauthenticatedMessages);
    return object;
}

void fillAuth(AuthConfigSnapshot& snapshot, const BoardNetwork::AuthConfig& config) {
    snapshot.enabled = config.enabled;
    snapshot.timeoutMs = config.timeoutMs;
    snapshot.allowUnauthenticatedMessages = config.allowUnauthenticatedMessages;
}

}  // namespace

qjs::Value send(const Bound& b) {
    // Created once, when the export is built, and shared by later calls of the script function. A
    // batcher made inside the function would see a single message and have nothing to group.
    auto batcher = std::make_shared<SendBatcher>(b.scripting, b.board);
    return b.scripting.getContext().newFunction("send", [batcher](std::uint32_t id, std::string topic, std::string payload) {
        return batcher->send(id, std::move(topic), std::move(payload));
    });
}

qjs::Value broadcast(const Bound& b) {
    return b.scripting.getContext().newFunction("broadcast", [b](std::string topic, std::string payload, qjs::Value options) {
        // Without an `audience` option the message goes to the `All` audience.
        auto audience = BoardNetwork::ScriptMessageAudience::All;
        bool known = true;
        // The option has to be read here, since the task works without script values. An unknown
        // word is only remembered in `known`, so that the script learns of it through the failed
        // task like the other faults.
        if (hasOption(options, "audience")) known = audienceFromText(options.get("audience").as<std::string>(), audience);
        return b.scripting.enqueueAsyncTask(
            [&board = b.board, topic = std::move(topic), payload = std::move(payload), audience, known] {
                // The topic is checked before the audience, so a call with both faults reports the
                // empty topic. Neither fault reaches the network.
                if (topic.empty()) return AsyncResult::failure(TopicEmpty);
                if (!known) return AsyncResult::failure(UnknownAudience);
                // The script receives the number returned by the broadcast, not a plain true.
                return AsyncResult::success(static_cast<double>(board.getNetwork().broadcastScriptMessage(topic, payload, audience)));
            });
    });
}

// Drains the same queue as `DispatchNetworkMessages`. A script that polls while message events are
// on shares the messages with the event handlers.
qjs::Value consumeMessages(const Bound& b) {
    return b.scripting.getContext().newFunction("consumeMessages", [b](qjs::Value options) {
        return consumeInto<BoardNetwork::ScriptMessage>(
            b, maxOption(options),
            [](Velmoradin::BoardRuntime& board, std::uint32_t max) { return board.getNetwork().consumeScriptMessages(max); },
            [](Velmoradin::BoardRuntime& board, std::vector<BoardNetwork::ScriptMessage> back) {
                board.getNetwork().restoreScriptMessages(std::move(back));
            },
            messageObject);
    });
}

qjs::Value setEventDispatch(const Bound& b) {
    return b.scripting.getContext().newFunction("setEventDispatch", [b](qjs::Value options) {
        // The options are read into plain optionals before the task is queued. Each of them
        // remembers whether its key was given.
        const std::optional<bool> messages = presentFlag(options, "messageEvents");
        const std::optional<std::uint32_t> messagesMax = presentCount(options, "maxMessagesPerTick");
        const std::optional<bool> lifecycle = presentFlag(options, "entityLifecycleEvents");
        const std::optional<std::uint32_t> lifecycleMax = presentCount(options, "maxEntityLifecycleEventsPerTick");
        auto snapshot = std::make_shared<EventDispatchConfigSnapshot>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), messages, messagesMax, lifecycle, lifecycleMax, snapshot] {
                // Each group is configured only if at least one of its keys was given. With only
                // `maxMessagesPerTick: 10`, the message limit becomes 10, the message switch keeps
                // its value and the lifecycle settings are not touched.
                if (messages || messagesMax) {
                    network.configureMessageEventDispatch(messages.value_or(network.messageEventDispatchEnabled),
                                                          messagesMax.value_or(network.messageEventDispatchMaxPerTick));
                }
                if (lifecycle || lifecycleMax) {
                    network.replication().configureEntityLifecycleEventDispatch(
                        lifecycle.value_or(network.replication().entityLifecycleEventDispatchEnabled()),
                        lifecycleMax.value_or(network.replication().entityLifecycleEventDispatchMaxPerTick()));
                }
                // Filled after both changes, so the script gets the settings now in force and not
                // merely the ones it asked for.
                fillDispatch(*snapshot, network);
                return AsyncResult::success();
            },
            [snapshot](Orvek::Scripting& s, const AsyncResult&) { return dispatchObject(s, *snapshot); });
    });
}

qjs::Value getEventDispatch(const Bound& b) {
    return b.scripting.getContext().newFunction("getEventDispatch", [b] {
        auto snapshot = std::make_shared<EventDispatchConfigSnapshot>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), snapshot] {
                fillDispatch(*snapshot, network);
                return AsyncResult::success();
            },
            [snapshot](Orvek::Scripting& s, const AsyncResult&) { return dispatchObject(s, *snapshot); });
    });
}

// A key left out keeps its current setting: a call that only changes the time-out must
// not switch authentication off.
qjs::Value setAuthConfig(const Bound& b) {
    return b.scripting.getContext().newFunction("setAuthConfig", [b](qjs::Value options) {
        const std::optional<bool> enabled = presentFlag(options, "enabled");
        std::optional<std::uint32_t> timeoutMs = presentCount(options, "timeoutMs");
        // A time-out below the minimum is raised to it instead of being refused. The test for a
        // present value comes first, so a missing key stays missing and is not turned into the
        // minimum.
        if (timeoutMs && *timeoutMs < BoardNetwork::MinAuthTimeoutMs) timeoutMs = BoardNetwork::MinAuthTimeoutMs;
        const std::optional<bool> allowUnauthenticated = presentFlag(options, "allowUnauthenticatedMessages");
        auto snapshot = std::make_shared<AuthConfigSnapshot>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), enabled, timeoutMs, allowUnauthenticated, snapshot] {
                // Starts from a copy of the current settings and replaces only what was given. The
                // merge happens inside the task, so it builds on the settings at that moment and
                // not on those at the time of the script call.
                BoardNetwork::AuthConfig config = network.authConfig;
                config.enabled = enabled.value_or(config.enabled);
                config.timeoutMs = timeoutMs.value_or(config.timeoutMs);
                config.allowUnauthenticatedMessages = allowUnauthenticated.value_or(config.allowUnauthenticatedMessages);
                // The merged settings go through `configureAuth` as a whole instead of being
                // written field by field into `authConfig`.
                network.configureAuth(config);
                // Reads the network's settings again instead of the local copy, so the reply shows
                // what the network really holds.
                fillAuth(*snapshot, network.authConfig);
                return AsyncResult::success();
            },
            [snapshot](Orvek::Scripting& s, const AsyncResult&) { return authObject(s, *snapshot); });
    });
}

// The settings are copied in the task, and the script object is built from that copy afterwards.
qjs::Value getAuthConfig(const Bound& b) {
    return b.scripting.getContext().newFunction("getAuthConfig", [b] {
        auto snapshot = std::make_shared<AuthConfigSnapshot>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), snapshot] {
                fillAuth(*snapshot, network.authConfig);
                return AsyncResult::success();
            },
            [snapshot](Orvek::Scripting& s, const AsyncResult&) { return authObject(s, *snapshot); });
    });
}

qjs::Value acceptConnection(const Bound& b) {
    return b.scripting.getContext().newFunction("acceptConnection", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), id] {
            // The network reports only a bool, so the script gets one general failure text and no
            // cause.
            return network.acceptConnection(id) ? AsyncResult::success(true) : AsyncResult::failure(AcceptFailed);
        });
    });
}

qjs::Value denyConnection(const Bound& b) {
    return b.scripting.getContext().newFunction("denyConnection", [b](std::uint32_t id, qjs::Value options) {
        // The reason is optional and becomes 0 when it is left out, so a given 0 and a missing
        // reason look the same to the network.
        const std::uint32_t reason = presentCount(options, "reason").value_or(0);
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), id, reason] {
            return network.denyConnection(id, reason) ? AsyncResult::success(true) : AsyncResult::failure(DenyFailed);
        });
    });
}

qjs::Value getConnectionAuthState(const Bound& b) {
    return b.scripting.getContext().newFunction("getConnectionAuthState", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), id] {
            // The text is wrapped in a string, so the result owns its characters and does not
            // depend on where they came from.
            return AsyncResult::success(std::string(authStateText(network.getConnectionAuthState(id))));
        });
    });
}

}  // namespace NetworkExports

// At most the per-tick maximum of messages becomes events per call, in one script task.
void DispatchNetworkMessages(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board) {
    Velmoradin::BoardNetwork& network = board.getNetwork();
    // Tested before consuming, so that messages stay queued for `consumeMessages` while events are
    // off.
    if (!network.messageEventDispatchEnabled) return;
    // Messages beyond the limit stay behind: with a limit of 64 and 100 queued, this call takes at
    // most 64 and leaves the rest for a later one.
    auto batch = network.consumeScriptMessages(network.messageEventDispatchMaxPerTick);
    NetworkExports::raiseEvents(scripting, std::move(batch), "network.dispatchMessages",
                                [](Orvek::Scripting& s, const Velmoradin::BoardNetwork::ScriptMessage& message) {
                                    s.trigger(NetworkExports::MessageEvent,
                                              NetworkExports::messageObject(s.getContext(), message));
                                });
}

}  // namespace Module
