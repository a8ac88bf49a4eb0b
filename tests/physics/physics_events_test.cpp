/*
 * Checks what a step reports about shapes that touch or overlap: contact begin and end events, the
 * touch log, sensor events and overlap queries. Tests place boxes 0.9 apart, so that unit boxes
 * overlap by 0.1, step the world and then read its event lists. Changes made between steps, such
 * as destroying a body or setting a filter, show up in the contact events of the following step,
 * so the order of change, step and read matters. The touch log differs in that it gathers entries
 * across steps until it is cleared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "physics/physics_fixture.hpp"

namespace {

class PhysicsEvents : public PhysicsWorldFixture {
protected:
    b2ShapeDef filtered(std::uint64_t category, std::uint64_t mask, std::int32_t group = 0)
    {
        b2ShapeDef def = b2DefaultShapeDef();
        def.filter = {category, mask, group};
        return def;
    }

    b2ShapeDef sensing(bool sensor)
    {
        b2ShapeDef def = b2DefaultShapeDef();
        def.isSensor = sensor;
        def.enableSensorEvents = true;
        return def;
    }

    // The capacity sizes the buffer and the count returned then trims it, so a sensor with nothing
    // inside gives an empty vector.
    std::vector<b2ShapeId> overlapsOf(b2ShapeId sensor)
    {
        std::vector<b2ShapeId> out(static_cast<std::size_t>(b2Shape_GetSensorCapacity(sensor)));
        out.resize(static_cast<std::size_t>(b2Shape_GetSensorOverlaps(sensor, out.data(), static_cast<int>(out.size()))));
        return out;
    }
};

TEST_F(PhysicsEvents, OverlappingBoxesGiveOneBeginEventWithPointsAndNormalFromAToB)
{
    const b2BodyId left = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    // The boxes span -0.5 to 0.5 and 0.4 to 1.4, so they overlap from the start and the contact
    // point should lie near the middle of the overlap, 0.45.
    const b2BodyId right = makeBody(b2_dynamicBody, {0.9f, 0.0f});
    b2Body_SetLinearVelocity(left, {1.0f, 0.0f});
    b2Body_SetLinearVelocity(right, {-1.0f, 0.0f});
    addBox(left);
    addBox(right);

    step();

    const b2ContactEvents events = b2World_GetContactEvents(world);
    ASSERT_EQ(events.beginCount, 1);
    const b2ContactBeginTouchEvent& begin = events.beginEvents[0];
    const b2Manifold& m = begin.manifold;
    ASSERT_GE(m.pointCount, 1);
    // Which box becomes A is left open, so the positions are looked up through the event's own ids
    // before the normal is checked.
    const b2Vec2 a = b2Body_GetPosition(b2Shape_GetBody(begin.shapeIdA));
    const b2Vec2 b = b2Body_GetPosition(b2Shape_GetBody(begin.shapeIdB));
    EXPECT_GT(m.normal.x * (b.x - a.x) + m.normal.y * (b.y - a.y), 0.0f) << "normal must point from A to B";
    EXPECT_NEAR(m.points[0].normalVelocity, -2.0f, 1e-3f) << "approaching at 2 units per second";
    EXPECT_NEAR(m.points[0].point.x, 0.45f, 0.1f);

    // Still touching: no second begin event.
    step();
    EXPECT_EQ(b2World_GetContactEvents(world).beginCount, 0);
    b2ContactData data[4];
    EXPECT_EQ(b2Body_GetContactData(left, data, 4), 1);
}

TEST_F(PhysicsEvents, EndEventsComeFromSeparationAndFromDestroyingATouchingBody)
{
    const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId b = makeBody(b2_dynamicBody, {0.9f, 0.0f});
    // B and C touch A from opposite sides but lie 1.8 apart, so there are two contacts and not
    // three.
    const b2BodyId c = makeBody(b2_dynamicBody, {-0.9f, 0.0f});
    addBox(a);
    addBox(b);
    addBox(c);
    step();
    ASSERT_EQ(b2World_GetContactEvents(world).beginCount, 2);

    b2Body_SetTransform(b, {10.0f, 0.0f}, b2Rot_identity);
    step();
    EXPECT_EQ(b2World_GetContactEvents(world).endCount, 1) << "separation ends the contact";

    b2DestroyBody(c);
    step();
    const b2ContactEvents events = b2World_GetContactEvents(world);
    ASSERT_EQ(events.endCount, 1) << "a destroyed body's contacts end with the next step's events";
    // The end event still carries the id of the destroyed shape, as A or as B. Code that reads end
    // events has to check an id before using it.
    EXPECT_TRUE(!b2Shape_IsValid(events.endEvents[0].shapeIdA) || !b2Shape_IsValid(events.endEvents[0].shapeIdB));
}

// Two shapes collide when the category of either one is in the mask of the other. An equal,
// nonzero group overrides that: positive forces the collision, negative forbids it. In the third
// case, A's mask takes B's category 2, but B's mask 2 lacks A's category 1, so the pair is
// refused.
struct FilterCase {
    const char* name;
    b2Filter a;
    b2Filter b;
    bool collide;
};

TEST_F(PhysicsEvents, FiltersDecideWithSixtyFourBitsAndGroups)
{
    // The 1 must be 64 bits wide before the shift, as shifting a 32-bit int by 40 is undefined. A
    // filter cut down to 32 bits would lose this bit and fail the first case.
    const std::uint64_t bit40 = std::uint64_t{1} << 40;
    const std::uint64_t all = ~std::uint64_t{0};
    const FilterCase cases[] = {
        {"category 1<<40 meets mask 1<<40", {bit40, bit40, 0}, {bit40, bit40, 0}, true},
        {"category 1<<40 misses mask 1", {bit40, 1, 0}, {bit40, 1, 0}, false},
        {"one side's mask refuses", {1, all, 0}, {2, 2, 0}, false},
        {"same positive group overrides masks", {1, 0, 3}, {1, 0, 3}, true},
        {"same negative group overrides masks", {1, all, -3}, {1, all, -3}, false},
        {"different groups fall back to masks", {1, all, -3}, {1, all, -4}, true},
    };
    float y = 0.0f;
    for (const FilterCase& c : cases) {
        const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, y});
        const b2BodyId b = makeBody(b2_dynamicBody, {0.9f, y});
        addBox(a, 0.5f, filtered(c.a.categoryBits, c.a.maskBits, c.a.groupIndex));
        addBox(b, 0.5f, filtered(c.b.categoryBits, c.b.maskBits, c.b.groupIndex));
        step();
        EXPECT_EQ(b2World_GetContactEvents(world).beginCount, c.collide ? 1 : 0) << c.name;
        b2DestroyBody(a);
        b2DestroyBody(b);
        // A fresh height keeps the next pair clear of where this one stood.
        y += 10.0f;
    }
}

TEST_F(PhysicsEvents, ChangingAFilterRefiltersExistingContacts)
{
    const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId b = makeBody(b2_dynamicBody, {0.9f, 0.0f});
    const b2ShapeId shapeA = addBox(a);
    addBox(b);
    step();
    ASSERT_EQ(b2World_GetContactEvents(world).beginCount, 1);

    // With mask 0 and group 0, shape A accepts no category, so the running contact has to end
    // although the boxes still overlap.
    b2Shape_SetFilter(shapeA, {1, 0, 0});
    EXPECT_EQ(b2Shape_GetFilter(shapeA).maskBits, 0u);
    step();
    EXPECT_EQ(b2World_GetContactEvents(world).endCount, 1);
    b2ContactData data[2];
    EXPECT_EQ(b2Body_GetContactData(a, data, 2), 0);

    b2Shape_SetFilter(shapeA, b2DefaultFilter());
    step();
    EXPECT_EQ(b2World_GetContactEvents(world).beginCount, 1) << "a filter that admits the pair again restores it";
}

TEST_F(PhysicsEvents, TheTouchLogKeepsEveryTouchInOrderUntilItsReaderClearsIt)
{
    b2ShapeDef quiet = b2DefaultShapeDef();
    quiet.enableContactEvents = false;
    // Copies the entries out, so that a result does not depend on the log's own storage after
    // later steps or a clear.
    const auto entries = [&] {
        const b2TouchLog log = b2World_GetTouchLog(world);
        return std::vector<b2TouchLogEntry>(log.entries, log.entries + log.count);
    };
    const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    addBox(a, 0.5f, quiet);
    addBox(makeBody(b2_dynamicBody, {0.9f, 0.0f}), 0.5f, quiet);
    step();
    EXPECT_TRUE(entries().empty()) << "off until enabled";

    b2World_EnableTouchLog(world, true);
    // B touches A from the left while the older touch on A's right goes on. The single entry
    // expected below shows that switching the log on does not record touches that had already
    // begun.
    const b2BodyId b = makeBody(b2_dynamicBody, {-0.9f, 0.0f});
    const b2ShapeId shapeB = addBox(b, 0.5f, quiet);
    step();
    EXPECT_EQ(b2World_GetContactEvents(world).beginCount, 0) << "neither shape asked for contact events";
    ASSERT_EQ(entries().size(), 1u) << "the log has every touch all the same";
    EXPECT_TRUE(entries()[0].begin);
    EXPECT_TRUE(entries()[0].shapeIdA == shapeB || entries()[0].shapeIdB == shapeB);

    b2DestroyBody(b);  // between steps
    step();            // with nothing new touching
    ASSERT_EQ(entries().size(), 2u) << "a step keeps what the reader has not cleared";
    EXPECT_FALSE(entries()[1].begin);
    EXPECT_FALSE(b2Shape_IsValid(entries()[1].shapeIdA) && b2Shape_IsValid(entries()[1].shapeIdB));

    b2World_ClearTouchLog(world);
    EXPECT_TRUE(entries().empty());
    b2World_EnableTouchLog(world, false);
    // A still touches the box on its right, so disabling it ends a touch that would be logged if
    // the log were on.
    b2Body_Disable(a);
    EXPECT_TRUE(entries().empty()) << "off again";
}

// After a burst of touches the lists give back their room; nothing they hold is lost, nor
// the end event a destroy between steps left for the next step.
TEST_F(PhysicsEvents, TrimmingTheBuffersKeepsWhatTheyHold)
{
    b2World_EnableTouchLog(world, true);
    std::vector<b2BodyId> bodies;
    for (int i = 0; i < 40; ++i) {
        for (const float x : {0.0f, 0.9f}) {
            // The pairs stand 3 units apart and the boxes are 1 unit high, so a box touches just
            // its partner: 80 bodies give 40 touches.
            bodies.push_back(makeBody(b2_dynamicBody, {x, 3.0f * static_cast<float>(i)}));
            addBox(bodies.back());
        }
    }
    step();
    const auto log = [&] {
        const b2TouchLog held = b2World_GetTouchLog(world);
        return std::vector<b2TouchLogEntry>(held.entries, held.entries + held.count);
    };
    const auto begun = [&] {
        const b2ContactEvents events = b2World_GetContactEvents(world);
        std::vector<b2ShapeId> shapes;
        for (int i = 0; i < events.beginCount; ++i) {
            shapes.push_back(events.beginEvents[i].shapeIdA);
            shapes.push_back(events.beginEvents[i].shapeIdB);
        }
        return shapes;
    };
    ASSERT_EQ(b2World_GetContactEvents(world).beginCount, 40);
    b2DestroyBody(bodies[0]);  // ends one touch between steps
    // Both snapshots are taken after the destroy and before the trim. The log then holds 40 begins
    // and the one end, 41 entries, while the end event for the step's list is still waiting.
    const std::vector<b2TouchLogEntry> logged = log();
    const std::vector<b2ShapeId> events = begun();
    ASSERT_EQ(logged.size(), 41u);

    b2World_TrimBuffers(world);
    const std::vector<b2TouchLogEntry> kept = log();
    // Stops the test on a size mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(kept.size(), logged.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(kept[i].shapeIdA == logged[i].shapeIdA && kept[i].shapeIdB == logged[i].shapeIdB &&
                    kept[i].begin == logged[i].begin) << "entry " << i;
    }
    EXPECT_EQ(begun().size(), events.size());
    EXPECT_TRUE(std::equal(events.begin(), events.end(), begun().begin()));
    step();
    EXPECT_EQ(b2World_GetContactEvents(world).endCount, 1) << "the destroy's end event still comes";
}

TEST_F(PhysicsEvents, SensorListsVisitorsWithoutContactEvents)
{
    const b2BodyId sensorBody = makeBody(b2_staticBody, {0.0f, 0.0f});
    const b2ShapeId sensor = addCircle(sensorBody, 2.0f, sensing(true));
    // This sensor lies inside the big one but reaches just from -1.8 to -1.2, clear of both boxes.
    // The single begin event below can therefore come from the big sensor alone.
    const b2BodyId otherSensorBody = makeBody(b2_dynamicBody, {-1.5f, 0.0f});
    addCircle(otherSensorBody, 0.3f, sensing(true));
    const b2BodyId visitorBody = makeBody(b2_dynamicBody, {0.5f, 0.0f});
    const b2ShapeId visitor = addBox(visitorBody, 0.5f, sensing(false));
    const b2BodyId unseenBody = makeBody(b2_dynamicBody, {-0.5f, 0.0f});
    addBox(unseenBody, 0.2f);  // enableSensorEvents is off by default

    step();

    EXPECT_EQ(b2World_GetContactEvents(world).beginCount, 0) << "sensors make no contacts";
    const std::vector<b2ShapeId> overlaps = overlapsOf(sensor);
    ASSERT_EQ(overlaps.size(), 1u) << "only the visitor: not the other sensor, not the shape without sensor events";
    EXPECT_EQ(overlaps[0], visitor);
    b2SensorEvents events = b2World_GetSensorEvents(world);
    ASSERT_EQ(events.beginCount, 1);
    EXPECT_EQ(events.beginEvents[0].sensorShapeId, sensor);
    EXPECT_EQ(events.beginEvents[0].visitorShapeId, visitor);

    step();
    EXPECT_EQ(b2World_GetSensorEvents(world).beginCount, 0) << "a continuing overlap begins once";

    // The tight test: a circle of radius 2 does not reach a box corner outside it.
    b2Body_SetTransform(visitorBody, {2.2f, 2.2f}, b2Rot_identity);
    step();
    events = b2World_GetSensorEvents(world);
    ASSERT_EQ(events.endCount, 1);
    EXPECT_EQ(events.endEvents[0].visitorShapeId, visitor);
    EXPECT_TRUE(overlapsOf(sensor).empty());
}

TEST_F(PhysicsEvents, DisabledSensorBodySeesNothing)
{
    const b2BodyId sensorBody = makeBody(b2_kinematicBody, {0.0f, 0.0f});
    const b2ShapeId sensor = addCircle(sensorBody, 1.0f, sensing(true));
    addBox(makeBody(b2_staticBody, {0.5f, 0.0f}), 0.5f, sensing(false));
    step();
    ASSERT_EQ(b2Shape_GetSensorCapacity(sensor), 1) << "a kinematic sensor sees a static shape";
    // Nothing has moved, so the end event below comes from the disabling alone.
    b2Body_Disable(sensorBody);
    step();
    EXPECT_EQ(b2Shape_GetSensorCapacity(sensor), 0);
    EXPECT_EQ(b2World_GetSensorEvents(world).endCount, 1);
}

TEST_F(PhysicsEvents, OverlapQueryUsesTightBoxesAndTheQueryFilter)
{
    const std::uint64_t bit63 = std::uint64_t{1} << 63;
    const b2BodyId body = makeBody(b2_staticBody, {0.0f, 0.0f});
    const b2ShapeId reached = addCircle(body, 1.0f, filtered(1, bit63 | 1));
    const b2BodyId hiddenBody = makeBody(b2_staticBody, {0.0f, 5.0f});
    addCircle(hiddenBody, 1.0f, filtered(0, bit63));  // no category: never reached

    const auto query = [&](b2AABB box) {
        std::vector<b2ShapeId> found;
        // The filter works both ways here too. The query's mask holds category 1 and that shape's
        // mask holds bit 63, so it is found; the other shape has category 0, which no mask can
        // match.
        b2World_OverlapAABB(world, box, {bit63, ~bit63},
            [](b2ShapeId id, void* context) {
                static_cast<std::vector<b2ShapeId>*>(context)->push_back(id);
                return true;
            },
            &found);
        return found;
    };
    const std::vector<b2ShapeId> all = query({{-10.0f, -10.0f}, {10.0f, 10.0f}});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], reached);
    EXPECT_TRUE(query({{1.01f, -0.5f}, {1.5f, 0.5f}}).empty()) << "2.4.1's fattened box would reach this";
    // The circle reaches x = 1, so a box starting at 0.99 touches it and one starting at 1.01 does
    // not.
    EXPECT_EQ(query({{0.99f, -0.5f}, {1.5f, 0.5f}}).size(), 1u);

    b2Body_Disable(body);
    EXPECT_TRUE(query({{-10.0f, -10.0f}, {10.0f, 10.0f}}).empty()) << "disabled bodies are not queried";
}

TEST_F(PhysicsEvents, QueryCallbackMayDestroyWhatItFinds)
{
    for (int i = 0; i < 5; ++i) addBox(makeBody(b2_staticBody, {static_cast<float>(i) * 0.1f, 0.0f}));
    int calls = 0;
    struct Context {
        int* calls;
    } context{&calls};
    b2World_OverlapAABB(world, {{-1.0f, -1.0f}, {1.0f, 1.0f}}, b2DefaultQueryFilter(),
        [](b2ShapeId id, void* raw) {
            ++*static_cast<Context*>(raw)->calls;
            // Destroys the body while the query is still running. The count of 5 shows that this
            // neither skips a box nor visits one twice.
            b2DestroyBody(b2Shape_GetBody(id));
            return true;
        },
        &context);
    EXPECT_EQ(calls, 5);
    // One more step checks that the world still runs after the removals.
    step();
}

}  // namespace
