// Render items of a simulation: placement at the interpolated transform, the draw order of
// the item set, and which entities the view culling keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "renderables/EntityRender.hpp"
#include "renderables/Renderable.hpp"
#include "simulation_fixture.hpp"

namespace {

using Orvek::Renderable;

// The entity and the caller share the renderable, so a test can still change its offset, radius or
// enabled flag after adding it.
std::shared_ptr<Renderable> addRenderable(Game::Entity& entity, std::int32_t layer = 0,
                                          Renderable::Type type = Renderable::Type::Box) {
    auto renderable = std::make_shared<Renderable>(type);
    renderable->layer = layer;
    entity.renderables.push_back(renderable);
    return renderable;
}

// Iterating reads the list, so calling this between two inserts is itself a step of a test. The
// raw pointers compare by identity and stay usable while an entity or the test holds the
// renderable.
std::vector<Renderable*> order(const Game::RenderItems& items) {
    std::vector<Renderable*> result;
    for (const auto& item : items) result.push_back(item.renderable.get());
    return result;
}

}  // namespace

// Converting a float that does not fit an int32 is undefined in C++, so the limits are probed from
// both sides. 2147483520 is the largest float below 2^31 and converts exactly; the next float,
// 2147483648, is one past the maximum and clamps, while -2147483648 is the minimum itself. NaN
// gives 0.
TEST(RenderDepth, TruncatesTowardZeroAndClampsWhatAnIntCannotHold) {
    constexpr auto Max = std::numeric_limits<std::int32_t>::max();
    constexpr auto Min = std::numeric_limits<std::int32_t>::min();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float y;
        std::int32_t depth;
    } cases[] = {
        {5.9f, 5},          {5.2f, 5},        {-0.5f, 0},           {-5.9f, -5},     {2147483520.0f, 2147483520},
        {2147483648.0f, Max}, {3e9f, Max},    {1e38f, Max},         {inf, Max},      {-2147483648.0f, Min},
        {-3e9f, Min},       {-1e38f, Min},    {-inf, Min},          {std::nanf(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Game::renderDepth(c.y), c.depth) << "depth of y " << c.y;
}

using RenderItems = SimulationFixture;

TEST_F(RenderItems, ItemsOrderByLayerThenDepthAndKeepInsertionOrderOnTies) {
    // 5.9 and 5.2 both truncate to 5, so these two tie and keep their insertion order. Comparing
    // the raw y would put upper before lower.
    Game::Entity& lower = spawnEntity();
    lower.setPosition(Point(0.0f, 5.9f));
    Game::Entity& upper = spawnEntity();
    upper.setPosition(Point(0.0f, 5.2f));
    Game::Entity& top = spawnEntity();
    top.setPosition(Point(0.0f, -0.5f));
    // Beyond what a position may be set to, as a corrupt replica could still carry.
    Game::Entity& far = spawnEntity();
    far.position = far.previousPosition = Point(0.0f, std::numeric_limits<float>::infinity());

    Renderable* a = addRenderable(lower).get();
    Renderable* b = addRenderable(upper).get();
    Renderable* c = addRenderable(top).get();
    // It has the same depth 0 as c, being on the same entity, yet sorts behind even the infinite
    // depth, because the layer is compared before the depth.
    Renderable* front = addRenderable(top, 1).get();
    Renderable* d = addRenderable(far).get();

    Game::RenderItems items;
    Velmoradin::renderSimulation(*sim, items, 0.0, 1.0);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(order(items), (std::vector<Renderable*>{c, a, b, d, front}))
        << "layer 0 by depth (0, 5, 5 in insertion order, then the far one), layer 1 last";
    auto it = items.begin();
    EXPECT_EQ(it->depth, 0) << "y -0.5 truncates to 0";
    EXPECT_EQ(std::next(it, 3)->depth, std::numeric_limits<std::int32_t>::max()) << "an infinite y clamps";
}

TEST(RenderItemList, AnInsertAfterAReadIsSortedIntoPlaceAndAClearedListStartsAfresh) {
    auto first = std::make_shared<Renderable>(Renderable::Type::Box);
    auto second = std::make_shared<Renderable>(Renderable::Type::Box);
    auto back = std::make_shared<Renderable>(Renderable::Type::Box);
    Game::RenderItems items;
    // The fields are layer, depth and renderable. Both items have equal keys, and the list must
    // keep both instead of taking the second for a duplicate.
    items.insert({0, 3, first});
    items.insert({0, 3, second});
    EXPECT_EQ(order(items), (std::vector<Renderable*>{first.get(), second.get()}));
    items.insert({-1, 9, back});
    EXPECT_EQ(order(items), (std::vector<Renderable*>{back.get(), first.get(), second.get()}))
        << "a lower layer inserted after the list was read comes first";
    items.clear();
    EXPECT_TRUE(items.empty());
    // The reverse of the first round, so that any leftover of the earlier order would show.
    items.insert({0, 3, second});
    items.insert({0, 3, first});
    EXPECT_EQ(order(items), (std::vector<Renderable*>{second.get(), first.get()}))
        << "after a clear, ties keep the new insertion order";
}

TEST_F(RenderItems, RenderablesArePlacedAtTheInterpolatedTransformAndDisabledOnesAreNotCollected) {
    Game::Entity& entity = spawnEntity();
    entity.previousPosition = Point(0.0f, 20.0f);
    entity.position = Point(20.0f, 20.0f);
    // Equal start and end angles keep the turn at 90 degrees, so the interpolation shows in the
    // position alone: halfway from (0, 20) to (20, 20) is (10, 20).
    entity.previousDirection = Angle::fromDegrees(90);
    entity.direction = Angle::fromDegrees(90);
    auto shown = addRenderable(entity);
    // The offset (1, 0) turned by 90 degrees is (0, 1), which moves (10, 20) to (10, 21). The
    // origin (0.5, 0.5) is then subtracted without being turned, giving (9.5, 20.5). The angles
    // add up to 90 + 10 = 100.
    shown->offset = Point(1.0f, 0.0f);
    shown->offsetRotation = Angle::fromDegrees(10);
    shown->setOrigin(0.5f, 0.5f);
    auto hidden = addRenderable(entity);
    hidden->enabled = false;
    entity.renderables.push_back(nullptr);

    Game::RenderItems items;
    Game::renderEntity(entity, items, 1.0, 0.5);
    ASSERT_EQ(items.size(), 1u) << "the disabled renderable and the empty slot add nothing";
    EXPECT_EQ(items.begin()->renderable, shown);
    EXPECT_NEAR(shown->getPosition().x, 9.5f, 1e-4f) << "(10, 20) + offset (1, 0) turned by 90 degrees - origin";
    EXPECT_NEAR(shown->getPosition().y, 20.5f, 1e-4f);
    EXPECT_NEAR(shown->getRotation().radians * DegreesPerRadian, 100.0, 1e-3);
    EXPECT_NEAR(hidden->getPosition().x, 10.0f, 1e-4f) << "a disabled renderable is still placed";
}

TEST_F(RenderItems, CollectVisibleCullsBodiesOutsideTheViewUnlessALightReachesIn) {
    const AABB view(0.0f, 0.0f, 10.0f, 10.0f);
    Game::Entity& inside = spawnWithBody(Point(5.0f, 5.0f));
    addBox(inside, 1.0f);
    Game::Entity& outside = spawnWithBody(Point(50.0f, 5.0f));
    addBox(outside, 1.0f);
    // Without shapes there are no bounds to hold against the view, so the entity is kept however
    // far away it is. The bodiless one below is kept in the same way.
    Game::Entity& noShapes = spawnWithBody(Point(500.0f, 500.0f));
    Game::Entity& noBody = spawnEntity();
    noBody.setPosition(Point(-500.0f, 0.0f));
    // The box spans 17 to 19 in x, outside the view, but the light of radius 10 reaches from 8 to
    // 28 and brings the whole entity in.
    Game::Entity& lit = spawnWithBody(Point(18.0f, 5.0f));
    addBox(lit, 1.0f);
    // Its light reaches left to 25 - 10 = 15, short of the view's edge at 10.
    Game::Entity& dim = spawnWithBody(Point(25.0f, 5.0f));
    addBox(dim, 1.0f);
    Game::Entity& switchedOff = spawnWithBody(Point(18.0f, 5.0f));
    addBox(switchedOff, 1.0f);
    for (Game::Entity* e : {&inside, &outside, &noShapes, &noBody, &lit, &dim, &switchedOff}) addRenderable(*e);
    for (Game::Entity* e : {&lit, &dim, &switchedOff})
        addRenderable(*e, 0, Renderable::Type::PointLight)->pointLightRadius = 10.0f;
    // The light was added last, so this turns off the light and leaves the box enabled. In all
    // else the entity matches lit, so the flag alone makes the difference.
    switchedOff.renderables[switchedOff.renderables.size() - 1]->enabled = false;

    Game::RenderItems items;
    EXPECT_EQ(Velmoradin::collectVisible(*sim, view, items, 0.0, 1.0), 4u)
        << "inside, the shapeless body, the bodiless entity and the lit one";
    EXPECT_EQ(items.size(), 5u) << "the lit entity brings its box and its light";
    std::vector<Renderable*> drawn = order(items);
    for (Game::Entity* e : {&outside, &dim, &switchedOff})
        EXPECT_EQ(std::count(drawn.begin(), drawn.end(), e->renderables[0].get()), 0) << "entity " << e->id;

    Game::RenderItems more;
    more.insert({-1, 0, std::make_shared<Renderable>(Renderable::Type::Box)});
    // The return value counts the entities of this call, not the items, while the set grows to 1 +
    // 5 = 6.
    EXPECT_EQ(Velmoradin::collectVisible(*sim, view, more, 0.0, 1.0), 4u);
    EXPECT_EQ(more.size(), 6u) << "items accumulate in the set the caller passed";

    // The gate comes on top of the culling: it also drops the entities that are kept for want of
    // bounds.
    sim->setRenderGate([](const Game::Entity&) { return false; });
    Game::RenderItems none;
    EXPECT_EQ(Velmoradin::collectVisible(*sim, view, none, 0.0, 1.0), 0u);
    EXPECT_TRUE(none.empty());
}

// The light's square, not its circle, decides; its offset turns with the entity.
TEST_F(RenderItems, APointLightReachesTheViewWhenItsSquareOverlapsIt) {
    const AABB view(0.0f, 0.0f, 10.0f, 10.0f);
    // The square reaches the radius to each side, edges included: 17 - 7 = 10 touches the view, 17
    // - 6.9 = 10.1 misses it. The offset of 12 turned by 180 degrees moves the centre from 25 to
    // 13, so the square starts at 9; unturned the centre is at 37. The disabled light would
    // overlap, starting at 2, so there the flag decides.
    const struct {
        const char* what;
        Point at;
        double degrees;
        Point offset;
        float radius;
        bool enabled;
        bool reaches;
    } cases[] = {
        {"a corner the circle misses (9.9 away) but the square covers", {17.0f, 17.0f}, 0.0, {}, 8.0f, true, true},
        {"a square ending short of the view", {17.0f, 5.0f}, 0.0, {}, 6.9f, true, false},
        {"a square touching the view's edge", {17.0f, 5.0f}, 0.0, {}, 7.0f, true, true},
        {"an offset turned half round points back at the view", {25.0f, 5.0f}, 180.0, {12.0f, 0.0f}, 4.0f, true, true},
        {"the same offset unturned points away", {25.0f, 5.0f}, 0.0, {12.0f, 0.0f}, 4.0f, true, false},
        {"a disabled light", {12.0f, 5.0f}, 0.0, {}, 10.0f, false, false},
        {"above the view", {5.0f, -20.0f}, 0.0, {}, 19.0f, true, false},
        {"below the view, reaching up", {5.0f, 30.0f}, 0.0, {}, 20.0f, true, true},
    };
    for (const auto& c : cases) {
        Game::Entity& entity = spawnEntity();
        entity.setPosition(c.at);
        // Start and end of the motion are the same, so the tested place does not depend on the
        // interpolation.
        entity.previousPosition = c.at;
        entity.direction = entity.previousDirection = Angle::fromDegrees(c.degrees);
        auto light = addRenderable(entity, 0, Renderable::Type::PointLight);
        light->offset = c.offset;
        light->pointLightRadius = c.radius;
        light->enabled = c.enabled;
        EXPECT_EQ(Game::pointLightIntersects(entity, view, 1.0), c.reaches) << c.what;
        addRenderable(entity);  // another kind beside the light changes nothing
        EXPECT_EQ(Game::pointLightIntersects(entity, view, 1.0), c.reaches) << c.what;
    }
}
