// "Velmoradin/Network": entity lifecycle events (drained by the script, or raised as
// "entityCreated", "entityDeleted", "entityOwnershipChanged" and "entityReplicationReset"
// while lifecycle events are on) and the debug statistics of the endpoint and the
// board's entities.
#include <array>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "boards/BoardRuntime.hpp"
#include "modules/NetworkDispatch.hpp"
#include "modules/NetworkModule.hpp"
#include "network/BoardReplication.hpp"
#include "scripting/Scripting.hpp"
#include "simulation/BodyCommands.hpp"
#include "simulation/EntityCommands.hpp"

namespace Module {
namespace NetworkExports {
namespace {

using AsyncResult = Orvek::Scripting::AsyncResult;
using Velmoradin::BoardNetwork;
using Event = BoardNetwork::EntityLifecycleEvent;
using Kind = BoardNetwork::EntityLifecycleEventKind;
using Stats = BoardNetwork::DebugStats;

// Script text and event name of each kind; null for a kind that has none.
std::pair<const char*, const char*> kindNames(Kind kind) {
    // The switch has no default, so a kind not listed here falls through to the pair of nulls.
    // Callers must test for null: `eventObject` then leaves out `type`, and the dispatch raises
    // nothing.
    switch (kind) {
        case Kind::Created:
            return {"created", "entityCreated"};
        case Kind::Deleted:
            return {"deleted", "entityDeleted"};
        case Kind::OwnershipChanged:
            return {"ownershipChanged", "entityOwnershipChanged"};
        case Kind::ReplicationReset:
            return {"replicationReset", "entityReplicationReset"};
        case Kind::OwnershipRefused:
            return {"ownershipRefused", "entityOwnershipRefused"};
    }
    return {nullptr, nullptr};
}

// Copies the state stored in the event, not the current state of the entity, so the object can be
// built after the entity has moved on or gone.
qjs::Value snapshotObject(qjs::Context& ctx, const Event& event) {
    qjs::Value object = ctx.newObject();
    object.set("position", pointObject(ctx, event.position));
    object.set("direction", outputNumber(ctx, event.direction));
    object.set("linearVelocity", pointObject(ctx, event.linearVelocity));
    object.set("bodyPosition", pointObject(ctx, event.bodyPosition));
    object.set("bodyDirection", outputNumber(ctx, event.bodyDirection));
    object.set("angularVelocity", outputNumber(ctx, event.angularVelocity));
    object.set("hasBody", event.hasBody);
    object.set("bodyEnabled", event.bodyEnabled);
    object.set("renderEnabled", event.renderEnabled);
    object.set("replicationGeneration", outputNumber(ctx, event.replicationGeneration));
    // Script numbers are doubles, so the step count is converted explicitly. Whole numbers are
    // exact up to 2^53.
    object.set("physicsStep", outputNumber(ctx, static_cast<double>(event.physicsStep)));
    object.set("physicsTime", outputNumber(ctx, event.physicsTime));
    return object;
}

// Both delivery paths use this builder, the draining export and the dispatch, so an event has the
// same shape either way.
qjs::Value eventObject(qjs::Context& ctx, const Event& event) {
    qjs::Value object = ctx.newObject();
    if (const char* type = kindNames(event.kind).first) object.set("type", type);
    object.set("localEntityId", outputNumber(ctx, event.localEntityId));
    object.set("uid", outputNumber(ctx, static_cast<double>(event.uid)));
    object.set("replicationGeneration", outputNumber(ctx, event.replicationGeneration));
    object.set("previousReplicationGeneration", outputNumber(ctx, event.previousReplicationGeneration));
    object.set("owned", event.owned);
    object.set("scriptType", event.scriptType);
    // Only a reset carries the extra state, so scripts must not expect `snapshot` on the other
    // kinds.
    if (event.kind == Kind::ReplicationReset) object.set("snapshot", snapshotObject(ctx, event));
    return object;
}

// The counters of the board's active entities, after the endpoint's.
struct SimulationCounts {
    // Two pairs of counters below each add up to this total: remote-bound with non-remote-bound,
    // and authoritative with unowned.
    std::uint64_t activeEntities = 0;
    // Counts only entities whose identity is enabled and whose uid is not zero, so it can be lower
    // than `activeEntities`.
    std::uint64_t activeUidEntities = 0;
    // Counts the surplus holders, not all entities that share a uid: three holders of one uid add
    // two.
    std::uint64_t duplicateUidEntities = 0;
    std::uint64_t duplicateUidKeys = 0;
    std::uint64_t activeRemoteBoundEntities = 0;
    std::uint64_t activeNonRemoteBoundEntities = 0;
    std::uint64_t activeAuthoritativeEntities = 0;
    std::uint64_t activeUnownedEntities = 0;
    // Entities that are both remote-bound and owned. They are also counted in each of those two
    // counters, so this number must not be added to them.
    std::uint64_t activeRemoteBoundAuthoritativeOverlap = 0;
    // Equals the sum of the sleeping and awake counters, since each entity with a valid body falls
    // into exactly one of them.
    std::uint64_t activeBodyEntities = 0;
    std::uint64_t activeSleepingBodyEntities = 0;
    std::uint64_t activeAwakeBodyEntities = 0;
    // Active entities already marked for destruction. They still count in the other totals they
    // qualify for.
    std::uint64_t activeKilledEntities = 0;
};

// Carries both groups of counters from the task to the lambda that builds the script object. It
// holds values only, so building the object needs no access to the simulation.
struct NetworkDebugStatsSnapshot {
    Stats network;
    SimulationCounts simulation;
};

// Pairs a script key with a pointer to the field it reads. The pointer type admits only 64-bit
// unsigned fields, so a counter of another type does not compile in these tables.
template <typename Record>
using Counter = std::pair<const char*, std::uint64_t Record::*>;

// The size is written out and must match the number of rows. A row too many does not compile, but
// a missing row would leave a null key and a null member pointer, which `countersObject` would
// then use. The keys are the property names scripts see.
constexpr std::array<Counter<Stats>, 27> NetworkCounters = {{
    {"connectionSlots", &Stats::connectionSlots},
    {"connectedConnections", &Stats::connectedConnections},
    {"disconnectedConnections", &Stats::disconnectedConnections},
    {"connectedIncomingConnections", &Stats::connectedIncomingConnections},
    {"connectedOutgoingConnections", &Stats::connectedOutgoingConnections},
    {"replicaVisibilityConnectionSets", &Stats::replicaVisibilityConnectionSets},
    {"replicationPinConnections", &Stats::replicationPinConnections},
    {"replicationPinnedEntities", &Stats::replicationPinnedEntities},
    {"outgoingRevisionEntities", &Stats::outgoingRevisionEntities},
    {"authorityOverrideEntities", &Stats::authorityOverrideEntities},
    {"replicationOverrideEntities", &Stats::replicationOverrideEntities},
    {"mappedRemoteBindingKeys", &Stats::mappedRemoteBindingKeys},
    {"mappedRemoteBoundEntities", &Stats::mappedRemoteBoundEntities},
    {"incomingRemoteBindingRevisions", &Stats::incomingRemoteBindingRevisions},
    {"remoteBindingCorrections", &Stats::remoteBindingCorrections},
    {"pendingEntityDeltas", &Stats::pendingEntityDeltas},
    {"pendingEntityFulls", &Stats::pendingEntityFulls},
    {"pendingFullRequests", &Stats::pendingFullRequests},
    {"pendingUnknownDeltas", &Stats::pendingUnknownDeltas},
    {"destroyedRemoteIncarnations", &Stats::destroyedRemoteIncarnations},
    {"awaitingFullState", &Stats::awaitingFullState},
    {"pendingRemoteBindingRemovals", &Stats::pendingRemoteBindingRemovals},
    {"pendingUnownedCullEntities", &Stats::pendingUnownedCullEntities},
    {"pendingEntityLifecycleEvents", &Stats::pendingEntityLifecycleEvents},
    {"pendingScriptMessages", &Stats::pendingScriptMessages},
    {"uidCollisionReapsLastTick", &Stats::uidCollisionReapsLastTick},
    {"unownedOrphanCullsLastTick", &Stats::unownedOrphanCullsLastTick},
}};

// Follows the fields of `SimulationCounts`: a counter added there reaches scripts only after it
// gets a row here and the size is raised from 13.
constexpr std::array<Counter<SimulationCounts>, 13> SimulationCounters = {{
    {"activeEntities", &SimulationCounts::activeEntities},
    {"activeUidEntities", &SimulationCounts::activeUidEntities},
    {"duplicateUidEntities", &SimulationCounts::duplicateUidEntities},
    {"duplicateUidKeys", &SimulationCounts::duplicateUidKeys},
    {"activeRemoteBoundEntities", &SimulationCounts::activeRemoteBoundEntities},
    {"activeNonRemoteBoundEntities", &SimulationCounts::activeNonRemoteBoundEntities},
    {"activeAuthoritativeEntities", &SimulationCounts::activeAuthoritativeEntities},
    {"activeUnownedEntities", &SimulationCounts::activeUnownedEntities},
    {"activeRemoteBoundAuthoritativeOverlap", &SimulationCounts::activeRemoteBoundAuthoritativeOverlap},
    {"activeBodyEntities", &SimulationCounts::activeBodyEntities},
    {"activeSleepingBodyEntities", &SimulationCounts::activeSleepingBodyEntities},
    {"activeAwakeBodyEntities", &SimulationCounts::activeAwakeBodyEntities},
    {"activeKilledEntities", &SimulationCounts::activeKilledEntities},
}};

// One loop serves both tables, because the record type and the row count are deduced from the
// arguments. A table can therefore only be used with the record its member pointers belong to.
template <typename Record, std::size_t N>
qjs::Value countersObject(qjs::Context& ctx, const Record& record, const std::array<Counter<Record>, N>& counters) {
    qjs::Value object = ctx.newObject();
    // The conversion to double is exact for counters up to 2^53.
    for (const auto& [key, field] : counters) object.set(key, outputNumber(ctx, static_cast<double>(record.*field)));
    return object;
}

// Takes one pass over the active entities for the plain counters and tallies the holders of each
// uid, then derives the duplicate counters from the tally.
SimulationCounts countEntities(const Velmoradin::Simulation& simulation, const BoardNetwork& network) {
    SimulationCounts counts;
    std::unordered_map<std::uint64_t, std::uint64_t> holders;
    Velmoradin::forEachActiveEntity(simulation, [&](const Game::Entity& entity) {
        ++counts.activeEntities;
        // Entities without an enabled identity or with uid 0 stay out of the tally. Otherwise
        // those sharing uid 0 would show up as duplicates of each other.
        if (entity.identity.enabled && entity.identity.uid != 0) {
            ++counts.activeUidEntities;
            ++holders[entity.identity.uid];
        }
        // Being remote-bound is asked of the replication by entity id, while ownership is a flag
        // on the entity itself. The two are counted independently, which is how the overlap can be
        // more than zero.
        if (network.replication().isRemoteBoundEntity(entity.id)) {
            ++counts.activeRemoteBoundEntities;
            if (entity.owned) ++counts.activeRemoteBoundAuthoritativeOverlap;
        } else {
            ++counts.activeNonRemoteBoundEntities;
        }
        ++(entity.owned ? counts.activeAuthoritativeEntities : counts.activeUnownedEntities);
        if (entity.pendingDestroy) ++counts.activeKilledEntities;
        if (entity.hasValidBody()) {
            ++counts.activeBodyEntities;
            // The conditional yields a reference to one of the two counters, and the increment
            // applies to that one. The test sits inside the check for a valid body, so entities
            // without a body count as neither awake nor asleep.
            ++(Velmoradin::bodyIsAwake(entity) ? counts.activeAwakeBodyEntities : counts.activeSleepingBodyEntities);
        }
    });
    // The duplicates need the complete tally, so this runs after the pass. With uid 5 on three
    // entities, uid 9 on two and uid 7 on one, it gives 2 duplicate keys and (3 - 1) + (2 - 1) = 3
    // duplicate entities.
    for (const auto& [uid, count] : holders) {
        if (count < 2) continue;
        ++counts.duplicateUidKeys;
        counts.duplicateUidEntities += count - 1;
    }
    return counts;
}

}  // namespace

// Supplies `consumeInto` with the three parts that depend on the event type: taking up to the
// given number from the queue, putting a batch back, and turning an event into a script object.
// The queue is the one the dispatch takes from, so an event goes to the script by one path or the
// other.
qjs::Value consumeEntityLifecycleEvents(const Bound& b) {
    return b.scripting.getContext().newFunction("consumeEntityLifecycleEvents", [b](qjs::Value options) {
        return consumeInto<Event>(
            b, maxOption(options),
            [](Velmoradin::BoardRuntime& board, std::uint32_t max) { return board.getNetwork().replication().consumeEntityLifecycleEvents(max); },
            [](Velmoradin::BoardRuntime& board, std::vector<Event> back) {
                board.getNetwork().replication().restoreEntityLifecycleEvents(std::move(back));
            },
            eventObject);
    });
}

// The counting happens in the task, and the script objects are built from the finished copy in the
// second lambda. The cost grows with the number of active entities, because `countEntities` visits
// each of them.
qjs::Value getDebugStats(const Bound& b) {
    return b.scripting.getContext().newFunction("getDebugStats", [b] {
        auto snapshot = std::make_shared<NetworkDebugStatsSnapshot>();
        return b.scripting.enqueueAsyncTask(
            [&board = b.board, snapshot] {
                snapshot->network = board.getNetwork().debugStats();
                // Taken straight after the network counters in the same task, so that the two
                // halves of the result belong together.
                snapshot->simulation = countEntities(board.getSimulation(), board.getNetwork());
                return AsyncResult::success();
            },
            [snapshot](Orvek::Scripting& s, const AsyncResult&) {
                qjs::Context& ctx = s.getContext();
                qjs::Value object = ctx.newObject();
                object.set("network", countersObject(ctx, snapshot->network, NetworkCounters));
                object.set("simulation", countersObject(ctx, snapshot->simulation, SimulationCounters));
                return object;
            });
    });
}

}  // namespace NetworkExports

// Runs inside the simulation lock right after the replication step: at most the per-tick
// maximum of events per step, in the order they were queued, in one script task.
void DispatchNetworkEntityLifecycleEvents(Orvek::Scripting& scripting, Velmoradin::BoardRuntime& board) {
    Velmoradin::BoardNetwork& network = board.getNetwork();
    // The switch is tested before anything is consumed. While dispatch is off, the events stay in
    // the queue for `consumeEntityLifecycleEvents`; consuming first would lose them.
    if (!network.replication().entityLifecycleEventDispatchEnabled()) return;
    auto batch = network.replication().consumeEntityLifecycleEvents(network.replication().entityLifecycleEventDispatchMaxPerTick());
    // The batch is moved into the call, so the events no longer depend on the queue they came
    // from.
    NetworkExports::raiseEvents(scripting, std::move(batch), "network.dispatchEntityLifecycleEvents",
                                [](Orvek::Scripting& s, const NetworkExports::Event& event) {
                                    // An event of a kind without a name has already left the queue
                                    // and is dropped here without a trigger.
                                    if (const char* name = NetworkExports::kindNames(event.kind).second) {
                                        s.trigger(name, NetworkExports::eventObject(s.getContext(), event));
                                    }
                                });
}

}  // namespace Module
