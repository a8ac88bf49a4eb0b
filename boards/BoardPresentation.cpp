// The hand-over from the board thread to the process thread: the published snapshot of
// what each active entity shows, and what the process thread makes of it (render items,
// positions of pinned interface elements, copies for scripts), plus the overlays and
// attachments that scripts add from outside the board.
//
// The process-thread readers take a hold on the snapshot under `presentationMutex` and read
// the immutable map without a lock; none of them takes the world lock or reaches the
// physics world, so drawing never waits for a step and a board's world may be gone
// while its last snapshot is still drawn.
#include <algorithm>
#include <cmath>
#include <shared_mutex>

#include "boards/BoardRuntime.hpp"
#include "native/RenderableRegistry.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/EntityRender.hpp"
#include "renderables/Polyline.hpp"
#include "renderables/Renderable.hpp"
#include "simulation/Entity.hpp"

namespace Velmoradin {
namespace {

using Orvek::Renderable;

using Record = PresentationSnapshot::Record;

Point interpolatePosition(const Record& record, double alpha) {
    return record.previousPosition.lerp(record.currentPosition, alpha);
}

// Turns the short way round: 350 to 10 degrees passes 0, not 180.
Angle interpolateDirection(const Record& record, double alpha) {
    const double previous = static_cast<float>(record.previousDirection);
    const double current = static_cast<float>(record.currentDirection);
    const double d = std::fmod(current - previous, TwoPi);
    const double shortest = std::fmod(2.0 * d, TwoPi) - d;
    Angle result(record.previousDirection + shortest * alpha);
    result.valid = 1;
    return result;
}

// The union of the physics bounds of the entity's valid shapes, made a box once.
void readBodyBounds(const Game::Entity& entity, Record& record) {
    Physics::b2AABB bounds{};
    for (const auto& shape : entity.shapes) {
        Physics::b2AABB box;
        if (B2_IS_NULL(shape.shapeId) || !Physics::b2Shape_ReadAABB(shape.shapeId, box)) continue;
        if (!record.hasFixtures) {
            bounds = box;
            record.hasFixtures = true;
            continue;
        }
        bounds.lowerBound = {std::min(bounds.lowerBound.x, box.lowerBound.x), std::min(bounds.lowerBound.y, box.lowerBound.y)};
        bounds.upperBound = {std::max(bounds.upperBound.x, box.upperBound.x), std::max(bounds.upperBound.y, box.upperBound.y)};
    }
    if (!record.hasFixtures) return;
    const AABB box(bounds.lowerBound.x, bounds.lowerBound.y, bounds.upperBound.x, bounds.upperBound.y);
    record.boundsMin = box.min;
    record.boundsMax = box.max;
}

bool boxesOverlap(const AABB& a, const AABB& b) {
    return std::fabs(a.centre.x - b.centre.x) <= a.half.x + b.half.x &&
           std::fabs(a.centre.y - b.centre.y) <= a.half.y + b.half.y;
}

// An enabled point light of the record whose circle reaches into `box`.
bool lightReaches(const PresentationSnapshot::RenderableList& renderables, const AABB& box, const Point& p,
                  const Angle& a) {
    for (const auto& renderable : renderables) {
        if (!renderable || !renderable->enabled || renderable->getType() != Renderable::Type::PointLight) continue;
        const Point c = p + renderable->offset.rotate(a);
        const Point q(std::clamp(c.x, box.min.x, box.max.x), std::clamp(c.y, box.min.y, box.max.y));
        const double dx = static_cast<double>(c.x) - q.x;
        const double dy = static_cast<double>(c.y) - q.y;
        const double radius = renderable->pointLightRadius;
        if (dx * dx + dy * dy < radius * radius) return true;
    }
    return false;
}

void place(const std::shared_ptr<Renderable>& renderable, const Point& p, const Angle& a, const Point& viewOrigin,
           std::int32_t depth, double time, Game::RenderItems& items) {
    if (renderable->getType() == Renderable::Type::Polyline) {
        static_cast<Orvek::Polyline&>(*renderable).setWorldOrigin(viewOrigin);
    }
    Game::placeRenderable(renderable, p - viewOrigin, a, depth, time, items);
}

bool sameAttachment(const BoardRuntime::UiEntityAttachment& a, std::uint32_t windowId, std::int32_t elementId,
                    const void* scopeKey) {
    return a.windowId == windowId && a.elementId == elementId && a.scopeKey == scopeKey;
}

}  // namespace

void BoardRuntime::publishPresentation() {
    // Runs on the board thread outside the step, while a script-thread spawn may change the
    // entity pool under the world lock: reading the entities needs it too.
    std::shared_lock simulationReading(simulation.worldLock());
    const auto& active = simulation.activeEntities();
    const std::size_t count = active.size();
    // Nothing to show and nothing shown: keep the empty snapshot rather than build one per step.
    if (active.empty() && getPresentation()->empty()) {
        simulationReading.unlock();
        releaseAfterBurst(count);
        return;
    }
    // The snapshot before last is refilled when no reader holds it any more: readers got
    // it only while it was published, so a count of one means none can reach it again.
    // Readers let go under the mutex, so seeing that count under it orders their reads
    // before the refill.
    std::shared_ptr<Presentation> next = std::move(spareSnapshot);
    bool refill = false;
    if (next) {
        std::lock_guard lock(presentationMutex);
        refill = next.use_count() == 1;
        if (!refill) next.reset();  // not the last owner: the last reader frees it
    }
    if (refill)
        next->clear();
    else
        next = std::make_shared<Presentation>();
    next->reserve(active.size());
    const auto& gate = simulation.renderGate;
    for (const Game::Entity* entity : active) {
        if (!entity) continue;
        Record& record = next->append(entity->id);
        record.activationSequence = entity->activationSequence;
        record.uid = entity->identity.uid;
        record.previousPosition = entity->getInterpolatedPosition(0.0);
        record.currentPosition = entity->getInterpolatedPosition(1.0);
        const float turn = entity->directionTurn();
        record.previousDirection = entity->interpolatedDirection(turn, 0.0).radians;
        record.currentDirection = entity->interpolatedDirection(turn, 1.0).radians;
        record.visible = entity->visible && (!gate || gate(*entity));
        record.waypointTravelActive = entity->waypointTravelActive;
        if (!entity->renderables.empty() || !entity->waypoints.queue.empty()) {
            PresentationSnapshot::Extra& extra = next->extraOf(record);
            extra.renderables = entity->renderables.published();
            extra.waypoints.assign(entity->waypoints.queue.begin(), entity->waypoints.queue.end());
        }
        readBodyBounds(*entity, record);
    }
    std::shared_ptr<Presentation> replaced;
    {
        std::lock_guard lock(presentationMutex);
        if (!stopRequested) replaced = std::exchange(presentation, next);
    }
    // The replaced snapshot (or the unpublished one) waits for the next publish; readers
    // may still hold it.
    spareSnapshot = replaced ? std::move(replaced) : std::move(next);
    simulationReading.unlock();  // a trim must not hold up spawns
    releaseAfterBurst(count);
}

void BoardRuntime::releaseAfterBurst(std::size_t activeCount) {
    burstRelease.observe(activeCount, [this] {
        std::unique_lock changing(simulation.worldLock());
        simulation.trimStepBuffers();
    });
}

PresentationHold BoardRuntime::getPresentation() const {
    std::lock_guard lock(presentationMutex);
    return PresentationHold(presentation, presentationMutex);
}

std::optional<BoardRuntime::EntityPresentation> BoardRuntime::getEntityPresentation(std::uint32_t entityId) const {
    return getPresentation()->get(entityId);
}

void BoardRuntime::collectVisible(const AABB& box, Game::RenderItems& items, const double& time, const Point& viewOrigin) {
    collectVisible(box, items, time, viewOrigin, engine.getAlpha());
}

void BoardRuntime::collectVisible(const AABB& box, Game::RenderItems& items, const double& time, const Point& viewOrigin,
                                  double alpha) {
    const auto snapshot = getPresentation();
    // Highest id first: of two entities at the same layer and depth, the lower id is
    // drawn over the other.
    for (auto at = snapshot->rbegin(); at != snapshot->rend(); ++at) {
        const Record& record = *at;
        if (!record.visible) continue;
        const Point p = interpolatePosition(record, alpha);
        const Angle a = interpolateDirection(record, alpha);
        const auto& renderables = snapshot->renderablesOf(record);
        if (record.hasFixtures && !boxesOverlap(AABB(record.boundsMin, record.boundsMax), box) &&
            !lightReaches(renderables, box, p, a))
            continue;
        const std::int32_t depth = Game::renderDepth(p.y);
        for (const auto& renderable : renderables) {
            if (renderable) place(renderable, p, a, viewOrigin, depth, time, items);
        }
        const auto overlays = entityOverlays.find(record.localId);
        if (overlays == entityOverlays.end()) continue;
        for (const EntityOverlay& overlay : overlays->second) {
            if (overlay.activationSequence != record.activationSequence || !overlay.renderable) continue;
            place(overlay.renderable, p, a, viewOrigin, depth, time, items);
        }
    }
}

std::vector<BoardRuntime::UiEntityAttachmentSnapshot> BoardRuntime::collectUiEntityAttachments(std::uint32_t windowId,
                                                                                               double alpha) const {
    std::vector<UiEntityAttachmentSnapshot> result;
    for (const UiEntityAttachment& attachment : uiAttachments) {
        if (attachment.windowId != windowId) continue;
        UiEntityAttachmentSnapshot entry;
        static_cast<UiEntityAttachment&>(entry) = attachment;
        result.push_back(std::move(entry));
    }
    if (result.empty()) return result;
    const auto snapshot = getPresentation();
    for (UiEntityAttachmentSnapshot& entry : result) {
        if (entry.useWorldPosition) {
            entry.hasPosition = true;
            entry.position = entry.worldPosition;
            continue;
        }
        const Record* found = snapshot->find(entry.entityId);
        if (found == nullptr || found->activationSequence != entry.activationSequence) continue;
        entry.hasPosition = true;
        entry.position = interpolatePosition(*found, alpha);
    }
    return result;
}

bool BoardRuntime::attachUiToEntity(UiEntityAttachment attachment) {
    if (attachment.windowId == 0 || attachment.elementId <= 0) return false;
    for (UiEntityAttachment& existing : uiAttachments) {
        if (sameAttachment(existing, attachment.windowId, attachment.elementId, attachment.scopeKey)) {
            existing = std::move(attachment);
            return true;
        }
    }
    uiAttachments.push_back(std::move(attachment));
    return true;
}

bool BoardRuntime::detachUiFromEntity(std::uint32_t entityId, std::uint32_t windowId, std::int32_t elementId,
                                      const void* scopeKey) {
    const auto removed = std::erase_if(uiAttachments, [&](const UiEntityAttachment& a) {
        return a.entityId == entityId && sameAttachment(a, windowId, elementId, scopeKey);
    });
    return removed > 0;
}

std::uint32_t BoardRuntime::createEntityOverlay(std::uint32_t entityId, std::uint64_t activationSequence,
                                                std::shared_ptr<Orvek::Renderable> renderable, void* scopeKey) {
    const auto record = getEntityPresentation(entityId);
    if (!record || record->activationSequence != activationSequence) return 0;
    const std::uint32_t handle = orvek_renderable_register(&renderable);
    if (handle == 0) return 0;
    entityOverlays[entityId].push_back(
        EntityOverlay{activationSequence, handle, scopeKey, Orvek::renderableThreadScopeId(), std::move(renderable)});
    return handle;
}

bool BoardRuntime::removeEntityOverlay(std::uint32_t handle, const void* scopeKey) {
    for (auto list = entityOverlays.begin(); list != entityOverlays.end(); ++list) {
        auto& overlays = list->second;
        const auto found = std::find_if(overlays.begin(), overlays.end(), [&](const EntityOverlay& overlay) {
            return overlay.handle == handle && overlay.scopeKey == scopeKey;
        });
        if (found == overlays.end()) continue;
        Orvek::unregisterRenderable(found->scope, handle);
        overlays.erase(found);
        if (overlays.empty()) entityOverlays.erase(list);
        return true;
    }
    return false;
}

// Each overlay handle lives in the registry of the context that made it.
void BoardRuntime::releaseOverlaysAndAttachments() {
    for (const auto& [entity, overlays] : entityOverlays) {
        for (const EntityOverlay& overlay : overlays) Orvek::unregisterRenderable(overlay.scope, overlay.handle);
    }
    entityOverlays.clear();
    uiAttachments.clear();
}

}  // namespace Velmoradin
