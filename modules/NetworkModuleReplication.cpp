// "Velmoradin/Network": replication control. The rate, per-entity authority and
// replicated overrides, masks, an immediate full state and the destruction of a
// replicated entity, each a task on the board's engine thread over its endpoint.
#include <array>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>

#include "boards/BoardRuntime.hpp"
#include "modules/NetworkModule.hpp"
#include "network/BoardReplication.hpp"
#include "scripting/Scripting.hpp"

namespace Module::NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Mask = Velmoradin::BoardNetwork::EntityReplicationMask;

// Reaches the script as the failure of a queued task, not as a throw from the call itself; the
// mask texts below travel the same way, by MaskPatch::error.
constexpr const char* RateNotPositive = "Replication rate must be a positive finite number";
constexpr const char* MaskNotObject = "Replication mask options must be an object";
constexpr const char* MaskNotInspectable = "Failed to inspect replication mask options";
// A prefix: checkMaskKeys appends the offending key, so {colour: true} gives "Unknown replication
// mask field: colour".
constexpr const char* MaskUnknownField = "Unknown replication mask field: ";

// Index i must mean the same flag here, in maskFields() and in both MaskPatch arrays: 4 is
// "travel" and &Mask::travel. Reordering one list alone would silently set the wrong flags; a new
// flag needs an entry in both lists and a larger size in all four places.
constexpr std::array<const char*, 10> MaskKeys = {"position", "rotation", "linearVelocity", "angularVelocity", "travel",
                                                  "identity", "logic",    "data",           "locomotion",      "waypoint"};

// Pointers to members let the loops address flags by the index of their key: mask.*fields[2] is
// mask.linearVelocity.
std::array<bool Mask::*, 10> maskFields() {
    return {&Mask::position, &Mask::rotation, &Mask::linearVelocity, &Mask::angularVelocity, &Mask::travel,
            &Mask::identity, &Mask::logic,    &Mask::data,           &Mask::locomotion,      &Mask::waypoint};
}

// The parsed options of `setEntityReplicationMask`; a parse error travels into the task.
struct MaskPatch {
    // Tells a key that was left out, whose flag keeps its current state, from one given as false,
    // which clears it.
    std::array<bool, 10> present{};
    std::array<bool, 10> value{};
    // Empty means the options parsed; when it is set, both arrays are still all false.
    std::string error;
};

// The first own enumerable string key outside the ten, or an inspection failure.
std::string checkMaskKeys(JSContext* ctx, JSValueConst object) {
    JSPropertyEnum* names = nullptr;
    std::uint32_t count = 0;
    // Symbol keys and inherited or non-enumerable properties are not listed, so they are not
    // reported as unknown.
    if (JS_GetOwnPropertyNames(ctx, &names, &count, object, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0) {
        // Takes the pending exception off the context and releases it, so the failure is reported
        // by the returned text alone.
        JS_FreeValue(ctx, JS_GetException(ctx));
        return MaskNotInspectable;
    }
    std::string error;
    // Runs to the end even after an error, because each listed atom is owned here and has to be
    // freed; the empty() test keeps the first error.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (error.empty()) {
            const char* name = JS_AtomToCString(ctx, names[i].atom);
            if (!name) {
                JS_FreeValue(ctx, JS_GetException(ctx));
                error = MaskNotInspectable;
            } else {
                bool known = false;
                for (const char* key : MaskKeys) known = known || std::string_view(name) == key;
                // Copies the name into the message before JS_FreeCString releases it.
                if (!known) error = std::string(MaskUnknownField) + name;
                JS_FreeCString(ctx, name);
            }
        }
        JS_FreeAtom(ctx, names[i].atom);
    }
    // The array is an allocation of its own, separate from the atoms released in the loop.
    js_free(ctx, names);
    return error;
}

// Turns the script's object into plain data before the task is queued, so the engine thread never
// touches a JS value. It reports bad options in `error` instead of throwing.
MaskPatch readMaskPatch(const qjs::Value& options) {
    MaskPatch patch;
    if (!options.isObject()) {
        patch.error = MaskNotObject;
        return patch;
    }
    patch.error = checkMaskKeys(options.context(), options.raw());
    if (!patch.error.empty()) return patch;
    for (std::size_t i = 0; i < MaskKeys.size(); ++i) {
        // The value is taken by truthiness: {travel: 0} gives present[4] = true and value[4] =
        // false, while {} leaves both false.
        if (!options.has(MaskKeys[i])) continue;
        patch.present[i] = true;
        patch.value[i] = options.get(MaskKeys[i]).truthy();
    }
    return patch;
}

qjs::Value maskObject(qjs::Context& ctx, const Mask& mask) {
    qjs::Value object = ctx.newObject();
    const auto fields = maskFields();
    // Writes all ten keys, so a script gets the complete mask however few keys it passed.
    for (std::size_t i = 0; i < MaskKeys.size(); ++i) object.set(MaskKeys[i], mask.*fields[i]);
    return object;
}

// A setting task that always succeeds with true.
template <typename Act>
qjs::Value settled(const Bound& b, Act act) {
    // The task runs after the script's call has returned, so `act` is copied in and must hold its
    // arguments by value. The true it settles with says that the call was made; nothing here
    // checks the id.
    return b.scripting.enqueueAsyncTask([&board = b.board, act] {
        act(board.getNetwork().replication());
        return AsyncResult::success(true);
    });
}

}  // namespace

qjs::Value setReplicationRate(const Bound& b) {
    return b.scripting.getContext().newFunction("setReplicationRate", [b](double hz) {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork(), hz] {
            // Tested inside the task, so 0, -5 or NaN gives a failed result and leaves the
            // endpoint untouched.
            if (!std::isfinite(hz) || hz <= 0.0) return AsyncResult::failure(RateNotPositive);
            // A rate beyond the float range narrows to an infinity, which the endpoint ignores.
            network.replication().setReplicationRateHz(hz > FLT_MAX ? INFINITY : static_cast<float>(hz));
            // Answers with the rate the endpoint now holds rather than echoing `hz`: after an
            // ignored 1e39, the script sees the rate still in force.
            return AsyncResult::success(static_cast<double>(network.replication().replicationRateHz()));
        });
    });
}

// Even a plain read is queued, since the endpoint belongs to the engine thread; the script gets
// the number asynchronously.
qjs::Value getReplicationRate(const Bound& b) {
    return b.scripting.getContext().newFunction("getReplicationRate", [b] {
        return b.scripting.enqueueAsyncTask([&network = b.board.getNetwork()] {
            return AsyncResult::success(static_cast<double>(network.replication().replicationRateHz()));
        });
    });
}

qjs::Value setEntityAuthority(const Bound& b) {
    return b.scripting.getContext().newFunction("setEntityAuthority", [b](std::uint32_t id, bool authority) {
        return settled(b, [id, authority](Velmoradin::BoardReplication& r) { r.setEntityAuthority(id, authority); });
    });
}

qjs::Value clearEntityAuthority(const Bound& b) {
    return b.scripting.getContext().newFunction("clearEntityAuthority", [b](std::uint32_t id) {
        return settled(b, [id](Velmoradin::BoardReplication& r) { r.clearEntityAuthority(id); });
    });
}

// Passing false still sets an override; removing it is the separate clearEntityReplicatedOverride.
qjs::Value setEntityReplicated(const Bound& b) {
    return b.scripting.getContext().newFunction("setEntityReplicated", [b](std::uint32_t id, bool replicated) {
        return settled(b, [id, replicated](Velmoradin::BoardReplication& r) { r.setEntityReplicated(id, replicated); });
    });
}

qjs::Value clearEntityReplicatedOverride(const Bound& b) {
    return b.scripting.getContext().newFunction("clearEntityReplicatedOverride", [b](std::uint32_t id) {
        return settled(b, [id](Velmoradin::BoardReplication& r) { r.clearEntityReplicatedOverride(id); });
    });
}

// Not the same as setting an empty patch: setEntityReplicationMask with {} still stores a full
// mask for the entity.
qjs::Value clearEntityReplicationMask(const Bound& b) {
    return b.scripting.getContext().newFunction("clearEntityReplicationMask", [b](std::uint32_t id) {
        return settled(b, [id](Velmoradin::BoardReplication& r) { r.clearEntityReplicationMask(id); });
    });
}

qjs::Value publishEntityFullState(const Bound& b) {
    return b.scripting.getContext().newFunction("publishEntityFullState", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTask([&board = b.board, id] {
            // Passes on the endpoint's own result, which is why this does not go through
            // settled().
            return AsyncResult::success(board.getNetwork().replication().publishEntityFullState(board.getSimulation(), id));
        });
    });
}

qjs::Value destroyReplicated(const Bound& b) {
    // Scripts see this as "destroy", unlike the other exports here, whose script names match their
    // C++ names.
    return b.scripting.getContext().newFunction("destroy", [b](std::uint32_t id) {
        return b.scripting.enqueueAsyncTask([&board = b.board, id] {
            board.getNetwork().replication().destroyReplicatedEntity(board.getSimulation(), id);
            return AsyncResult::success(true);
        });
    });
}

qjs::Value setEntityReplicationMask(const Bound& b) {
    return b.scripting.getContext().newFunction("setEntityReplicationMask", [b](std::uint32_t id, qjs::Value options) {
        // Parsed now, on the script thread, and shared as const because the task outlives this
        // call.
        auto patch = std::make_shared<const MaskPatch>(readMaskPatch(options));
        // Carries the merged mask from the task, which writes it, to the completion, which builds
        // the JS object from it with the script context.
        auto result = std::make_shared<Mask>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), id, patch, result] {
                // Checked before the endpoint is used, so one unknown key rejects the whole patch,
                // valid keys included.
                if (!patch->error.empty()) return AsyncResult::failure(patch->error);
                // Merges into the entity's current mask. With position and rotation on, {rotation:
                // false, logic: true} touches indexes 1 and 6 and leaves position on, rotation off
                // and logic on.
                Mask mask = network.replication().entityReplicationMask(id);
                const auto fields = maskFields();
                for (std::size_t i = 0; i < fields.size(); ++i) {
                    if (patch->present[i]) mask.*fields[i] = patch->value[i];
                }
                network.replication().setEntityReplicationMask(id, mask);
                *result = mask;
                return AsyncResult::success();
            },
            [result](Orvek::Scripting& s, const AsyncResult&) { return maskObject(s.getContext(), *result); });
    });
}

qjs::Value getEntityReplicationMask(const Bound& b) {
    return b.scripting.getContext().newFunction("getEntityReplicationMask", [b](std::uint32_t id) {
        auto result = std::make_shared<Mask>();
        return b.scripting.enqueueAsyncTask(
            [&network = b.board.getNetwork(), id, result] {
                *result = network.replication().entityReplicationMask(id);
                // Carries no value: the completion makes the script's object from `result`.
                return AsyncResult::success();
            },
            [result](Orvek::Scripting& s, const AsyncResult&) { return maskObject(s.getContext(), *result); });
    });
}

}  // namespace Module::NetworkExports
