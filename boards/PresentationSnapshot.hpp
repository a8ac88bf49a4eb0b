#pragma once
// What a board publishes of its active entities for the process thread: one compact
// record per entity in id order, and the few entities with renderables or waypoints keep
// those in a side list. A board of 2,000 plain bodies publishes 2,000 records of 80
// bytes in one array, where a map of full records took about five times as much. A refill
// keeps the side entries' storage, and renderable lists are the entities' own immutable
// ones, so publishing an unchanged board allocates nothing.
//
// Threads: built by the board thread, then published and never changed while anyone else
// can reach it (see BoardRuntime); the board thread refills a snapshot only once it holds
// the last reference. Readers hold a snapshot through a `PresentationHold`, which lets go
// under the publisher's mutex, so a reader's last read happens before any refill.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Point.hpp"
#include "simulation/Entity.hpp"

namespace Orvek {
class Renderable;
}

namespace Velmoradin {

// What the main thread draws of one entity, as the board thread last published it (the
// whole record, as a reader gets it from a snapshot).
struct EntityPresentation {
    std::uint32_t localId = 0;
    std::uint64_t activationSequence = 0;
    std::uint64_t uid = 0;
    Point previousPosition;
    Point currentPosition;
    Angle previousDirection;
    Angle currentDirection;
    AABB bodyAabb;
    bool hasFixtures = false;
    bool visible = false;
    bool waypointTravelActive = false;
    std::vector<Game::Entity::WaypointComponent::Entry> waypoints;
    std::vector<std::shared_ptr<Orvek::Renderable>> renderables;
};

class PresentationSnapshot {
public:
    static constexpr std::uint32_t NoExtra = std::numeric_limits<std::uint32_t>::max();

    struct Record {
        std::uint32_t localId = 0;
        std::uint32_t extra = NoExtra;  // index into the side list, if any
        std::uint64_t activationSequence = 0;
        std::uint64_t uid = 0;
        Point previousPosition;
        Point currentPosition;
        double previousDirection = 0.0;  // radians
        double currentDirection = 0.0;
        Point boundsMin;  // the body's bounds when `hasFixtures`
        Point boundsMax;
        bool hasFixtures = false;
        bool visible = false;
        bool waypointTravelActive = false;
    };
    using RenderableList = Game::RenderableSlots::List;
    struct Extra {
        std::vector<Game::Entity::WaypointComponent::Entry> waypoints;
        // The entity's own published list, shared rather than copied (null when none).
        std::shared_ptr<const RenderableList> renderables;
    };

    bool empty() const { return records.empty(); }
    std::size_t size() const { return records.size(); }
    auto begin() const { return records.begin(); }
    auto end() const { return records.end(); }
    auto rbegin() const { return records.rbegin(); }
    auto rend() const { return records.rend(); }

    // The record of `id`, or null.
    const Record* find(std::uint32_t id) const;
    // The whole record of `id`, renderables shared.
    std::optional<EntityPresentation> get(std::uint32_t id) const;
    // The renderables of a record (none when it has no side entry).
    const RenderableList& renderablesOf(const Record& record) const;

    // ---- building, by the board thread (or a test) before publishing ----
    void clear();
    void reserve(std::size_t count) { records.reserve(count); }
    // Appends a record with an id above every other; its side entry, if it needs one,
    // is made by `extraOf`.
    Record& append(std::uint32_t id);
    Extra& extraOf(Record& record);
    // Puts a whole record in its id's place, replacing one with the same id.
    void insert(const EntityPresentation& presentation);

private:
    std::vector<Record> records;  // ascending ids
    // The first `extraCount` are in use; a refill reuses the rest (their waypoint storage).
    std::vector<Extra> extras;
    std::size_t extraCount = 0;
};

// A reader's hold on a published snapshot. The hold is taken and let go under `mutex`, the
// publisher's, under which the publisher also looks whether anyone still holds a snapshot
// before refilling it: the reader's reads thus happen before the refill. Neither copied nor
// moved; it must not outlive the publisher.
class PresentationHold {
public:
    // `mutex` is held by the caller while it copies the published pointer.
    PresentationHold(std::shared_ptr<const PresentationSnapshot> snapshot, std::mutex& mutex)
        : snapshot(std::move(snapshot)), mutex(mutex) {}
    ~PresentationHold();
    PresentationHold(const PresentationHold&) = delete;
    PresentationHold& operator=(const PresentationHold&) = delete;

    const PresentationSnapshot& operator*() const { return *snapshot; }
    const PresentationSnapshot* operator->() const { return snapshot.get(); }

private:
    std::shared_ptr<const PresentationSnapshot> snapshot;
    std::mutex& mutex;
};

}  // namespace Velmoradin
