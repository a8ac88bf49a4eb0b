/*
 * Keeps a snapshot as an array sorted by id, which lookups search by halving, plus a side list
 * that records point into by index. A refill calls `clear`, then `append` in rising id order, with
 * `extraOf` for the records that need a side entry; `insert` instead finds the place itself.
 * Indexes stay valid when either array grows or records shift, while references returned by
 * `append` and `extraOf` may not.
 */
#include "boards/PresentationSnapshot.hpp"

#include <algorithm>

namespace Velmoradin {
namespace {

bool idBelow(const PresentationSnapshot::Record& record, std::uint32_t id) { return record.localId < id; }

}  // namespace

const PresentationSnapshot::Record* PresentationSnapshot::find(std::uint32_t id) const {
    const auto found = std::lower_bound(records.begin(), records.end(), id, idBelow);
    // The search yields the first id not below the one asked for, so equality must be checked:
    // with ids 2, 5 and 9, asking for 7 lands on 9 and gives null.
    return found != records.end() && found->localId == id ? &*found : nullptr;
}

std::optional<EntityPresentation> PresentationSnapshot::get(std::uint32_t id) const {
    const Record* record = find(id);
    if (record == nullptr) return std::nullopt;
    EntityPresentation result;
    result.localId = record->localId;
    result.activationSequence = record->activationSequence;
    result.uid = record->uid;
    result.previousPosition = record->previousPosition;
    result.currentPosition = record->currentPosition;
    result.previousDirection = Angle(record->previousDirection);
    result.currentDirection = Angle(record->currentDirection);
    // Without fixtures the result keeps its default box, whatever bounds the record holds.
    if (record->hasFixtures) result.bodyAabb = AABB(record->boundsMin, record->boundsMax);
    result.hasFixtures = record->hasFixtures;
    result.visible = record->visible;
    result.waypointTravelActive = record->waypointTravelActive;
    if (record->extra != NoExtra) {
        result.waypoints = extras[record->extra].waypoints;
        result.renderables = renderablesOf(*record);
    }
    return result;
}

const PresentationSnapshot::RenderableList& PresentationSnapshot::renderablesOf(const Record& record) const {
    // Shared empty list, so that a reference can be returned even when the record has none.
    static const RenderableList none;
    if (record.extra == NoExtra) return none;
    const auto& list = extras[record.extra].renderables;
    return list ? *list : none;
}

void PresentationSnapshot::clear() {
    records.clear();
    // Emptied but not erased: the waypoint vectors keep their capacity, while dropped renderable
    // lists are no longer kept alive from here.
    for (std::size_t i = 0; i < extraCount; ++i) {
        extras[i].waypoints.clear();
        extras[i].renderables.reset();
    }
    extraCount = 0;
}

PresentationSnapshot::Record& PresentationSnapshot::append(std::uint32_t id) {
    Record& record = records.emplace_back();
    record.localId = id;
    return record;
}

PresentationSnapshot::Extra& PresentationSnapshot::extraOf(Record& record) {
    if (record.extra == NoExtra) {
        // Grows only when no cleared entry is left: with 5 entries and 2 in use, index 2 is handed
        // out and the count becomes 3.
        if (extraCount == extras.size()) extras.emplace_back();
        record.extra = static_cast<std::uint32_t>(extraCount++);
    }
    return extras[record.extra];
}

void PresentationSnapshot::insert(const EntityPresentation& presentation) {
    auto at = std::lower_bound(records.begin(), records.end(), presentation.localId, idBelow);
    if (at == records.end() || at->localId != presentation.localId) at = records.insert(at, Record{});
    Record& record = *at;
    record.localId = presentation.localId;
    record.activationSequence = presentation.activationSequence;
    record.uid = presentation.uid;
    record.previousPosition = presentation.previousPosition;
    record.currentPosition = presentation.currentPosition;
    record.previousDirection = presentation.previousDirection.radians;
    record.currentDirection = presentation.currentDirection.radians;
    record.boundsMin = presentation.bodyAabb.min;
    record.boundsMax = presentation.bodyAabb.max;
    record.hasFixtures = presentation.hasFixtures;
    record.visible = presentation.visible;
    record.waypointTravelActive = presentation.waypointTravelActive;
    if (!presentation.waypoints.empty() || !presentation.renderables.empty()) {
        Extra& extra = extraOf(record);
        extra.waypoints = presentation.waypoints;
        extra.renderables = presentation.renderables.empty()
                                ? nullptr
                                : std::make_shared<const RenderableList>(presentation.renderables);
    } else if (record.extra != NoExtra) {
        extras[record.extra].waypoints.clear();
        extras[record.extra].renderables.reset();
    }
}

PresentationHold::~PresentationHold() {
    // Declared before the lock, so a snapshot this hold was the last owner of is freed after
    // the lock is let go.
    std::shared_ptr<const PresentationSnapshot> last;
    std::lock_guard lock(mutex);
    // A count of 1 means the board has already dropped this snapshot. Otherwise the reference is
    // given up here, still under the lock, rather than by the member's own destruction after it.
    if (snapshot.use_count() == 1)
        last = std::move(snapshot);
    else
        snapshot.reset();
}

}  // namespace Velmoradin
