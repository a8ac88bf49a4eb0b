#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "simulation/simulation_fixture.hpp"

namespace {

using SimulationContacts = SimulationFixture;

// What the world says an entity touches right now, from its body's contact data.
std::set<std::uint32_t> touchingNow(const Game::Entity& entity) {
    std::set<std::uint32_t> ids;
    const int capacity = b2Body_GetContactCapacity(entity.body);
    std::vector<b2ContactData> data(static_cast<std::size_t>(capacity));
    const int count = b2Body_GetContactData(entity.body, data.data(), capacity);
    for (int i = 0; i < count; ++i) {
        for (const b2ShapeId shape : {data[i].shapeIdA, data[i].shapeIdB}) {
            const Game::Entity* other = Game::entityOfShape(shape);
            if (other != nullptr && other != &entity) ids.insert(other->id);
        }
    }
    return ids;
}

// A crowd of circles pushing each other apart while touches end in every way there is:
// separation, reaping (with the id then reused), shapes destroyed and replaced (also
// without the entity), bodies disabled and enabled, filters that stop collisions,
// stop-on-hit, shapes without contact events. After every solve each entity's contacts must be exactly what the world says.
TEST_F(SimulationContacts, ContactsMatchTheWorldsTouchingContactsAfterEverySolve) {
    b2ShapeDef quiet = contactDef();
    quiet.enableContactEvents = false;
    const auto addCircle = [&](Game::Entity& entity, float radius, const b2ShapeDef& def) {
        return entity.createCircleShape(def, b2Circle{{0.0f, 0.0f}, radius});
    };
    std::vector<std::uint32_t> circles;
    const auto spawnCircle = [&](int i) {
        Game::Entity& entity = spawnWithBody({static_cast<float>(i % 8) * 0.9f, static_cast<float>(i / 8 % 5) * 0.9f});
        addCircle(entity, 0.5f, i % 5 == 0 ? quiet : contactDef());
        b2Body_SetLinearVelocity(entity.body, {static_cast<float>(i % 3) - 1.0f, static_cast<float>(i % 4) - 1.5f});
        entity.disableBodyOnHit = i % 11 == 3;
        circles.push_back(entity.id);
    };
    // Bodiless fillers leave a few free ids, so reaped ids soon come back.
    while (sim->freeEntityCount() > 45) sim->spawn();
    for (int i = 0; i < 40; ++i) spawnCircle(i);

    std::vector<b2BodyId> disabled;
    std::set<std::uint32_t> reaped;
    int reuses = 0;
    for (int step = 0; step < 90; ++step) {
        const std::size_t pick = static_cast<std::size_t>(step * 7) % circles.size();
        Game::Entity& picked = *sim->getEntity(circles[pick]);
        switch (step % 7) {
        case 0:
            sim->destroyEntity(picked.id);
            circles.erase(circles.begin() + static_cast<std::ptrdiff_t>(pick));
            reaped.insert(picked.id);
            sim->update(Step, step * Step);
            spawnCircle(step);
            reuses += reaped.count(circles.back()) != 0 ? 1 : 0;
            break;
        case 1:
            picked.destroyShapes();
            addCircle(picked, 0.6f, contactDef());
            break;
        case 2:
            if (picked.hasValidBody() && b2Body_IsEnabled(picked.body)) {
                b2Body_Disable(picked.body);
                disabled.push_back(picked.body);
            }
            break;
        case 3:
            if (!picked.shapes.empty() && b2Shape_IsValid(picked.shapes.front().shapeId))
                b2Shape_SetFilter(picked.shapes.front().shapeId, {1, 0, 0});
            break;
        case 4:
            for (const b2BodyId body : disabled) {
                if (b2Body_IsValid(body)) b2Body_Enable(body);
            }
            disabled.clear();
            break;
        case 5:
            // Behind the entity's back: it still lists the shape, and its touches with it.
            if (!picked.shapes.empty() && b2Shape_IsValid(picked.shapes.front().shapeId))
                b2DestroyShape(picked.shapes.front().shapeId, true);
            break;
        default:
            if (picked.hasValidBody()) b2Body_SetTransform(picked.body, {30.0f, 30.0f}, b2Rot_identity);
            break;
        }
        sim->update(Step, step * Step);
        sim->solve(Step);
        for (const Game::Entity* entity : sim->activeEntities()) {
            const std::set<std::uint32_t> recorded(entity->contacts.begin(), entity->contacts.end());
            const std::set<std::uint32_t> expected = entity->hasValidBody() ? touchingNow(*entity) : std::set<std::uint32_t>{};
            ASSERT_EQ(recorded, expected) << "entity " << entity->id << " after step " << step;
        }
    }
    EXPECT_GT(reuses, 3) << "the scene must reuse reaped ids";
}

TEST_F(SimulationContacts, AnEntityKeepsReportingAPartnerWhileTheyTouchAndStopsWhenTheyPart) {
    Game::Entity& a = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    Game::Entity& b = spawnWithBody({0.9f, 0.0f});
    addBox(a, 0.5f);
    addBox(b, 0.5f);
    b.logic.enabled = true;
    b.updateHandler = [](double, double) { return 100.0; };
    for (int step = 0; step < 3; ++step) {
        sim->update(Step, step);
        sim->solve(Step);
        EXPECT_TRUE(b.contacts.contains(a.id)) << "a touch lasting several steps, step " << step;
        EXPECT_EQ(b.nextUpdateTime, 0.0) << "a touch brings the update forward, step " << step;
    }
    b2Body_SetTransform(b.body, {5.0f, 0.0f}, b2Rot_identity);
    sim->update(Step, 3.0);
    sim->solve(Step);
    EXPECT_TRUE(b.contacts.empty());
    EXPECT_TRUE(b.touches.empty());
    EXPECT_TRUE(a.touches.empty());
}

// A replacement that fails keeps the old shapes and so their touches: 2.4.1 reports no
// new begin for a contact that never ended. One that succeeds drops them with the shapes,
// and keeps knowing whether the new set has a sensor.
TEST_F(SimulationContacts, AFailedReplacementKeepsTheTouchesOfTheShapesItKept) {
    Game::Entity& ground = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    Game::Entity& b = spawnWithBody({0.9f, 0.0f});
    addBox(ground, 0.5f);
    addBox(b, 0.5f);
    sim->solve(Step);
    ASSERT_TRUE(b.contacts.contains(ground.id));

    const bool replaced = b.replaceShapes([this](Game::Entity& e) {
        addBox(e, 0.5f);
        return false;
    });
    EXPECT_FALSE(replaced);
    EXPECT_EQ(b.shapes.size(), 1u);
    for (int step = 0; step < 3; ++step) {
        sim->update(Step, step);
        sim->solve(Step);
        EXPECT_TRUE(b.contacts.contains(ground.id)) << "still resting on the ground, step " << step;
        EXPECT_EQ(ground.touches.size(), 1u);
    }

    b2ShapeDef sensor = contactDef();
    sensor.isSensor = true;
    EXPECT_TRUE(b.replaceShapes([&](Game::Entity& e) { return B2_IS_NON_NULL(addBox(e, 2.0f, {0.0f, 0.0f}, sensor)); }));
    EXPECT_TRUE(b.touches.empty());
    EXPECT_TRUE(b.hasSensorShape);
    sim->update(Step, 3.0);
    sim->solve(Step);
    EXPECT_TRUE(b.contacts.contains(ground.id)) << "sensed by the new sensor";
}

}  // namespace
