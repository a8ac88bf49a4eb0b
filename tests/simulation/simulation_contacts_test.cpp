#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
            std::vector<std::uint32_t> listed;
            entity->contacts.list(listed);
            const std::set<std::uint32_t> recorded(listed.begin(), listed.end());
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
    EXPECT_TRUE(b.contacts.touching().empty());
    EXPECT_TRUE(a.contacts.touching().empty());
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
        EXPECT_EQ(ground.contacts.touching().size(), 1u);
    }

    b2ShapeDef sensor = contactDef();
    sensor.isSensor = true;
    EXPECT_TRUE(b.replaceShapes([&](Game::Entity& e) { return B2_IS_NON_NULL(addBox(e, 2.0f, {0.0f, 0.0f}, sensor)); }));
    EXPECT_TRUE(b.contacts.touching().empty());
    EXPECT_TRUE(b.hasSensorShape);
    sim->update(Step, 3.0);
    sim->solve(Step);
    EXPECT_TRUE(b.contacts.contains(ground.id)) << "sensed by the new sensor";
}

}  // namespace

namespace {

// Which updates ran their handler, so a model can clear what the entity cleared.
struct UpdateLog {
    std::set<std::uint32_t> ran;
};

}  // namespace

// Contacts accumulate until the entity's update runs: after every solve each entity lists
// exactly the entities the world said it touched after some solve since its handler last
// ran. Handlers run at different intervals, some steps solve without an update, and
// touches end by parting, shapes destroyed and replaced and bodies reaped.
TEST_F(SimulationContacts, ContactsAreEveryTouchSeenAfterASolveSinceTheUpdateLastRan) {
    UpdateLog log;
    std::vector<std::uint32_t> circles;
    std::map<std::uint32_t, std::set<std::uint32_t>> model;
    const auto spawnCircle = [&](int i) {
        Game::Entity& entity = spawnWithBody({static_cast<float>(i % 6) * 0.95f, static_cast<float>(i / 6) * 0.95f});
        entity.createCircleShape(contactDef(), b2Circle{{0.0f, 0.0f}, 0.5f});
        b2Body_SetLinearVelocity(entity.body, {static_cast<float>(i % 3) - 1.0f, static_cast<float>(i % 5) * 0.5f - 1.0f});
        entity.logic.enabled = i % 7 != 0;
        const double interval = (i % 4) * 0.1;
        const std::uint32_t id = entity.id;
        entity.updateHandler = [&log, id, interval](double, double) {
            log.ran.insert(id);
            return interval;
        };
        circles.push_back(id);
        model[id].clear();
    };
    for (int i = 0; i < 30; ++i) spawnCircle(i);

    int accumulated = 0;
    for (int step = 0; step < 120; ++step) {
        const std::size_t pick = static_cast<std::size_t>(step * 5) % circles.size();
        Game::Entity& picked = *sim->getEntity(circles[pick]);
        switch (step % 9) {
        case 1:
            picked.destroyShapes();
            picked.createCircleShape(contactDef(), b2Circle{{0.0f, 0.0f}, 0.55f});
            break;
        case 4:
            picked.replaceShapes([this](Game::Entity& e) { return B2_IS_NON_NULL(addBox(e, 0.45f)); });
            break;
        case 6:
            sim->destroyEntity(picked.id);
            circles.erase(circles.begin() + static_cast<std::ptrdiff_t>(pick));
            break;
        case 8:
            b2Body_SetLinearVelocity(picked.body, {static_cast<float>(step % 3) - 1.0f, 1.0f});
            break;
        default:
            break;
        }
        if (step % 3 != 2) {
            log.ran.clear();
            sim->update(Step, step * Step);
            for (Game::Entity* entity : sim->activeEntities()) {
                if (!entity->logic.enabled || log.ran.count(entity->id) != 0) model[entity->id].clear();
            }
            if (step % 9 == 6) spawnCircle(step);
        }
        sim->solve(Step);
        for (const Game::Entity* entity : sim->activeEntities()) {
            std::set<std::uint32_t>& expected = model[entity->id];
            if (entity->hasValidBody()) {
                const std::set<std::uint32_t> now = touchingNow(*entity);
                expected.insert(now.begin(), now.end());
                accumulated += expected.size() > now.size() ? 1 : 0;
            }
            std::vector<std::uint32_t> listed;
            entity->contacts.list(listed);
            ASSERT_EQ(std::set<std::uint32_t>(listed.begin(), listed.end()), expected) << "entity " << entity->id << " after step " << step;
            ASSERT_EQ(listed.size(), expected.size()) << "each id once, entity " << entity->id;
            ASSERT_EQ(entity->contacts.empty(), expected.empty());
            for (const std::uint32_t id : expected) ASSERT_TRUE(entity->contacts.contains(id));
        }
    }
    EXPECT_GT(accumulated, 10) << "the scene must keep contacts that no longer touch";
}

// A box pushed against a wall comes to rest there, parts and comes back: one hit on each
// side per time they begin to touch, and the contacts follow the touch, kept until the
// update runs.
TEST_F(SimulationContacts, RestingPartingAndTouchingAgainGiveOneHitPerTouch) {
    Game::Entity& wall = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    Game::Entity& box = spawnWithBody({2.0f, 0.0f});
    addBox(wall, 0.5f);
    addBox(box, 0.5f);
    int wallHits = 0;
    int boxHits = 0;
    wall.hitHandler = [&wallHits](const Game::Entity::HitEvent&) { ++wallHits; };
    box.hitHandler = [&boxHits](const Game::Entity::HitEvent&) { ++boxHits; };
    for (Game::Entity* entity : {&wall, &box}) {
        entity->logic.enabled = true;
        entity->updateHandler = [](double, double) { return 100.0; };
    }
    double time = 0.0;
    const auto step = [&] {
        sim->update(Step, time);
        sim->solve(Step);
        time += Step;
    };

    b2Body_SetLinearVelocity(box.body, {-3.0f, 0.0f});
    for (int i = 0; i < 90 && b2Body_IsAwake(box.body); ++i) step();
    ASSERT_FALSE(b2Body_IsAwake(box.body)) << "the box came to rest against the wall";
    EXPECT_EQ(boxHits, 1);
    EXPECT_EQ(wallHits, 1);
    EXPECT_TRUE(box.contacts.contains(wall.id));
    EXPECT_TRUE(wall.contacts.contains(box.id));
    for (int i = 0; i < 5; ++i) step();
    EXPECT_TRUE(box.contacts.contains(wall.id)) << "resting asleep still touches";
    EXPECT_EQ(box.nextUpdateTime, 0.0) << "a touch brings the update forward";

    // Parting with solves only: the touch ends, the contact stays until the update runs.
    b2Body_SetLinearVelocity(box.body, {3.0f, 0.0f});
    for (int i = 0; i < 30 && !box.contacts.touching().empty(); ++i) sim->solve(Step);
    ASSERT_TRUE(box.contacts.touching().empty()) << "the box left the wall";
    EXPECT_TRUE(wall.contacts.touching().empty());
    EXPECT_TRUE(box.contacts.contains(wall.id)) << "kept until the update runs";
    EXPECT_TRUE(wall.contacts.contains(box.id));
    step();
    EXPECT_TRUE(box.contacts.empty()) << "the update ran and nothing touches since";
    EXPECT_TRUE(wall.contacts.empty());
    EXPECT_NE(box.nextUpdateTime, 0.0) << "apart: the handler's interval holds";

    b2Body_SetLinearVelocity(box.body, {-3.0f, 0.0f});
    for (int i = 0; i < 30 && box.contacts.touching().empty(); ++i) step();
    for (int i = 0; i < 10; ++i) step();
    EXPECT_EQ(boxHits, 2);
    EXPECT_EQ(wallHits, 2);
    EXPECT_TRUE(box.contacts.contains(wall.id));
    EXPECT_TRUE(wall.contacts.contains(box.id));
}
