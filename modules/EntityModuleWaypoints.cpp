// "Velmoradin/Entity": the waypoint queue an entity's locomotion follows. Every edit goes
// through the entity's waypoint operations, which notify its waypoint-changed handler and
// refresh its travel state. None of the exports asks whether the entity is active.
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "modules/EntityExports.hpp"

namespace Module::EntityExports {
namespace {

using Waypoints = Game::Entity::WaypointComponent;
using PointType = Waypoints::PointType;

constexpr const char* ExpectedWaypointArray = "Expected waypoint array";
constexpr const char* ExpectedEntityId = "Expected entity id";
constexpr const char* WaypointNotFinite = "Waypoint must be finite";

// A plain copy of an entity's waypoint state, filled inside the read task and turned into script
// objects afterwards by snapshotValue. It holds no pointer into the entity, so later edits to the
// queue can't reach it.
struct Snapshot {
    bool enabled = false;
    bool active = false;
    float closeEnoughDistance = 0.0f;
    std::vector<Waypoints::Entry> points;
};

// Exactly "user" or "system"; a falsy value or any other text names no type.
std::optional<PointType> parseWaypointType(const qjs::Value& value) {
    if (!value.truthy()) return std::nullopt;
    // A plain object converts to text such as "[object Object]", which matches neither name, so
    // callers can pass the whole object here first and then try its keys.
    const std::string name = value.toString();
    if (name == "user") return PointType::User;
    if (name == "system") return PointType::System;
    return std::nullopt;
}

// The value itself as a type name, else its "type", else its "kind"; a "type" that names
// nothing falls through to "kind".
PointType parseWaypointTypeOption(const qjs::Value& value, PointType fallback) {
    if (!value.truthy()) return fallback;
    // Traced: {x: 1, y: 2, type: "system"} fails as a name, then its "type" gives System. {type:
    // "walk", kind: "system"} also ends at System, and {x: 1, y: 2} ends at the fallback.
    if (const auto type = parseWaypointType(value)) return *type;
    if (hasOption(value, "type")) {
        if (const auto type = parseWaypointType(value.get("type"))) return *type;
    }
    if (hasOption(value, "kind")) {
        if (const auto type = parseWaypointType(value.get("kind"))) return *type;
    }
    return fallback;
}

// Point and type come from the same value, so {x: 3, y: 4} becomes a User entry at (3, 4).
// Finiteness isn't checked here; each caller has to do it before the entry reaches the simulation.
Waypoints::Entry readWaypoint(const qjs::Value& value) {
    return {value.as<Point>(), parseWaypointTypeOption(value, PointType::User)};
}

qjs::Value snapshotValue(qjs::Context& context, const Snapshot& snapshot) {
    qjs::Value object = context.newObject();
    object.set("enabled", snapshot.enabled);
    object.set("active", snapshot.active);
    object.set("closeEnoughDistance", numberValue(context, snapshot.closeEnoughDistance));
    qjs::Value points = context.newArray();
    // The index counts positions in the snapshot. With a type filter these differ from positions
    // in the entity's queue, so a script can't use them to address queue entries.
    for (std::uint32_t i = 0; i < snapshot.points.size(); ++i) {
        const Waypoints::Entry& entry = snapshot.points[i];
        qjs::Value point = context.newObject();
        point.set("x", numberValue(context, entry.point.x));
        point.set("y", numberValue(context, entry.point.y));
        point.set("type", entry.type == PointType::System ? "system" : "user");
        points.set(i, point);
    }
    object.set("points", points);
    return object;
}

}  // namespace

void addWaypointExports(qjs::Module& module, Services services) {
    Orvek::Scripting& scripting = services.scripting;
    Velmoradin::Simulation& simulation = services.simulation;
    module.function("setWaypointOptions", [&scripting, &simulation](std::uint32_t id, qjs::Value options) {
        // Empty optionals carry "not given" into the task, kept apart from an explicit false or 0.
        std::optional<bool> enabled;
        std::optional<float> closeEnough;
        readFlag(options, "enabled", enabled);
        readOption(options, "closeEnoughDistance", closeEnough);
        return scripting.enqueueAsyncTask([&simulation, id, enabled, closeEnough] {
            Velmoradin::setWaypointOptions(simulation, id, enabled, closeEnough);
            return AsyncResult::success();
        });
    });
    module.function("enqueueWaypoint", [&scripting, &simulation](std::uint32_t id, qjs::Value value) {
        // The script value is read now, during the call, and the task captures just the resulting
        // plain entry and the id.
        const Waypoints::Entry entry = readWaypoint(value);
        return scripting.enqueueAsyncTask([&simulation, id, entry] {
            // The check runs inside the task, so a NaN or infinite coordinate is reported as that
            // task's failure and the queue is not touched.
            if (!finitePoint(entry.point)) return AsyncResult::failure(WaypointNotFinite);
            Velmoradin::enqueueWaypoint(simulation, id, entry);
            return AsyncResult::success();
        });
    });
    module.function("setWaypoints", [&scripting, &simulation](std::uint32_t id, qjs::Value list) {
        if (!list.isArray()) return rejected(scripting, ExpectedWaypointArray);
        const std::int32_t length = list.get("length").as<std::int32_t>();
        // Checked before the first element is read, so an overlong list costs no conversions. It
        // leaves by exception, unlike the rejections used for a non-array or a point that isn't
        // finite.
        if (length > static_cast<std::int32_t>(qjs::MaxScriptArrayLength)) {
            qjs::detail::throwArrayTooLong(list.context(), length);
            throw qjs::exception(list.context());
        }
        std::deque<Waypoints::Entry> queue;
        // One bad point refuses the whole list before a task is queued, leaving the old queue in
        // place. The loop still converts the remaining elements after a bad one, so a conversion
        // error further on surfaces as its exception instead.
        bool finite = true;
        for (std::int32_t i = 0; i < length; ++i) {
            queue.push_back(readWaypoint(list.get(static_cast<std::uint32_t>(i))));
            finite = finite && finitePoint(queue.back().point);
        }
        if (!finite) return rejected(scripting, WaypointNotFinite);
        // Copies of the task share this one deque instead of duplicating its entries. The body
        // moves the entries out, so it can deliver them once. An empty array arrives here too and
        // sets an empty queue.
        auto shared = std::make_shared<std::deque<Waypoints::Entry>>(std::move(queue));
        return scripting.enqueueAsyncTask([&simulation, id, shared] {
            Velmoradin::setWaypoints(simulation, id, std::move(*shared));
            return AsyncResult::success();
        });
    });
    module.function("popWaypoint", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask(
            [&simulation, id] { return AsyncResult::success(Velmoradin::popWaypoint(simulation, id)); });
    });
    module.function("clearWaypoints", [&scripting, &simulation](std::uint32_t id) {
        return scripting.enqueueAsyncTask([&simulation, id] {
            Velmoradin::clearWaypoints(simulation, id);
            return AsyncResult::success();
        });
    });
    module.function("getWaypoints", [&scripting, &simulation](qjs::rest<qjs::Value> args) {
        // Taking the arguments as a rest list makes the second one optional, and lets a missing id
        // be rejected with its own message before any conversion.
        if (args.values.empty()) return rejected(scripting, ExpectedEntityId);
        const std::uint32_t id = args.values[0].as<std::uint32_t>();
        std::optional<PointType> filter;
        if (args.values.size() > 1) {
            const qjs::Value& option = args.values[1];
            // A bare "system" filters directly, otherwise the option's keys are tried. Here an
            // existing "type" settles the matter: {type: "walk", kind: "user"} never reaches
            // "kind" and leaves the filter empty, which returns every waypoint. This differs from
            // parseWaypointTypeOption.
            if (const auto bare = parseWaypointType(option)) {
                filter = bare;
            } else if (hasOption(option, "type")) {
                filter = parseWaypointType(option.get("type"));
            } else if (hasOption(option, "kind")) {
                filter = parseWaypointType(option.get("kind"));
            }
        }
        return readInto<Snapshot>(
            scripting,
            [&simulation, id, filter](Snapshot& snapshot) {
                const Game::Entity& entity = entityState(simulation, id);
                snapshot.enabled = entity.waypoints.enabled;
                // Travel activity is kept on the entity and not in its waypoint component, so
                // "enabled" and "active" are independent answers.
                snapshot.active = entity.waypointTravelActive;
                snapshot.closeEnoughDistance = entity.waypoints.closeEnoughDistance;
                // The full queue size is an upper bound; a filter may keep fewer. Entries stay in
                // queue order.
                snapshot.points.reserve(entity.waypoints.queue.size());
                for (const Waypoints::Entry& entry : entity.waypoints.queue) {
                    if (!filter || entry.type == *filter) snapshot.points.push_back(entry);
                }
                return AsyncResult::success();
            },
            snapshotValue);
    });
}

}  // namespace Module::EntityExports
