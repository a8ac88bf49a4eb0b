// A board's published presentation and what the process thread makes of it: records,
// render items (order, interpolation, culling, overlays), pinned interface positions.
// The test thread plays both the board thread (spawning, publishing) and the process
// thread; no renderer is involved.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <vector>

#include "boards/BoardRuntime.hpp"
#include "native/ThreadScopes.hpp"
#include "renderables/Renderable.hpp"
#include "support/StartedScope.hpp"

using Velmoradin::BoardRuntime;
using Orvek::Renderable;

namespace {

// Wide enough to hold every position used with it here, so a test that collects with this box sees
// no culling.
const AABB Everywhere(-1000.0f, -1000.0f, 1000.0f, 1000.0f);

// Members are destroyed in reverse order: the thread's scope guard first, then the script scope it
// points to, then the board. The guard takes the address of scope, so scope has to be declared
// before it.
class BoardPresentation : public ::testing::Test {
protected:
    // The board's simulation is shared with its threads: spawns hold its world lock.
    Game::Entity& spawn(Point at) {
        // The return type is spelled out because a lambda would otherwise deduce a plain Entity
        // and return a copy. Changes made through the reference have to reach the entity the board
        // publishes.
        Game::Entity& entity = board.runWorldTask([](Velmoradin::Simulation& s) -> Game::Entity& { return *s.getEntity(s.spawn()); });
        entity.setPosition(at);
        return entity;
    }

    Game::Entity& spawnWithBox(Point at, float half) {
        Game::Entity& entity = spawn(at);
        b2BodyDef def = b2DefaultBodyDef();
        def.position = {at.x, at.y};
        board.runWorldTask([&](Velmoradin::Simulation& s) { entity.createBody(s.world, def); });
        entity.setPosition(at);
        b2ShapeDef shape = b2DefaultShapeDef();
        // b2MakeBox takes half extents: half = 1 at (5, 5) gives a box from (4, 4) to (6, 6).
        entity.createPolygonShape(shape, b2MakeBox(half, half));
        return entity;
    }

    // The entity's list shares ownership, so tests may keep just the raw pointer for comparing as
    // long as the entity or a snapshot still holds the renderable.
    static std::shared_ptr<Renderable> addRenderable(Game::Entity& entity, std::int32_t layer = 0,
                                                     Renderable::Type type = Renderable::Type::Box) {
        auto renderable = std::make_shared<Renderable>(type);
        renderable->layer = layer;
        entity.renderables.push_back(renderable);
        return renderable;
    }

    // Returns the collected renderables in drawing order. The pointers do not own anything, and
    // the default alpha of 1 places entities at their current position, with no part of the
    // previous one.
    std::vector<Renderable*> collect(const AABB& box = Everywhere, double alpha = 1.0) {
        Game::RenderItems items;
        board.collectVisible(box, items, 0.0, Point(), alpha);
        std::vector<Renderable*> result;
        for (const auto& item : items) result.push_back(item.renderable.get());
        return result;
    }

    BoardRuntime board{2};
    TestSupport::StartedScope scope;  // the script context that makes overlays and attachments
    // The guard covers the thread that creates it. A test that reads from another thread and needs
    // the scope there has to set up its own.
    Orvek::ThreadScopeGuard scoped{&scope};
};

}  // namespace

TEST_F(BoardPresentation, RecordsCopyWhatEachActiveEntityShows) {
    Game::Entity& plain = spawn(Point(3.0f, 4.0f));
    plain.identity.uid = 77;
    plain.enqueueWaypoint(Point(1.0f, 2.0f), Game::Entity::WaypointComponent::PointType::User);
    plain.enqueueWaypoint(Point(5.0f, 6.0f), Game::Entity::WaypointComponent::PointType::System);
    auto shared = addRenderable(plain);
    Game::Entity& twoShapes = spawnWithBox(Point(10.0f, 10.0f), 1.0f);
    // The first box spans x from 9 to 11. This one is centred 4 to the right of the body, from 13
    // to 15, so the union runs from 9 to 15 in x and stays at 9 to 11 in y.
    twoShapes.createPolygonShape(b2DefaultShapeDef(), b2MakeOffsetBox(1.0f, 1.0f, {4.0f, 0.0f}, b2Rot_identity));
    Game::Entity& hidden = spawn(Point());
    hidden.visible = false;
    Game::Entity& unowned = spawn(Point());
    unowned.owned = false;  // the board's render gate draws only what it owns or mirrors

    EXPECT_FALSE(board.getEntityPresentation(plain.id)) << "nothing before the first publish";
    board.publishPresentation();

    const auto record = board.getEntityPresentation(plain.id);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->localId, plain.id);
    EXPECT_EQ(record->activationSequence, plain.activationSequence);
    EXPECT_EQ(record->uid, 77u);
    EXPECT_EQ(record->currentPosition, Point(3.0f, 4.0f));
    EXPECT_TRUE(record->visible);
    EXPECT_FALSE(record->hasFixtures);
    // Without shapes the box is empty at the origin, not at the entity's position (3, 4). A reader
    // has to look at hasFixtures before it uses the box, or the entity would seem to be at (0, 0).
    EXPECT_EQ(record->bodyAabb.min, Point());
    EXPECT_EQ(record->bodyAabb.max, Point());
    ASSERT_EQ(record->waypoints.size(), 2u);
    EXPECT_EQ(record->waypoints[1].type, Game::Entity::WaypointComponent::PointType::System);
    ASSERT_EQ(record->renderables.size(), 1u);
    EXPECT_EQ(record->renderables[0], shared) << "renderables are shared, not copied";

    const auto boxed = board.getEntityPresentation(twoShapes.id);
    ASSERT_TRUE(boxed && boxed->hasFixtures);
    EXPECT_NEAR(boxed->bodyAabb.min.x, 9.0f, 0.05f) << "the union of both shapes";
    EXPECT_NEAR(boxed->bodyAabb.max.x, 15.0f, 0.05f);
    EXPECT_NEAR(boxed->bodyAabb.min.y, 9.0f, 0.05f);
    EXPECT_NEAR(boxed->bodyAabb.max.y, 11.0f, 0.05f);

    // Entities that are not drawn still get a record. A missing record and visible == false are
    // different answers: the first means that the snapshot does not know the id.
    EXPECT_FALSE(board.getEntityPresentation(hidden.id)->visible);
    EXPECT_FALSE(board.getEntityPresentation(unowned.id)->visible);
    EXPECT_FALSE(board.getEntityPresentation(9999)) << "an id the board never published";

    // The order matters for the checks that follow: the stop both clears what was published and
    // closes the board to later publishes, so a late publish cannot bring entities back.
    board.requestStop();
    EXPECT_FALSE(board.getEntityPresentation(plain.id)) << "a stop request empties the snapshot";
    board.publishPresentation();
    EXPECT_FALSE(board.getEntityPresentation(plain.id)) << "and publishes after it are dropped";
    EXPECT_TRUE(collect().empty());
}

TEST_F(BoardPresentation, ItemsFollowLayerDepthAndInsertionOrderWithOverlaysAfterRenderables) {
    Game::Entity& below = spawn(Point(0.0f, 5.9f));
    Game::Entity& above = spawn(Point(0.0f, 2.0f));
    Game::Entity& hidden = spawn(Point(0.0f, 1.0f));
    hidden.visible = false;
    Renderable* belowItem = addRenderable(below).get();
    Renderable* aboveItem = addRenderable(above).get();
    // Same entity as aboveItem but on layer 2. It must come after belowItem, whose y is larger,
    // because the layer is compared before the depth.
    Renderable* top = addRenderable(above, 2).get();
    auto disabled = addRenderable(above);
    disabled->enabled = false;
    disabled->offset = Point(1.0f, 0.0f);
    addRenderable(hidden);
    board.publishPresentation();

    auto overlay = std::make_shared<Renderable>(Renderable::Type::Circle);
    // The overlay is added after the publish and shows up in the next collect without another one.
    // A handle of 0 would mean that it was refused.
    const std::uint32_t handle = board.createEntityOverlay(above.id, above.activationSequence, overlay, &scope);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(collect(), (std::vector<Renderable*>{aboveItem, overlay.get(), belowItem, top}))
        << "layer 0 by depth, the overlay right after its entity's renderable; layer 2 last";
    // Placed by the collect above: the entity's (0, 2) plus the offset (1, 0).
    EXPECT_EQ(disabled->getPosition(), Point(1.0f, 2.0f)) << "a disabled renderable is placed, not collected";
    EXPECT_EQ(overlay->getPosition(), Point(0.0f, 2.0f));

    // The key is compared as an address, so any other object's address will do as a foreign scope.
    // The refused call leaves the overlay in place, as the next line shows.
    EXPECT_FALSE(board.removeEntityOverlay(handle, &board)) << "another scope's handle";
    EXPECT_TRUE(board.removeEntityOverlay(handle, &scope));
    EXPECT_FALSE(board.removeEntityOverlay(handle, &scope));
    EXPECT_EQ(collect().size(), 3u);
}

TEST_F(BoardPresentation, PositionsAndDirectionsAreInterpolatedRelativeToTheViewOrigin) {
    Game::Entity& entity = spawn(Point());
    // The fields are written directly to make the previous and current values differ. After
    // setPosition alone an entity rests at one point, as b in the attachment test shows: at alpha
    // 0.5 it is still at (7, 7).
    entity.previousPosition = Point(0.0f, 10.0f);
    entity.position = Point(10.0f, 20.0f);
    entity.previousDirection = Angle::fromDegrees(350);
    entity.direction = Angle::fromDegrees(10);
    auto renderable = addRenderable(entity);
    board.publishPresentation();

    Game::RenderItems items;
    board.collectVisible(Everywhere, items, 0.0, Point(100.0f, 100.0f), 0.5);
    ASSERT_EQ(items.size(), 1u);
    // Depth comes from the interpolated y in world coordinates, halfway from 10 to 20. Taken after
    // the view origin is subtracted it would be -85, and the drawing order would depend on the
    // view.
    EXPECT_EQ(items.begin()->depth, 15);
    EXPECT_EQ(renderable->getPosition(), Point(-95.0f, -85.0f)) << "(5, 15) seen from (100, 100)";
    // The angle is brought into 0 to 360 first, and the next line measures its distance from 0 on
    // either side, so that a result just below a full turn, such as 359.9999, counts as close to
    // 0.
    const double degrees = std::fmod(renderable->getRotation().radians * DegreesPerRadian + 360.0, 360.0);
    EXPECT_NEAR(std::min(degrees, 360.0 - degrees), 0.0, 1e-3) << "350 to 10 degrees turns through 0, not 180";
}

TEST_F(BoardPresentation, BodiesOutsideTheBoxAreCulledUnlessTheirLightReachesIt) {
    const AABB view(0.0f, 0.0f, 10.0f, 10.0f);
    Game::Entity& inside = spawnWithBox(Point(5.0f, 5.0f), 1.0f);
    Game::Entity& outside = spawnWithBox(Point(30.0f, 5.0f), 1.0f);
    Game::Entity& lit = spawnWithBox(Point(18.0f, 5.0f), 1.0f);
    // An entity without shapes has no box to test against the view, so it is collected even at
    // (500, 500).
    Game::Entity& shapeless = spawn(Point(500.0f, 500.0f));
    for (Game::Entity* e : {&inside, &outside, &lit, &shapeless}) addRenderable(*e);
    // The box of lit spans x from 17 to 19, outside the view, which ends at 10. Its light reaches
    // from 18 back to 9, which is inside. That brings in the whole entity, its plain box as well
    // as the light.
    addRenderable(lit, 0, Renderable::Type::PointLight)->pointLightRadius = 9.0f;
    auto switchedOff = addRenderable(outside, 0, Renderable::Type::PointLight);
    switchedOff->pointLightRadius = 25.0f;  // would reach, but is off
    switchedOff->enabled = false;
    board.publishPresentation();
    // An overlay does not keep its entity from being culled, and is dropped together with it.
    board.createEntityOverlay(outside.id, outside.activationSequence, std::make_shared<Renderable>(Renderable::Type::Box),
                              &scope);

    // One item for inside, one for shapeless and two for lit. The outside entity adds nothing: its
    // light would reach back to x = 5, but a disabled light does not count.
    EXPECT_EQ(collect(view).size(), 4u) << "inside, the shapeless one, and the lit one with its light";
}

TEST_F(BoardPresentation, OverlaysAndAttachmentsOfAnEarlierActivationAreIgnored) {
    Game::Entity& entity = spawn(Point(1.0f, 2.0f));
    const std::uint32_t id = entity.id;
    const std::uint64_t first = entity.activationSequence;
    addRenderable(entity);
    board.publishPresentation();
    // An overlay names the life of the entity it was made for. Here the activation does not match
    // the published record, so no overlay is made and the handle is 0.
    EXPECT_EQ(board.createEntityOverlay(id, first + 1, std::make_shared<Renderable>(Renderable::Type::Box), &scope), 0u)
        << "a stale activation";
    auto overlay = std::make_shared<Renderable>(Renderable::Type::Box);
    ASSERT_NE(board.createEntityOverlay(id, first, overlay, &scope), 0u);
    ASSERT_TRUE(board.attachUiToEntity({.entityId = id, .activationSequence = first, .windowId = 1, .elementId = 5,
                                        .scopeKey = &scope}));

    // The same id, a new life.
    Game::Entity& reborn = board.runWorldTask([id](Velmoradin::Simulation& s) -> Game::Entity& {
        // Giving up the spawn frees the id, and the next spawn takes it again. These are
        // expectations because the fatal assertions return without a value, which a lambda
        // returning a reference does not allow.
        EXPECT_TRUE(s.abandonSpawn(id));
        EXPECT_EQ(s.spawn(), id);
        return *s.getEntity(id);
    });
    ASSERT_EQ(reborn.id, id);
    // The id alone cannot tell the two lives apart. The rest of the test depends on this number
    // being different.
    ASSERT_NE(reborn.activationSequence, first);
    addRenderable(reborn);
    board.publishPresentation();

    // The one item is the renderable added to the new life.
    EXPECT_EQ(collect().size(), 1u) << "the old overlay is not drawn with the new life";
    const auto pinned = board.collectUiEntityAttachments(1, 1.0);
    ASSERT_EQ(pinned.size(), 1u);
    // The attachment is still listed, but without a position. Callers must check hasPosition
    // before they place the element.
    EXPECT_FALSE(pinned[0].hasPosition);
}

TEST_F(BoardPresentation, AttachmentsAreKeyedByWindowElementAndScope) {
    Game::Entity& a = spawn(Point(1.0f, 1.0f));
    // With the current position at (1, 1) this gives (0.5, 0.5) at alpha 0.5, which the check on
    // window 2 expects.
    a.previousPosition = Point(0.0f, 0.0f);
    Game::Entity& b = spawn(Point(7.0f, 7.0f));
    board.publishPresentation();
    using Attachment = BoardRuntime::UiEntityAttachment;

    // Window 0 and element ids of zero or less are refused, and nothing is stored for them.
    EXPECT_FALSE(board.attachUiToEntity({.entityId = a.id, .windowId = 0, .elementId = 1}));
    EXPECT_FALSE(board.attachUiToEntity({.entityId = a.id, .windowId = 1, .elementId = 0}));
    EXPECT_FALSE(board.attachUiToEntity({.entityId = a.id, .windowId = 1, .elementId = -3}));

    const Attachment onA{.entityId = a.id, .activationSequence = a.activationSequence, .windowId = 1, .elementId = 4,
                         .scopeKey = &scope};
    ASSERT_TRUE(board.attachUiToEntity(onA));
    // Window, element and scope are the same as in onA, and the entity is not part of the key.
    // This attachment therefore replaces the first one instead of adding to it.
    Attachment onB = onA;
    onB.entityId = b.id;
    onB.activationSequence = b.activationSequence;
    ASSERT_TRUE(board.attachUiToEntity(onB)) << "the same element moves to the other entity";
    // Entity 4242 does not exist. With useWorldPosition set, the given point is used as it is and
    // no record is looked up.
    ASSERT_TRUE(board.attachUiToEntity({.entityId = 4242, .windowId = 1, .elementId = 9, .scopeKey = &scope,
                                        .worldPosition = Point(3.0f, -3.0f), .useWorldPosition = true}));
    Attachment otherWindow = onA;
    otherWindow.windowId = 2;
    ASSERT_TRUE(board.attachUiToEntity(otherWindow));

    auto pinned = board.collectUiEntityAttachments(1, 0.5);
    // Three attachments remain, two of them on window 1. The element that moved to b keeps its
    // place ahead of the one added later.
    ASSERT_EQ(pinned.size(), 2u);
    EXPECT_EQ(pinned[0].entityId, b.id);
    EXPECT_TRUE(pinned[0].hasPosition);
    EXPECT_EQ(pinned[0].position, Point(7.0f, 7.0f));
    EXPECT_TRUE(pinned[1].hasPosition) << "a world position needs no entity";
    EXPECT_EQ(pinned[1].position, Point(3.0f, -3.0f));
    EXPECT_EQ(board.collectUiEntityAttachments(2, 0.5)[0].position, Point(0.5f, 0.5f)) << "interpolated at alpha";

    // Detaching also compares the entity. A late call for a, made after the element has moved on,
    // must not take it away from b.
    EXPECT_FALSE(board.detachUiFromEntity(a.id, 1, 4, &scope)) << "the element follows b now";
    EXPECT_FALSE(board.detachUiFromEntity(b.id, 1, 4, &board)) << "another scope";
    EXPECT_TRUE(board.detachUiFromEntity(b.id, 1, 4, &scope));
    EXPECT_EQ(board.collectUiEntityAttachments(1, 0.5).size(), 1u);

    board.requestStop();
    EXPECT_TRUE(board.collectUiEntityAttachments(2, 0.5).empty()) << "a stop drops the attachments";
}

// Drawing reads only the published snapshot: it neither waits for the simulation lock nor
// reaches into the physics world, which may be gone by then.
TEST_F(BoardPresentation, ReadersNeitherTakeTheSimulationLockNorTouchTheWorld) {
    Game::Entity& entity = spawnWithBox(Point(5.0f, 5.0f), 1.0f);
    addRenderable(entity);
    // Copied now because cleanUp destroys the entity, after which the reference must not be used.
    const std::uint32_t id = entity.id;
    board.publishPresentation();
    board.runWorldTask([](Velmoradin::Simulation& s) { s.cleanUp(); });  // the entities and their shapes are gone

    // The lock is held by this thread while the reading happens on another one, so a reader that
    // asked for it would block.
    std::unique_lock stepping(board.getSimulation().worldLock());  // a step in progress
    auto readers = std::async(std::launch::async, [this, id] {
        // The fixture's guard belongs to the test thread, so the reader sets the scope for its
        // own.
        Orvek::ThreadScopeGuard guard(&scope);
        std::size_t seen = collect().size();
        seen += board.getEntityPresentation(id) ? 1 : 0;
        seen += board.collectUiEntityAttachments(1, 0.5).size();
        return seen;
    });
    // The wait is bounded so that a reader stuck on the lock is reported with the message below.
    ASSERT_EQ(readers.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the readers waited for the simulation lock";
    // One collected item, one entity record and no attachments.
    EXPECT_EQ(readers.get(), 2u) << "the item and the record of the last snapshot";
}

TEST_F(BoardPresentation, ASnapshotAReaderHoldsStaysAsPublishedWhileTheBoardRefillsTheOthers) {
    Game::Entity& first = spawn(Point(1.0f, 1.0f));
    auto shown = addRenderable(first);
    first.enqueueWaypoint(Point(9.0f, 9.0f), Game::Entity::WaypointComponent::PointType::User);
    board.publishPresentation();
    // Holding the pointer is what keeps this snapshot from being refilled; the publishes below
    // have to use others.
    const auto held = board.getPresentation();

    Game::Entity& second = spawn(Point(3.0f, 3.0f));
    // The entity lets go of its renderable here, but the held snapshot still shares it, so a
    // reader can go on drawing it.
    first.renderables.clear();
    first.clearWaypoints();
    for (int i = 0; i < 4; ++i) {  // enough publishes to refill every snapshot no one holds
        first.setPosition(Point(2.0f + static_cast<float>(i), 1.0f));
        board.publishPresentation();
    }

    ASSERT_EQ(held->size(), 1u) << "the held snapshot keeps what was published then";
    // find gives a pointer into the snapshot, valid only while the snapshot is held. The record
    // does not carry its renderables, which are looked up through renderablesOf; get puts the
    // complete record together, waypoints included.
    const auto* kept = held->find(first.id);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->currentPosition, Point(1.0f, 1.0f));
    ASSERT_EQ(held->renderablesOf(*kept).size(), 1u);
    EXPECT_EQ(held->renderablesOf(*kept)[0], shown);
    EXPECT_EQ(held->get(first.id)->waypoints.size(), 1u);

    const auto now = board.getEntityPresentation(first.id);
    ASSERT_TRUE(now);
    // The last of the four publishes has i = 3, so x is 2 + 3 = 5.
    EXPECT_EQ(now->currentPosition, Point(5.0f, 1.0f));
    EXPECT_TRUE(now->renderables.empty() && now->waypoints.empty()) << "a refilled snapshot keeps nothing of before";
    // Spawned after the held snapshot was published: it is in the latest one, while the held one
    // still has a size of 1.
    EXPECT_TRUE(board.getEntityPresentation(second.id));
}

// A steady step copies no renderable list: every snapshot shares the entity's one list,
// and the side entries of a refilled snapshot keep their waypoint storage. A change of the
// slots gives the next snapshot a new list and leaves the held one as it was.
TEST_F(BoardPresentation, UnchangedRenderableListsAreSharedNotCopiedAtEachPublish) {
    Game::Entity& entity = spawn(Point(1.0f, 1.0f));
    auto first = addRenderable(entity);
    addRenderable(entity);
    entity.enqueueWaypoint(Point(9.0f, 9.0f), Game::Entity::WaypointComponent::PointType::User);
    // Returns the list's address, since the test is about identity: two equal lists at different
    // addresses would mean a copy was made.
    const auto listOf = [&](const Velmoradin::PresentationSnapshot& snapshot) {
        return &snapshot.renderablesOf(*snapshot.find(entity.id));
    };
    const auto waypointsOf = [&](const Velmoradin::PresentationSnapshot& snapshot) {
        return snapshot.get(entity.id)->waypoints.size();
    };
    std::vector<const Velmoradin::PresentationSnapshot::RenderableList*> lists;
    for (int step = 0; step < 5; ++step) {
        entity.setPosition(Point(1.0f + static_cast<float>(step), 1.0f));
        board.publishPresentation();
        // Released at the end of each round, so the board is free to refill this snapshot. The
        // addresses kept in lists are only compared, not followed.
        const auto now = board.getPresentation();
        lists.push_back(listOf(*now));
        EXPECT_EQ(waypointsOf(*now), 1u);
    }
    for (const auto* list : lists) EXPECT_EQ(list, lists.front()) << "a steady publish copied the list";
    // Five snapshots were published, yet they add just one owner. A list copied for each snapshot
    // still alive would raise the count above 3.
    EXPECT_EQ(first.use_count(), 3) << "the test, the slots and their one published list";

    const auto held = board.getPresentation();
    auto replacement = std::make_shared<Renderable>(Renderable::Type::Circle);
    // Only slot 0 changes. The new list still has two entries, the second one carried over.
    entity.renderables.set(0, replacement);
    board.publishPresentation();
    const auto changed = board.getPresentation();
    EXPECT_NE(listOf(*changed), lists.front()) << "a change publishes a new list";
    ASSERT_EQ(changed->renderablesOf(*changed->find(entity.id)).size(), 2u);
    EXPECT_EQ(changed->renderablesOf(*changed->find(entity.id))[0], replacement);
    // The change must go to a new list rather than into the shared one, or a reader in the middle
    // of drawing the held snapshot would see its items change.
    EXPECT_EQ(held->renderablesOf(*held->find(entity.id))[0], first) << "the held snapshot keeps the list it had";
}

// The board thread refills the snapshots readers let go of while a reader on another thread
// keeps taking the latest one: every snapshot read is whole (all entities at the position
// of one publish), and the thread-sanitized suite sees the reader's reads ordered before
// each refill.
TEST_F(BoardPresentation, AReaderOnAnotherThreadSeesWholeSnapshotsWhileTheBoardRefills) {
    std::vector<Game::Entity*> entities;
    for (int i = 0; i < 64; ++i) entities.push_back(&spawn(Point(0.0f, 0.0f)));
    // Published once before the reader starts, so that there is a snapshot with entities in it
    // from the beginning.
    board.publishPresentation();
    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [this, &done] {
        int torn = 0, read = 0;
        // The second condition makes the reader check at least one snapshot, even if all the
        // publishes are over before it gets to run.
        while (!done.load() || read == 0) {
            const auto held = board.getPresentation();
            if (held->empty()) continue;
            const float x = held->begin()->currentPosition.x;
            // Every entity is moved to the same x before each publish, so the first record's x
            // stands for the whole snapshot. A record with another x was written by a different
            // publish.
            for (const auto& record : *held) torn += record.currentPosition.x != x ? 1 : 0;
            ++read;
        }
        return torn;
    });
    for (int publish = 1; publish <= 300; ++publish) {
        // Just this thread touches the entities. The reader goes through getPresentation alone,
        // which is the only path between the two threads that needs to hold.
        for (Game::Entity* entity : entities) entity->setPosition(Point(static_cast<float>(publish), 0.0f));
        board.publishPresentation();
    }
    // Must be set before the wait below, because the reader loops until it sees the flag.
    done = true;
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0) << "records of different publishes in one snapshot";
}

TEST_F(BoardPresentation, AtTheSameLayerAndDepthTheLowerIdIsDrawnOverTheHigher) {
    Game::Entity& low = spawn(Point(0.0f, 2.0f));
    Game::Entity& high = spawn(Point(1.0f, 2.0f));
    Renderable* lowItem = addRenderable(low).get();
    Renderable* highItem = addRenderable(high).get();
    board.publishPresentation();
    // Both stand at y = 2 and so have the same depth; the different x plays no part. The entity
    // spawned first comes last in the list and covers the other where they overlap.
    EXPECT_EQ(collect(), (std::vector<Renderable*>{highItem, lowItem})) << "drawn in list order, the last on top";
}
